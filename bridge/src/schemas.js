'use strict';
// JSON Schemas of the channels. The robot's own topics have full schemas; for any other topic
// the schema is inferred from the first document seen.

const int32 = { type: 'integer', minimum: -2147483648, maximum: 2147483647 };
const bool = { type: 'boolean' };

function object(properties) {
  return { type: 'object', properties, required: Object.keys(properties), additionalProperties: false };
}

function list(items, count) {
  return { type: 'array', items, minItems: count, maxItems: count };
}

const sensor = object({ x: int32, y: int32, z: int32, calibrated: bool });
const motor = object({
  mode: int32, direction: int32, position: int32, velocity: int32, goal_position: int32,
  goal_velocity: int32, power: int32, done: bool, pid_active: bool, stop: bool,
});
const gains = object({ p: int32, i: int32, d: int32, pd: int32, id: int32, dd: int32 });

const robotState = object({
  analog_states: object({ value: list(int32, 6) }),
  battery_state: object({ capacity: { type: 'number' }, raw_adc: int32 }),
  digital_states: object({ value: list(bool, 16), output: list(bool, 16) }),
  imu_state: object({ accel_state: sensor, gyro_state: sensor, magneto_state: sensor, calibrated: bool }),
  motor_states: object({ motor_state: list(motor, 4) }),
  servo_states: object({ position: list(int32, 4), enabled: list(bool, 4) }),
  pid_states: object({ pid_state: list(gains, 4) }),
  seq: { type: 'integer' },
  update_count: { type: 'integer' },
  firmware_version: int32,
});

const torbankState = object({ low_voltage_threshold: { type: 'number' }, update_delay: int32 });

const known = new Map([
  ['robot/robot_states', { name: 'pellar.RobotState', schema: robotState }],
  ['torbank/torbank_state', { name: 'pellar.TorbankState', schema: torbankState }],
]);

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
