'use strict';
// The command contract torbank's build writes as JSON: every command topic with its keys,
// types, ranges and refusal texts, and the JSON Schemas of the command and state topics.
// Installed beside package.json; VANTEL_COMMAND_CONTRACT names it in a build tree.
const fs = require('node:fs');
const path = require('node:path');

function contractPath() {
  return process.env.VANTEL_COMMAND_CONTRACT || path.join(__dirname, '..', 'command_contract.json');
}

function load() {
  const file = contractPath();
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (e) {
    throw new Error(`cannot read the command contract ${file} (build torbank_contract_file, or set VANTEL_COMMAND_CONTRACT): ${e.message}`);
  }
}

module.exports = { contract: load() };
