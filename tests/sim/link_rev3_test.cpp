// The real revision 3 link and torbank's accessors against the simulator.
#include "client.hpp"
#include "coprocessor/pellar.hpp"
#include "coprocessor/register_accessors.hpp"
#include "frames.hpp"
#include "link_fixture.hpp"
#include "safe_state.hpp"

#include "coprocessor/stop_everything.hpp"

using r2 = Private::reg::rev2;
using namespace sim_test;

namespace {

struct link_rev3 : linked_simulator {
    // The accessors decode this snapshot, so it shows nothing new until take_image runs again.
    std::vector<unsigned char> image = std::vector<unsigned char>(Private::reg::rev3::BufferSize);
    bool take_image() { return Private::Pellar::instance()->readToAltBuffer(image.data(), uint32_t(image.size())); }
};

} // namespace

// At 1000 ticks/s the 600 ticks take about 0.6 s, within which the second image must be taken to
// catch the move still active.
TEST_F(link_rev3, position_move_reaches_its_goal_and_the_same_motor_shows_in_revision_2) {
    ASSERT_TRUE(take_image());
    ASSERT_TRUE(set_motor_mode(2, 3));
    ASSERT_TRUE(set_motor_goal_position(2, 600));
    ASSERT_TRUE(set_motor_goal_velocity(2, 1000));
    ASSERT_TRUE(take_image());
    EXPECT_TRUE(get_motor_pid_active(2, image.data()));
    EXPECT_EQ(get_motor_mode(2, image.data()), 3);
    // Each poll takes a fresh image; the checks that follow read the very one in which done was
    // first seen.
    ASSERT_TRUE(eventually([&] { return take_image() && get_motor_done(2, image.data()); }));
    // The accessor gives plain ticks, although the revision 3 register holds them times 250.
    EXPECT_EQ(get_motor_bemf(2, image.data()), 600);
    EXPECT_FALSE(get_motor_pid_active(2, image.data()));
    // A neighbour that moved would mean the port was mapped to the wrong slot.
    EXPECT_EQ(get_motor_bemf(3, image.data()), 0);

    EXPECT_EQ(board->motor(2).position, 600);
    client rev2(board->socket_path());
    const auto seen = rev2.exchange(frame(2));
    // Revision 2 holds plain ticks, so no scaling is needed here.
    EXPECT_EQ(be32(seen, r2::motorPosition(2)), 600u);
    EXPECT_TRUE(seen[r2::MotorDone] & Private::reg::motorDoneBit(2));
    EXPECT_EQ(seen[r2::MotorModes], 3u << (2 * 2));
}

TEST_F(link_rev3, power_direction_and_sensors_through_the_accessors) {
    board->set_analog(1, 1000);
    board->set_battery_raw(550);
    board->set_accel({-2, 3, 1000});
    board->set_digital(5, sim::line_drive::high);
    // The accessor takes percent while the register counts to 400 at full duty, so 50 is read back
    // as 200 below.
    ASSERT_TRUE(set_motor_pwm(3, 50));
    ASSERT_TRUE(set_motor_direction(3, 2));
    ASSERT_TRUE(set_digital_direction(12, true));
    ASSERT_TRUE(set_digital_value(12, true));
    ASSERT_TRUE(take_image());
    EXPECT_EQ(analog_value(1, image.data()), 1000);
    EXPECT_EQ(battery_raw_reading(image.data()), 550);
    // A negative value shows that the accessor sign-extends the 16-bit register.
    EXPECT_EQ(accel_x(image.data()), -2);
    EXPECT_EQ(accel_z(image.data()), 1000);
    EXPECT_TRUE(digital_value(5, image.data()));
    EXPECT_TRUE(digital_value(12, image.data()));
    EXPECT_EQ(Private::Pellar::getFirmwareVersion(image.data()), sim::DefaultFirmwareVersion);
    EXPECT_EQ(get_motor_pwm(3, image.data()), 200);
    EXPECT_EQ(get_motor_direction(3, image.data()), 2);
    EXPECT_TRUE(board->led());
    const sim::motor_state m = board->motor(3);
    EXPECT_EQ(m.pwm, 200);
    EXPECT_EQ(m.direction, 2);
    // The write for port 3 must not spill into its neighbour.
    EXPECT_EQ(board->motor(2).pwm, 0);
}

TEST_F(link_rev3, stop_everything_is_one_frame_that_stops_every_motor_and_servo_and_nothing_else) {
    // The board is set up through the revision 3 addresses, while the final check reads it by
    // port, so it holds whatever the slot order.
    set_everything_going(*board, views::rev3);
    const uint64_t frames = board->counts().frames;
    ASSERT_TRUE(Private::stopEverything(*Private::Pellar::instance()));
    // One frame carries the whole stop, so no motor waits for a second exchange.
    EXPECT_EQ(board->counts().frames, frames + 1);
    expect_safe_state_beside_untouched_registers(*board);
}
