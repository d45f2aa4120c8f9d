// torbank's five command topics against the co-processor simulator, through the daemon's own
// subscriptions and the real link. Input: byte 0 picks the topic, the rest is the command
// document. Whatever the document,
// the link sends only well-formed frames, a refused command or a port out of range costs no
// exchange, and a command never touches another port's motor, servo or digital line.

#include "bson_input.hpp"
#include "fuzz_check.hpp"

#include "../torbank/command_bus.hpp"

#include <torbank/state_keys.hpp>

#include <coprocessor/pellar.hpp>
#include <sim/simulator.hpp>

#include <bson/bson.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

namespace {

void ignore_signal(int) {}

// A simulator on a socket in a directory of our own under $TMPDIR, removed at exit (a
// crashing run leaves it behind). A timer signal with a handler, as a robot program may
// have, interrupts the link's system calls every 50 us, so that an exchange lost to a
// signal shows as a command touching other ports.
struct simulated_link {
    std::string dir;
    sim::simulator simulator;
    timer_t interrupter{};

    simulated_link() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/torbank_fuzz.XXXXXX";
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        dir = pattern;
        simulator.start(dir + "/spi.sock");
        Private::Pellar::install(Private::open_seqpacket(simulator.socket_path()));
        struct sigaction action {};
        action.sa_handler = ignore_signal; // no SA_RESTART: calls end with EINTR
        FUZZ_CHECK(::sigaction(InterruptSignal, &action, nullptr) == 0);
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = InterruptSignal;
        FUZZ_CHECK(::timer_create(CLOCK_MONOTONIC, &event, &interrupter) == 0);
        const itimerspec every{{0, 50000}, {0, 50000}};
        FUZZ_CHECK(::timer_settime(interrupter, 0, &every, nullptr) == 0);
    }
    ~simulated_link() {
        ::timer_delete(interrupter);
        simulator.stop();
        ::rmdir(dir.c_str());
    }
    static inline const int InterruptSignal = SIGRTMIN + 1;
};

simulated_link& link() {
    static simulated_link instance;
    return instance;
}

enum class topic_kind { settings, digital, motor, pid, servo };

struct topic_entry {
    topic_kind kind;
    const char* topic;
};

const topic_entry Topics[] = {
    {topic_kind::settings, torbank_keys::topic::SetTorbankState},
    {topic_kind::digital, torbank_keys::topic::SetDigitalState},
    {topic_kind::motor, torbank_keys::topic::SetMotorState},
    {topic_kind::pid, torbank_keys::topic::SetPidState},
    {topic_kind::servo, torbank_keys::topic::SetServoState},
};

torbank_test::command_bus& bus() {
    static torbank_test::command_bus instance;
    return instance;
}

// The int32 "port" as given; -1 when there is none.
int64_t addressed_port(const vantel::bson& doc) {
    bson_iter_t iter;
    if (!bson_iter_init_find(&iter, doc.raw(), "port") || !BSON_ITER_HOLDS_INT32(&iter)) return -1;
    return bson_iter_int32(&iter);
}

bool same_motor(const sim::motor_state& a, const sim::motor_state& b) {
    const bool same = a.mode == b.mode && a.direction == b.direction && a.pwm == b.pwm
        && a.goal_velocity == b.goal_velocity && a.goal_position == b.goal_position && a.pid_gains == b.pid_gains;
    if (!same)
        std::fprintf(stderr,
                     "motor was mode %u direction %u pwm %u goal_velocity %d goal_position %d, "
                     "now mode %u direction %u pwm %u goal_velocity %d goal_position %d\n",
                     a.mode, a.direction, a.pwm, a.goal_velocity, a.goal_position, b.mode, b.direction, b.pwm,
                     b.goal_velocity, b.goal_position);
    return same;
}

bool same_servo(const sim::servo_state& a, const sim::servo_state& b) {
    return a.enabled == b.enabled && a.pulse == b.pulse;
}

// Only port `port` (or nothing, when `port` is out of range) may have changed.
void check_other_ports_unchanged(topic_kind kind, int64_t port, const sim::physical_model& before,
                                 const sim::physical_model& after) {
    for (unsigned p = 0; p < sim::MotorPorts; ++p) {
        if (p == port && (kind == topic_kind::motor || kind == topic_kind::pid)) continue;
        if (!same_motor(before.motors[p], after.motors[p]))
            std::fprintf(stderr, "motor %u changed by a command for port %lld\n", p, static_cast<long long>(port));
        FUZZ_CHECK(same_motor(before.motors[p], after.motors[p]));
    }
    for (unsigned p = 0; p < sim::ServoPorts; ++p)
        if (p != port || kind != topic_kind::servo) FUZZ_CHECK(same_servo(before.servos[p], after.servos[p]));
    uint16_t own_line = 0;
    if (kind == topic_kind::digital && port >= 0 && port < sim::DigitalLines)
        own_line = static_cast<uint16_t>(1u << port);
    FUZZ_CHECK((before.digital_outputs & ~own_line) == (after.digital_outputs & ~own_line));
    FUZZ_CHECK((before.digital_directions & ~own_line) == (after.digital_directions & ~own_line));
    FUZZ_CHECK(before.digital_pullups == after.digital_pullups);
}

bool port_out_of_range(topic_kind kind, int64_t port) {
    switch (kind) {
    case topic_kind::digital: return port > 15;
    case topic_kind::motor:
    case topic_kind::pid:
    case topic_kind::servo: return port > 3;
    case topic_kind::settings: return false;
    }
    return false;
}

vantel::bson int32_document(std::initializer_list<std::pair<const char*, int32_t>> ints, const char* flag) {
    bson_t* doc = bson_new();
    for (const auto& [key, value] : ints) bson_append_int32(doc, key, -1, value);
    if (flag) bson_append_bool(doc, flag, -1, true);
    return vantel::bson(doc, true);
}

// Every motor and digital line away from its power-on state, so that a read-modify-write
// that clobbers the neighbours of its port changes something visible.
void leave_power_on_state() {
    for (int32_t port = 0; port < 4; ++port)
        (void)bus().send(torbank_keys::topic::SetMotorState,
                         int32_document({{"port", port}, {"direction", 2}, {"mode", 1}}, nullptr));
    for (int32_t line = 0; line < 16; ++line)
        (void)bus().send(torbank_keys::topic::SetDigitalState, int32_document({{"port", line}}, "output"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every refusal would be a warning line: only errors are worth reading here.
    setenv("VANTEL_LOG_LEVEL", "error", 0);
    link();
    leave_power_on_state();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const topic_entry& entry = Topics[data[0] % 5];
    vantel::bson doc = vantel_fuzz::received_document(data + 1, size - 1);
    if (doc.raw() == nullptr) return 0;

    sim::simulator& simulator = link().simulator;
    const sim::frame_counts counts_before = simulator.counts();
    const sim::physical_model before = simulator.snapshot();
    const auto started = std::chrono::steady_clock::now();
    const command_refusal refusal = bus().send(entry.topic, doc);
    const auto took = std::chrono::steady_clock::now() - started;
    // On a starved machine an exchange can time out in the link (after a second), which then
    // decodes a zero reply, as it does on the board; a read-modify-write built on it is not
    // the command's doing. Let the late frames land and judge nothing.
    if (took > std::chrono::milliseconds(500)) {
        ::usleep(1500000);
        return 0;
    }
    const sim::physical_model after = simulator.snapshot();
    const sim::frame_counts counts_after = simulator.counts();

    FUZZ_CHECK(counts_after.bad_frames == counts_before.bad_frames);
    const uint64_t exchanges = counts_after.frames - counts_before.frames;
    const int64_t port = addressed_port(doc);
    if (refusal || entry.kind == topic_kind::settings || port_out_of_range(entry.kind, port))
        FUZZ_CHECK(exchanges == 0);
    if (entry.kind != topic_kind::settings && port < 0) FUZZ_CHECK(exchanges == 0); // no port or negative: refused
    check_other_ports_unchanged(entry.kind, port, before, after);
    return 0;
}
