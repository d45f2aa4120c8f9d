/*
 * Drives sim::handle_frame with whole frames and checks the reply bytes and the physical model
 * behind them, for the register layouts of revisions 2 and 3. Tests start from a default model,
 * put register writes into a frame, and then read the model's fields or the image that comes back.
 * The image already shows the writes of its own frame, and the model keeps them for later frames.
 * Since both layouts address the same model, several tests write through one revision and read
 * through the other. A parameterized test at the end feeds malformed frames, which must be refused
 * whole.
 */
#include "frames.hpp"
#include "sim/frame.hpp"

#include <gtest/gtest.h>

using r3 = Private::reg::rev3;
using r2 = Private::reg::rev2;
using namespace sim_test;

namespace {

// For well-formed frames only: a refused one fails the test here. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value, so callers that index the bytes still
// check the size where it matters.
std::vector<uint8_t> answer(sim::physical_model& model, const std::vector<uint8_t>& f) {
    sim::frame_reply reply = sim::handle_frame(model, f.data(), f.size());
    EXPECT_TRUE(reply.in_step);
    EXPECT_EQ(reply.bytes.size(), f.size());
    return reply.bytes;
}

} // namespace

TEST(frame, default_images_of_both_revisions) {
    sim::physical_model model;
    const auto rev3 = answer(model, frame(3));
    // The two images differ in length, 88 bytes here and 86 for revision 2, and both open with
    // 0x4A.
    ASSERT_EQ(rev3.size(), 88u);
    EXPECT_EQ(rev3[0], 0x4A);
    EXPECT_EQ(be16(rev3, r3::FirmwareVersion), sim::DefaultFirmwareVersion);
    EXPECT_EQ(be16(rev3, r3::Battery), 818);
    EXPECT_EQ(be16(rev3, r3::AccelZ), 1000);
    EXPECT_EQ(be16(rev3, r3::AccelX), 0);
    EXPECT_EQ(rev3[r3::MotorDone], 0x0F); // no position move under way
    EXPECT_EQ(be16(rev3, r3::servoPosition(3)), 1500);

    const auto rev2 = answer(model, frame(2));
    ASSERT_EQ(rev2.size(), 86u);
    EXPECT_EQ(rev2[0], 0x4A);
    EXPECT_EQ(be16(rev2, r2::AccelZ), 1000);
    EXPECT_EQ(rev2[r2::MotorDone], 0x0F);
    EXPECT_EQ(be16(rev2, r2::servoPosition(3)), 1500);
}

TEST(frame, sensor_inputs_appear_at_each_revisions_addresses) {
    sim::physical_model model;
    model.analog[5] = 0x3FFF;
    model.analog[2] = 1000;
    model.accel = {-2, 7, 1000};
    model.gyro = {1, -1, 300};
    model.magneto = {-300, 20, 5};
    model.battery_raw = 550;
    model.firmware_version = 261;

    const auto rev3 = answer(model, frame(3));
    // Revision 3 carries analog values shifted left by two bits, so 0x3FFF travels as 0xFFFC and
    // 1000 as 4000. Revision 2 below carries them unshifted.
    EXPECT_EQ(be16(rev3, r3::analogInput(5)) >> 2, 0x3FFF);
    EXPECT_EQ(be16(rev3, r3::analogInput(2)) >> 2, 1000);
    // Negative readings travel as 16-bit two's complement: -2 is 0xFFFE.
    EXPECT_EQ(be16(rev3, r3::AccelX), 0xFFFE);
    EXPECT_EQ(be16(rev3, r3::GyroZ), 300);
    EXPECT_EQ(int16_t(be16(rev3, r3::MagnetoX)), -300);
    EXPECT_EQ(be16(rev3, r3::Battery), 550);
    // Registers are big-endian: 261 is 0x0105, so the high byte 0x01 comes first.
    EXPECT_EQ(rev3[1], 0x01);
    EXPECT_EQ(rev3[2], 0x05);

    const auto rev2 = answer(model, frame(2));
    EXPECT_EQ(be16(rev2, r2::analogInput(5)), 0x3FFF);
    EXPECT_EQ(be16(rev2, r2::analogInput(2)), 1000);
    EXPECT_EQ(be16(rev2, r2::AccelX), 0xFFFE);
    EXPECT_EQ(be16(rev2, r2::AccelY), 7);
    EXPECT_EQ(be16(rev2, r2::GyroY), 0xFFFF);
    EXPECT_EQ(be16(rev2, r2::MagnetoZ), 5);
}

TEST(frame, digital_lines_read_outputs_drives_and_pullups) {
    sim::physical_model model;
    model.line_drives[3] = sim::line_drive::high;
    model.line_drives[4] = sim::line_drive::high; // an output ignores its outside drive
    model.line_drives[5] = sim::line_drive::low;  // driven low despite its pull-up
    // Line 12 (the LED) and line 4 are outputs, 4 driven low; 6 and 5 have pull-ups.
    answer(
        model,
        frame(2,
              w16(r2::DigitalDirections, 0x1010) + w16(r2::DigitalOutputs, 0x1000) + w16(r2::DigitalPullups, 0x0060)));
    EXPECT_TRUE(model.led());
    // Bit 12 is the output set high, bit 3 the line driven high from outside, and bit 6 the
    // pull-up on an undriven line. Bits 4 and 5 stay clear, and so do undriven lines without a
    // pull-up.
    const uint16_t expected = 0x1000 | 0x0008 | 0x0040;
    EXPECT_EQ(be16(answer(model, frame(2)), r2::DigitalInputs), expected);
    const auto rev3 = answer(model, frame(3));
    EXPECT_EQ(be16(rev3, r3::DigitalInputs), expected);
    EXPECT_EQ(be16(rev3, r3::DigitalOutputs), 0x1000);
    EXPECT_EQ(be16(rev3, r3::DigitalDirections), 0x1010);

    answer(model, frame(3, w16(r3::DigitalOutputs, 0x0000)));
    EXPECT_FALSE(model.led());
}

TEST(frame, writes_land_in_the_model_and_read_back) {
    sim::physical_model model;
    auto rev3 = answer(
        model, frame(3, w8(r3::ServoEnables, Private::reg::servoEnableBit(1)) + w16(r3::servoPosition(1), 2400)));
    EXPECT_TRUE(model.servos[1].enabled);
    EXPECT_FALSE(model.servos[0].enabled);
    EXPECT_EQ(model.servos[1].pulse, 2400);
    // The reply to the writing frame already holds the new value; servo 1's enable bit is 0x20.
    EXPECT_EQ(rev3[r3::ServoEnables], 0x20);
    EXPECT_EQ(be16(rev3, r3::servoPosition(1)), 2400);

    auto rev2 = answer(model, frame(2, w8(r2::AnalogPullups, 0x21) + w16(r2::motorGoalVelocity(1), uint16_t(-300))));
    EXPECT_EQ(model.analog_pullups, 0x21);
    EXPECT_EQ(model.motors[1].goal_velocity, -300);
    // This enable was written through revision 3 and must survive a revision 2 frame that does not
    // mention it.
    EXPECT_EQ(rev2[r2::ServoEnables], 0x20);
    EXPECT_EQ(be16(rev2, r2::motorGoalVelocity(1)), uint16_t(-300));
    EXPECT_EQ(rev2[r2::AnalogPullups], 0x21);
}

TEST(frame, multi_byte_registers_take_all_bytes_of_one_frame) {
    sim::physical_model model;
    answer(model, frame(3, w32(r3::motorGoalPosition(r3::motorSlot(2)), 2500)));
    // Revision 3 counts 250 units per position step, so 2500 / 250 = 10. The division needs the
    // whole register: 2500 is 0x09C4, and its bytes converted one at a time would lose the
    // remainders.
    EXPECT_EQ(model.motors[2].goal_position, 10);
    answer(model, frame(2, w32(r2::motorGoalPosition(1), uint32_t(-199000))));
    EXPECT_EQ(model.motors[1].goal_position, -199000);

    // A single byte written into a wider register keeps the other bytes.
    answer(model, frame(2, w16(r2::motorPwm(0), 0x0190)));
    // The low byte is at the higher address, so 0x0190 becomes 0x0105 and the high byte 0x01
    // stays.
    answer(model, frame(2, w8(r2::motorPwm(0) + 1, 0x05)));
    EXPECT_EQ(model.motors[0].pwm, 0x0105);
}

TEST(frame, position_counter_units_per_revision) {
    sim::physical_model model;
    answer(model, frame(3, w32(r3::motorPosition(r3::motorSlot(3)), 1000 * 250)));
    EXPECT_EQ(model.motors[3].position, 1000);
    EXPECT_EQ(be32(answer(model, frame(2)), r2::motorPosition(3)), 1000u);
    model.motors[3].position = -2;
    // The factor of 250 applies when reading too and keeps the sign: -2 * 250 = -500. Revision 2
    // passes the position unscaled.
    EXPECT_EQ(int32_t(be32(answer(model, frame(3)), r3::motorPosition(r3::motorSlot(3)))), -500);
    answer(model, frame(2, w32(r2::motorPosition(3), 0)));
    EXPECT_EQ(model.motors[3].position, 0);
}

TEST(frame, pid_gains_by_register_order) {
    sim::physical_model model;
    // Six signed 16-bit gains follow each other from here, at offsets 0 to 10. They are sent in
    // two frames, so the second must leave the first three gains alone.
    const uint8_t base = r3::pidGains(r3::motorSlot(2));
    answer(model, frame(3, w16(base + 0, 2000) + w16(base + 2, 1000) + w16(base + 4, 200)));
    answer(model, frame(3, w16(base + 6, uint16_t(-5)) + w16(base + 8, 1) + w16(base + 10, 7)));
    const std::array<int16_t, 6> expected{2000, 1000, 200, -5, 1, 7};
    EXPECT_EQ(model.motors[2].pid_gains, expected);
    answer(model, frame(2, w16(r2::pidGains(2) + 10, 9)));
    EXPECT_EQ(model.motors[2].pid_gains[5], 9);
}

TEST(frame, writes_to_read_only_or_unknown_addresses_change_nothing) {
    sim::physical_model model;
    // Whole images are kept, so that a write which strays into a neighbouring register is noticed
    // as well as one that hits its target.
    const auto before3 = answer(model, frame(3));
    const auto before2 = answer(model, frame(2));
    answer(model,
           frame(3,
                 w16(r3::FirmwareVersion, 9) + w16(r3::DigitalInputs, 0xFFFF) + w16(r3::Battery, 1)
                     + w8(r3::MotorDone, 0) + w16(r3::analogInput(0), 77) + w16(r3::AccelZ, 5) + w8(7, 0xFF)
                     + w8(23, 0xFF) + w8(200, 1)));
    answer(model, frame(2, w8(r2::MotorDone, 0) + w16(r2::GyroX, 5) + w8(84, 1) + w8(149, 1) + w8(255, 1)));
    EXPECT_EQ(answer(model, frame(3)), before3);
    EXPECT_EQ(answer(model, frame(2)), before2);
}

TEST(frame, revision_3_swaps_the_motor_slots_of_ports_2_and_3) {
    for (uint8_t port = 0; port < 4; ++port) {
        SCOPED_TRACE(int(port));
        // A fresh model for each port keeps the other ports' mode and direction bits at zero,
        // which the comparisons of whole bytes below rely on.
        sim::physical_model model;
        // Modes and directions take two bits per slot. Port 2 uses slot 3 in revision 3, so its
        // mode 1 is sent as 0x40 and its direction 2 as 0x80; revision 2 shows them as 0x10 and
        // 0x20.
        const uint8_t slot = r3::motorSlot(port);
        answer(model,
               frame(3,
                     w16(r3::motorPwm(slot), 300) + w8(r3::MotorModes, uint8_t(1u << (2 * slot)))
                         + w8(r3::MotorDirections, uint8_t(2u << (2 * slot)))));
        EXPECT_EQ(model.motors[port].pwm, 300);
        EXPECT_EQ(model.motors[port].mode, 1);
        EXPECT_EQ(model.motors[port].direction, 2);
        // The same physical motor through revision 2, whose slot is the port.
        const auto rev2 = answer(model, frame(2));
        EXPECT_EQ(be16(rev2, r2::motorPwm(port)), 300);
        EXPECT_EQ(rev2[r2::MotorModes], uint8_t(1u << (2 * port)));
        EXPECT_EQ(rev2[r2::MotorDirections], uint8_t(2u << (2 * port)));
        model.motors[port].position = 40;
        EXPECT_EQ(be32(answer(model, frame(3)), r3::motorPosition(slot)), 40u * 250);
    }
}

TEST(frame, done_flags_are_one_bit_per_port_in_both_revisions) {
    for (uint8_t port = 0; port < 4; ++port) {
        SCOPED_TRACE(int(port));
        sim::physical_model model;
        model.motors[port].mode = 3;
        model.motors[port].goal_position = 100;
        // A motor in mode 3 away from its goal clears its own done bit and leaves the other three
        // set. The bit goes by port even in revision 3, where the other motor registers go by
        // slot.
        const uint8_t expected = uint8_t(0x0F & ~Private::reg::motorDoneBit(port));
        EXPECT_EQ(answer(model, frame(3))[r3::MotorDone], expected);
        EXPECT_EQ(answer(model, frame(2))[r2::MotorDone], expected);
    }
}

TEST(frame, revision_3_velocity_bytes_of_slots_0_and_1_and_pwm_bytes) {
    sim::physical_model model;
    model.motors[1].mode = 1;
    model.motors[1].goal_velocity = -300;
    model.motors[2].pwm = 123; // slot 3
    const auto rev3 = answer(model, frame(3));
    // In mode 1 the goal velocity is what the velocity register reports, sign-extended to 32 bits;
    // motor 0 was given none and reads 0.
    EXPECT_EQ(int32_t(be32(rev3, r3::motorVelocity(1))), -300);
    EXPECT_EQ(int32_t(be32(rev3, r3::motorVelocity(0))), 0);
    EXPECT_EQ(be16(rev3, r3::motorPwm(3)), 123);
}

struct bad_frame_case {
    const char* name;
    std::vector<uint8_t> bytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes, so it must stay in the namespace of the struct.
void PrintTo(const bad_frame_case& c, std::ostream* os) { *os << c.name; }

class frame_bad : public ::testing::TestWithParam<bad_frame_case> {};

TEST_P(frame_bad, gets_an_out_of_step_reply_and_changes_nothing) {
    sim::physical_model model;
    const std::vector<uint8_t>& bytes = GetParam().bytes;
    // Called directly, since answer() would fail on a refused frame.
    const sim::frame_reply reply = sim::handle_frame(model, bytes.data(), bytes.size());
    EXPECT_FALSE(reply.in_step);
    EXPECT_EQ(reply.bytes.size(), bytes.size());
    // The reply is as long as the request, so the empty frame gets an empty reply with no first
    // byte to look at.
    if (!reply.bytes.empty()) {
        EXPECT_NE(reply.bytes[0], 0x4A);
    }
    EXPECT_EQ(model.digital_outputs, 0);
}

std::vector<uint8_t> changed(std::vector<uint8_t> f, std::size_t at, uint8_t value) {
    f.at(at) = value;
    return f;
}

// Puts the end marker back on the last byte, so that the length is all that is wrong with the
// frame. The size must be at least 1 for back() to be valid.
std::vector<uint8_t> resized(std::vector<uint8_t> f, std::size_t size) {
    f.resize(size);
    f.back() = Private::reg::FrameEnd;
    return f;
}

// Every case carries a write of the digital outputs, which must not be applied.
const writes led_on = w16(r3::DigitalOutputs, 0x1000);
// Byte 1 holds the revision and byte 3 the write count. The count limit depends on the frame's
// length: 42 is too many for revision 3, and 41 already is for revision 2. The lambda supplies the
// test names, which must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    frame, frame_bad,
    ::testing::Values(bad_frame_case{"empty", {}}, bad_frame_case{"one_byte", {0x4A}},
                      bad_frame_case{"bad_start", changed(frame(3, led_on), 0, 0x4B)},
                      bad_frame_case{"bad_end", changed(frame(3, led_on), 87, 0x00)},
                      bad_frame_case{"rev3_with_rev2_length", resized(frame(3, led_on), 86)},
                      bad_frame_case{"rev2_with_rev3_length", resized(frame(2, w16(r2::DigitalOutputs, 1)), 88)},
                      bad_frame_case{"too_long", resized(frame(3, led_on), 89)},
                      bad_frame_case{"unknown_revision", changed(frame(3, led_on), 1, 4)},
                      bad_frame_case{"write_count_past_the_end", changed(frame(3, led_on), 3, 42)},
                      bad_frame_case{"rev2_write_count_past_the_end",
                                     changed(frame(2, w16(r2::DigitalOutputs, 1)), 3, 41)}),
    [](const ::testing::TestParamInfo<bad_frame_case>& info) { return std::string(info.param.name); });

TEST(frame, largest_write_count_is_accepted) {
    sim::physical_model model;
    writes pairs = w16(r3::DigitalOutputs, 0x1000);
    while (pairs.size() < 41) pairs.push_back({0, 0}); // the sync byte ignores writes
    // With 41 writes this is one below the refused count of 42, and the real write at the front
    // must still take effect.
    const auto f = frame(3, pairs);
    EXPECT_TRUE(sim::handle_frame(model, f.data(), f.size()).in_step);
    EXPECT_TRUE(model.led());
}
