'use strict';
// A recording of the running system as MCAP, read back by the @mcap/core readers (indexed and
// streaming, CRCs checked) and played back by `vantel play` to a subscriber.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { isDeepStrictEqual } = require('node:util');
const { spawn } = require('node:child_process');
const Ajv = require('ajv');
const { McapIndexedReader, McapStreamReader } = require('@mcap/core');
const { waitFor, requiredEnv } = require('../support/robot');
const { Robot } = require('./robot');
const { busWatcher } = require('./clients');
const { toJsonValue } = require('../../bridge/src/json_document');

const TOPICS = ['robot/robot_states', 'torbank/torbank_state'];

function tool(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(requiredEnv('VANTEL_TOOL'), args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
    child.on('error', reject);
    child.on('close', (code) => { clearTimeout(timer); resolve({ code, output }); });
  });
}

async function readIndexed(file) {
  const handle = await fs.promises.open(file, 'r');
  try {
    const readable = {
      size: async () => BigInt((await handle.stat()).size),
      read: async (offset, size) => {
        const buffer = Buffer.alloc(Number(size));
        await handle.read(buffer, 0, Number(size), Number(offset));
        return buffer;
      },
    };
    const reader = await McapIndexedReader.Initialize({ readable });
    const messages = [];
    for await (const m of reader.readMessages({ validateCrcs: true })) messages.push(m);
    return { reader, messages };
  } finally {
    await handle.close();
  }
}

function readStreamed(file) {
  const reader = new McapStreamReader({ validateCrcs: true });
  reader.append(fs.readFileSync(file));
  const records = [];
  for (let record; (record = reader.nextRecord());) records.push(record);
  assert.ok(reader.done(), 'the stream reader reached the end magic');
  return records;
}

test('an MCAP recording of the robot reads back and plays back', async (t) => {
  const robot = await Robot.start({ bridgeArgs: ['--listen', '127.0.0.1:0'] });
  t.after(() => robot.stop());
  const file = path.join(robot.dir, 'run.mcap');
  const recorded = await tool(['record', '--format', 'mcap', file, ...TOPICS, '--duration', '1.5']);
  assert.equal(recorded.code, 0, recorded.output);
  const written = Number(/(\d+) packets written/.exec(recorded.output)[1]);
  assert.ok(written > 20, recorded.output);

  const { reader, messages } = await readIndexed(file);
  await t.test('every message, in order, with its channel and schema', () => {
    assert.equal(messages.length, written);
    assert.equal(reader.statistics.messageCount, BigInt(written));
    assert.equal(reader.chunkIndexes.length > 0, true);
    const topics = new Set([...reader.channelsById.values()].map((c) => c.topic));
    assert.deepEqual([...topics].sort(), [...TOPICS].sort());
    const validators = new Map();
    for (const channel of reader.channelsById.values()) {
      assert.equal(channel.messageEncoding, 'json');
      const schema = reader.schemasById.get(channel.schemaId);
      assert.equal(schema.encoding, 'jsonschema');
      const ajv = new Ajv({ strict: false, allErrors: true });
      validators.set(channel.id, ajv.compile(JSON.parse(new TextDecoder().decode(schema.data))));
    }
    let lastTime = 0n;
    let lastSeq = 0;
    for (const m of messages) {
      assert.ok(m.logTime >= lastTime, 'in log time order');
      lastTime = m.logTime;
      const json = JSON.parse(new TextDecoder().decode(m.data));
      const validate = validators.get(m.channelId);
      assert.ok(validate(json), JSON.stringify(validate.errors));
      if (reader.channelsById.get(m.channelId).topic === 'robot/robot_states') {
        assert.ok(json.seq > lastSeq, 'states in order');
        lastSeq = json.seq;
        assert.equal(json.motor_states.motor_state.length, 4);
      }
    }
    const streamed = readStreamed(file);
    assert.equal(streamed.filter((r) => r.type === 'Message').length, written);
    assert.ok(streamed.some((r) => r.type === 'DataEnd') && streamed.some((r) => r.type === 'Footer'));
  });

  await t.test('vantel play gives a subscriber the same documents', async () => {
    await robot.torbank.stop(); // from now on only the recording publishes states
    const watcher = busWatcher(TOPICS);
    t.after(() => watcher.stop());
    // At the recorded pace: the state topics are droppable, so a faster replay may lose some on the way.
    const played = await tool(['play', file]);
    assert.equal(played.code, 0, played.output);
    const expected = messages.map((m) => [reader.channelsById.get(m.channelId).topic, JSON.parse(new TextDecoder().decode(m.data))]);
    // Both topics are recorded droppable, as torbank publishes them, so the bus may still drop
    // a state behind a newer one on a busy machine (the newer one taking its place in the
    // queue): every document that arrives must be the next recorded one of its topic, and
    // nearly all of them arrive.
    await waitFor(() => watcher.docs.length >= written * 0.8, 5000, () => `${written} documents; got ${watcher.docs.length}`);
    for (const topic of TOPICS) {
      const recordedDocs = expected.filter(([t]) => t === topic).map(([, json]) => json);
      let next = 0;
      for (const doc of watcher.docs.filter((d) => d.meta.topic === topic)) {
        const got = toJsonValue(doc.msg);
        while (next < recordedDocs.length && !isDeepStrictEqual(recordedDocs[next], got)) next += 1;
        assert.ok(next < recordedDocs.length, `${topic}: a played document not recorded, or out of order: ${JSON.stringify(got).slice(0, 300)}`);
        next += 1;
      }
    }
    assert.ok(reader.channelsById.size > 0 && [...reader.channelsById.values()].every((c) => c.metadata.get('droppable') === 'true'));
  });
});
