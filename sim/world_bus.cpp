/*
 * Puts a simulated world on a message bus from a thread of its own and takes placing and reset
 * requests from there. The constructor starts run(), which first waits in join() for a gateway and
 * then loops: it publishes what is due, lets the spinner work and sleeps until the next pose.
 * Readings and world settings become BSON through the append helpers, which nest documents and
 * arrays. The destructor sets _stop, wakes the thread in whichever of its two waits it is, and
 * joins it.
 */
#include "world_bus.hpp"

#include <vantel/local_gateway.hpp>
#include <vantel/log.hpp>
#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/spinner.hpp>
#include <vantel/subscriber.hpp>

#include <bson/bson.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace sim {

namespace {

using clock = std::chrono::steady_clock;
constexpr auto PoseInterval = std::chrono::milliseconds(15); // torbank's default state rate
constexpr auto WorldInterval = std::chrono::seconds(3);

// The child is written straight into the parent's buffer, so nothing else may be appended to the
// parent until the child is ended. The length -1 has libbson measure the key itself.
void append_point(bson_t* parent, const char* key, point p) {
    bson_t child;
    bson_append_document_begin(parent, key, -1, &child);
    BSON_APPEND_DOUBLE(&child, "x", p.x);
    BSON_APPEND_DOUBLE(&child, "y", p.y);
    bson_append_document_end(parent, &child);
}

// A BSON array is a document keyed by decimal indexes, so three points get the keys "0", "1" and
// "2". An empty vector still gives an empty array, and readers find the key either way.
void append_points(bson_t* parent, const char* key, const std::vector<point>& points) {
    bson_t list;
    bson_append_array_begin(parent, key, -1, &list);
    for (std::size_t i = 0; i < points.size(); ++i) append_point(&list, std::to_string(i).c_str(), points[i]);
    bson_append_array_end(parent, &list);
}

// Appends array `key` with one sub-document per item, filled by `fill`.
template <typename Items, typename Fill>
void append_list(bson_t* parent, const char* key, const Items& items, Fill fill) {
    bson_t list;
    bson_append_array_begin(parent, key, -1, &list);
    std::size_t i = 0;
    for (const auto& item : items) {
        bson_t child;
        bson_append_document_begin(&list, std::to_string(i++).c_str(), -1, &child);
        // The child is still open here, so `fill` must end every document or array it opens in it
        // before returning.
        fill(&child, item);
        bson_append_document_end(&list, &child);
    }
    bson_append_array_end(parent, &list);
}

// Readings carry no port or line for floor sensors and bumpers; they are matched to the settings
// by index. `r` must therefore come from the world `w` describes and hold a value for every
// configured sensor.
vantel::bson pose_document(const world_reading& r, const world_config& w) {
    bson_t* doc = bson_new();
    BSON_APPEND_DOUBLE(doc, "x", r.robot.x);
    BSON_APPEND_DOUBLE(doc, "y", r.robot.y);
    BSON_APPEND_DOUBLE(doc, "heading", r.robot.heading);
    BSON_APPEND_BOOL(doc, "touching", r.touching);
    append_list(doc, "ranges", r.ranges, [](bson_t* d, const range_reading& s) {
        BSON_APPEND_INT32(d, "port", static_cast<int32_t>(s.port));
        append_point(d, "from", s.from);
        append_point(d, "to", s.to);
        BSON_APPEND_DOUBLE(d, "distance", s.distance);
        BSON_APPEND_BOOL(d, "hit", s.hit);
        BSON_APPEND_INT32(d, "value", s.value);
    });
    // The pointers lead into `w`, which outlives this local list.
    std::vector<std::pair<const floor_sensor*, uint16_t>> floors;
    for (std::size_t i = 0; i < w.robot.floors.size(); ++i) floors.push_back({&w.robot.floors[i], r.floor_values[i]});
    append_list(doc, "floor_sensors", floors, [](bson_t* d, const std::pair<const floor_sensor*, uint16_t>& s) {
        BSON_APPEND_INT32(d, "port", static_cast<int32_t>(s.first->port));
        BSON_APPEND_INT32(d, "value", s.second);
    });
    std::vector<std::pair<unsigned, bool>> bumpers;
    for (std::size_t i = 0; i < w.robot.bumpers.size(); ++i)
        bumpers.push_back({w.robot.bumpers[i].line, r.bumpers_pressed[i]});
    append_list(doc, "bumpers", bumpers, [](bson_t* d, const std::pair<unsigned, bool>& b) {
        BSON_APPEND_INT32(d, "line", static_cast<int32_t>(b.first));
        BSON_APPEND_BOOL(d, "pressed", b.second);
    });
    return vantel::bson(doc, true);
}

vantel::bson world_document(const world_config& w) {
    bson_t* doc = bson_new();
    BSON_APPEND_UTF8(doc, "name", w.name.c_str());
    BSON_APPEND_DOUBLE(doc, "width", w.width);
    BSON_APPEND_DOUBLE(doc, "height", w.height);
    append_list(doc, "walls", w.walls, [](bson_t* d, const std::array<point, 2>& s) {
        append_point(d, "from", s[0]);
        append_point(d, "to", s[1]);
    });
    // An obstacle is a bare list of points, but append_list makes a document of every item, so the
    // points go one level down under "points".
    append_list(doc, "obstacles", w.obstacles,
                [](bson_t* d, const std::vector<point>& p) { append_points(d, "points", p); });
    append_list(doc, "lines", w.lines, [](bson_t* d, const floor_line& l) {
        append_points(d, "points", l.points);
        BSON_APPEND_DOUBLE(d, "width", l.width);
        BSON_APPEND_BOOL(d, "closed", l.closed);
    });
    append_list(doc, "patches", w.patches, [](bson_t* d, const floor_patch& p) {
        append_points(d, "points", p.points);
        BSON_APPEND_BOOL(d, "dark", p.dark);
    });
    // Until this document is ended below, additions go to `robot` and not to `doc`.
    bson_t robot;
    BSON_APPEND_DOCUMENT_BEGIN(doc, "robot", &robot);
    BSON_APPEND_DOUBLE(&robot, "body_radius", w.robot.body_radius);
    BSON_APPEND_DOUBLE(&robot, "track", w.robot.track);
    BSON_APPEND_DOUBLE(&robot, "wheel_radius", w.robot.wheel_radius);
    append_list(&robot, "bumpers", w.robot.bumpers, [](bson_t* d, const bumper& b) {
        BSON_APPEND_INT32(d, "line", static_cast<int32_t>(b.line));
        BSON_APPEND_DOUBLE(d, "from", b.from);
        BSON_APPEND_DOUBLE(d, "to", b.to);
    });
    append_list(&robot, "floor_sensors", w.robot.floors, [](bson_t* d, const floor_sensor& s) {
        BSON_APPEND_INT32(d, "port", static_cast<int32_t>(s.port));
        append_point(d, "at", s.mount);
    });
    bson_append_document_end(doc, &robot);
    return vantel::bson(doc, true);
}

// A number of any BSON numeric type, or false.
bool number_of(const bson_t* doc, const char* key, double& out) {
    // `out` is left as it was on failure. The type check comes first because bson_iter_as_double
    // would also turn a boolean into 0 or 1; here true is refused, as is the string "1.5", while
    // the integer 2 gives 2.0.
    bson_iter_t it;
    if (!bson_iter_init_find(&it, doc, key)) return false;
    if (BSON_ITER_HOLDS_DOUBLE(&it) || BSON_ITER_HOLDS_INT32(&it) || BSON_ITER_HOLDS_INT64(&it)) {
        out = bson_iter_as_double(&it);
        return true;
    }
    return false;
}

// The simulator is asked to move the robot once all three numbers are there, so a partial message
// changes nothing. A refusal by place() comes back as a reason and is logged, not answered on the
// bus.
void place_from(simulator& target, const vantel::bson& msg) {
    pose p;
    if (!number_of(msg, "x", p.x) || !number_of(msg, "y", p.y) || !number_of(msg, "heading", p.heading)) {
        vantel::log::error("pellar-sim: sim/place needs the numbers x, y and heading");
        return;
    }
    if (const auto why = target.place(p)) vantel::log::error("pellar-sim: not placed: " + *why);
}

} // namespace

// _thread is the last member declared, so the stop flag, mutex and condition variable exist before
// run() uses them. Keep it last. The simulator is held by reference and must outlive this object.
world_bus::world_bus(simulator& target) : _target(target), _thread([this] { run(); }) {}

world_bus::~world_bus() {
    {
        // Setting the flag under the mutex keeps the change from falling between join()'s test of
        // it and its sleep, where the notification would be missed.
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _stopping.notify_all();
    // The condition variable wakes the wait in join(); this is for the wait in run()'s loop.
    vantel::spinner::notify();
    _thread.join();
}

bool world_bus::join(vantel::node& node) {
    // Doubles after each failed try up to a ceiling: 100, 200, 400, 800, 1600, then 2000 ms from
    // there on.
    auto delay = std::chrono::milliseconds(100);
    for (bool told = false;; told = true) {
        const vantel::void_result joined = vantel::join_local_gateway(node);
        if (joined.success()) return true;
        // A bad setting does not mend by waiting, so this failure ends the attempts.
        if (joined.code() == EINVAL) {
            vantel::log::error("pellar-sim: " + joined.message() + "; the world is not published");
            return false;
        }
        // On standard error: standard output carries only the replies to control commands.
        if (!told)
            vantel::log::notice("pellar-sim: no vantel gateway yet; the world goes on the bus once there is one");
        // Waits on the stop request, so the simulator ends at once even without a gateway.
        std::unique_lock<std::mutex> lock(_mutex);
        // wait_for returns the predicate's value: true means a stop was asked for, false that the
        // delay ran out and another try is due.
        if (_stopping.wait_for(lock, delay, [this] { return _stop.load(); })) return false;
        delay = std::min(delay * 2, std::chrono::milliseconds(2000));
    }
}

void world_bus::run() {
    std::shared_ptr<vantel::node> node = vantel::node::create_node("pellar-sim");
    if (!join(*node)) return;
    auto pose_out = node->advertise("sim/pose");
    pose_out->set_droppable(true);
    auto world_out = node->advertise("sim/world");
    bool world_due = true;
    auto place_in = node->subscribe(
        "sim/place", [this](const vantel::bson& msg, void*) { place_from(_target, msg); }, nullptr);
    auto reset_in = node->subscribe(
        "sim/reset", [this](const vantel::bson&, void*) { _target.reset_world(); }, nullptr);
    // The "or" keeps a publication that is already due from being cancelled by some other event.
    node->set_gateway_callback(
        [&](vantel::gateway_event e) { world_due = world_due || e == vantel::gateway_event::rejoined; });
    // Copied once, so every pose is matched against the same sensor lists for the life of the
    // thread.
    const world_config description = *_target.world_description();
    auto next_pose = clock::now();
    auto next_world = clock::now();
    while (!_stop) {
        const auto now = clock::now();
        if (now >= next_pose) {
            if (const auto state = _target.world_state()) (void)pose_out->publish(pose_document(*state, description));
            // Counted from this pass, not from the missed due time, so a late pass causes no
            // burst: due at 15 ms but run at 40, the next is due at 55.
            next_pose = now + PoseInterval;
        }
        if (world_due || now >= next_world) {
            (void)world_out->publish(world_document(description));
            world_due = false;
            next_world = now + WorldInterval;
        }
        (void)vantel::spinner::spin_once();
        // The clock is read again because publishing and spinning took time: after 2 ms of work,
        // 13 are left. An overrun gives a negative value, raised to zero below. The world's due
        // time is not considered, so it may go out up to a pose interval late.
        const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(next_pose - clock::now());
        (void)vantel::spinner::wait_for_work(std::max(wait, std::chrono::microseconds(0)));
    }
    node->stop();
}

} // namespace sim
