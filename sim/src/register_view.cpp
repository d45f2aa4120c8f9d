/*
 * Translates between the physical model and the register layouts of frame revisions 3 and 2. The
 * builder functions produce lists of fields, each tying an address and width to one model value,
 * and a view holds one list for reading and one for writing. value_of() and store() are the two
 * directions between a field and the model, and the big-endian helpers carry the numbers to and
 * from frame bytes. apply_writes() and read_image() walk the lists, so a new register needs a
 * field in the right list and, if its kind is new, a case in the switches.
 */
#include "register_view.hpp"

#include "coprocessor/register_map.hpp"

#include <cmath>
#include <limits>

namespace sim {

namespace {

using r3 = Private::reg::rev3;
using r2 = Private::reg::rev2;

// Magnetometer, accelerometer and gyroscope x, y, z, in that order.
void add_imu(std::vector<field>& out, const std::array<uint8_t, 9>& addresses) {
    // The position in the address list becomes the index that imu_axis() decodes, so the order of
    // the nine addresses matters.
    for (uint8_t i = 0; i < 9; ++i) out.push_back({addresses[i], 2, field_kind::imu_axis, i});
}

// The registers of one motor slot, resolved to its physical port.
template <typename AddressOf>
void add_per_slot(std::vector<field>& out, uint8_t (*slot_to_port)(uint8_t), uint8_t width, field_kind kind,
                  AddressOf address_of, uint8_t slots = MotorPorts) {
    // The address follows the slot, while the stored index is the physical port. value_of() and
    // store() can therefore use the index on the motors directly, with no further slot lookup.
    for (uint8_t slot = 0; slot < slots; ++slot) out.push_back({address_of(slot), width, kind, slot_to_port(slot)});
}

void add_pid_gains(std::vector<field>& out, uint8_t (*slot_to_port)(uint8_t), uint8_t (*base)(uint8_t)) {
    // Each slot has six consecutive two-byte gains, so gain 5 of a slot sits 10 bytes after its
    // base address.
    for (uint8_t slot = 0; slot < MotorPorts; ++slot)
        for (uint8_t gain = 0; gain < 6; ++gain)
            out.push_back(
                {static_cast<uint8_t>(base(slot) + 2 * gain), 2, field_kind::pid_gain, slot_to_port(slot), gain});
}

std::vector<field> rev3_readable() {
    std::vector<field> f = {
        {r3::FirmwareVersion, 2, field_kind::firmware_version},
        {r3::DigitalInputs, 2, field_kind::digital_inputs},
        {r3::DigitalOutputs, 2, field_kind::digital_outputs},
        {r3::DigitalDirections, 2, field_kind::digital_directions},
        {r3::MotorModes, 1, field_kind::motor_modes},
        {r3::MotorDirections, 1, field_kind::motor_directions},
        {r3::MotorDone, 1, field_kind::motor_done},
        {r3::ServoEnables, 1, field_kind::servo_enables},
        {r3::Battery, 2, field_kind::battery},
    };
    for (uint8_t p = 0; p < AnalogPorts; ++p) f.push_back({r3::analogInput(p), 2, field_kind::analog, p});
    add_imu(f,
            {r3::MagnetoX, r3::MagnetoY, r3::MagnetoZ, r3::AccelX, r3::AccelY, r3::AccelZ, r3::GyroX, r3::GyroY,
             r3::GyroZ});
    add_per_slot(f, r3::motorSlot, 4, field_kind::motor_position, r3::motorPosition);
    // The measured velocities of slots 2 and 3 would cover the PWM registers, which the
    // host reads back, so only slots 0 and 1 report a velocity.
    add_per_slot(f, r3::motorSlot, 4, field_kind::motor_velocity, r3::motorVelocity, 2);
    add_per_slot(f, r3::motorSlot, 2, field_kind::motor_pwm, r3::motorPwm);
    for (uint8_t p = 0; p < ServoPorts; ++p) f.push_back({r3::servoPosition(p), 2, field_kind::servo_position, p});
    return f;
}

// Goal velocities, goal positions and PID gains appear here but not in the readable list, so a
// revision 3 reply does not echo them.
std::vector<field> rev3_writable() {
    std::vector<field> f = {
        {r3::DigitalOutputs, 2, field_kind::digital_outputs},
        {r3::DigitalDirections, 2, field_kind::digital_directions},
        {r3::MotorModes, 1, field_kind::motor_modes},
        {r3::MotorDirections, 1, field_kind::motor_directions},
        {r3::ServoEnables, 1, field_kind::servo_enables},
    };
    add_per_slot(f, r3::motorSlot, 4, field_kind::motor_position, r3::motorPosition);
    add_per_slot(f, r3::motorSlot, 2, field_kind::motor_goal_velocity, r3::motorGoalVelocity);
    add_per_slot(f, r3::motorSlot, 2, field_kind::motor_pwm, r3::motorPwm);
    for (uint8_t p = 0; p < ServoPorts; ++p) f.push_back({r3::servoPosition(p), 2, field_kind::servo_position, p});
    add_pid_gains(f, r3::motorSlot, r3::pidGains);
    add_per_slot(f, r3::motorSlot, 4, field_kind::motor_goal_position, r3::motorGoalPosition);
    return f;
}

// Revision 2 registers that read back what the host wrote.
std::vector<field> rev2_common() {
    // Both revision 2 lists start from this one, so a register added here becomes readable and
    // writable at once.
    std::vector<field> f = {
        {r2::DigitalOutputs, 2, field_kind::digital_outputs},
        {r2::DigitalPullups, 2, field_kind::digital_pullups},
        {r2::DigitalDirections, 2, field_kind::digital_directions},
        {r2::AnalogPullups, 1, field_kind::analog_pullups},
        {r2::MotorModes, 1, field_kind::motor_modes},
        {r2::MotorDirections, 1, field_kind::motor_directions},
        {r2::ServoEnables, 1, field_kind::servo_enables},
    };
    add_per_slot(f, r2::motorSlot, 4, field_kind::motor_position, r2::motorPosition);
    add_per_slot(f, r2::motorSlot, 2, field_kind::motor_goal_velocity, r2::motorGoalVelocity);
    add_per_slot(f, r2::motorSlot, 2, field_kind::motor_pwm, r2::motorPwm);
    for (uint8_t p = 0; p < ServoPorts; ++p) f.push_back({r2::servoPosition(p), 2, field_kind::servo_position, p});
    return f;
}

std::vector<field> rev2_readable() {
    std::vector<field> f = rev2_common();
    f.push_back({r2::DigitalInputs, 2, field_kind::digital_inputs});
    f.push_back({r2::MotorDone, 1, field_kind::motor_done});
    for (uint8_t p = 0; p < AnalogPorts; ++p) f.push_back({r2::analogInput(p), 2, field_kind::analog, p});
    add_imu(f,
            {r2::MagnetoX, r2::MagnetoY, r2::MagnetoZ, r2::AccelX, r2::AccelY, r2::AccelZ, r2::GyroX, r2::GyroY,
             r2::GyroZ});
    return f;
}

// Gains and goal positions are added to the writable side alone; a revision 2 reply leaves them
// out.
std::vector<field> rev2_writable() {
    std::vector<field> f = rev2_common();
    add_pid_gains(f, r2::motorSlot, r2::pidGains);
    add_per_slot(f, r2::motorSlot, 4, field_kind::motor_goal_position, r2::motorGoalPosition);
    return f;
}

int16_t imu_axis(const physical_model& m, uint8_t index) {
    // Index 5, for example, is below 6 and leaves remainder 2, so it selects the accelerometer's
    // z.
    const axes& sensor = index < 3 ? m.magneto : index < 6 ? m.accel : m.gyro;
    return index % 3 == 0 ? sensor.x : index % 3 == 1 ? sensor.y : sensor.z;
}

// Registers are 32 bits wide at most; counters wrap like the firmware's.
uint32_t wrap32(double value) {
    const double r = std::round(value);
    // Converting a double outside the int64_t range is undefined, so values near or past 2^63
    // become 0. The negated comparison catches NaN as well. Inside the range the conversion to 32
    // bits wraps modulo 2^32: -1 becomes 0xFFFFFFFF and 4294967297 becomes 1.
    if (!(std::abs(r) < 9.2e18)) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(r));
}

void put_big_endian(uint8_t* at, uint8_t width, uint32_t value) {
    // The most significant byte comes first, so 0x1234 at width 2 is stored as 0x12, 0x34. Bits
    // above the width are dropped.
    for (uint8_t i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

// The result is not sign-extended: two bytes of 0xFF give 65535. store() narrows it to a signed
// type where the register is signed.
uint32_t get_big_endian(const uint8_t* at, uint8_t width) {
    uint32_t value = 0;
    for (uint8_t i = 0; i < width; ++i) value = (value << 8) | at[i];
    return value;
}

} // namespace

register_view::register_view(const layout& l, std::vector<field> readable, std::vector<field> writable)
    : _layout(l), _readable(std::move(readable)), _writable(std::move(writable)) {
    // Addresses outside the writable registers keep -1, which apply_writes() takes as a reason to
    // skip the pair.
    _writable_at.fill(-1);
    // Each byte of a register maps to the same list index, so a write to one byte of a wide
    // register marks the whole register. The index refers to a position in _writable, so that list
    // must not be reordered afterwards.
    for (std::size_t i = 0; i < _writable.size(); ++i)
        for (uint8_t b = 0; b < _writable[i].width; ++b)
            _writable_at[_writable[i].address + b] = static_cast<int16_t>(i);
}

const register_view& register_view::rev3() {
    // Built on the first call and kept until the program ends, which is why for_revision() can
    // hand out a plain pointer that callers do not own. The initializers follow the member order
    // of layout; the 2 is the analog shift, and the final list gives the port behind each slot for
    // the packed mode and direction registers.
    static const register_view view({r3::Revision,
                                     r3::BufferSize,
                                     r3::LastWritable,
                                     r3::UnitsPerTick,
                                     2,
                                     {r3::motorSlot(0), r3::motorSlot(1), r3::motorSlot(2), r3::motorSlot(3)}},
                                    rev3_readable(), rev3_writable());
    return view;
}

const register_view& register_view::rev2() {
    // One unit per tick and a shift of 0 mean positions and analog readings go out unscaled, and
    // the packed mode and direction bits use the slot number as the port number.
    static const register_view view({r2::Revision, r2::BufferSize, r2::LastWritable, 1, 0, {0, 1, 2, 3}},
                                    rev2_readable(), rev2_writable());
    return view;
}

const register_view* register_view::for_revision(uint8_t revision) {
    if (revision == r3::Revision) return &rev3();
    if (revision == r2::Revision) return &rev2();
    return nullptr;
}

uint32_t register_view::value_of(const physical_model& m, const field& f) const {
    // Packs two bits per slot, slot 0 lowest. With slot 0 at 3, slot 1 at 1 and the others at 0,
    // the result is 3 | (1 << 2) = 7. set_slot_fields in store() is the inverse and must keep the
    // same order.
    const auto slot_fields = [&](uint8_t motor_state::*member) {
        uint32_t bits = 0;
        for (uint8_t slot = 0; slot < MotorPorts; ++slot)
            bits |= static_cast<uint32_t>(m.motors[_layout.port_of_slot[slot]].*member & 3u) << (2 * slot);
        return bits;
    };
    switch (f.kind) {
    case field_kind::firmware_version: return m.firmware_version;
    case field_kind::digital_inputs: return m.digital_inputs();
    case field_kind::digital_outputs: return m.digital_outputs;
    case field_kind::digital_pullups: return m.digital_pullups;
    case field_kind::digital_directions: return m.digital_directions;
    // Revision 3 carries the reading shifted left by 2, so a stored 100 goes out as 400; revision
    // 2 sends 100.
    case field_kind::analog: return static_cast<uint16_t>(m.analog[f.index] << _layout.analog_shift);
    case field_kind::analog_pullups: return m.analog_pullups;
    // Going through uint16_t keeps the two's complement pattern, so -1 goes out as 0xFFFF.
    case field_kind::imu_axis: return static_cast<uint16_t>(imu_axis(m, f.index));
    // The model may hold fractions of a tick; wrap32() rounds after scaling, so the fraction is
    // lost only beyond the register's own resolution.
    case field_kind::motor_position: return wrap32(m.motors[f.index].position * _layout.units_per_tick);
    case field_kind::motor_modes: return slot_fields(&motor_state::mode);
    case field_kind::motor_directions: return slot_fields(&motor_state::direction);
    case field_kind::motor_done: return m.motor_done_flags();
    case field_kind::servo_enables: {
        uint32_t bits = 0;
        for (uint8_t p = 0; p < ServoPorts; ++p)
            if (m.servos[p].enabled) bits |= Private::reg::servoEnableBit(p);
        return bits;
    }
    case field_kind::motor_velocity: return wrap32(m.motors[f.index].speed());
    case field_kind::motor_goal_velocity: return static_cast<uint16_t>(m.motors[f.index].goal_velocity);
    case field_kind::motor_pwm: return m.motors[f.index].pwm;
    case field_kind::servo_position: return m.servos[f.index].pulse;
    case field_kind::battery: return m.battery_raw;
    case field_kind::pid_gain: return static_cast<uint16_t>(m.motors[f.index].pid_gains[f.gain]);
    case field_kind::motor_goal_position:
        // Widened to 64 bits before multiplying so that a large goal cannot overflow a signed
        // 32-bit product; the outer cast then keeps the low 32 bits.
        return static_cast<uint32_t>(static_cast<int64_t>(m.motors[f.index].goal_position) * _layout.units_per_tick);
    }
    return 0;
}

void register_view::store(physical_model& m, const field& f, uint32_t value) const {
    const auto set_slot_fields = [&](uint8_t motor_state::*member) {
        // Sets the field on all the motors, because one register byte holds them together. A value
        // of 7 gives slot 0 the value 3, slot 1 the value 1 and the rest 0.
        for (uint8_t slot = 0; slot < MotorPorts; ++slot)
            m.motors[_layout.port_of_slot[slot]].*member = static_cast<uint8_t>((value >> (2 * slot)) & 3u);
    };
    switch (f.kind) {
    case field_kind::digital_outputs: m.digital_outputs = static_cast<uint16_t>(value); break;
    case field_kind::digital_pullups: m.digital_pullups = static_cast<uint16_t>(value); break;
    case field_kind::digital_directions: m.digital_directions = static_cast<uint16_t>(value); break;
    case field_kind::analog_pullups: m.analog_pullups = static_cast<uint8_t>(value); break;
    case field_kind::motor_position:
        // The cast to int32_t comes first so that 0xFFFFFFFF is read as -1 and not as 4294967295.
        // The division is done in double and keeps fractions of a tick, unlike the goal position
        // below.
        m.motors[f.index].position = static_cast<double>(static_cast<int32_t>(value)) / _layout.units_per_tick;
        break;
    case field_kind::motor_modes: set_slot_fields(&motor_state::mode); break;
    case field_kind::motor_directions: set_slot_fields(&motor_state::direction); break;
    case field_kind::servo_enables:
        for (uint8_t p = 0; p < ServoPorts; ++p) m.servos[p].enabled = value & Private::reg::servoEnableBit(p);
        break;
    case field_kind::motor_goal_velocity: m.motors[f.index].goal_velocity = static_cast<int16_t>(value); break;
    case field_kind::motor_pwm: m.motors[f.index].pwm = static_cast<uint16_t>(value); break;
    case field_kind::servo_position: m.servos[f.index].pulse = static_cast<uint16_t>(value); break;
    case field_kind::pid_gain: m.motors[f.index].pid_gains[f.gain] = static_cast<int16_t>(value); break;
    case field_kind::motor_goal_position:
        // Truncated toward zero, as the host converts ticks.
        m.motors[f.index].goal_position = static_cast<int32_t>(value) / _layout.units_per_tick;
        break;
    default: break; // read-only registers ignore writes
    }
}

// The caller must make sure that `pairs` holds 2 * count bytes; handle_frame() gets this from the
// write count limit checked against max_writes().
void register_view::apply_writes(physical_model& model, const uint8_t* pairs, std::size_t count) const {
    std::array<uint8_t, 256> image{};
    std::vector<bool> touched(_writable.size(), false);
    // The image starts from the current register values so that a partial write keeps the bytes it
    // does not mention. If a two-byte register holds 0x1234 and the frame writes 0x56 to its low
    // byte, 0x1256 is stored.
    for (const field& f : _writable) put_big_endian(&image[f.address], f.width, value_of(model, f));
    for (std::size_t k = 0; k < count; ++k) {
        const uint8_t address = pairs[2 * k];
        const int16_t index = _writable_at[address];
        // Pairs aimed at read-only or unmapped addresses are skipped without rejecting the rest of
        // the frame.
        if (address > _layout.last_writable || index < 0) continue;
        // When an address occurs twice, the later pair wins.
        image[address] = pairs[2 * k + 1];
        touched[static_cast<std::size_t>(index)] = true;
    }
    // Untouched registers are not stored back, because the trip through the image loses detail: at
    // one unit per tick a position of 2.5 would return as 3. Registers are stored in list order,
    // not in the order of the pairs.
    for (std::size_t i = 0; i < _writable.size(); ++i)
        if (touched[i]) store(model, _writable[i], get_big_endian(&image[_writable[i].address], _writable[i].width));
}

void register_view::read_image(const physical_model& model, uint8_t* reply) const {
    // Bytes that no readable field covers stay zero. The buffer must hold buffer_size() bytes,
    // which handle_frame() provides by accepting only frames of that size.
    for (std::size_t i = 0; i < _layout.buffer_size; ++i) reply[i] = 0;
    reply[0] = Private::reg::FrameStart;
    for (const field& f : _readable) put_big_endian(&reply[f.address], f.width, value_of(model, f));
}

} // namespace sim
