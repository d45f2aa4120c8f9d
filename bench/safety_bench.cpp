/*
 * Measures how long a simulated robot's outputs stay on after something should have stopped them:
 * a killed program, a power key press, a killed bus client, a stop message, an expired lease, or a
 * stop sent while another node floods the bus. Each row starts real programs as child processes
 * pointed at the simulator's socket, waits until the simulator shows outputs on, reads the clock
 * just before the trigger, and polls the simulator until they are off. Trials that time out leave
 * no sample. The rows share one simulated board, so they have to run one after another.
 */
#include "safety_bench.hpp"

#include "clock.hpp"
#include <support/input_event.hpp>
#include <support/process.hpp>

#include <sim/simulator.hpp>
#include <vantel/vantel.hpp>

#include <vantel/gateway_port.hpp>
#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/spinner.hpp>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;

// The state is copied once, so the three fields compared belong to one reading of the port.
bool motor_off(sim::simulator& board, unsigned port) {
    const sim::motor_state m = board.motor(port);
    return m.mode == 0 && m.direction == 0 && m.pwm == 0;
}

// Not the opposite of robot_safe: with one motor still running and the rest off, both are false. A
// trial that stops everything has to start from here, with all four motors and servos on.
bool all_driven(sim::simulator& board) {
    for (unsigned port = 0; port < 4; ++port)
        if (board.motor(port).pwm == 0 || !board.servo(port).enabled) return false;
    return true;
}

bool robot_safe(sim::simulator& board) {
    for (unsigned port = 0; port < 4; ++port)
        if (!motor_off(board, port) || board.servo(port).enabled) return false;
    return true;
}

// Trials that could not start (a slow machine) are tried again, up to twice as many in all.
bool more(const std::vector<int64_t>& samples, int trials, int& attempts) {
    // The size test comes first, so an attempt is counted only while samples are still short. With
    // 10 trials, attempts 0 to 19 pass and the 21st call ends the loop, whatever has been
    // collected.
    return static_cast<int>(samples.size()) < trials && attempts++ < 2 * trials;
}

// Nanoseconds from `t0` until `done` holds, polled every 50 us; -1 after 5 s.
int64_t time_until(int64_t t0, const std::function<bool()>& done) {
    // The condition is tested before the clock, so one that already holds gives a sample near
    // zero. Callers must therefore first see the opposite state on the board.
    while (!done()) {
        if (now_ns() - t0 > 5'000'000'000) return -1;
        std::this_thread::sleep_for(50us);
    }
    return now_ns() - t0;
}

// Drops the -1 of time_until, which would otherwise pull the latencies down. In loops driven by
// more(), another attempt takes the place of the lost one while any remain.
void keep(std::vector<int64_t>& samples, int64_t sample) {
    if (sample >= 0) samples.push_back(sample);
}

latency_summary program_death(const safety_programs& p, sim::simulator& board, int trials) {
    std::vector<int64_t> samples;
    for (int attempts = 0; more(samples, trials, attempts);) {
        pellar_test::child_process robot({p.robot_program, "loop"},
                                         pellar_test::passing_stderr({"PELLAR_SPI_DEVICE=" + board.socket_path()}));
        if (!robot.wait_for_line("driving", 5s)) continue;
        const int64_t t0 = now_ns();
        // SIGKILL cannot be caught, so no handler or destructor in the robot program gets to
        // switch anything off. The clock is read before the signal, so its delivery is part of the
        // sample.
        robot.send_signal(SIGKILL);
        keep(samples, time_until(t0, [&] { return robot_safe(board); }));
    }
    return summarize(samples);
}

// `earlier` is written 10 ms before the press, `with` in the press's own write before it.
struct press_case {
    const char* name;
    const char* program; // the robot program's mode
    std::string earlier, with;
    int trial_share; // of the trials: the ones with a grace period to wait out cost 0.5 s each
};

bool write_all(int fd, const std::string& bytes) {
    // A short write counts as failure just like -1, since half a record would shift every record
    // the reader takes after it.
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Plays the power key through a FIFO that stands in for the input device. One monitor process
// serves all trials of a case, while each trial starts its own robot program; result also counts
// how often an output was on again after the first moment everything was off.
press_result press(const safety_programs& p, sim::simulator& board, const std::string& scratch, const press_case& c,
                   int trials) {
    const std::string device = scratch + "/estop-event";
    // The process id keeps the name apart from other runs. Seven letters and a pid of at most
    // seven digits make 14 characters, within the 15 that Linux keeps of a process name.
    const std::string name = "bench_t" + std::to_string(getpid());
    const std::string named = scratch + "/" + name;
    std::filesystem::copy_file(p.robot_program, named, std::filesystem::copy_options::overwrite_existing);
    // mkfifo fails if the path exists, and every case uses the same one.
    std::filesystem::remove(device);
    press_result result{c.name, {}, 0, 0};
    if (mkfifo(device.c_str(), 0600) != 0) return result;
    // Opened for reading and writing, a FIFO on Linux does not block waiting for the other end,
    // and the monitor sees no end of file between trials.
    const int writer = open(device.c_str(), O_RDWR);
    // Its "Checking" line before each read is a debug line on standard error.
    pellar_test::child_process estop(
        {"/bin/sh", "-c", "exec \"$0\" --program \"$1\" --state-file \"$2\" 2>&1", p.estop, name,
         scratch + "/estop-latch"},
        pellar_test::passing_stderr(
            {"PELLAR_ESTOP_DEVICE=" + device, "PELLAR_SPI_DEVICE=" + board.socket_path(), "VANTEL_LOG_LEVEL=debug"}));
    const std::string press_record = pellar_test::input_record(EV_KEY, KEY_POWER, 1);
    const std::string release =
        pellar_test::input_record(EV_KEY, KEY_POWER, 0) + pellar_test::input_record(EV_SYN, SYN_REPORT, 0);
    std::vector<int64_t> samples;
    // With 20 trials and a share of 5, 4 are run; with 3 trials the division gives 0 and one is
    // still run.
    trials = std::max(1, trials / c.trial_share);
    for (int attempts = 0;
         writer >= 0 && more(samples, trials, attempts) && estop.wait_for_line("debug: Checking", 5s);) {
        // Opted out of its guard: what stops the motors is the monitor.
        pellar_test::child_process robot(
            {named, c.program},
            pellar_test::passing_stderr({"PELLAR_SPI_DEVICE=" + board.socket_path(), "PELLAR_KEEP_MOTORS_ON_EXIT=1"}));
        if (!robot.wait_for_line("driving", 5s)) continue;
        if (!c.earlier.empty()) {
            if (!write_all(writer, c.earlier)) break;
            std::this_thread::sleep_for(10ms);
        }
        const int64_t t0 = now_ns();
        // One write, so that the bytes before the press and the press itself reach the FIFO
        // together.
        if (!write_all(writer, c.with + press_record)) break;
        const int64_t still = time_until(t0, [&] { return robot_safe(board); });
        keep(samples, still);
        // Once everything is off, the board is watched until the robot program exits, for 3 s at
        // most, as a program still alive could drive the outputs again. A trial that timed out
        // skips this.
        for (const int64_t end = now_ns() + 3'000'000'000;
             still >= 0 && !robot.wait_exit(std::chrono::milliseconds(0)).has_value() && now_ns() < end;) {
            ++result.polls;
            result.driven_polls += !robot_safe(board);
            std::this_thread::sleep_for(50us);
        }
        (void)robot.wait_exit(2s);
        (void)write_all(writer, release);
    }
    if (writer >= 0) close(writer);
    result.to_still = summarize(samples);
    return result;
}

latency_summary bus_client_death(const safety_programs& p, sim::simulator& board, int trials) {
    pellar_test::child_process torbank({p.torbank},
                                       pellar_test::passing_stderr({"PELLAR_SPI_DEVICE=" + board.socket_path()}));
    std::vector<int64_t> samples;
    for (int attempts = 0; more(samples, trials, attempts);) {
        pellar_test::child_process client({p.bus_commander, "0"}, pellar_test::passing_stderr());
        if (!client.wait_for_line("commanded", 10s)) continue;
        // The client's line alone does not show that the board has the command. Starting the clock
        // with the motor still off would end the trial at once.
        if (time_until(now_ns(), [&] { return !motor_off(board, 0); }) < 0) continue;
        const int64_t t0 = now_ns();
        client.send_signal(SIGKILL);
        keep(samples, time_until(t0, [&] { return motor_off(board, 0); }));
    }
    return summarize(samples);
}

latency_summary stop_all(const safety_programs& p, sim::simulator& board, int trials) {
    pellar_test::child_process torbank({p.torbank},
                                       pellar_test::passing_stderr({"PELLAR_SPI_DEVICE=" + board.socket_path()}));
    std::vector<int64_t> samples;
    std::shared_ptr<vantel::node> node = vantel::node::create_node("bench-stop");
    if (!node->start("127.0.0.1", vantel::gateway_port().unwrap())) return summarize(samples);
    // Subscriptions are learned while spinning, so the wait spins inside its condition. A message
    // published before a subscriber is known could reach nobody.
    std::shared_ptr<vantel::publisher> stop = node->advertise("robot/stop");
    (void)time_until(now_ns(), [&] {
        (void)vantel::spinner::spin_once();
        return stop->subscriber_count() > 0;
    });
    for (int attempts = 0; more(samples, trials, attempts);) {
        std::vector<std::unique_ptr<pellar_test::child_process>> clients;
        // All four clients are started before the first is waited for, so their start-up times
        // overlap.
        for (unsigned port = 0; port < 4; ++port)
            clients.push_back(std::make_unique<pellar_test::child_process>(
                std::vector<std::string>{p.bus_commander, std::to_string(port)}, pellar_test::passing_stderr()));
        bool ready = true;
        for (auto& client : clients) ready = ready && client->wait_for_line("commanded", 10s);
        if (!ready || time_until(now_ns(), [&] { return all_driven(board); }) < 0) continue;
        bson_t empty = BSON_INITIALIZER;
        const int64_t t0 = now_ns();
        (void)stop->publish(vantel::bson(&empty, false));
        keep(samples, time_until(t0, [&] { return robot_safe(board); }));
    }
    node->stop();
    return summarize(samples);
}

latency_summary lease_expiry(const safety_programs& p, sim::simulator& board, int trials) {
    pellar_test::child_process torbank({p.torbank},
                                       pellar_test::passing_stderr({"PELLAR_SPI_DEVICE=" + board.socket_path()}));
    std::vector<int64_t> samples;
    for (int attempts = 0; more(samples, trials, attempts);) {
        pellar_test::child_process client({p.bus_commander, "0", std::to_string(LeaseMs)},
                                          pellar_test::passing_stderr());
        const int64_t launched = now_ns();
        // Polls from launch instead of waiting for the client's line first, which could use up
        // part of the lease. The sample runs from the motor first seen on to first seen off, so it
        // includes the lease itself.
        if (time_until(launched, [&] { return !motor_off(board, 0); }) < 0) continue;
        const int64_t t0 = now_ns();
        keep(samples, time_until(t0, [&] { return motor_off(board, 0); }));
        (void)client.wait_for_line("commanded", 10s);
    }
    return summarize(samples);
}

vantel::bson motor_command(int port, int power, int direction) {
    bson_t* doc = bson_new();
    // A key length of -1 has libbson measure the key.
    bson_append_int32(doc, "port", -1, port);
    bson_append_int32(doc, "power", -1, power);
    bson_append_int32(doc, "direction", -1, direction);
    return vantel::bson(doc, true);
}

// Unlike time_until, this runs the spinner between checks, which conditions such as a subscriber
// count need in order to change.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        (void)vantel::spinner::spin_once();
        (void)vantel::spinner::wait_for_work(std::chrono::milliseconds(1));
    }
    return true;
}

// One node publishes 50 motor commands to motor 0 every millisecond (50000/s, never catching
// up on missed steps); after 1 s another node stops motor 2. From that publish to the
// simulator showing motor 2 off, 5 s at most. A fresh torbank each trial, so that no trial
// waits for what an earlier one left queued.
int64_t one_stop_under_flood(const safety_programs& p, sim::simulator& board) {
    pellar_test::child_process torbank({p.torbank},
                                       pellar_test::passing_stderr({"PELLAR_SPI_DEVICE=" + board.socket_path()}));
    const uint16_t port = vantel::gateway_port().unwrap();
    auto flooder = vantel::node::create_node("bench_flooder");
    auto commander = vantel::node::create_node("bench_operator");
    if (!flooder->start("127.0.0.1", port) || !commander->start("127.0.0.1", port)) return -1;
    auto flood = flooder->advertise("robot/set_motor_state");
    auto command = commander->advertise("robot/set_motor_state");
    if (!spin_until([&] { return command->subscriber_count() > 0; }, 10s)) return -1;
    (void)command->publish(motor_command(2, 30, 2));
    // Motor 2 must be seen running before the flood begins, so that seeing it off later can be put
    // down to the stop.
    if (!spin_until([&] { return !motor_off(board, 2); }, 5s)) return -1;
    const int64_t start = now_ns();
    int64_t stopped_at = 0;
    unsigned long sent = 0;
    for (int64_t next = start;;) {
        // Power runs from 1 to 100 and back to 1, never 0, so no flood message is itself a stop.
        for (int i = 0; i < 50; ++i) (void)flood->publish(motor_command(0, static_cast<int>(sent++ % 100) + 1, 2));
        (void)vantel::spinner::spin_once();
        const int64_t now = now_ns();
        if (stopped_at == 0 && now - start >= 1'000'000'000) {
            // Read again right before the publish, so it is later than `now`; the subtraction in
            // the timeout check below may be slightly negative in this pass, which signed values
            // allow.
            stopped_at = now_ns();
            (void)command->publish(motor_command(2, 0, 0));
        }
        if (stopped_at != 0 && motor_off(board, 2)) return now_ns() - stopped_at;
        if (stopped_at != 0 && now - stopped_at > 5'000'000'000) return -1;
        // On time, with next at 10 ms and now at 10.2 ms, the next step is at 11 ms. After a stall
        // to 20 ms it is 19 ms, not 11, so the lag carried over is at most 1 ms.
        next = std::max(next + 1'000'000, now - 1'000'000);
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<int64_t>(0, next - now_ns())));
    }
}

latency_summary stop_under_flood(const safety_programs& p, sim::simulator& board, int trials) {
    std::vector<int64_t> samples;
    // No retries here: a trial that fails is not replaced, so there can be fewer samples than
    // trials.
    for (int trial = 0; trial < trials; ++trial) keep(samples, one_stop_under_flood(p, board));
    return summarize(samples);
}

} // namespace

safety_result measure_safety(const safety_programs& programs, const std::string& scratch, int trials) {
    sim::simulator board;
    board.start(scratch + "/safety-spi.sock");
    safety_result r;
    r.program_death = program_death(programs, board, trials);
    const std::string scan = pellar_test::input_record(EV_MSC, MSC_SCAN, 458792);
    // The split case sends 10 bytes of the scan record early and the rest with the press. With
    // 24-byte records, as on 64-bit Linux, the second write is 14 + 24 = 38 bytes, and the press
    // starts in the middle of it.
    const press_case cases[] = {
        {"a press alone", "loop", "", "", 1},
        {"10 ms after another event", "loop",
         pellar_test::input_record(EV_KEY, KEY_POWER, 0) + pellar_test::input_record(EV_SYN, SYN_REPORT, 0), "", 1},
        {"after the rest of a split record", "loop", scan.substr(0, 10), scan.substr(10), 1},
        {"program handling SIGINT", "ignore-sigint", "", "", 5},
        {"program ignoring SIGINT", "ignore-sigint-silently", "", "", 5},
    };
    for (const press_case& c : cases) r.presses.push_back(press(programs, board, scratch, c, trials));
    r.bus_client_death = bus_client_death(programs, board, trials);
    r.stop_all = stop_all(programs, board, trials);
    r.lease_expiry = lease_expiry(programs, board, trials);
    // A flood trial lasts over a second, so a fifth are run: 50 trials give 10, and 5 give the
    // minimum of 2.
    r.stop_under_flood_trials = std::max(2, trials / 5);
    r.stop_under_flood = stop_under_flood(programs, board, r.stop_under_flood_trials);
    return r;
}

} // namespace bench
