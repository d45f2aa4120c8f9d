/*
 * Runs the pellar-sim binary as a real process and checks it from two sides: text commands on
 * standard input or a control socket, and register frames over its SEQPACKET socket. Values set on
 * one side are read back on the other, which shows that both work on the same board. The fixture
 * starts a simulator with a writable stdin and matches replies to commands by line position, while
 * the later tests start their own to vary arguments, environment and working directory. Tests wait
 * for the startup line before they connect, because the client throws when nobody listens yet.
 */
#include "client.hpp"
#include "frames.hpp"
#include "support/process.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using r3 = Private::reg::rev3;
using r2 = Private::reg::rev2;
using namespace sim_test;
using namespace std::chrono_literals;
using pellar_test::child_process;

namespace {

const std::string program = pellar_test::build_path("sim/pellar-sim");

// lstat looks at the name itself without following a link, so this tells whether the socket file
// is there, not whether a process still listens on it.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The member order matters: path is built from dir and sim is started with path. Destruction runs
// the other way, so the child object goes before its directory.
struct running_sim : ::testing::Test {
    pellar_test::temp_dir dir;
    std::string path = dir.file("spi.sock");
    // The last option gives the child a stdin pipe, which command() writes to.
    child_process sim{{program, "--socket", path}, child_process::options{{}, {}, true}};

    void SetUp() override { ASSERT_TRUE(sim.wait_for_stdout("pellar-sim listening on " + path + "\n", 5000ms)); }

    // Sends one command and returns its reply line.
    std::string command(const std::string& line) {
        // A reply is found by its position: with only the startup line printed, before is 1 and
        // the reply is lines[1]. This holds only while each command yields exactly one line and
        // the previous reply has already arrived.
        const std::size_t before = sim.stdout_lines().size();
        EXPECT_TRUE(sim.write_stdin(line + "\n"));
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (sim.stdout_lines().size() <= before && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        const auto lines = sim.stdout_lines();
        // After three seconds of silence the placeholder makes the caller's comparison fail
        // instead of indexing past the end.
        return lines.size() > before ? lines[before] : "<no reply>";
    }
};

} // namespace

TEST_F(running_sim, setters_reach_the_links_and_getters_report_their_writes) {
    client rev3(path), rev2(path);
    EXPECT_EQ(command("set analog 2 1000"), "ok");
    EXPECT_EQ(command("set accel -2 0 980"), "ok");
    EXPECT_EQ(command("set battery 550"), "ok");
    EXPECT_EQ(command("set digital 3 1"), "ok");
    const auto image = rev3.exchange(frame(3));
    // The analog value sits two bits up in its register, so 1000 is read as 4000 before the shift.
    EXPECT_EQ(be16(image, r3::analogInput(2)) >> 2, 1000);
    // -2 as a 16-bit two's complement number.
    EXPECT_EQ(be16(image, r3::AccelX), 0xFFFE);
    EXPECT_EQ(be16(image, r3::AccelZ), 980);
    EXPECT_EQ(be16(image, r3::Battery), 550);
    EXPECT_EQ(be16(rev2.exchange(frame(2)), r2::DigitalInputs), 0x0008);

    // The registers are indexed by slot while the text commands take a port, so port 2 has to be
    // mapped first. Directions take two bits per slot; shifting 1 by 2 * slot puts direction 1
    // into this motor's field.
    const uint8_t slot = r3::motorSlot(2);
    rev3.exchange(frame(3, w16(r3::motorPwm(slot), 200) + w8(r3::MotorDirections, uint8_t(1u << (2 * slot)))));
    rev2.exchange(frame(2,
                        w16(r2::DigitalDirections, 0x1000) + w16(r2::DigitalOutputs, 0x1000)
                            + w8(r2::ServoEnables, Private::reg::servoEnableBit(1)) + w16(r2::servoPosition(1), 600)));
    const std::string motor = command("get motor 2");
    // The comparison stops before the position, which changes while the motor turns; the velocity
    // after it is searched for separately.
    EXPECT_EQ(motor.rfind("motor 2 mode 0 direction 1 pwm 200 goal_velocity 0 goal_position 0 position ", 0), 0u)
        << motor;
    EXPECT_NE(motor.find(" velocity -500 done 1"), std::string::npos) << motor;
    EXPECT_EQ(command("get servo 1"), "servo 1 enabled 1 pulse 600");
    EXPECT_EQ(command("get led"), "led 1");
    EXPECT_EQ(command("get digital"), "digital inputs 0x1008 outputs 0x1000 directions 0x1000 pullups 0x0000");
    EXPECT_EQ(command("get analog 2"), "analog 2 value 1000 pullup 0");
    EXPECT_EQ(command("get imu"), "imu accel -2 0 980 gyro 0 0 0 magneto 0 0 0");
    EXPECT_EQ(command("get battery"), "battery 550");
    EXPECT_EQ(command("get pid 0"), "pid 0 p 0 pd 0 i 0 id 0 d 0 dd 0");
    // Four exchanges were made, two reads and two writes, over the two clients; the text commands
    // do not count as frames.
    EXPECT_EQ(command("get frames"), "frames 4 bad 0 connections 2");
}

TEST_F(running_sim, bad_commands_get_an_error_line_and_change_nothing) {
    // The lines cover empty and unknown commands, missing and surplus arguments, numbers out of
    // range and trailing text such as 12x. "quit now" must not quit, which the commands after the
    // loop confirm.
    for (const char* line :
         {"", "bogus", "set", "set analog 6 1", "set analog 1 70000", "set analog 1 12x", "set digital 3 2",
          "set accel 1 2", "get motor 4", "get motor", "get led 1", "set battery -1", "quit now"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(command(line).rfind("error: ", 0), 0u);
    }
    // Two of the rejected lines were aimed at analog 1, so a value still at 0 shows that neither
    // was partly applied.
    EXPECT_EQ(command("get analog 1"), "analog 1 value 0 pullup 0");
    // The whole 5000-byte line must give one error. If its tail were taken as another command, the
    // extra reply would be mistaken for that of the next one.
    EXPECT_EQ(command(std::string(5000, 'a')), "error: line longer than 4096 bytes");
    EXPECT_EQ(command("set position 1 -40"), "ok");
    EXPECT_NE(command("get motor 1").find(" position -40 "), std::string::npos);
}

TEST_F(running_sim, quit_ends_it_and_removes_the_socket) {
    EXPECT_EQ(command("quit"), "bye");
    EXPECT_EQ(sim.wait_exit(5000ms), 0);
    EXPECT_FALSE(exists(path));
}

TEST_F(running_sim, end_of_input_ends_only_the_commands) {
    sim.close_stdin();
    // Gives the simulator time to notice the end of input, so that running() would catch an exit
    // caused by it.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(sim.running());
    client link(path);
    EXPECT_EQ(link.exchange(frame(3))[0], 0x4A);
    sim.send_signal(SIGTERM);
    EXPECT_EQ(sim.wait_exit(5000ms), 0);
    EXPECT_FALSE(exists(path));
}

TEST(program, defaults_to_the_device_variable_and_ends_on_sigint) {
    pellar_test::temp_dir dir;
    const std::string path = dir.file("env.sock");
    // Without --socket the path comes from the environment alone. The working directory is the
    // temporary one too.
    child_process sim({program}, child_process::options{{"PELLAR_SPI_DEVICE=" + path}, dir.path(), false});
    ASSERT_TRUE(sim.wait_for_stdout("pellar-sim listening on " + path + "\n", 5000ms));
    client link(path);
    EXPECT_EQ(link.exchange(frame(2))[0], 0x4A);
    sim.send_signal(SIGINT);
    EXPECT_EQ(sim.wait_exit(5000ms), 0);
    EXPECT_FALSE(exists(path));
}

TEST(program, without_the_variable_it_listens_in_the_working_directory) {
    pellar_test::temp_dir dir;
    child_process sim({program}, child_process::options{{"PELLAR_SPI_DEVICE="}, dir.path(), false});
    ASSERT_TRUE(sim.wait_for_stdout("pellar-sim listening on ./pellar-sim.sock\n", 5000ms));
    // The printed path is relative to the child's working directory, which is why the socket is
    // looked for in dir.
    EXPECT_TRUE(exists(dir.file("pellar-sim.sock")));
    sim.send_signal(SIGTERM);
    EXPECT_EQ(sim.wait_exit(5000ms), 0);
}

TEST(program, help_bad_arguments_and_a_busy_socket) {
    child_process help({program, "--help"});
    EXPECT_EQ(help.wait_exit(5000ms), 0);
    EXPECT_NE(help.stdout_text().find("usage: pellar-sim [--socket PATH]"), std::string::npos);
    EXPECT_NE(help.stdout_text().find("get motor PORT"), std::string::npos);

    child_process bad({program, "--sock"});
    EXPECT_EQ(bad.wait_exit(5000ms), 2);
    EXPECT_NE(bad.stderr_text().find("unexpected argument '--sock'"), std::string::npos);

    pellar_test::temp_dir dir;
    const std::string path = dir.file("spi.sock");
    child_process first({program, "--socket", path});
    // The first simulator must be listening before the second starts; otherwise either could win
    // the socket.
    ASSERT_TRUE(first.wait_for_stdout("listening", 5000ms));
    child_process second({program, "--socket", path});
    // Exit status 1 stands for a socket in use, against 2 for the bad argument above.
    EXPECT_EQ(second.wait_exit(5000ms), 1);
    EXPECT_NE(second.stderr_text().find("another simulator is listening on " + path), std::string::npos);
    EXPECT_TRUE(exists(path)); // the first one's socket is left alone
}

// The commands of standard input also on the control socket, through scripts/sim-control.sh.
TEST(program, takes_commands_on_its_control_socket_while_stdin_is_closed) {
    pellar_test::temp_dir dir;
    const std::string path = dir.file("spi.sock"), control = dir.file("control.sock");
    child_process sim({program, "--socket", path, "--control", control}, child_process::options{{}, {}, true});
    ASSERT_TRUE(sim.wait_for_stdout("pellar-sim takes commands on " + control + "\n", 5000ms)) << sim.stderr_text();
    sim.close_stdin();
    // Runs the control script and returns its exit status, or -1 if there is none, with stdout and
    // stderr joined. Commands come as arguments or, when input is given, through a stdin pipe that
    // is closed afterwards so that the script sees its end.
    const auto sim_control = [&](std::vector<std::string> words, const std::string& input = "") {
        words.insert(words.begin(), {"/bin/bash", pellar_test::source_path("scripts/sim-control.sh")});
        child_process c(words, child_process::options{{"PELLAR_SIM_CONTROL=" + control}, {}, !input.empty()});
        if (!input.empty()) {
            c.write_stdin(input);
            c.close_stdin();
        }
        const auto status = c.wait_exit(10000ms);
        return std::make_pair(status.value_or(-1), c.stdout_text() + c.stderr_text());
    };
    EXPECT_EQ(sim_control({"set", "analog", "2", "1500"}), std::make_pair(0, std::string("ok\n")));
    client link(path);
    EXPECT_EQ(be16(link.exchange(frame(3)), r3::analogInput(2)) >> 2, 1500);
    EXPECT_EQ(sim_control({"get", "motor", "9"}).first, 1) << "an error reply fails the command";
    // Two commands in one run give two replies in order, and the analog value set by the earlier
    // run is still there.
    EXPECT_EQ(sim_control({}, "get analog 2\nget battery\n"),
              std::make_pair(0, std::string("analog 2 value 1500 pullup 0\nbattery 818\n")));
    EXPECT_EQ(sim_control({"quit"}), std::make_pair(0, std::string("bye\n")));
    EXPECT_EQ(sim.wait_exit(5000ms), 0);
    EXPECT_FALSE(exists(control));
    EXPECT_FALSE(exists(path));

    // The quit above removed the control socket, so the script finds no simulator and exits with
    // 2, unlike the 1 of an error reply.
    child_process none({"/bin/bash", pellar_test::source_path("scripts/sim-control.sh"), "get", "led"},
                       child_process::options{{"PELLAR_SIM_CONTROL=" + control}, {}, false});
    EXPECT_EQ(none.wait_exit(10000ms), 2);
    EXPECT_NE(none.stderr_text().find("no simulator takes commands on " + control), std::string::npos);
}
