// The example robot programs, real processes with the real libpellar, against pellar-sim
// running a shipped world; goals checked from the simulator's own pose.
#include "sim/world_file.hpp"

#include "support/process.hpp"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using pellar_test::child_process;

namespace {

// One simulator running a shipped world, with the helpers to question it and to start robot
// programs against it. socket is declared before sim because the constructor passes it to the
// child, and dir outlives both.
struct world_run {
    pellar_test::temp_dir dir;
    std::string socket = dir.file("spi.sock");
    child_process sim;

    explicit world_run(const std::string& world)
        : sim({pellar_test::build_path("sim/pellar-sim"), "--socket", socket, "--world",
               pellar_test::source_path("sim/worlds/" + world + ".yaml")},
              child_process::options{{}, {}, true}) {}

    bool ready() { return sim.wait_for_stdout("pellar-sim listening on " + socket + "\n", 5000ms); }

    // Takes the first line printed after the command as its reply, so commands must be sent one at
    // a time. The placeholders for a failed write or five silent seconds match no expected reply.
    std::string command(const std::string& line) {
        const std::size_t before = sim.stdout_lines().size();
        if (!sim.write_stdin(line + "\n")) return "<not sent>";
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (sim.stdout_lines().size() <= before && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        const auto lines = sim.stdout_lines();
        return lines.size() > before ? lines[before] : "<no reply>";
    }

    sim::pose pose() {
        // Fields that the reply does not fill stay NaN, so the EXPECT_NEAR checks made on them
        // fail too instead of passing on a stale zero.
        sim::pose p{NAN, NAN, NAN};
        const std::string reply = command("get pose");
        EXPECT_EQ(std::sscanf(reply.c_str(), "pose %lf %lf %lf", &p.x, &p.y, &p.heading), 3) << reply;
        return p;
    }

    // The name gets the prefix world_, so "wall_stop" runs examples/world_wall_stop. Call ready()
    // first, so that the socket exists when the program connects.
    child_process program(const std::string& name) {
        return child_process({pellar_test::build_path("examples/world_" + name)},
                             child_process::options{{"PELLAR_SPI_DEVICE=" + socket}, {}, false});
    }
};

// Distance from `p` to the centreline of a closed floor line.
double to_line(const sim::floor_line& line, sim::point p) {
    // Takes the smallest distance over all segments; the modulo joins the last point to the first.
    // An empty line leaves the result infinite.
    double nearest = INFINITY;
    const std::size_t n = line.points.size();
    for (std::size_t i = 0; i < n; ++i) {
        const sim::point a = line.points[i], b = line.points[(i + 1) % n];
        const double dx = b.x - a.x, dy = b.y - a.y;
        // t is where p projects onto the segment, 0 at a and 1 at b, clamped so that points beyond
        // an end measure to that end. For a = (0, 0), b = (2, 0) and p = (3, 1), t is 1.5, becomes
        // 1, and the distance is hypot(1, 1), about 1.41.
        double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
        t = std::max(0.0, std::min(1.0, t));
        nearest = std::min(nearest, std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy));
    }
    return nearest;
}

} // namespace

TEST(world_programs, wall_stop_ends_20_cm_from_the_wall) {
    world_run run("arena");
    ASSERT_TRUE(run.ready());
    child_process program = run.program("wall_stop");
    ASSERT_EQ(program.wait_exit(90s), 0) << program.stderr_text();
    std::this_thread::sleep_for(300ms); // at rest
    const sim::pose p = run.pose();
    // The ranger sits 9 cm ahead of the centre; the east wall is at x = 2.
    const double gap = 2.0 - (p.x + 0.09 * std::cos(p.heading));
    EXPECT_NEAR(gap, 0.20, 0.03) << program.stdout_text();
    EXPECT_NEAR(p.y, 0.75, 0.01);
}

TEST(world_programs, gyro_turn_turns_90_degrees) {
    world_run run("arena");
    ASSERT_TRUE(run.ready());
    child_process program = run.program("gyro_turn");
    ASSERT_EQ(program.wait_exit(60s), 0) << program.stderr_text();
    std::this_thread::sleep_for(300ms);
    const sim::pose p = run.pose();
    EXPECT_NEAR(p.heading * 180 / M_PI, 90, 3) << program.stdout_text();
    // An x still within 1 cm of 0.5 rules out a turn that also drives the robot along.
    EXPECT_NEAR(p.x, 0.5, 0.01);
}

TEST(world_programs, line_follow_runs_one_lap_on_the_line) {
    // The same file that the simulator loads, so the line and the start heading used in the checks
    // match the world being run.
    const sim::world_config track = sim::load_world_file(pellar_test::source_path("sim/worlds/track.yaml"));
    ASSERT_EQ(track.lines.size(), 1u);
    world_run run("track");
    ASSERT_TRUE(run.ready());
    child_process program = run.program("line_follow");
    // On the line: its centreline lies between the two floor sensors (8 cm ahead of the centre,
    // 1.5 cm to either side) or under one of them.
    const double on_line = 0.015 + track.lines[0].width / 2;
    double turned = 0, previous_heading = track.robot.start.heading;
    // The default time point means that the robot is currently on the line.
    auto off_since = std::chrono::steady_clock::time_point{};
    std::chrono::duration<double> longest_off{0};
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    while (program.running() && std::chrono::steady_clock::now() < deadline) {
        const sim::pose p = run.pose();
        const auto now = std::chrono::steady_clock::now();
        // remainder takes the short way round, so a step from 3.1 to -3.1 adds about 0.083 and not
        // -6.2. The sum thus counts whole turns, provided the robot turns less than half a circle
        // between samples.
        turned += std::remainder(p.heading - previous_heading, 2 * M_PI);
        previous_heading = p.heading;
        // The midpoint between the sensors is measured rather than the robot's centre, since the
        // sensors are what follows the line.
        const sim::point sensors{p.x + 0.08 * std::cos(p.heading), p.y + 0.08 * std::sin(p.heading)};
        if (to_line(track.lines[0], sensors) > on_line) {
            // Only the first sample off the line sets the start. Samples off at 1.00, 1.02 and
            // 1.04 s give 0.04 s, and the next one on the line clears it.
            if (off_since == decltype(off_since){}) off_since = now;
            longest_off = std::max(longest_off, std::chrono::duration<double>(now - off_since));
        } else {
            off_since = {};
        }
        std::this_thread::sleep_for(10ms);
    }
    // If the loop ended at its deadline, the program gets five more seconds before this fails.
    ASSERT_EQ(program.wait_exit(5s), 0) << program.stderr_text();
    EXPECT_LT(longest_off.count(), 0.5);
    // The limits are about 6.08 and 6.58 rad, so a clockwise lap, a partial one or a second one
    // fails.
    EXPECT_GT(turned, 2 * M_PI - 0.2); // one lap, counter-clockwise
    EXPECT_LT(turned, 2 * M_PI + 0.3);
    EXPECT_NEAR(run.pose().y, 0.5, 0.03); // back on the straight it started on
}

TEST(world_programs, a_bad_world_is_refused_before_listening) {
    pellar_test::temp_dir dir;
    const std::string file = dir.file("bad.yaml");
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The wheels key is on the fourth line of this text, which is the :4: in the expected message.
    std::fputs("arena: {width: 1, height: 1}\nrobot:\n  start: {x: 0.5, y: 0.5}\n  wheels: {left_motor: 9}\n", f);
    std::fclose(f);
    child_process sim({pellar_test::build_path("sim/pellar-sim"), "--socket", dir.file("spi.sock"), "--world", file});
    EXPECT_EQ(sim.wait_exit(5000ms), 2);
    EXPECT_EQ(sim.stderr_text(),
              "pellar-sim: " + file + ":4: key robot.wheels.left_motor: motor port must be 0 to 3, not 9\n");
    // Empty stdout shows that the listening line was never printed.
    EXPECT_EQ(sim.stdout_text(), "");
}

TEST(world_programs, place_and_reset_move_the_robot_and_bad_places_are_refused) {
    world_run run("maze");
    ASSERT_TRUE(run.ready());
    EXPECT_EQ(run.command("place 0.25 1.0 3.1416"), "ok");
    // 3.1416 lies just above pi, so the heading wraps to 3.1416 - 2 pi and prints as -3.1416.
    EXPECT_EQ(run.command("get pose"), "pose 0.2500 1.0000 -3.1416");
    EXPECT_EQ(run.command("place 0.5 1.0 0"), "error: the robot's body overlaps wall 0");
    EXPECT_EQ(run.command("place 0.25 1 north"), "error: HEADING must be a number, not 'north'");
    EXPECT_EQ(run.command("place 0.25"), "error: usage: place X Y HEADING");
    EXPECT_EQ(run.command("reset world"), "ok");
    // The reset returns the robot to the world's start pose, not to the place it was last put.
    EXPECT_EQ(run.command("get pose"), "pose 0.2500 0.2500 1.5708");
}
