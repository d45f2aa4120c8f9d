'use strict';
// The command topics clients may publish on, and the check that turns a client's JSON document
// into the document torbank applies, by the command contract: integers as int32, booleans as
// booleans, doubles as doubles, no key the topic lacks. A refusal has the contract's text, the
// one torbank and vantel-mqtt give, so nothing half-understood reaches the robot.
const { contract } = require('./contract');

const RULES = new Map(contract.commands.map((c) => [c.topic, c]));
const COMMAND_TOPICS = [...RULES.keys()];
const INT32_MIN = -2147483648;
const INT32_MAX = 2147483647;

function refusal(template, key, topic = '') {
  return new Error(template.replace('{key}', key).replace('{topic}', topic));
}

// A JSON number is a number: an int32 key takes a whole one an int32 holds, a double key any.
function convertValue(rule, value) {
  const { messages } = contract;
  if (rule.type === 'boolean') {
    if (typeof value !== 'boolean') throw refusal(messages.wrong_type, rule.key);
    return value;
  }
  if (typeof value !== 'number') throw refusal(messages.wrong_type, rule.key);
  if (rule.type === 'int32' && !(Number.isInteger(value) && value >= INT32_MIN && value <= INT32_MAX)) {
    throw refusal(messages.wrong_type, rule.key);
  }
  if (!(value >= rule.min && value <= rule.max)) throw refusal(messages.out_of_range, rule.key);
  // The add-on sends a boxed number as a double even when its value is whole.
  // eslint-disable-next-line no-new-wrappers
  return rule.type === 'double' ? new Number(value) : value;
}

function convertKeys(command, json) {
  const doc = {};
  if (command.any_document) return doc;
  for (const rule of command.keys) {
    if (json[rule.key] === undefined) {
      if (rule.required) throw refusal(contract.messages.missing, rule.key);
      continue;
    }
    doc[rule.key] = convertValue(rule, json[rule.key]);
  }
  const unknown = Object.keys(json).find((key) => !command.keys.some((rule) => rule.key === key));
  if (unknown !== undefined) throw refusal(contract.messages.unknown_key, unknown, command.topic);
  return doc;
}

// The document to publish on `topic`, or an Error with the contract's refusal text.
function convertCommand(topic, json) {
  const command = RULES.get(topic);
  if (!command) return new Error(`publishing on "${topic}" is not allowed; the command topics are ${COMMAND_TOPICS.join(', ')}`);
  if (json === null || typeof json !== 'object' || Array.isArray(json)) {
    return new Error(`a command on ${topic} must be a JSON object`);
  }
  try {
    return convertKeys(command, json);
  } catch (e) {
    return e;
  }
}

module.exports = { COMMAND_TOPICS, convertCommand };
