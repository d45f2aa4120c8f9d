// pellar-fleet-bench: N simulated robots on one mosquitto, each a vanteld, a state publisher
// at 10 documents/s and vantel-mqtt, all on loopback; one MQTT subscriber measures bus ->
// subscriber latency and loss, and /proc gives the broker's and the bridges' CPU.
//
//   pellar-fleet-bench [--robots 1,10,50] [--seconds 10]
//   pellar-fleet-bench publish ROBOT      (a robot's state publisher; run by the benchmark)

#include "stats.hpp"
#include <support/process.hpp>

#include <vantel/gateway_port.hpp>
#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/spinner.hpp>

#include <mosquitto.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono;

// Used on both sides: the publisher takes its period from it, 1 / 10 s or 100 ms, and run_fleet
// the number of documents to expect from a robot it never heard.
constexpr double state_rate_hz = 10;
constexpr const char* bench_topic = "bench/robot_state";
// Applies to each wait on its own (the broker's port, each gateway's port, each publisher's ready
// line), so starting a large fleet may take longer than this in total.
constexpr milliseconds startup_wait{20000};

int64_t now_ns() { return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count(); }

// One robot's states: droppable like torbank's, about the size of its JSON, stamped with the
// monotonic clock (shared by every process of the machine) when published.
int publish_states() {
    const vantel::result<uint16_t> port = vantel::gateway_port();
    if (port.failure()) return 1;
    auto node = vantel::node::create_node("fleet_bench_state");
    if (vantel::start_waiting(*node, "127.0.0.1", port.unwrap()).failure()) return 1;
    auto publisher = node->advertise(bench_topic);
    publisher->set_droppable(true);
    vantel::register_signal_handlers();
    // Publishing waits for a first subscriber on the topic, which in a fleet run is the robot's
    // bridge. Spinning meanwhile keeps the node's own work going, and a stop signal ends the wait
    // too.
    while (publisher->subscriber_count() == 0 && !vantel::should_exit()) {
        (void)vantel::spinner::spin_once();
        (void)vantel::spinner::wait_for_work(milliseconds(10));
    }
    // run_fleet waits for exactly this line before it starts to measure.
    std::printf("ready\n");
    std::fflush(stdout);
    const std::string pad(1500, 'x');
    int64_t seq = 0;
    auto next = steady_clock::now();
    while (!vantel::should_exit()) {
        bson_t* doc = BCON_NEW("seq", BCON_INT64(seq), "sent_ns", BCON_INT64(now_ns()), "pad", BCON_UTF8(pad.c_str()));
        // The number advances only after a successful publish, so a refused document leaves no gap
        // that the subscriber would count as a loss.
        if (publisher->publish(vantel::bson(doc, true)).success()) ++seq;
        // The due time moves on from the previous due time, not from now, so delays do not add up:
        // with publishes due at 0, 100 and 200 ms, one that goes out at 103 ms is still followed
        // by one due at 200 ms.
        next += duration_cast<steady_clock::duration>(duration<double>(1 / state_rate_hz));
        // wait_for_work may return before the due time because there is work, so the clock is
        // checked again after each round and the node is served between documents.
        while (!vantel::should_exit() && steady_clock::now() < next) {
            (void)vantel::spinner::spin_once();
            (void)vantel::spinner::wait_for_work(duration_cast<microseconds>(next - steady_clock::now()));
        }
    }
    std::printf("sent %lld\n", static_cast<long long>(seq));
    std::fflush(stdout);
    return 0;
}

// Shared by libmosquitto's network thread, which fills it in the message callback, and run_fleet,
// which switches measuring on and off. The mutex guards all fields while that thread runs; once it
// has been stopped, run_fleet reads them without locking.
struct subscriber_state {
    std::mutex mutex;
    // All robots' samples go into one list, so the percentiles describe the fleet and not a single
    // robot.
    std::vector<int64_t> latencies_ns;
    // Per robot topic, the sequence numbers received while measuring.
    std::map<std::string, std::vector<int64_t>> received;
    // Starts false, so documents that arrive while the fleet is still starting leave no trace in
    // either container.
    bool measuring = false;
};

// Returns -1 both for text that does not parse and for a missing key, which works as a marker
// because real stamps and sequence numbers are not negative. The length is passed along since an
// MQTT payload need not end in a NUL. bson_iter_as_int64 accepts 32-bit and 64-bit integers alike,
// so a small seq and a large sent_ns are read the same way.
int64_t json_int(const char* json, size_t length, const char* key) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(json), static_cast<ssize_t>(length), &error);
    if (doc == nullptr) return -1;
    bson_iter_t iter;
    const int64_t value = bson_iter_init_find(&iter, doc, key) ? bson_iter_as_int64(&iter) : -1;
    bson_destroy(doc);
    return value;
}

// One line of the printed table. A non-empty note says why the run stopped early; the figures not
// reached by then keep their zeros, and main turns the note into a failing exit status.
struct row {
    int robots = 0;
    bench::latency_summary latency;
    int64_t expected = 0, received = 0;    // between each robot's first and last document seen
    double broker_cpu = 0, bridge_cpu = 0; // percent of one core; bridges: per bridge
    std::string note;
};

// readlink writes no terminating NUL, so the string is built from the returned length; a failure
// gives an empty string.
std::string self_path() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
}

// Brings up the broker, then the subscriber, then each robot's gateway, bridge and publisher in
// that order, since each needs the one before it. Then it measures for window_s seconds and works
// out loss and latency. A failed start comes back as a row with a note.
row run_fleet(int robots, double window_s, const std::string& dir) {
    row r;
    r.robots = robots;
    const unsigned short broker_port = pellar_test::free_port();
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the broker is started with it.
    std::ofstream(dir + "/mosquitto.conf") << "listener " << broker_port << " 127.0.0.1\nallow_anonymous true\n"
                                           << "max_queued_messages 100000\nset_tcp_nodelay true\nlog_dest none\n";
    pellar_test::child_process broker({BENCH_MOSQUITTO, "-c", dir + "/mosquitto.conf"}, pellar_test::passing_stderr());
    if (!pellar_test::wait_for_tcp_port(broker_port, startup_wait)) {
        r.note = "the broker did not start";
        return r;
    }

    subscriber_state state;
    mosquitto* sub = mosquitto_new(nullptr, true, &state);
    mosquitto_int_option(sub, MOSQ_OPT_TCP_NODELAY, 1);
    // The arrival time is taken first so that parsing the JSON does not count as latency, and the
    // parsing is done before locking so that the lock is held only for the two appends.
    mosquitto_message_callback_set(sub, [](mosquitto*, void* self, const mosquitto_message* m) {
        const int64_t arrived = now_ns();
        auto* s = static_cast<subscriber_state*>(self);
        const auto* json = static_cast<const char*>(m->payload);
        const auto length = static_cast<size_t>(m->payloadlen);
        const int64_t sent = json_int(json, length, "sent_ns"), seq = json_int(json, length, "seq");
        std::lock_guard<std::mutex> lock(s->mutex);
        if (!s->measuring || sent < 0 || seq < 0) return;
        s->received[m->topic].push_back(seq);
        s->latencies_ns.push_back(arrived - sent);
    });
    mosquitto_connect(sub, "127.0.0.1", broker_port, 30);
    // The + stands for the robot's name, so one subscription covers the whole fleet, with topics
    // such as bench/robot-3/bench/robot_state.
    mosquitto_subscribe(sub, nullptr, (std::string("bench/+/") + bench_topic).c_str(), 0);
    mosquitto_loop_start(sub);

    std::vector<std::unique_ptr<pellar_test::child_process>> gateways, bridges, publishers;
    for (int i = 0; i < robots; ++i) {
        const unsigned short port = pellar_test::free_port();
        // The same port goes to this robot's gateway, bridge and publisher, which puts the three
        // on one bus and keeps the robots apart.
        const std::vector<std::string> env = {"VANTEL_PORT=" + std::to_string(port)};
        const std::string name = "robot-" + std::to_string(i);
        const std::string config = dir + "/" + name + ".yaml";
        // The prefix and robot name written here must agree with the topic looked up in the loss
        // count below; otherwise every robot would count as never seen.
        std::ofstream(config) << "robot: " << name << "\nprefix: bench\nbroker: {host: 127.0.0.1, port: " << broker_port
                              << "}\n"
                              << "topics: [{bus: " << bench_topic << ", max_rate: 0}]\n";
        try {
            gateways.push_back(std::make_unique<pellar_test::child_process>(std::vector<std::string>{BENCH_VANTELD},
                                                                            pellar_test::passing_stderr(env)));
            if (!pellar_test::wait_for_tcp_port(port, startup_wait))
                throw std::runtime_error("a gateway did not start");
            bridges.push_back(std::make_unique<pellar_test::child_process>(
                std::vector<std::string>{BENCH_VANTEL_MQTT, "--config", config}, pellar_test::passing_stderr(env)));
            publishers.push_back(std::make_unique<pellar_test::child_process>(
                std::vector<std::string>{self_path(), "publish"}, pellar_test::passing_stderr(env)));
        } catch (const std::exception& e) {
            r.note = std::string("stopped at robot ") + std::to_string(i) + ": " + e.what();
            return r;
        }
    }
    // Waiting starts only after all robots have been launched, so they get ready side by side.
    for (auto& p : publishers)
        if (!p->wait_for_line("ready", startup_wait)) {
            r.note = "a publisher never saw its bridge subscribe";
            return r;
        }
    std::this_thread::sleep_for(seconds(1)); // settle, then measure
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.measuring = true;
    }
    const double broker0 = pellar_test::cpu_seconds(broker.pid());
    double bridges0 = 0;
    for (auto& b : bridges) bridges0 += pellar_test::cpu_seconds(b->pid());
    const auto start = steady_clock::now();
    std::this_thread::sleep_for(duration<double>(window_s));
    // The time really slept is used instead of window_s, because a sleep can overrun and CPU time
    // goes on adding up meanwhile.
    const double elapsed = duration<double>(steady_clock::now() - start).count();
    r.broker_cpu = (pellar_test::cpu_seconds(broker.pid()) - broker0) / elapsed * 100;
    double bridges1 = 0;
    for (auto& b : bridges) bridges1 += pellar_test::cpu_seconds(b->pid());
    // A mean over the bridges: 10 bridges that use 2 CPU seconds together in 10 s give 2 / 10 *
    // 100 / 10, or 2 percent each.
    r.bridge_cpu = (bridges1 - bridges0) / elapsed * 100 / robots;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.measuring = false;
    }
    // With force false, mosquitto_loop_stop waits for the network thread to end, which it does
    // after the disconnect. No callback runs past this point, so the state can be read below
    // without its mutex.
    mosquitto_disconnect(sub);
    mosquitto_loop_stop(sub, false);
    // Loss: documents missing between the first and the last one seen of each robot; a
    // robot never seen counts all it published meanwhile.
    for (int i = 0; i < robots; ++i) {
        auto found = state.received.find("bench/robot-" + std::to_string(i) + "/" + bench_topic);
        if (found == state.received.end()) {
            // At 10 documents/s over 10 s this adds 100 expected and none received, so a silent
            // robot shows as fully lost.
            r.expected += static_cast<int64_t>(state_rate_hz * elapsed);
            continue;
        }
        std::vector<int64_t>& seqs = found->second;
        // std::unique drops only neighbouring duplicates, hence the sort. The list cannot be
        // empty, because a topic's entry is created together with its first number, so front and
        // back are valid.
        std::sort(seqs.begin(), seqs.end());
        seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
        // Seeing 40 to 139 with two numbers missing gives 139 - 40 + 1 = 100 expected and 98
        // received.
        r.expected += seqs.back() - seqs.front() + 1;
        r.received += static_cast<int64_t>(seqs.size());
    }
    r.latency = bench::summarize(state.latencies_ns);
    mosquitto_destroy(sub);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    // Line buffering lets each finished row appear at once even when the output goes to a pipe or
    // file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<int> sizes = {1, 10, 50};
    double seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The branch the fleet's publisher processes take; it returns before the broker library
        // and the temporary directory are set up.
        if (arg == "publish") return publish_states();
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--robots" && i + 1 < argc) {
            sizes.clear();
            std::stringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');) sizes.push_back(std::atoi(n.c_str()));
        } else {
            std::fprintf(stderr, "usage: pellar-fleet-bench [--robots 1,10,50] [--seconds 10]\n");
            return 2;
        }
    }
    // A write to a connection that the other end has closed then fails with an error instead of
    // ending the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    mosquitto_lib_init();
    char dir_template[] = "/tmp/pellar-fleet-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so the template must be a writable array, and dir points
    // into it.
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) return 1;
    std::printf("| robots | latency p50 / p99 (ms) | broker CPU | bridge CPU (each) | lost / expected |\n");
    std::printf("|---|---|---|---|---|\n");
    int status = 0;
    for (int n : sizes) {
        // Sizes run one after another in the same directory, each overwriting the configuration
        // files of the one before.
        const row r = run_fleet(n, seconds, dir);
        std::printf("| %d | %.2f / %.2f | %.1f %% | %.2f %% | %lld / %lld |%s%s\n", r.robots, r.latency.p50_us / 1000,
                    r.latency.p99_us / 1000, r.broker_cpu, r.bridge_cpu,
                    static_cast<long long>(r.expected - r.received), static_cast<long long>(r.expected),
                    r.note.empty() ? "" : " ", r.note.c_str());
        // One failed or silent size makes the exit status 1, but the remaining sizes still run.
        if (!r.note.empty() || r.received == 0) status = 1;
    }
    std::filesystem::remove_all(dir);
    mosquitto_lib_cleanup();
    return status;
}
