'use strict';
// The command topics clients may publish on, and the check that turns a client's JSON document
// into the document torbank applies: integers as int32, booleans as booleans, the threshold as
// a double. A document that torbank would refuse, that names a key torbank does not know, or
// that addresses a port the robot does not have (torbank ignores those silently) is refused
// here with the reason, so nothing half-understood reaches the robot.

const int = (min, max) => ({ kind: 'integer', min, max });
const INT16 = int(-32768, 32767);
const INT32_MAX = 2147483647;
// The goal position register holds ticks times 250 as a signed 32-bit value.
const GOAL_POSITION_LIMIT = Math.floor(INT32_MAX / 250);
const BOOL = { kind: 'boolean' };

const COMMANDS = {
  'robot/set_motor_state': {
    port: { ...int(0, 3), required: true },
    mode: int(0, 3),
    direction: int(0, 3),
    reset_position: BOOL,
    position_goal: int(-GOAL_POSITION_LIMIT, GOAL_POSITION_LIMIT),
    velocity_goal: INT16,
    power: int(0, INT32_MAX), // 100 is full duty; more saturates there
    stop: BOOL,
  },
  'robot/set_servo_state': {
    port: { ...int(0, 3), required: true },
    position: int(0, INT32_MAX), // 2047 is the far end; more saturates there
    enabled: BOOL,
  },
  'robot/set_digital_state': {
    port: { ...int(0, 15), required: true },
    value: BOOL,
    output: BOOL,
  },
  'robot/set_pid_state': {
    port: { ...int(0, 3), required: true },
    ...Object.fromEntries(['p', 'i', 'd', 'pd', 'id', 'dd'].map((k) => [k, { ...INT16, required: true }])),
  },
  'torbank/set_torbank_state': {
    low_voltage_threshold: { kind: 'double', min: 0, max: 20 },
    update_delay: int(0, 1000000),
  },
};

const COMMAND_TOPICS = Object.keys(COMMANDS);

function convertValue(key, rule, value) {
  if (rule.kind === 'boolean') {
    if (typeof value !== 'boolean') throw new Error(`key ${key} has the wrong type (a boolean is needed)`);
    return value;
  }
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw new Error(`key ${key} has the wrong type (a number is needed)`);
  }
  if (rule.kind === 'integer' && !Number.isInteger(value)) {
    throw new Error(`key ${key} has the wrong type (an integer is needed)`);
  }
  if (value < rule.min || value > rule.max) {
    throw new Error(`key ${key} is out of range (${rule.min} to ${rule.max})`);
  }
  // The add-on sends a boxed number as a double even when its value is whole.
  // eslint-disable-next-line no-new-wrappers
  return rule.kind === 'double' ? new Number(value) : value;
}

// The document to publish on `topic`, or an Error saying why it is refused.
function convertCommand(topic, json) {
  const rules = COMMANDS[topic];
  if (!rules) return new Error(`publishing on "${topic}" is not allowed; the command topics are ${COMMAND_TOPICS.join(', ')}`);
  if (json === null || typeof json !== 'object' || Array.isArray(json)) {
    return new Error(`a command on ${topic} must be a JSON object`);
  }
  try {
    for (const key of Object.keys(json)) {
      if (!Object.hasOwn(rules, key)) throw new Error(`key ${key} is not a key of ${topic}`);
    }
    const doc = {};
    for (const [key, rule] of Object.entries(rules)) {
      if (json[key] === undefined) {
        if (rule.required) throw new Error(`required key ${key} not found in the command`);
        continue;
      }
      doc[key] = convertValue(key, rule, json[key]);
    }
    return doc;
  } catch (e) {
    return new Error(`${topic}: ${e.message}`);
  }
}

module.exports = { COMMAND_TOPICS, convertCommand };
