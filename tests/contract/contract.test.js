'use strict';
// One table of commands against the three ways in: torbank's handlers (on the simulator),
// vantel-mqtt's conversion and the bridge's check all accept and refuse alike, with the
// contract's words, and a refused command costs torbank no exchange.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { convertCommand } = require(path.join(__dirname, '..', '..', 'bridge', 'src', 'commands'));

const casesFile = path.join(__dirname, 'cases.json');
const { cases } = JSON.parse(fs.readFileSync(casesFile, 'utf8'));

test('torbank, vantel-mqtt and the bridge answer every case as the table does', () => {
  const probe = spawnSync(process.env.CONTRACT_PROBE, [casesFile], { encoding: 'utf8', timeout: 30000 });
  assert.equal(probe.status, 0, probe.stderr);
  const verdicts = probe.stdout.trim().split('\n').map((line) => JSON.parse(line));
  assert.equal(verdicts.length, cases.length);
  cases.forEach((c, i) => {
    const where = `${c.topic} ${JSON.stringify(c.document)}`;
    const bridge = convertCommand(c.topic, c.document);
    assert.equal(bridge instanceof Error ? bridge.message : null, c.refusal, `bridge: ${where}`);
    assert.equal(verdicts[i].torbank, c.refusal, `torbank: ${where}`);
    assert.equal(verdicts[i].mqtt, c.refusal, `vantel-mqtt: ${where}`);
    assert.equal(verdicts[i].exchanges, 0, `torbank exchanged frames for a refused ${where}`);
  });
});

test('the Foxglove schema of each command topic accepts exactly the accepted cases', () => {
  const Ajv = require(path.join(__dirname, '..', '..', 'bridge', 'node_modules', 'ajv'));
  const { schemas } = JSON.parse(fs.readFileSync(process.env.VANTEL_COMMAND_CONTRACT, 'utf8'));
  const ajv = new Ajv({ strict: false });
  for (const c of cases) {
    const valid = ajv.validate(schemas[c.topic].schema, c.document);
    assert.equal(valid, c.refusal === null, `${c.topic} ${JSON.stringify(c.document)}: ${JSON.stringify(ajv.errors)}`);
  }
});

test('the table covers every command topic of the contract', () => {
  const contract = JSON.parse(fs.readFileSync(process.env.VANTEL_COMMAND_CONTRACT, 'utf8'));
  const covered = new Set(cases.map((c) => c.topic));
  const uncovered = contract.commands.map((c) => c.topic).filter((t) => !covered.has(t) && t !== 'robot/estop_reset');
  assert.deepEqual(uncovered, []);
});
