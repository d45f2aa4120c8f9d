'use strict';
// Command line of vantel-bridge.

const USAGE = `Usage: vantel-bridge [--listen ADDR:PORT] [--token TOKEN] [--allow-origin ORIGIN]...
                     [--drop-after SECONDS]
Serves the robot's bus to Foxglove (ws://ADDR:PORT, subprotocol foxglove.websocket.v1) and a
dashboard page at http://ADDR:PORT/. Listens on 127.0.0.1:8765 unless --listen says otherwise;
with --listen a token is required of every connection: --token TOKEN or, better (other users
can read a command line), the environment variable VANTEL_BRIDGE_TOKEN.
  --allow-origin ORIGIN  a web page origin that may connect without a token (for example
                         https://app.foxglove.dev); pages of other sites are refused
  --drop-after SECONDS   drop a client that reads nothing for this long while data waits (10)`;

class UsageError extends Error {}

function parseAddress(text) {
  const match = /^(\[[0-9a-fA-F:.]+\]|[^:[\]]+):(\d{1,5})$/.exec(text);
  const port = match && Number(match[2]);
  if (!match || port > 65535) throw new UsageError(`--listen needs ADDR:PORT, not "${text}"`);
  return { host: match[1].replace(/^\[|\]$/g, ''), port };
}

function parseOptions(argv, env) {
  const options = { host: '127.0.0.1', port: 8765, allowOrigins: [], dropAfterMs: 10000 };
  let listen = false;
  let token = env.VANTEL_BRIDGE_TOKEN || undefined;
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new UsageError(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === '--help' || arg === '-h') return { help: USAGE };
    if (arg === '--listen') {
      Object.assign(options, parseAddress(value()));
      listen = true;
    } else if (arg === '--token') {
      token = value();
    } else if (arg === '--allow-origin') {
      options.allowOrigins.push(value());
    } else if (arg === '--drop-after') {
      const seconds = Number(value());
      if (!(seconds > 0)) throw new UsageError('--drop-after needs a number of seconds above 0');
      options.dropAfterMs = seconds * 1000;
    } else {
      throw new UsageError(`unknown argument "${arg}"`);
    }
  }
  if (listen && !token) throw new UsageError('--listen needs a token: --token TOKEN or VANTEL_BRIDGE_TOKEN');
  if (token !== undefined && token.length < 8) throw new UsageError('the token must have at least 8 characters');
  options.token = token;
  return options;
}

module.exports = { parseOptions, UsageError, USAGE };
