// The world model stepped directly: motion from the registers, collisions, sensors, noise,
// and the world file's checks.
#include "sim/world.hpp"
#include "sim/world_file.hpp"

#include "support/process.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using sim::physical_model;
using sim::world;

// Reads from the source tree, so these tests check the files that ship: "maze" opens
// sim/worlds/maze.yaml.
sim::world_config shipped(const char* name) {
    return sim::load_world_file(pellar_test::source_path(std::string("sim/worlds/") + name + ".yaml"));
}

// Advances the world and the model by the same step, so that pose and counters cover the same span
// of time. The step count is rounded, not cut, since the quotient can land just under a whole
// number and would then lose a step.
void run(world& w, physical_model& m, double seconds) {
    const long steps = std::lround(seconds / w.config().step);
    for (long i = 0; i < steps; ++i) {
        w.step(m);
        m.advance(w.config().step);
    }
}

// Motor 0 is the left wheel and motor 1 the right; goals are in encoder ticks per second and must
// fit 16 bits. They stay set in the model, so later runs in the same test keep driving.
void velocity(physical_model& m, int left, int right) {
    m.motors[0].mode = 1;
    m.motors[0].goal_velocity = static_cast<int16_t>(left);
    m.motors[1].mode = 1;
    m.motors[1].goal_velocity = static_cast<int16_t>(right);
}

// Wheel circumference over ticks per turn: a radius of 0.03 m and 1000 ticks give about 0.000188 m
// a tick.
constexpr double MetresPerTick = 2 * M_PI * 0.03 / 1000; // the shipped robot

} // namespace

TEST(world, each_motor_mode_moves_the_robot_as_its_counters_say) {
    world w(shipped("arena"));
    physical_model m;
    // PWM: full duty on both wheels runs at the top speed, 10 rad/s of the wheel.
    m.motors[0].pwm = m.motors[1].pwm = 400;
    m.motors[0].direction = m.motors[1].direction = 2;
    run(w, m, 1.0);
    EXPECT_NEAR(m.motors[0].world_speed, 10 / (2 * M_PI) * 1000, 1);
    EXPECT_NEAR(w.robot().x - 0.5, m.motors[0].position * MetresPerTick, 1e-9);
    EXPECT_NEAR(w.robot().heading, 0, 1e-9);

    // Position: the move ends on its goal, done, and the body went exactly that far.
    const double x0 = w.robot().x;
    for (auto* motor : {&m.motors[0], &m.motors[1]}) {
        motor->mode = 3;
        motor->goal_velocity = 500;
        // The goal is an integer while the position can be a fraction, hence the rounding. Going
        // back 800 ticks at 500 ticks/s takes about 1.6 s, well within the 4 s run.
        motor->goal_position = static_cast<int32_t>(std::lround(motor->position)) - 800;
    }
    const double start_ticks = m.motors[0].position;
    run(w, m, 4.0);
    EXPECT_TRUE(m.motors[0].done() && m.motors[1].done());
    EXPECT_DOUBLE_EQ(m.motors[0].position, m.motors[0].goal_position);
    EXPECT_NEAR(w.robot().x - x0, (m.motors[0].position - start_ticks) * MetresPerTick, 1e-9);

    // Velocity, opposite wheels: a turn on the spot whose angle the encoders give.
    const double l0 = m.motors[0].position, r0 = m.motors[1].position;
    const sim::pose before = w.robot();
    velocity(m, -300, 300);
    run(w, m, 1.0);
    // The heading changes by the difference in wheel travel over the 0.15 m between the wheels:
    // 600 ticks are 0.113 m, which makes 0.754 rad.
    const double turned = ((m.motors[1].position - r0) - (m.motors[0].position - l0)) * MetresPerTick / 0.15;
    EXPECT_NEAR(w.robot().heading - before.heading, turned, 1e-9);
    EXPECT_NEAR(w.robot().x, before.x, 1e-9);
    // A turn rate of 0.754 rad/s times 939.7 counts per rad/s rounds to 709.
    EXPECT_NEAR(m.gyro.z, std::lround(2 * 300 * MetresPerTick / 0.15 * 939.7), 2);
}

TEST(world, odometry_keeps_to_the_pose_over_a_long_run_and_slip_is_what_it_costs) {
    // Slip scales travel and turn alike, so both cases drive a circle of radius 0.225 m, the
    // second one only more slowly.
    for (double slip : {0.0, 0.2}) {
        sim::world_config c = shipped("arena");
        c.robot.slip = slip;
        world w(c);
        physical_model m;
        // Ten minutes of circles in the middle of the arena, never touching a wall.
        velocity(m, 200, 400);
        double x = c.robot.start.x, y = c.robot.start.y, heading = c.robot.start.heading;
        double l = 0, r = 0;
        for (int tenth = 0; tenth < 6000; ++tenth) {
            run(w, m, 0.1);
            const double dl = (m.motors[0].position - l) * MetresPerTick,
                         dr = (m.motors[1].position - r) * MetresPerTick;
            l = m.motors[0].position;
            r = m.motors[1].position;
            // Dead reckoning a user would do, in small arcs.
            const double d = (dl + dr) / 2 * (1 - slip), turn = (dr - dl) / 0.15 * (1 - slip);
            // The heading halfway through an arc is the direction of its chord. With about 0.025
            // rad per tenth of a second, arc and chord have nearly the same length.
            x += d * std::cos(heading + turn / 2);
            y += d * std::sin(heading + turn / 2);
            heading += turn;
        }
        EXPECT_FALSE(w.reading(m).touching);
        EXPECT_NEAR(w.robot().x, x, 0.01) << "slip " << slip;
        EXPECT_NEAR(w.robot().y, y, 0.01) << "slip " << slip;
        // The summed heading passes 150 rad without slip. The remainder folds the difference into
        // -pi to pi, so whole turns do not count.
        EXPECT_NEAR(std::remainder(w.robot().heading - heading, 2 * M_PI), 0, 0.01) << "slip " << slip;
    }
}

TEST(world, pushed_against_a_wall_for_minutes_it_stays_put_bumpers_pressed_wheels_slipping) {
    world w(shipped("arena"));
    physical_model m;
    velocity(m, 800, 800);
    // 800 ticks/s are 0.151 m/s, so 10 s would cover 1.51 m, more than the 1.41 m from x = 0.5 to
    // contact.
    run(w, m, 10);
    const sim::pose at_wall = w.robot();
    EXPECT_NEAR(at_wall.x, 2.0 - 0.09, 1e-6);
    const double ticks = m.motors[0].position;
    run(w, m, 180);
    EXPECT_NEAR(w.robot().x, at_wall.x, 1e-9);
    EXPECT_NEAR(w.robot().y, at_wall.y, 1e-9);
    EXPECT_GT(m.motors[0].position - ticks, 180 * 790); // the encoder still counts
    const sim::world_reading r = w.reading(m);
    EXPECT_TRUE(r.touching);
    EXPECT_EQ(r.bumpers_pressed, (std::vector<bool>{true, true}));
    EXPECT_EQ(m.line_drives[8], sim::line_drive::low);
    EXPECT_EQ(m.accel.x, 0);

    // Driven at the wall at an angle it slides along it instead of passing through.
    w.place({1.5, 0.75, 0.5});
    // The wheels still run at 800 ticks/s. A straight line at 0.5 rad meets the wall near y =
    // 0.97, so passing y = 1.0 takes a slide along it.
    run(w, m, 10);
    EXPECT_LE(w.robot().x, 2.0 - 0.09 + 1e-9);
    EXPECT_GT(w.robot().y, 1.0);
}

TEST(world, sensors_read_walls_floor_and_heading) {
    world track(shipped("track"));
    physical_model m;
    track.refresh(m);
    // Straddling the line: both floor sensors see the light floor beside it.
    EXPECT_NEAR(m.analog[2], 300, 150);
    EXPECT_NEAR(m.analog[3], 300, 150);
    // At heading 0 a larger y is to the robot's left, so this shift brings the right floor sensor,
    // analog 3, over the dark line and takes analog 2 further from it.
    ASSERT_TRUE(track.place({0.9, 0.5 + 0.015, 0}));
    track.refresh(m);
    EXPECT_NEAR(m.analog[3], 3600, 150);
    EXPECT_NEAR(m.analog[2], 300, 150);

    world arena(shipped("arena"));
    arena.place({1.5, 0.75, 0}); // the front ranger 0.41 m from the east wall
    arena.refresh(m);
    // The expected value lies a tenth of the way from 614 down to 491, so at 601.7; the tolerance
    // leaves room for noise.
    EXPECT_NEAR(m.analog[0], 614 - (614 - 491) * 0.1, 25);
    EXPECT_EQ(m.magneto.x, 400);
    // The panning ranger turned a quarter to the left looks at the north wall, 0.75 m off.
    m.servos[0].pulse = 2500;
    arena.place({1.0, 0.75, 0});
    arena.refresh(m);
    const sim::world_reading r = arena.reading(m);
    ASSERT_EQ(r.ranges.size(), 2u);
    EXPECT_NEAR(r.ranges[1].distance, 0.75, 1e-9);
    EXPECT_NEAR(r.ranges[1].to.y, 1.5, 1e-9);
    EXPECT_FALSE(r.ranges[0].hit); // 0.91 m: beyond its range
    arena.place({1.0, 0.75, M_PI / 2});
    arena.refresh(m);
    // The field is fixed to the world, so a quarter turn to the left moves the 400 on x to -400 on
    // y.
    EXPECT_EQ(m.magneto.y, -400);
}

TEST(world, the_same_seed_and_commands_give_the_same_run) {
    // World and model are built anew in each call, so two runs can differ only through the seed.
    const auto trace = [](uint32_t seed) {
        sim::world_config c = shipped("maze");
        c.seed = seed;
        world w(c);
        physical_model m;
        velocity(m, 400, 380);
        std::vector<uint16_t> readings;
        for (int i = 0; i < 300; ++i) {
            run(w, m, 0.01);
            readings.push_back(m.analog[0]);
        }
        return std::make_pair(readings, w.robot().y);
    };
    EXPECT_EQ(trace(7), trace(7));
    // Only the readings have to differ between seeds; noise on a sensor need not change where the
    // robot ends up.
    EXPECT_NE(trace(7).first, trace(8).first);
}

namespace {

struct bad_world {
    // Also becomes the test's name in the suite below, so it must be unique and hold only letters,
    // digits and underscores.
    const char* what;
    std::string text;
    std::string message; // after "test.yaml:"
};

void PrintTo(const bad_world& c, std::ostream* os) { *os << c.what; }

const std::string Robot = "robot:\n  start: {x: 0.5, y: 0.5}\n";

class world_file_refusal : public ::testing::TestWithParam<bad_world> {};

} // namespace

TEST_P(world_file_refusal, names_the_line_and_the_key) {
    try {
        sim::parse_world(GetParam().text, "test.yaml");
        // FAIL returns from the test at once. An exception of another type is not caught here and
        // fails the test as well.
        FAIL() << "accepted";
    } catch (const sim::world_file_error& e) {
        EXPECT_EQ(std::string(e.what()), "test.yaml:" + GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    world, world_file_refusal,
    ::testing::Values(
        bad_world{"not_yaml", "arena: {width: 1\n", "2: not YAML: end of map flow not found"},
        bad_world{"no_arena", Robot, "1: key arena: needs an arena"},
        bad_world{"list_as_key", "arena: {width: 1, height: 1}\n? [a, b]\n: 1\n", "2: bad conversion"},
        bad_world{"not_a_mapping", "- 1\n- 2\n", "1: a world file is a mapping of keys"},
        bad_world{"unknown_key", "arena: {width: 1, height: 1}\nrobots: 1\n", "2: key robots: is not a known key"},
        bad_world{"wrong_type", "arena: {width: wide, height: 1}\n", "1: key arena.width: must be a number"},
        bad_world{"out_of_range", "arena: {width: 1, height: 1}\nstep: 0.01\n",
                  "2: key step: must be from 1e-05 to 0.001, not 0.01"},
        bad_world{"motor_port", "arena: {width: 1, height: 1}\n" + Robot + "  wheels: {left_motor: 4}\n",
                  "4: key robot.wheels.left_motor: motor port must be 0 to 3, not 4"},
        bad_world{"one_motor_both_wheels", "arena: {width: 1, height: 1}\n" + Robot + "  wheels: {right_motor: 0}\n",
                  "4: key robot.wheels.right_motor: motor port 0 cannot drive both wheels"},
        bad_world{"analog_port", "arena: {width: 1, height: 1}\n" + Robot + "  ranges:\n    - {port: 6}\n",
                  "5: key robot.ranges[0].port: analog port must be 0 to 5, not 6"},
        bad_world{"port_bound_twice",
                  "arena: {width: 1, height: 1}\n" + Robot
                      + "  ranges:\n    - {port: 2}\n  floor_sensors:\n    - {port: 2}\n",
                  "7: key robot.floor_sensors[0].port: analog port 2 is already bound by robot.ranges[0].port"},
        bad_world{"line_bound_twice",
                  "arena: {width: 1, height: 1}\n" + Robot + "  bumpers:\n    - {line: 8}\n    - {line: 8}\n",
                  "6: key robot.bumpers[1].line: digital line 8 is already bound by robot.bumpers[0].line"},
        bad_world{"servo_port", "arena: {width: 1, height: 1}\n" + Robot + "  ranges:\n    - {port: 0, servo: 4}\n",
                  "5: key robot.ranges[0].servo: servo port must be 0 to 3, not 4"},
        bad_world{"curve_not_rising",
                  "arena: {width: 1, height: 1}\n" + Robot
                      + "  ranges:\n    - port: 0\n      curve: [[0.2, 900], [0.1, 1000]]\n",
                  "6: key robot.ranges[0].curve[1]: distances must rise along the curve"},
        bad_world{"start_in_a_wall",
                  "arena: {width: 1, height: 1}\nwalls:\n  - {from: [0.5, 0], to: [0.5, 1]}\n" + Robot,
                  "5: key robot.start: the robot's body overlaps wall 0"},
        bad_world{"start_in_an_obstacle",
                  "arena: {width: 1, height: 1}\nobstacles:\n  - [[0.3, 0.3], [0.7, 0.3], [0.7, 0.7]]\n" + Robot,
                  "5: key robot.start: the robot's body overlaps obstacle 0"},
        bad_world{"start_outside", "arena: {width: 1, height: 1}\nrobot:\n  start: {x: 0.05, y: 0.5}\n",
                  "3: key robot.start: the robot's body reaches outside the arena"},
        bad_world{"no_start", "arena: {width: 1, height: 1}\n",
                  "1: key robot.start: the robot's body reaches outside the arena"},
        bad_world{"polygon_too_small", "arena: {width: 1, height: 1}\nobstacles:\n  - [[0, 0], [1, 1]]\n" + Robot,
                  "3: key obstacles[0]: needs at least 3 points"},
        bad_world{"shade",
                  "arena: {width: 1, height: 1}\nfloor:\n  patches:\n    - {shade: grey, points: [[0,0],[1,0],[1,1]]}\n"
                      + Robot,
                  "4: key floor.patches[0].shade: must be dark or light"}),
    [](const ::testing::TestParamInfo<bad_world>& info) { return std::string(info.param.what); });

TEST(world, the_shipped_worlds_load) {
    for (const char* name : {"arena", "maze", "track"}) EXPECT_EQ(shipped(name).name, name);
}
