'use strict';
// Bus documents as JSON. The add-on hands arrays over as objects keyed "0", "1", ...; they
// become JSON arrays again, so plots and schemas see lists.

function isIndexKeyed(keys) {
  return keys.length > 0 && keys.every((key, i) => key === String(i));
}

function toJsonValue(value) {
  if (Buffer.isBuffer(value)) return value.toString('base64');
  if (value === null || typeof value !== 'object') return value;
  const keys = Object.keys(value);
  if (isIndexKeyed(keys)) return keys.map((key) => toJsonValue(value[key]));
  const out = {};
  for (const key of keys) out[key] = toJsonValue(value[key]);
  return out;
}

// Nanoseconds since the epoch of a packet's stamp { seconds, microseconds }.
function stampNanoseconds(stamp) {
  if (!stamp) return 0n;
  return BigInt(stamp.seconds >>> 0) * 1000000000n + BigInt(stamp.microseconds >>> 0) * 1000n;
}

module.exports = { toJsonValue, stampNanoseconds };
