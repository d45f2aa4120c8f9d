/*
 * Measures the state daemon against a simulated SPI device: its cycle rate and CPU use, and the
 * time from a motor command to the PWM register. measure_daemon() starts the simulator, then the
 * daemon on its socket, and joins the bus as a node whose subscription keeps state_watch up to
 * date. Bus callbacks are served while this thread spins, so waits that need fresh states go
 * through spin_for() instead of a plain sleep. Commands are timed first from this process's own
 * publisher, then from a newly started tool process. The result is marked as run at the very end,
 * so an early return leaves it unset.
 */
#include "daemon_bench.hpp"

#include "clock.hpp"
#include <support/process.hpp>

#include <sim/simulator.hpp>
#include <vantel/vantel.hpp>

#include <sys/prctl.h>

#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;

// Follows "seq" of the robot state documents.
struct state_watch {
    int64_t seq = 0;
    void on_state(const vantel::bson& doc) {
        bson_iter_t it;
        // A document without a 64-bit integer "seq" leaves the last value standing.
        if (bson_iter_init_find(&it, doc.raw(), "seq") && BSON_ITER_HOLDS_INT64(&it)) seq = bson_iter_int64(&it);
    }
};

void spin_for(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    // wait_for_work gets the time remaining until the end, so arriving work wakes the loop early
    // and an idle bus does not keep it busy.
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        (void)vantel::spinner::spin_once();
        (void)vantel::spinner::wait_for_work(std::chrono::duration_cast<std::chrono::microseconds>(end - now));
    }
}

// While it lives, this thread's timed sleeps end on time instead of up to 50 us late: the
// command loop looks at the register every 20 us, not every 70.
class fine_timer_slack {
public:
    // The slack is in nanoseconds and belongs to the calling thread, so the object must be created
    // and destroyed on the thread that does the sleeping.
    fine_timer_slack() : _saved(prctl(PR_GET_TIMERSLACK)) { (void)prctl(PR_SET_TIMERSLACK, 1UL); }
    ~fine_timer_slack() {
        // prctl gives -1 on failure; in that case there is no earlier value to put back.
        if (_saved > 0) (void)prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(_saved));
    }
    fine_timer_slack(const fine_timer_slack&) = delete;
    fine_timer_slack& operator=(const fine_timer_slack&) = delete;

private:
    int _saved;
};

vantel::bson document(const char* key, int32_t value, const char* key2 = nullptr, int32_t value2 = 0) {
    bson_t* doc = bson_new();
    BSON_APPEND_INT32(doc, key, value);
    if (key2 != nullptr) BSON_APPEND_INT32(doc, key2, value2);
    return vantel::bson(doc, true);
}

// Cycles per second and CPU time per cycle over `window`.
void measure_cycles(state_watch& watch, pid_t torbank, std::chrono::milliseconds window, double* rate,
                    double* cpu_per_cycle, double* cpu_percent) {
    // Cycles are counted as the advance of "seq", not as documents received, so a skipped document
    // does not lower the rate. If seq advances by 3000 in 3 s while the daemon uses 0.6 s of CPU,
    // that is 1000 cycles per second, 200 us per cycle and 20 percent.
    const int64_t seq0 = watch.seq;
    const double cpu0 = pellar_test::cpu_seconds(torbank);
    const int64_t t0 = now_ns();
    spin_for(window);
    const double seconds = static_cast<double>(now_ns() - t0) / 1e9;
    const double cycles = static_cast<double>(watch.seq - seq0);
    const double cpu = pellar_test::cpu_seconds(torbank) - cpu0;
    *rate = cycles / seconds;
    *cpu_per_cycle = cycles > 0 ? cpu / cycles * 1e6 : 0;
    if (cpu_percent != nullptr) *cpu_percent = cpu / seconds * 100;
}

// Spawn of `vantel pub` to its exit, and (with `power` > 0, a motor command) to motor 0's PWM
// register showing it. Measured from before the fork, so process start is included.
void time_one_shot(const std::string& tool, sim::simulator& sim, const std::string& topic, const std::string& json,
                   int power, std::vector<int64_t>* to_exit, std::vector<int64_t>* to_register) {
    const int64_t start = now_ns();
    pellar_test::child_process pub({tool, "pub", topic, json, "-n", "1"}, pellar_test::passing_stderr());
    if (power > 0) {
        while (sim.motor(0).pwm != power * 4 && now_ns() - start < 2'000'000'000) std::this_thread::sleep_for(20us);
        // The register holds four times the power, so 30 shows as 120. A command that has not
        // shown within 2 s gives no sample, which leaves the summary with fewer values rather than
        // a false one.
        if (sim.motor(0).pwm == power * 4) to_register->push_back(now_ns() - start);
    }
    // A tool that fails or does not finish in time is likewise left out.
    if (pub.wait_exit(5000ms, 20us) == 0) to_exit->push_back(now_ns() - start);
}

} // namespace

daemon_result measure_daemon(const std::string& torbank_path, const std::string& tool, const std::string& scratch,
                             bool quick) {
    daemon_result r;
    sim::simulator sim;
    // The simulator comes before the daemon, which is pointed at this socket through
    // PELLAR_SPI_DEVICE. Being declared first, it is also destroyed after the daemon.
    sim.start(scratch + "/spi.sock");
    // A latch file of this run only: one left engaged elsewhere on the machine refuses every command.
    pellar_test::child_process torbank({torbank_path, "--estop-state", scratch + "/estop-latch"},
                                       pellar_test::passing_stderr({"PELLAR_SPI_DEVICE=" + scratch + "/spi.sock"}));
    auto node = vantel::node::create_node("bench-daemon");
    if (!node->start("127.0.0.1", vantel::gateway_port().unwrap())) return r;
    state_watch watch;
    auto states = node->subscribe(
        "robot/robot_states", [&](const vantel::bson& d, void*) { watch.on_state(d); }, nullptr);
    auto settings = node->advertise("torbank/set_torbank_state");
    auto motor = node->advertise("robot/set_motor_state");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits for the first state and for a subscriber to motor commands, as a command published
    // before then could go nowhere. At the deadline, missing states alone end the run.
    while ((watch.seq == 0 || motor->subscriber_count() == 0) && std::chrono::steady_clock::now() < deadline)
        spin_for(10ms);
    if (watch.seq == 0) return r;
    const auto window = quick ? 1000ms : 3000ms;

    measure_cycles(watch, torbank.pid(), window, &r.cycles_per_s_default, &r.cpu_us_per_cycle_default,
                   &r.torbank_cpu_percent_default);
    (void)settings->publish(document("update_delay", 0));
    // Gives the new delay time to take effect, so that the window does not mix cycles of both
    // settings.
    spin_for(500ms);
    measure_cycles(watch, torbank.pid(), window, &r.cycles_per_s_no_delay, &r.cpu_us_per_cycle_no_delay, nullptr);
    (void)settings->publish(document("update_delay", 15000));
    spin_for(200ms);

    std::vector<int64_t> latencies;
    // Lives to the end of the function, so the one-shot timings below get the finer sleeps too.
    const fine_timer_slack precise_polling;
    for (int i = 0; i < (quick ? 5 : 40); ++i) {
        // Alternating powers move the register between 120 and 240 within this loop. Repeating a
        // power would find the value already there and record almost no latency.
        const int power = i % 2 == 0 ? 30 : 60;
        const int64_t start = now_ns();
        (void)motor->publish(document("port", 0, "power", power));
        // Polls with spin_once and a short sleep, because a register change in the simulator is
        // not a bus event that would wake wait_for_work.
        while (sim.motor(0).pwm != power * 4 && now_ns() - start < 2'000'000'000) {
            (void)vantel::spinner::spin_once();
            std::this_thread::sleep_for(20us);
        }
        if (sim.motor(0).pwm == power * 4) latencies.push_back(now_ns() - start);
        spin_for(std::chrono::milliseconds(20 + i % 7)); // spread the phase against the cycle
    }
    r.command_to_register = summarize(latencies);

    // The tool finds this subscriber in the table the gateway hands it at start.
    auto one_shot = node->subscribe(
        "bench/one_shot", [](const vantel::bson&, void*) {}, nullptr);
    // Lets the subscription reach the gateway before the first tool process asks for its table.
    spin_for(100ms);
    std::vector<int64_t> plain_exit, motor_register, motor_exit;
    for (int i = 0; i < (quick ? 5 : 20); ++i) {
        // Power 0 skips the register wait, which is why the null register list is never touched.
        time_one_shot(tool, sim, "bench/one_shot", "{\"n\": 1}", 0, &plain_exit, nullptr);
        spin_for(20ms);
        const int power = i % 2 == 0 ? 30 : 60;
        time_one_shot(tool, sim, "robot/set_motor_state", "{\"port\": 0, \"power\": " + std::to_string(power) + "}",
                      power, &motor_exit, &motor_register);
        spin_for(std::chrono::milliseconds(20 + i % 7));
    }
    r.tool_plain_exit = summarize(plain_exit);
    r.tool_motor_register = summarize(motor_register);
    r.tool_motor_exit = summarize(motor_exit);
    r.ran = true;
    return r;
}

} // namespace bench
