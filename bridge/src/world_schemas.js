'use strict';
// The simulated world in Foxglove: "sim/pose" also as a foxglove.PoseInFrame on "sim/robot_pose"
// and a foxglove.FrameTransform (world -> robot) on "sim/tf"; "sim/world" also as a
// foxglove.SceneUpdate on "sim/scene", drawing the arena, walls, obstacles, floor markings and
// the robot's body in its own frame, so the 3D panel shows the robot moving. The schemas are
// the JSON Schemas of Foxglove's well-known message types.
// Clients may publish "sim/place" ({x, y, heading}) and "sim/reset" ({}).

const num = { type: 'number' };
const str = { type: 'string' };
const bool = { type: 'boolean' };

function object(properties) {
  return { type: 'object', properties, required: Object.keys(properties) };
}
const list = (items) => ({ type: 'array', items });

const time = object({ sec: { type: 'integer', minimum: 0 }, nsec: { type: 'integer', minimum: 0, maximum: 999999999 } });
const vector3 = object({ x: num, y: num, z: num });
const quaternion = object({ x: num, y: num, z: num, w: num });
const poseSchema = object({ position: vector3, orientation: quaternion });
const color = object({ r: num, g: num, b: num, a: num });

const poseInFrame = object({ timestamp: time, frame_id: str, pose: poseSchema });
const frameTransform = object({
  timestamp: time, parent_frame_id: str, child_frame_id: str, translation: vector3, rotation: quaternion,
});

const primitives = {
  arrows: object({ pose: poseSchema, shaft_length: num, shaft_diameter: num, head_length: num, head_diameter: num, color }),
  cubes: object({ pose: poseSchema, size: vector3, color }),
  spheres: object({ pose: poseSchema, size: vector3, color }),
  cylinders: object({ pose: poseSchema, size: vector3, bottom_scale: num, top_scale: num, color }),
  lines: object({
    type: { type: 'integer', enum: [0, 1, 2] }, // LINE_STRIP, LINE_LOOP, LINE_LIST
    pose: poseSchema, thickness: num, scale_invariant: bool, points: list(vector3), color,
    colors: list(color), indices: list({ type: 'integer', minimum: 0 }),
  }),
  triangles: object({ pose: poseSchema, points: list(vector3), color, colors: list(color), indices: list({ type: 'integer', minimum: 0 }) }),
  texts: object({ pose: poseSchema, billboard: bool, font_size: num, scale_invariant: bool, color, text: str }),
  models: object({
    pose: poseSchema, scale: vector3, color, override_color: bool, url: str, media_type: str, data: str,
  }),
};
const sceneEntity = object({
  timestamp: time, frame_id: str, id: str, lifetime: time, frame_locked: bool,
  metadata: list(object({ key: str, value: str })),
  ...Object.fromEntries(Object.entries(primitives).map(([key, item]) => [key, list(item)])),
});
const sceneUpdate = object({
  deletions: list(object({ timestamp: time, type: { type: 'integer', enum: [0, 1] }, id: str })),
  entities: list(sceneEntity),
});

const WORLD_FRAME = 'world';
const ROBOT_FRAME = 'robot';

function stampOf(nanoseconds) {
  return { sec: Number(nanoseconds / 1000000000n), nsec: Number(nanoseconds % 1000000000n) };
}

const at = (x = 0, y = 0, z = 0, heading = 0) => ({
  position: { x, y, z },
  orientation: { x: 0, y: 0, z: Math.sin(heading / 2), w: Math.cos(heading / 2) },
});
const rgba = (r, g, b, a = 1) => ({ r, g, b, a });
const WALL = rgba(0.35, 0.38, 0.45);
const DARK = rgba(0.1, 0.1, 0.1);
const LIGHT = rgba(0.92, 0.92, 0.88);
const WALL_HEIGHT = 0.1;
const WALL_THICKNESS = 0.01;

function entity(id, frame, stamp, shapes) {
  const empty = Object.fromEntries(Object.keys(primitives).map((key) => [key, []]));
  return {
    timestamp: stamp, frame_id: frame, id, lifetime: { sec: 0, nsec: 0 }, frame_locked: frame === ROBOT_FRAME,
    metadata: [], ...empty, ...shapes,
  };
}

function wallCube(from, to) {
  const dx = to.x - from.x, dy = to.y - from.y;
  return {
    pose: at((from.x + to.x) / 2, (from.y + to.y) / 2, WALL_HEIGHT / 2, Math.atan2(dy, dx)),
    size: { x: Math.hypot(dx, dy), y: WALL_THICKNESS, z: WALL_HEIGHT },
    color: WALL,
  };
}

// A convex fan is enough for the shapes worlds describe; concave ones show their outline too.
function fan(corners, z, colour) {
  const points = items(corners);
  const triangles = [];
  for (let i = 1; i + 1 < points.length; i += 1) triangles.push(points[0], points[i], points[i + 1]);
  return { pose: at(), points: triangles.map((p) => ({ x: p.x, y: p.y, z })), color: colour, colors: [], indices: [] };
}

function outline(points, z, colour, thickness, closed) {
  return {
    type: closed ? 1 : 0, pose: at(), thickness, scale_invariant: false,
    points: items(points).map((p) => ({ x: p.x, y: p.y, z })), color: colour, colors: [], indices: [],
  };
}

// An empty BSON array reaches the bridge as an empty object.
const items = (value) => (Array.isArray(value) ? value : Object.values(value || {}));

function scene(world, stamp) {
  const { width: w, height: h } = world;
  const corners = [{ x: 0, y: 0 }, { x: w, y: 0 }, { x: w, y: h }, { x: 0, y: h }];
  const walls = [...corners.map((c, i) => [c, corners[(i + 1) % 4]]), ...items(world.walls).map((s) => [s.from, s.to])];
  const robot = world.robot;
  return {
    deletions: [],
    entities: [
      entity('floor', WORLD_FRAME, stamp, {
        triangles: [fan(corners, 0, LIGHT), ...items(world.patches).map((p) => fan(p.points, 0.001, p.dark ? DARK : LIGHT))],
        lines: items(world.lines).map((l) => outline(l.points, 0.002, DARK, l.width, l.closed)),
      }),
      entity('walls', WORLD_FRAME, stamp, {
        cubes: walls.map(([from, to]) => wallCube(from, to)),
        lines: items(world.obstacles).map((o) => outline(o.points, WALL_HEIGHT, WALL, 0.01, true)),
        triangles: items(world.obstacles).map((o) => fan(o.points, WALL_HEIGHT, WALL)),
      }),
      entity('robot', ROBOT_FRAME, stamp, {
        cylinders: [{
          pose: at(0, 0, 0.04), size: { x: 2 * robot.body_radius, y: 2 * robot.body_radius, z: 0.08 },
          bottom_scale: 1, top_scale: 1, color: rgba(0.15, 0.39, 0.92, 0.8),
        }],
        arrows: [{
          pose: at(0, 0, 0.09), shaft_length: robot.body_radius, shaft_diameter: 0.015,
          head_length: 0.04, head_diameter: 0.04, color: rgba(0.86, 0.15, 0.15),
        }],
      }),
    ],
  };
}

function poseMessage(pose, stamp) {
  return { timestamp: stamp, frame_id: WORLD_FRAME, pose: at(pose.x, pose.y, 0, pose.heading) };
}

function transform(pose, stamp) {
  const p = at(pose.x, pose.y, 0, pose.heading);
  return {
    timestamp: stamp, parent_frame_id: WORLD_FRAME, child_frame_id: ROBOT_FRAME,
    translation: p.position, rotation: p.orientation,
  };
}

// Bus topic -> the Foxglove channels made from its documents.
const WORLD_CHANNELS = new Map([
  ['sim/pose', [
    { topic: 'sim/robot_pose', name: 'foxglove.PoseInFrame', schema: poseInFrame, convert: poseMessage },
    { topic: 'sim/tf', name: 'foxglove.FrameTransform', schema: frameTransform, convert: transform },
  ]],
  ['sim/world', [
    { topic: 'sim/scene', name: 'foxglove.SceneUpdate', schema: sceneUpdate, convert: scene },
  ]],
]);

const WORLD_COMMAND_TOPICS = ['sim/place', 'sim/reset'];
const METRES_LIMIT = 1000;

// The document to publish on a world command topic, or an Error saying why it is refused.
function convertWorldCommand(topic, json) {
  if (json === null || typeof json !== 'object' || Array.isArray(json)) {
    return new Error(`a command on ${topic} must be a JSON object`);
  }
  const keys = topic === 'sim/place' ? ['x', 'y', 'heading'] : [];
  for (const key of Object.keys(json)) {
    if (!keys.includes(key)) return new Error(`${topic}: key ${key} is not a key of ${topic}`);
  }
  const doc = {};
  for (const key of keys) {
    const value = json[key];
    if (typeof value !== 'number' || !Number.isFinite(value) || Math.abs(value) > METRES_LIMIT) {
      return new Error(`${topic}: key ${key} must be a number from -${METRES_LIMIT} to ${METRES_LIMIT}`);
    }
    // Whole numbers too go as doubles: the simulator reads metres and radians.
    // eslint-disable-next-line no-new-wrappers
    doc[key] = new Number(value);
  }
  return doc;
}

module.exports = { WORLD_CHANNELS, WORLD_COMMAND_TOPICS, convertWorldCommand, stampOf };
