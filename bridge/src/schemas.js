'use strict';
// JSON Schemas of the channels. The robot's state and command topics have full schemas, from
// the command contract; for any other topic the schema is inferred from the first document seen.
const { contract } = require('./contract');

const known = new Map(Object.entries(contract.schemas));
// torbank's refusals, advertised from the start so a client sees the first one too.
known.set('torbank/command_errors', {
  name: 'torbank/command_errors',
  schema: {
    type: 'object',
    properties: {
      topic: { type: 'string' },
      error: { type: 'string' },
      sender: { type: 'integer' },
      stamp: {
        type: 'object',
        properties: { seconds: { type: 'integer' }, microseconds: { type: 'integer' } },
        required: ['seconds', 'microseconds'],
      },
    },
    required: ['topic', 'error', 'sender', 'stamp'],
  },
});

// Keys of later documents may come and go, and a number seen as an integer may later carry a
// fraction, so an inferred schema describes the first document without constraining the rest.
function inferValue(value) {
  if (typeof value === 'boolean') return { type: 'boolean' };
  if (typeof value === 'number') return { type: 'number' };
  if (typeof value === 'string') return { type: 'string' };
  if (Array.isArray(value)) return { type: 'array', items: value.length ? inferValue(value[0]) : {} };
  if (value && typeof value === 'object') {
    const properties = {};
    for (const [key, v] of Object.entries(value)) properties[key] = inferValue(v);
    return { type: 'object', properties };
  }
  return {};
}

// { name, schema } for a topic; `sample` is a document seen on it (needed for unknown topics).
function schemaFor(topic, sample) {
  const found = known.get(topic);
  if (found) return found;
  if (sample === undefined) return null;
  return { name: topic, schema: inferValue(sample) };
}

module.exports = { schemaFor, knownTopics: [...known.keys()] };
