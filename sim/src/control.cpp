/*
 * Turns one line of text into calls on the simulator and one reply. run_command splits the line
 * into words and picks set, get, place or reset by the first one; these check the word count,
 * parse the arguments with the small helpers and call the simulator. A helper that rejects
 * something throws bad_command, which run_command turns into the error reply. Arguments are parsed
 * before the simulator is called, so a rejected command has changed nothing. No state is kept here
 * between commands.
 */
#include "sim/control.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace sim {

namespace {

// A bad command: its text becomes the "error: ..." reply.
struct bad_command : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using words = std::vector<std::string>;

// Accepts the text only when strtol used all of it: "12x" leaves `end` at the x and is rejected.
// Both bounds are included, and the callers choose them to fit the type they cast the result to.
long number(const std::string& text, long low, long high, const char* what) {
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // On overflow strtol returns the nearest long. Where long has 32 bits that equals the limit
    // used for TICKS, so the range test alone would let it through; ERANGE catches it.
    if (text.empty() || *end != '\0' || errno == ERANGE || value < low || value > high)
        throw bad_command(std::string(what) + " must be a number from " + std::to_string(low) + " to "
                          + std::to_string(high) + ", not '" + text + "'");
    return value;
}

// The count includes the command words: "set digital 3 1" is 4. It has to run before the arguments
// are indexed, since w[at] itself is not checked.
void expect_count(const words& w, std::size_t count, const char* usage) {
    if (w.size() != count) throw bad_command(std::string("usage: ") + usage);
}

// The highest port is one below the count, so with 6 ports the range is 0 to 5 and the message
// names those limits.
unsigned port_arg(const words& w, std::size_t at, unsigned ports, const char* what) {
    return static_cast<unsigned>(number(w[at], 0, ports - 1, what));
}

// The three values follow two command words, hence five words and indexes 2 to 4. The limits are
// those of int16_t, so the cast loses nothing.
axes axes_arg(const words& w, const char* usage) {
    expect_count(w, 5, usage);
    const auto axis = [&](std::size_t at) { return static_cast<int16_t>(number(w[at], -32768, 32767, "axis")); };
    return {axis(2), axis(3), axis(4)};
}

std::string hex16(uint16_t value) {
    // Four digits, the 0x prefix and the terminator need 7 bytes.
    char text[8];
    std::snprintf(text, sizeof(text), "0x%04x", value);
    return text;
}

std::string set(simulator& s, const words& w) {
    // A bare "set" has no second word; it then matches no name below and gets the list of choices.
    // The reference keeps the temporary string alive to the end of the function.
    const std::string& what = w.size() > 1 ? w[1] : std::string();
    if (what == "digital") {
        expect_count(w, 4, "set digital LINE 0|1|float");
        const unsigned line = port_arg(w, 2, DigitalLines, "LINE");
        if (w[3] != "0" && w[3] != "1" && w[3] != "float") throw bad_command("level must be 0, 1 or float");
        // The check above leaves only three words, so what is neither float nor 1 here is 0.
        s.set_digital(line, w[3] == "float" ? line_drive::floating : w[3] == "1" ? line_drive::high : line_drive::low);
    } else if (what == "analog") {
        expect_count(w, 4, "set analog PORT VALUE");
        s.set_analog(port_arg(w, 2, AnalogPorts, "PORT"), static_cast<uint16_t>(number(w[3], 0, 65535, "VALUE")));
    } else if (what == "accel") {
        s.set_accel(axes_arg(w, "set accel X Y Z"));
    } else if (what == "gyro") {
        s.set_gyro(axes_arg(w, "set gyro X Y Z"));
    } else if (what == "magneto") {
        s.set_magneto(axes_arg(w, "set magneto X Y Z"));
    } else if (what == "battery") {
        expect_count(w, 3, "set battery RAW");
        s.set_battery_raw(static_cast<uint16_t>(number(w[2], 0, 65535, "RAW")));
    } else if (what == "firmware") {
        expect_count(w, 3, "set firmware VERSION");
        s.set_firmware_version(static_cast<uint16_t>(number(w[2], 0, 65535, "VERSION")));
    } else if (what == "position") {
        expect_count(w, 4, "set position PORT TICKS");
        // The range is that of a signed 32-bit counter, whose values a double holds exactly. The
        // lower limit is written as a subtraction because 2147483648 would not fit a 32-bit long
        // before the minus sign applies.
        s.set_motor_position(port_arg(w, 2, MotorPorts, "PORT"),
                             static_cast<double>(number(w[3], -2147483647L - 1, 2147483647L, "TICKS")));
    } else {
        throw bad_command("set what? digital, analog, accel, gyro, magneto, battery, firmware or position");
    }
    return "ok";
}

// strtod also accepts "inf" and "nan" and returns infinity for "1e999"; the isfinite test rejects
// all three, so no such value reaches a pose.
double real(const std::string& text, const char* what) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value))
        throw bad_command(std::string(what) + " must be a number, not '" + text + "'");
    return value;
}

// world_state is empty without a world, which becomes an error reply. Four decimals give a tenth
// of a millimetre in x and y.
std::string pose_line(simulator& s) {
    const auto state = s.world_state();
    if (!state) throw bad_command("no world is loaded (start pellar-sim with --world FILE)");
    char text[96];
    std::snprintf(text, sizeof(text), "pose %.4f %.4f %.4f", state->robot.x, state->robot.y, state->robot.heading);
    return text;
}

std::string place(simulator& s, const words& w) {
    expect_count(w, 4, "place X Y HEADING");
    const pose p{real(w[1], "X"), real(w[2], "Y"), real(w[3], "HEADING")};
    // The simulator answers with a reason only when it did not move the robot; that text becomes
    // the error reply.
    if (const auto why = s.place(p)) throw bad_command(*why);
    return "ok";
}

std::string reset(simulator& s, const words& w) {
    expect_count(w, 2, "reset world");
    if (w[1] != "world") throw bad_command("usage: reset world");
    if (!s.reset_world()) throw bad_command("no world is loaded (start pellar-sim with --world FILE)");
    return "ok";
}

// Position and speed are fractional in the model and are rounded to whole ticks, halves away from
// zero: 12.5 prints as 13, -12.5 as -13. The unsigned conversions keep a byte-sized field from
// being printed as a character.
std::string motor_line(unsigned port, const motor_state& m) {
    std::ostringstream out;
    out << "motor " << port << " mode " << unsigned(m.mode) << " direction " << unsigned(m.direction) << " pwm "
        << m.pwm << " goal_velocity " << m.goal_velocity << " goal_position " << m.goal_position << " position "
        << std::llround(m.position) << " velocity " << std::llround(m.speed()) << " done " << m.done();
    return out.str();
}

std::string get(simulator& s, const words& w) {
    const std::string& what = w.size() > 1 ? w[1] : std::string();
    std::ostringstream out;
    if (what == "motor") {
        expect_count(w, 3, "get motor PORT");
        const unsigned port = port_arg(w, 2, MotorPorts, "PORT");
        return motor_line(port, s.motor(port));
    }
    if (what == "servo") {
        expect_count(w, 3, "get servo PORT");
        const unsigned port = port_arg(w, 2, ServoPorts, "PORT");
        const servo_state servo = s.servo(port);
        out << "servo " << port << " enabled " << servo.enabled << " pulse " << servo.pulse;
    } else if (what == "digital") {
        expect_count(w, 2, "get digital");
        // One snapshot supplies the four masks, so they belong to the same moment; separate calls
        // could have a frame's writes fall between them.
        const physical_model m = s.snapshot();
        out << "digital inputs " << hex16(m.digital_inputs()) << " outputs " << hex16(m.digital_outputs)
            << " directions " << hex16(m.digital_directions) << " pullups " << hex16(m.digital_pullups);
    } else if (what == "analog") {
        expect_count(w, 3, "get analog PORT");
        const unsigned port = port_arg(w, 2, AnalogPorts, "PORT");
        const physical_model m = s.snapshot();
        // Bit `port` of the mask is that port's pull-up: a mask of 4 gives 1 for port 2 and 0 for
        // the others.
        out << "analog " << port << " value " << m.analog[port] << " pullup " << ((m.analog_pullups >> port) & 1);
    } else if (what == "led") {
        expect_count(w, 2, "get led");
        out << "led " << s.led();
    } else if (what == "imu") {
        expect_count(w, 2, "get imu");
        const physical_model m = s.snapshot();
        const auto put = [&](const char* name, const axes& a) { out << name << a.x << ' ' << a.y << ' ' << a.z; };
        put("imu accel ", m.accel);
        put(" gyro ", m.gyro);
        put(" magneto ", m.magneto);
    } else if (what == "battery") {
        expect_count(w, 2, "get battery");
        out << "battery " << s.snapshot().battery_raw;
    } else if (what == "pid") {
        expect_count(w, 3, "get pid PORT");
        const unsigned port = port_arg(w, 2, MotorPorts, "PORT");
        // Binding a reference to a member of the returned temporary keeps the whole motor_state
        // alive until the block ends, so g stays valid below.
        const auto& g = s.motor(port).pid_gains;
        out << "pid " << port << " p " << g[0] << " pd " << g[1] << " i " << g[2] << " id " << g[3] << " d " << g[4]
            << " dd " << g[5];
    } else if (what == "pose") {
        expect_count(w, 2, "get pose");
        return pose_line(s);
    } else if (what == "frames") {
        expect_count(w, 2, "get frames");
        const frame_counts c = s.counts();
        out << "frames " << c.frames << " bad " << c.bad_frames << " connections " << c.connections;
    } else {
        throw bad_command("get what? motor, servo, digital, analog, led, imu, battery, pid or frames");
    }
    return out.str();
}

} // namespace

const char* command_help() {
    return "Control commands (standard input, one per line, one reply line each):\n"
           "  set digital LINE 0|1|float   drive input line 0-15 low, high, or leave it floating\n"
           "  set analog PORT VALUE        analog input 0-5, VALUE 0-65535\n"
           "  set accel X Y Z              also set gyro X Y Z, set magneto X Y Z (-32768..32767)\n"
           "  set battery RAW              battery raw reading 0-65535 (818 is about 7.4 V)\n"
           "  set firmware VERSION         firmware version 0-65535\n"
           "  set position PORT TICKS      turn motor PORT's shaft to TICKS\n"
           "  get motor PORT               -> motor PORT mode M direction D pwm P goal_velocity V\n"
           "                                  goal_position G position X velocity Y done B\n"
           "  get servo PORT               -> servo PORT enabled B pulse U\n"
           "  get digital                  -> digital inputs 0xHHHH outputs 0xHHHH directions 0xHHHH pullups 0xHHHH\n"
           "  get analog PORT              -> analog PORT value V pullup B\n"
           "  get led                      -> led B\n"
           "  get imu                      -> imu accel X Y Z gyro X Y Z magneto X Y Z\n"
           "  get battery                  -> battery RAW\n"
           "  get pid PORT                 -> pid PORT p P pd PD i I id ID d D dd DD\n"
           "  get frames                   -> frames N bad B connections C\n"
           "  get pose                     -> pose X Y HEADING (with --world; metres, radians)\n"
           "  place X Y HEADING            put the robot there at rest (with --world)\n"
           "  reset world                  the robot back at its start pose (with --world)\n"
           "  help                         -> the command names on one line\n"
           "  quit                         -> bye, then the simulator ends\n"
           "Setters reply ok; a bad command replies error: REASON and changes nothing.\n"
           "Positions are in ticks, velocities in ticks per second, motors by physical port.\n";
}

// Words are split at any run of whitespace, so extra blanks do not matter. Only bad_command
// becomes a reply; another exception passes to the caller.
command_reply run_command(simulator& target, const std::string& line) {
    words w;
    std::istringstream in(line);
    for (std::string word; in >> word;) w.push_back(word);
    try {
        // A blank line yields no words, so this must come before w[0] is read.
        if (w.empty()) throw bad_command("empty command");
        if (w[0] == "set") return {set(target, w)};
        if (w[0] == "get") return {get(target, w)};
        if (w[0] == "place") return {place(target, w)};
        if (w[0] == "reset") return {reset(target, w)};
        // With extra words, help and quit fall through to the unknown-command error.
        if (w[0] == "help" && w.size() == 1)
            return {"commands: set digital|analog|accel|gyro|magneto|battery|"
                    "firmware|position, get motor|servo|digital|analog|led|imu|"
                    "battery|pid|frames|pose, place, reset world, help, quit"};
        // The second value asks the caller to end the simulator; no other reply sets it.
        if (w[0] == "quit" && w.size() == 1) return {"bye", true};
        throw bad_command("unknown command '" + w[0] + "'");
    } catch (const bad_command& e) {
        return {std::string("error: ") + e.what()};
    }
}

} // namespace sim
