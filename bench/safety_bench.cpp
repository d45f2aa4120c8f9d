#include "safety_bench.hpp"

#include "child.hpp"
#include "clock.hpp"

#include <sim/simulator.hpp>
#include <vantel/vantel.hpp>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;

bool motor_off(sim::simulator& board, unsigned port) {
    const sim::motor_state m = board.motor(port);
    return m.mode == 0 && m.direction == 0 && m.pwm == 0;
}

bool robot_safe(sim::simulator& board) {
    for (unsigned port = 0; port < 4; ++port)
        if (!motor_off(board, port) || board.servo(port).enabled) return false;
    return true;
}

// Trials that could not start (a slow machine) are tried again, up to twice as many in all.
bool more(const std::vector<int64_t>& samples, int trials, int& attempts) {
    return static_cast<int>(samples.size()) < trials && attempts++ < 2 * trials;
}

// Nanoseconds from `t0` until `done` holds, polled every 50 us; -1 after 5 s.
int64_t time_until(int64_t t0, const std::function<bool()>& done) {
    while (!done()) {
        if (now_ns() - t0 > 5'000'000'000) return -1;
        std::this_thread::sleep_for(50us);
    }
    return now_ns() - t0;
}

void keep(std::vector<int64_t>& samples, int64_t sample) {
    if (sample >= 0) samples.push_back(sample);
}

latency_summary program_death(const safety_programs& p, sim::simulator& board, int trials) {
    std::vector<int64_t> samples;
    for (int attempts = 0; more(samples, trials, attempts);) {
        child robot({p.robot_program, "loop"}, {"PELLAR_SPI_DEVICE=" + board.socket_path()});
        if (!robot.wait_for("driving", 5s)) continue;
        const int64_t t0 = now_ns();
        robot.signal(SIGKILL);
        keep(samples, time_until(t0, [&] { return robot_safe(board); }));
    }
    return summarize(samples);
}

latency_summary press(const safety_programs& p, sim::simulator& board, const std::string& scratch, int trials) {
    const std::string device = scratch + "/estop-event";
    const std::string name = "bench_t" + std::to_string(getpid());
    const std::string named = scratch + "/" + name;
    std::filesystem::copy_file(p.robot_program, named, std::filesystem::copy_options::overwrite_existing);
    if (mkfifo(device.c_str(), 0600) != 0) return {};
    const int writer = open(device.c_str(), O_RDWR);
    // Its "Checking" line before each read is a debug line on standard error.
    child estop(
        {"/bin/sh", "-c", "exec \"$0\" --program \"$1\" 2>&1", p.estop, name},
        {"PELLAR_ESTOP_DEVICE=" + device, "PELLAR_SPI_DEVICE=" + board.socket_path(), "VANTEL_LOG_LEVEL=debug"});
    std::vector<int64_t> samples;
    input_event record{};
    record.type = EV_KEY;
    record.code = KEY_POWER;
    record.value = 1;
    for (int attempts = 0; writer >= 0 && more(samples, trials, attempts) && estop.wait_for("debug: Checking", 5s);) {
        // Opted out of its guard: what stops the motors is the monitor.
        child robot({named, "loop"}, {"PELLAR_SPI_DEVICE=" + board.socket_path(), "PELLAR_KEEP_MOTORS_ON_EXIT=1"});
        if (!robot.wait_for("driving", 5s)) continue;
        const int64_t t0 = now_ns();
        if (write(writer, &record, sizeof record) != static_cast<ssize_t>(sizeof record)) break;
        keep(samples, time_until(t0, [&] { return robot_safe(board); }));
        (void)robot.wait(2s);
    }
    if (writer >= 0) close(writer);
    return summarize(samples);
}

latency_summary bus_client_death(const safety_programs& p, sim::simulator& board, int trials) {
    child torbank({p.torbank}, {"PELLAR_SPI_DEVICE=" + board.socket_path()});
    std::vector<int64_t> samples;
    for (int attempts = 0; more(samples, trials, attempts);) {
        child client({p.bus_commander, "0"});
        if (!client.wait_for("commanded", 10s)) continue;
        if (time_until(now_ns(), [&] { return !motor_off(board, 0); }) < 0) continue;
        const int64_t t0 = now_ns();
        client.signal(SIGKILL);
        keep(samples, time_until(t0, [&] { return motor_off(board, 0); }));
    }
    return summarize(samples);
}

vantel::bson motor_command(int port, int power, int direction) {
    bson_t* doc = bson_new();
    bson_append_int32(doc, "port", -1, port);
    bson_append_int32(doc, "power", -1, power);
    bson_append_int32(doc, "direction", -1, direction);
    return vantel::bson(doc, true);
}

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
    child torbank({p.torbank}, {"PELLAR_SPI_DEVICE=" + board.socket_path()});
    const uint16_t port = vantel::gateway_port().unwrap();
    auto flooder = vantel::node::create_node("bench_flooder");
    auto commander = vantel::node::create_node("bench_operator");
    if (!flooder->start("127.0.0.1", port) || !commander->start("127.0.0.1", port)) return -1;
    auto flood = flooder->advertise("robot/set_motor_state");
    auto command = commander->advertise("robot/set_motor_state");
    if (!spin_until([&] { return command->subscriber_count() > 0; }, 10s)) return -1;
    (void)command->publish(motor_command(2, 30, 2));
    if (!spin_until([&] { return !motor_off(board, 2); }, 5s)) return -1;
    const int64_t start = now_ns();
    int64_t stopped_at = 0;
    unsigned long sent = 0;
    for (int64_t next = start;;) {
        for (int i = 0; i < 50; ++i) (void)flood->publish(motor_command(0, static_cast<int>(sent++ % 100) + 1, 2));
        (void)vantel::spinner::spin_once();
        const int64_t now = now_ns();
        if (stopped_at == 0 && now - start >= 1'000'000'000) {
            stopped_at = now_ns();
            (void)command->publish(motor_command(2, 0, 0));
        }
        if (stopped_at != 0 && motor_off(board, 2)) return now_ns() - stopped_at;
        if (stopped_at != 0 && now - stopped_at > 5'000'000'000) return -1;
        next = std::max(next + 1'000'000, now - 1'000'000);
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<int64_t>(0, next - now_ns())));
    }
}

latency_summary stop_under_flood(const safety_programs& p, sim::simulator& board, int trials) {
    std::vector<int64_t> samples;
    for (int trial = 0; trial < trials; ++trial) keep(samples, one_stop_under_flood(p, board));
    return summarize(samples);
}

} // namespace

safety_result measure_safety(const safety_programs& programs, const std::string& scratch, int trials) {
    sim::simulator board;
    board.start(scratch + "/safety-spi.sock");
    safety_result r;
    r.program_death = program_death(programs, board, trials);
    r.press = press(programs, board, scratch, trials);
    r.bus_client_death = bus_client_death(programs, board, trials);
    r.stop_under_flood_trials = std::max(2, trials / 5);
    r.stop_under_flood = stop_under_flood(programs, board, r.stop_under_flood_trials);
    return r;
}

} // namespace bench
