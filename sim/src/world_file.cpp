/*
 * Turns YAML text into a world_config, or throws a world_file_error that names the source and
 * line, and the dotted key when an entry raises it. The section readers first reject unknown keys,
 * then overwrite just the fields present, so an optional key left out keeps its default. Analog
 * ports and digital lines are claimed as sensors are read, which catches double use. At the end a
 * trial world tests whether the robot's start pose is free.
 */
#include "sim/world_file.hpp"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace sim {

namespace {

// A node with the dotted key that leads to it, for messages.
class entry {
public:
    // yaml-cpp counts lines from 0 and gives a negative line when it has none; the parent's line
    // then stands in.
    entry(YAML::Node node, std::string key, const std::string& source, int line)
        : _node(node), _key(std::move(key)), _source(source),
          _line(node.Mark().line >= 0 ? node.Mark().line + 1 : line) {}

    [[noreturn]] void fail(const std::string& why) const {
        throw world_file_error(_source + ":" + std::to_string(_line) + ": key " + _key + ": " + why);
    }

    const std::string& key() const { return _key; }

    // A mapping whose keys must all be among `known`.
    void expect_map(std::initializer_list<const char*> known) const {
        if (!_node.IsMap()) fail("must be a mapping");
        const std::set<std::string> names(known.begin(), known.end());
        for (const auto& kv : _node) {
            const std::string name = kv.first.as<std::string>();
            // Built on the key's own node, so the message shows the line of the unknown key rather
            // than the start of the mapping.
            if (!names.count(name)) entry(kv.first, join(name), _source, _line).fail("is not a known key");
        }
    }

    // Checks for a mapping first, so a scalar or a list gives false instead of being indexed by
    // name.
    bool has(const char* name) const { return _node.IsMap() && child(name).IsDefined(); }
    // Call it for a key that has() has confirmed: reading the mark of a missing node makes
    // yaml-cpp throw, and the message then lacks the dotted key.
    entry at(const char* name) const { return entry(child(name), join(name), _source, _line); }
    // The entry for `name`, or this one standing in for it when it is missing.
    entry at_or_here(const char* name) const { return has(name) ? at(name) : entry(_node, join(name), _source, _line); }

    // The entries come back by value with their own nodes and keys, so a loop may run over the
    // items of a temporary entry.
    std::vector<entry> items() const {
        if (!_node.IsSequence()) fail("must be a list");
        std::vector<entry> out;
        for (std::size_t i = 0; i < _node.size(); ++i)
            out.emplace_back(_node[i], _key + "[" + std::to_string(i) + "]", _source, _line);
        return out;
    }

    double number(double low, double high) const {
        double value = 0;
        // YAML also accepts infinities and NaN as numbers. NaN would pass both range comparisons
        // below, so it has to be stopped here.
        if (!_node.IsScalar() || !YAML::convert<double>::decode(_node, value) || !std::isfinite(value))
            fail("must be a number");
        if (value < low || value > high) {
            std::ostringstream why;
            why << "must be from " << low << " to " << high << ", not " << _node.Scalar();
            fail(why.str());
        }
        return value;
    }

    unsigned port(unsigned count, const char* what) const {
        // Read as a signed number so that -1 is reported as out of range instead of turning into a
        // huge port.
        long value = 0;
        if (!_node.IsScalar() || !YAML::convert<long>::decode(_node, value))
            fail(std::string("must be a ") + what + " number");
        if (value < 0 || value >= long(count))
            fail(std::string(what) + " must be 0 to " + std::to_string(count - 1) + ", not " + _node.Scalar());
        return static_cast<unsigned>(value);
    }

    bool boolean() const {
        bool value = false;
        if (!_node.IsScalar() || !YAML::convert<bool>::decode(_node, value)) fail("must be true or false");
        return value;
    }

    std::string text() const {
        if (!_node.IsScalar()) fail("must be text");
        return _node.Scalar();
    }

    point xy() const {
        const auto p = items();
        if (p.size() != 2) fail("must be a point [x, y]");
        return {p[0].number(-1e3, 1e3), p[1].number(-1e3, 1e3)};
    }

    std::vector<point> points(std::size_t at_least) const {
        std::vector<point> out;
        for (const entry& e : items()) out.push_back(e.xy());
        if (out.size() < at_least) fail("needs at least " + std::to_string(at_least) + " points");
        return out;
    }

private:
    // Looked up without creating it, which a non-const YAML::Node would do.
    YAML::Node child(const char* name) const {
        const YAML::Node& node = _node;
        return node[name];
    }
    // The root has an empty key, so its children are plain "robot" and theirs "robot.wheels".
    std::string join(const std::string& name) const { return _key.empty() ? name : _key + "." + name; }

    YAML::Node _node;
    std::string _key;
    // Held by reference, so the source string must outlive every entry made from it; parse_world()
    // keeps it for the whole read.
    const std::string& _source;
    int _line;
};

constexpr double Big = 1e3;

// A missing key leaves `into` as it was, which is how the defaults survive.
void read_number(const entry& e, const char* name, double& into, double low, double high) {
    if (e.has(name)) into = e.at(name).number(low, high);
}

pose read_pose(const entry& e) {
    e.expect_map({"x", "y", "heading"});
    pose p;
    read_number(e, "x", p.x, -Big, Big);
    read_number(e, "y", p.y, -Big, Big);
    read_number(e, "heading", p.heading, -2 * M_PI, 2 * M_PI);
    return p;
}

// Each analog port and digital line feeds one sensor only.
class bindings {
public:
    void claim(const entry& e, const std::string& what, unsigned port) {
        const std::string name = what + " " + std::to_string(port);
        // emplace keeps an existing entry, so on a clash `it` still holds the key of the first
        // owner for the message.
        auto [it, fresh] = _owners.emplace(name, e.key());
        if (!fresh) e.fail(name + " is already bound by " + it->second);
    }

private:
    std::map<std::string, std::string> _owners;
};

std::vector<std::array<double, 2>> default_curve() {
    // A common short-range infrared ranger on a 12-bit converter: the reading falls roughly
    // with the inverse of the distance from 10 cm out to 80 cm.
    return {{0.10, 1880}, {0.15, 1370}, {0.20, 1065}, {0.25, 880}, {0.30, 737},
            {0.40, 614},  {0.50, 491},  {0.60, 420},  {0.70, 370}, {0.80, 328}};
}

range_sensor read_range(const entry& e, bindings& bound) {
    e.expect_map({"port", "x", "y", "heading", "servo", "max_range", "noise", "curve"});
    range_sensor s;
    if (!e.has("port")) e.fail("needs a port");
    s.port = e.at("port").port(AnalogPorts, "analog port");
    // Claimed through the port's own entry, so a clash is reported at the port's line.
    bound.claim(e.at("port"), "analog port", s.port);
    read_number(e, "x", s.mount.x, -1, 1);
    read_number(e, "y", s.mount.y, -1, 1);
    read_number(e, "heading", s.mount.heading, -2 * M_PI, 2 * M_PI);
    // world::sensor_pose() turns the beam for an index of 0 or more; a negative one means a fixed
    // sensor.
    if (e.has("servo")) s.servo = static_cast<int>(e.at("servo").port(ServoPorts, "servo port"));
    read_number(e, "max_range", s.max_range, 0.01, 10);
    read_number(e, "noise", s.noise, 0, 1000);
    s.curve = default_curve();
    if (e.has("curve")) {
        // A curve in the file replaces the default one whole; the two are not merged.
        s.curve.clear();
        for (const entry& p : e.at("curve").items()) {
            // The point reader serves here too, with x as the distance in metres and y as the
            // reading.
            const point q = p.xy();
            if (q.x < 0 || q.y < 0 || q.y > 4095) p.fail("must be [distance, reading] with reading 0 to 4095");
            // Equal distances are refused as well, because world::range_value() divides by the gap
            // between neighbours.
            if (!s.curve.empty() && q.x <= s.curve.back()[0]) p.fail("distances must rise along the curve");
            s.curve.push_back({q.x, q.y});
        }
        if (s.curve.size() < 2) e.at("curve").fail("needs at least 2 points");
    }
    return s;
}

floor_sensor read_floor_sensor(const entry& e, bindings& bound) {
    e.expect_map({"port", "x", "y", "dark", "light", "noise"});
    floor_sensor s;
    if (!e.has("port")) e.fail("needs a port");
    s.port = e.at("port").port(AnalogPorts, "analog port");
    bound.claim(e.at("port"), "analog port", s.port);
    read_number(e, "x", s.mount.x, -1, 1);
    read_number(e, "y", s.mount.y, -1, 1);
    // Fractions are accepted and cut off by the cast: 812.7 becomes 812.
    if (e.has("dark")) s.dark = static_cast<uint16_t>(e.at("dark").number(0, 4095));
    if (e.has("light")) s.light = static_cast<uint16_t>(e.at("light").number(0, 4095));
    read_number(e, "noise", s.noise, 0, 1000);
    return s;
}

// The arc runs counter-clockwise from `from` to `to`, so their order matters: -0.5 to 0.5 covers
// the front, 0.5 to -0.5 everything else.
bumper read_bumper(const entry& e, bindings& bound) {
    e.expect_map({"line", "from", "to"});
    bumper b;
    if (!e.has("line")) e.fail("needs a line");
    b.line = e.at("line").port(DigitalLines, "digital line");
    bound.claim(e.at("line"), "digital line", b.line);
    read_number(e, "from", b.from, -2 * M_PI, 2 * M_PI);
    read_number(e, "to", b.to, -2 * M_PI, 2 * M_PI);
    return b;
}

void read_wheels(const entry& e, robot_config& r) {
    e.expect_map(
        {"left_motor", "right_motor", "radius", "track", "ticks_per_revolution", "top_speed", "time_constant", "slip"});
    if (e.has("left_motor")) r.left_motor = e.at("left_motor").port(MotorPorts, "motor port");
    if (e.has("right_motor")) r.right_motor = e.at("right_motor").port(MotorPorts, "motor port");
    // Tested after both reads, because a file that sets one motor can collide with the default of
    // the other. The error then goes to a key the file contains, the right one first.
    if (r.left_motor == r.right_motor)
        e.at(e.has("right_motor") ? "right_motor" : "left_motor")
            .fail("motor port " + std::to_string(r.left_motor) + " cannot drive both wheels");
    // The lower bounds on track, ticks per revolution and time constant keep world from dividing
    // by zero.
    read_number(e, "radius", r.wheel_radius, 0.001, 1);
    read_number(e, "track", r.track, 0.01, 2);
    read_number(e, "ticks_per_revolution", r.ticks_per_revolution, 1, 1e6);
    read_number(e, "top_speed", r.top_speed, 0.01, 1000);
    read_number(e, "time_constant", r.time_constant, 0.001, 10);
    read_number(e, "slip", r.slip, 0, 0.9);
}

void read_imu(const entry& e, imu_scales& imu) {
    e.expect_map({"gyro_scale", "accel_scale", "magneto_field"});
    read_number(e, "gyro_scale", imu.gyro, 0, 1e5);
    read_number(e, "accel_scale", imu.accel, 0, 1e4);
    read_number(e, "magneto_field", imu.magneto, 0, 32767);
}

robot_config read_robot(const entry& e) {
    e.expect_map({"start", "body_radius", "wheels", "ranges", "floor_sensors", "bumpers", "imu"});
    robot_config r;
    // Just the number ranges are checked here; whether the spot is free is tested in
    // parse_world(), once the walls are known.
    if (e.has("start")) r.start = read_pose(e.at("start"));
    read_number(e, "body_radius", r.body_radius, 0.01, 1);
    if (e.has("wheels")) read_wheels(e.at("wheels"), r);
    // One object for all three sensor lists, so that a clash between lists is found too.
    bindings bound;
    if (e.has("ranges"))
        for (const entry& s : e.at("ranges").items()) r.ranges.push_back(read_range(s, bound));
    if (e.has("floor_sensors"))
        for (const entry& s : e.at("floor_sensors").items()) r.floors.push_back(read_floor_sensor(s, bound));
    if (e.has("bumpers"))
        for (const entry& s : e.at("bumpers").items()) r.bumpers.push_back(read_bumper(s, bound));
    if (e.has("imu")) read_imu(e.at("imu"), r.imu);
    return r;
}

void read_floor(const entry& e, world_config& w) {
    e.expect_map({"lines", "patches"});
    if (e.has("lines"))
        for (const entry& l : e.at("lines").items()) {
            l.expect_map({"points", "width", "closed"});
            floor_line line;
            if (!l.has("points")) l.fail("needs points");
            // Two points make a line piece, while a patch needs three to enclose an area.
            line.points = l.at("points").points(2);
            read_number(l, "width", line.width, 0.001, 1);
            if (l.has("closed")) line.closed = l.at("closed").boolean();
            w.lines.push_back(line);
        }
    if (e.has("patches"))
        for (const entry& p : e.at("patches").items()) {
            p.expect_map({"points", "shade"});
            floor_patch patch;
            if (!p.has("points")) p.fail("needs points");
            patch.points = p.at("points").points(3);
            if (p.has("shade")) {
                const std::string shade = p.at("shade").text();
                if (shade != "dark" && shade != "light") p.at("shade").fail("must be dark or light");
                // Without a shade the patch keeps its default.
                patch.dark = shade == "dark";
            }
            w.patches.push_back(patch);
        }
}

world_config read_world(const entry& root) {
    root.expect_map({"name", "arena", "walls", "obstacles", "floor", "robot", "seed", "step"});
    world_config w;
    if (root.has("name")) w.name = root.at("name").text();
    // The missing key has no line of its own, so the error shows the root's line with the key
    // "arena".
    if (!root.has("arena")) root.at_or_here("arena").fail("needs an arena");
    const entry arena = root.at("arena");
    arena.expect_map({"width", "height"});
    if (!arena.has("width") || !arena.has("height")) arena.fail("needs a width and a height");
    w.width = arena.at("width").number(0.1, 100);
    w.height = arena.at("height").number(0.1, 100);
    if (root.has("walls"))
        for (const entry& e : root.at("walls").items()) {
            e.expect_map({"from", "to"});
            if (!e.has("from") || !e.has("to")) e.fail("needs from and to");
            w.walls.push_back({e.at("from").xy(), e.at("to").xy()});
        }
    if (root.has("obstacles"))
        for (const entry& e : root.at("obstacles").items()) w.obstacles.push_back(e.points(3));
    if (root.has("floor")) read_floor(root.at("floor"), w);
    if (root.has("robot")) w.robot = read_robot(root.at("robot"));
    // A double holds every 32-bit whole number exactly, so large seeds come through unchanged; a
    // fraction is cut off.
    if (root.has("seed")) w.seed = static_cast<uint32_t>(root.at("seed").number(0, 4294967295.0));
    // The step also sets the load after a stall: the simulator catches up at most 1 s, which is
    // 1000 steps at 0.001 s and 100000 at 0.00001 s.
    read_number(root, "step", w.step, 1e-5, 0.001);
    return w;
}

} // namespace

world_config parse_world(const std::string& text, const std::string& source) {
    YAML::Node doc;
    try {
        doc = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        // The mark counts lines from 0, so one is added.
        throw world_file_error(source + ":" + std::to_string(e.mark.line + 1) + ": not YAML: " + e.msg);
    }
    const entry root(doc, "", source, 1);
    // An empty text loads as a null node and is turned down here.
    if (!doc.IsMap()) throw world_file_error(source + ":1: a world file is a mapping of keys");
    world_config w;
    try {
        w = read_world(root);
    } catch (const YAML::Exception& e) {
        // Only odd shapes get here (a key that is a list, say); the readers check the rest.
        throw world_file_error(source + ":" + std::to_string(e.mark.line + 1) + ": " + e.msg);
    }
    // A throwaway world, built to reuse the check that simulator::place() applies, so both judge a
    // pose by the same rule.
    const world check(w);
    if (const auto why = check.blocked(w.robot.start)) {
        // The key always reads robot.start; the line is that of the start pose or, if it is
        // missing, of the nearest mapping that exists.
        root.at_or_here("robot").at_or_here("start").fail(*why);
    }
    return w;
}

world_config load_world_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw world_file_error(path + ": cannot read the world file");
    std::ostringstream text;
    // An empty file leaves the text empty, and parse_world() then rejects it as not being a
    // mapping.
    text << in.rdbuf();
    return parse_world(text.str(), path);
}

} // namespace sim
