// The real revision 2 link (the robot library's) against the simulator.
#include "client.hpp"
#include "coprocessor/pellar.hpp"
#include "coprocessor/register_map.hpp"
#include "frames.hpp"
#include "link_fixture.hpp"
#include "safe_state.hpp"

#include "coprocessor/stop_everything.hpp"

using r2 = Private::reg::rev2;
using r3 = Private::reg::rev3;
using namespace sim_test;

namespace {

using link_rev2 = linked_simulator;

// Valid only after the suite's setup has installed the link.
Private::Pellar& link() { return *Private::Pellar::instance(); }

} // namespace

// The goal is 450 ticks away at 900 ticks/s, so the move lasts about half a second: long enough to
// see the done bit clear first and set later.
TEST_F(link_rev2, position_move_reaches_its_goal_and_the_same_motor_shows_in_revision_3) {
    // As the library's move_to_position: mode 3, goal, then speed.
    link().writeRegister8b(r2::MotorModes, 3u << (2 * 2));
    link().writeRegister32b(r2::motorGoalPosition(2), uint32_t(-450));
    // The speed's sign doesn't matter in a position move; the goal alone gives the sense.
    link().writeRegister16b(r2::motorGoalVelocity(2), uint16_t(-900));
    EXPECT_FALSE(link().readRegister8b(r2::MotorDone) & Private::reg::motorDoneBit(2));
    ASSERT_TRUE(eventually([] { return link().readRegister8b(r2::MotorDone) & Private::reg::motorDoneBit(2); }));
    EXPECT_EQ(int32_t(link().readRegister32b(r2::motorPosition(2))), -450);

    EXPECT_EQ(board->motor(2).position, -450);
    client rev3(board->socket_path());
    const auto seen = rev3.exchange(frame(3));
    // Revision 3 holds positions at 250 times the tick count, here -112500, and finds the motor by
    // slot instead of port.
    EXPECT_EQ(int32_t(be32(seen, r3::motorPosition(r3::motorSlot(2)))), -450 * 250);
    EXPECT_TRUE(seen[r3::MotorDone] & Private::reg::motorDoneBit(2));
    // The whole register is compared, so the other motors must still be in mode 0.
    EXPECT_EQ(seen[r3::MotorModes], 3u << (2 * r3::motorSlot(2)));
}

TEST_F(link_rev2, digital_analog_and_servo_registers) {
    board->set_analog(0, 4095);
    board->set_digital(7, sim::line_drive::high);
    link().writeRegister16b(r2::DigitalPullups, 0x0002);
    link().writeRegister16b(r2::servoPosition(0), 2400);
    link().writeRegister8b(r2::ServoEnables, Private::reg::servoEnableBit(0));
    EXPECT_EQ(link().readRegister16b(r2::analogInput(0)), 4095);
    // Bit 7 is the line driven high (0x80) and bit 1 the undriven line held up by its pullup
    // (0x02).
    EXPECT_EQ(link().readRegister16b(r2::DigitalInputs), 0x0082);
    EXPECT_EQ(link().readRegister16b(r2::servoPosition(0)), 2400);
    EXPECT_EQ(board->digital_pullups(), 0x0002);
    EXPECT_EQ(board->servo(0).pulse, 2400);
    EXPECT_TRUE(board->servo(0).enabled);
}

TEST_F(link_rev2, stop_everything_is_one_frame_that_stops_every_motor_and_servo_and_nothing_else) {
    set_everything_going(*board, views::rev2);
    // Counted after the setup, whose own frames must not be mistaken for the stop's.
    const uint64_t frames = board->counts().frames;
    ASSERT_TRUE(Private::stopEverything(*Private::Pellar::instance()));
    // A stop spread over two frames would fail here.
    EXPECT_EQ(board->counts().frames, frames + 1);
    // Servo pulses and digital outputs must survive the stop; clearing whole registers blindly
    // would fail.
    expect_safe_state_beside_untouched_registers(*board);
}
