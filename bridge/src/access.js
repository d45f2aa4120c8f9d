'use strict';
// Who may use the bridge. With a token, every request and WebSocket must carry it: as
// "?token=" (the page then keeps it in a cookie for its own files and socket), as a cookie,
// or as "Authorization: Bearer". Without a token the bridge is on loopback only, and then a
// browser page of another site must not drive the robot: requests whose Origin is not the
// bridge's own (or one allowed with --allow-origin) are refused, and so are Host names that
// are not loopback (DNS rebinding).
const crypto = require('node:crypto');

const COOKIE = 'vantel_bridge_token';
const LOOPBACK_HOST = /^(localhost|127(\.\d{1,3}){3}|\[::1\])(:\d+)?$/i;

function digest(text) {
  return crypto.createHash('sha256').update(String(text)).digest();
}

function cookieToken(header) {
  for (const part of (header || '').split(';')) {
    const [name, ...value] = part.trim().split('=');
    if (name === COOKIE) return decodeURIComponent(value.join('='));
  }
  return undefined;
}

class Access {
  constructor({ token, allowOrigins }) {
    this._token = token ? digest(token) : null;
    this._allowOrigins = new Set(allowOrigins || []);
  }

  get tokenRequired() {
    return this._token !== null;
  }

  // { ok, why, fromQuery } for an HTTP request or WebSocket upgrade.
  check(req) {
    const url = new URL(req.url, 'http://bridge');
    if (this._token) {
      const bearer = /^Bearer (.+)$/.exec(req.headers.authorization || '');
      const offered = url.searchParams.get('token') ?? cookieToken(req.headers.cookie) ?? (bearer && bearer[1]);
      if (offered === undefined || offered === null) return { ok: false, why: 'no token' };
      if (!crypto.timingSafeEqual(digest(offered), this._token)) return { ok: false, why: 'wrong token' };
      return { ok: true, fromQuery: url.searchParams.has('token') };
    }
    const host = req.headers.host || '';
    if (!LOOPBACK_HOST.test(host)) return { ok: false, why: `host ${JSON.stringify(host.slice(0, 100))} is not loopback` };
    const origin = req.headers.origin;
    if (origin && !this._allowOrigins.has(origin) && !sameHost(origin, host)) {
      return { ok: false, why: `origin ${origin.slice(0, 100)} is not allowed (--allow-origin ${origin.slice(0, 100)})` };
    }
    return { ok: true };
  }

  // The cookie that lets the page's files and socket through once the page came with ?token=.
  cookie(req) {
    const token = new URL(req.url, 'http://bridge').searchParams.get('token');
    return `${COOKIE}=${encodeURIComponent(token)}; HttpOnly; SameSite=Strict; Path=/`;
  }
}

function sameHost(origin, host) {
  try {
    return new URL(origin).host === host;
  } catch (e) {
    return false;
  }
}

module.exports = { Access };
