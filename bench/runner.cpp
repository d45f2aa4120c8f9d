/*
 * Drives a whole benchmark run: starts the gateway and a broker for each peer that needs one,
 * measures the systems and writes a table, a JSON file and, on request, a plot. Helpers file their
 * values in one report under row names, so the same name used for several systems fills one row.
 * run_all fixes the order: the idle gateway before any traffic, latencies in rotation, the rows of
 * each system, then the special cases, and last the scripts on a fresh gateway. A gateway that
 * ends on the way is started again, but the run then returns 1.
 */
#include "runner.hpp"

#include "client.hpp"
#include "clock.hpp"
#include "crowd.hpp"
#include "daemon_bench.hpp"
#include "dds_peer.hpp"
#include "floor.hpp"
#include "report.hpp"
#include "safety_bench.hpp"
#include "workloads.hpp"
#include "world_bench.hpp"
#include <support/process.hpp>

#include <vantel/gateway_port.hpp>
#include <vantel/vantel.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>

namespace bench {

namespace {

using namespace std::chrono_literals;

// Files two rows per measurement and, only when messages went missing, a note such as "3 of 1000
// lost". The note's key holds system and row name, so notes of different systems do not replace
// one another.
void add_latency(report& rep, const std::string& name, const std::string& system, const latency_result& r) {
    rep.add(name + " p50", "us", true, system, r.summary.p50_us);
    rep.add(name + " p99", "us", true, system, r.summary.p99_us);
    if (r.received < r.sent)
        rep.note(system + " " + name, std::to_string(r.sent - r.received) + " of " + std::to_string(r.sent) + " lost");
}

// Adds what one turn measured to the figures of the turns before it; the summary is made once
// they are all in. A publish call's p99.9 is the worst of the turns'.
void merge(latency_result* into, const latency_result& turn) {
    // Raw samples are pooled because the percentiles of single turns cannot be combined into that
    // of the whole. The summary in `into` is left alone, so the caller must compute it after the
    // last merge.
    into->samples_ns.insert(into->samples_ns.end(), turn.samples_ns.begin(), turn.samples_ns.end());
    into->sent += turn.sent;
    into->received += turn.received;
    // The publisher reports just a percentile of its calls, not the calls themselves, so these
    // cannot be pooled as the samples are.
    into->publish_p999_us = std::max(into->publish_p999_us, turn.publish_p999_us);
}

// The samples must be in ascending order, as the index gives the fraction. Each line pairs a
// latency in microseconds with the share of samples up to it: 2000 and 4000 ns give "2 0.5" and "4
// 1". No samples give an empty file.
void write_cdf(const std::string& path, const std::vector<int64_t>& sorted) {
    std::ofstream out(path);
    for (size_t i = 0; i < sorted.size(); ++i)
        out << static_cast<double>(sorted[i]) / 1000.0 << " "
            << static_cast<double>(i + 1) / static_cast<double>(sorted.size()) << "\n";
}

// Draws one panel per name in `panels`, with a curve per system read from
// SCRATCH/PANEL-SYSTEM.cdf. The names must be those run_all used when it called write_cdf, since
// the path is all that ties them together.
void plot(const std::string& png, const std::string& scratch, const std::vector<std::string>& panels,
          const std::vector<std::string>& systems) {
    std::ostringstream script;
    script << "set terminal pngcairo size 1400,500\nset output '" << png << "'\nset multiplot layout 1,"
           << panels.size()
           << "\nset logscale x\nset xlabel 'one-way latency (us)'\nset ylabel 'fraction'\nset key bottom right\n";
    for (const auto& panel : panels) {
        script << "set title '" << panel << "'\nplot ";
        for (size_t i = 0; i < systems.size(); ++i)
            script << (i ? ", " : "") << "'" << scratch << "/" << panel << "-" << systems[i]
                   << ".cdf' with lines lw 2 title '" << systems[i] << "'";
        script << "\n";
    }
    script << "unset multiplot\n";
    const std::string file = scratch + "/plot.gp";
    // The temporary stream is closed at the end of this statement, so the script is fully on disk
    // before gnuplot opens it.
    std::ofstream(file) << script.str();
    // A failure costs no more than the picture: run_all has printed the table and written the JSON
    // by then.
    if (std::system(("gnuplot " + file + " 2>/dev/null").c_str()) != 0)
        std::fprintf(stderr, "gnuplot failed or is missing; no plot written\n");
}

struct idle_figures {
    double switches_per_s = 0; // voluntary context switches of all of the process's threads
    double cpu_percent = 0;
};

// Sums the counters of the threads alive at this moment, so a thread that ends between two
// readings takes its count with it. When the process is gone the directory cannot be opened and
// the sum is 0.
long voluntary_switches(pid_t pid) {
    long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
        std::ifstream status(task.path() / "status");
        // Matching at the start of the line keeps out "nonvoluntary_ctxt_switches:", which
        // contains the same words. The prefix is 24 characters long, and atol skips the blank
        // after it.
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + 24);
    }
    return total;
}

// vanteld with `links` idle nodes joined, measured over `seconds` once they have settled.
idle_figures measure_idle(pid_t vanteld, unsigned links, double seconds) {
    // Holds the nodes until the function returns, so that the links stay up through the
    // measurement.
    std::vector<std::shared_ptr<vantel::node>> nodes;
    for (unsigned i = 0; i < links; ++i) {
        nodes.push_back(vantel::node::create_node("idle"));
        (void)nodes.back()->start("127.0.0.1", vantel::gateway_port().unwrap());
    }
    // Joining nodes announce themselves to one another through the gateway; idle means once
    // that has died down (a half-second in which the gateway used under a millisecond).
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    // Compares the gateway's CPU time from window to window: going from 1.2000 s to 1.2004 s is
    // 0.4 ms and counts as settled. A gateway that does not calm down is measured all the same
    // once the 60 s are over.
    for (double before = pellar_test::cpu_seconds(vanteld);;) {
        const auto window = std::chrono::steady_clock::now() + 500ms;
        // The window is spent serving the nodes of this process, not sleeping, so that their
        // joining can go on. The limit on each wait shrinks to what is left of the window.
        for (auto now = std::chrono::steady_clock::now(); now < window; now = std::chrono::steady_clock::now()) {
            (void)vantel::spinner::spin_once();
            (void)vantel::spinner::wait_for_work(std::chrono::duration_cast<std::chrono::microseconds>(window - now));
        }
        const double after = pellar_test::cpu_seconds(vanteld);
        if (after - before < 0.001 || std::chrono::steady_clock::now() > give_up) break;
        before = after;
    }
    // Both counters run since the process began, so they are read before and after and only the
    // difference counts: 30 switches in 10 s are 3 per second, and 0.05 s of CPU in 10 s is 0.5 %.
    // This thread sleeps in between, so it makes no spinner calls during the measured time.
    const long switches = voluntary_switches(vanteld);
    const double cpu = pellar_test::cpu_seconds(vanteld);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    idle_figures out;
    out.switches_per_s = static_cast<double>(voluntary_switches(vanteld) - switches) / seconds;
    out.cpu_percent = (pellar_test::cpu_seconds(vanteld) - cpu) / seconds * 100;
    return out;
}

// A 4 KiB flow alone and beside subscribers that never read, in turns as well: the row
// compares the two.
void never_reading_rows(report& rep, const workload_env& env, const system_under_test& s, bool q) {
    const std::string& column = s.column_name();
    latency_result alone, beside;
    const size_t stalled_count = q ? 400 : 2000;
    for (int turn = 0; turn < (q ? 1 : 2); ++turn) {
        // At 2000/s a turn of 400 messages lasts 0.2 s and one of 2000 lasts 1 s. The second call
        // repeats the same flow with 10 subscribers added that never read.
        merge(&alone, pub_sub(env, s, stalled_count, 2000, 4096, 1));
        merge(&beside, pub_sub(env, s, stalled_count, 2000, 4096, 1, 0, false, 10));
    }
    // Summarized only here, when the samples of all turns are in.
    alone.summary = summarize(alone.samples_ns);
    beside.summary = summarize(beside.samples_ns);
    rep.add("4 KiB at 2000/s p99, alone", "us", true, column, alone.summary.p99_us);
    rep.add("4 KiB at 2000/s p99, 10 never-reading subs", "us", true, column, beside.summary.p99_us);
    rep.add("publish call p99.9, 10 never-reading subs", "us", true, column, beside.publish_p999_us);
    if (beside.received < beside.sent)
        rep.note(column + " beside never-reading subs",
                 std::to_string(beside.sent - beside.received) + " of " + std::to_string(beside.sent) + " lost");
}

// One payload size and the rates to offer it at, lowest first. The label becomes part of the row
// names, so quick and full runs fill rows of the same name.
struct ladder_spec {
    size_t size;
    std::string label;
    std::vector<double> rates;
};

// The top rates differ by size because the bytes add up: 64 B at 1000000/s is 64 MB/s, while 1 MiB
// at 1000/s is already about 1 GB/s. A quick run stops at 50 MB/s or so for the largest size.
std::vector<ladder_spec> ladders(bool quick) {
    std::vector<ladder_spec> out;
    if (quick) {
        out.push_back({64, "64 B", {1000, 10000}});
        out.push_back({16384, "16 KiB", {1000}});
        out.push_back({1 << 20, "1 MiB", {50}});
    } else {
        out.push_back({64, "64 B", {1000, 10000, 100000, 1000000}});
        out.push_back({16384, "16 KiB", {1000, 10000, 100000}});
        out.push_back({1 << 20, "1 MiB", {100, 1000}});
    }
    return out;
}

// The lossless rates of the ladders, and 64 B offered as fast as the publisher can beside them.
void rate_rows(report& rep, const workload_env& env, const system_under_test& s, bool q) {
    const std::string& column = s.column_name();
    for (const auto& l : ladders(q)) {
        const ladder_result r = rate_ladder(env, s, l.size, q ? 0.2 : 1.0, l.rates);
        rep.add("achieved lossless rate " + l.label, "msg/s", false, column, r.lossless_achieved);
        // Megabytes are decimal here, though the sizes are binary: 100 messages of 1 MiB a second
        // come to 104.9 MB/s.
        rep.add("achieved lossless bytes " + l.label, "MB/s", false, column,
                r.lossless_achieved * static_cast<double>(l.size) / 1e6);
        // The last step is reported beside the lossless rate because it may have lost messages;
        // its loss row tells how much.
        rep.add("achieved at the last step " + l.label, "msg/s", false, column, r.top.achieved);
        rep.add("loss at the last step " + l.label, "%", true, column, r.top.loss * 100);
        rep.note(column + " " + l.label + " last step",
                 "offered " + std::to_string(static_cast<long>(r.top.offered)) + "/s; lossless rate bisected in "
                     + std::to_string(r.bisection_steps) + " more steps");
    }
    // A rate of 0 makes the publisher send without pacing, so loss is expected here and is a
    // figure of its own.
    const latency_result flat = pub_sub(env, s, q ? 20000 : 300000, 0, 64, 1);
    rep.add("flat-out 64 B: achieved", "msg/s", false, column, flat.achieved_per_s);
    // With nothing sent the loss is set to 100 %, which also avoids dividing by zero. Otherwise
    // 300000 sent and 270000 received give 10 %.
    rep.add("flat-out 64 B: loss", "%", true, column,
            flat.sent > 0 ? 100.0 * static_cast<double>(flat.sent - flat.received) / static_cast<double>(flat.sent)
                          : 100.0);
}

// Many clients on brokers of their own: publishers joining while others send, and a crowd
// of idle clients joining. DDS takes part where there is no broker to measure.
void crowd_rows(report& rep, const workload_env& env, bool q) {
    // The crowd is spread over processes: 1000 clients at 100 each make 10 processes, a quick run
    // 2 of 50.
    const long clients = q ? 100 : 1000, per_process = q ? 50 : 100;
    for (const auto& system : available_systems()) {
        if (system == "zmq") continue; // the goals set these rows beside NATS and mosquitto
        std::fprintf(stderr, "crowd rows: %s\n", system.c_str());
        const fan_in_result fan = fan_in_during_joins(env.self, system, env.scratch, q);
        // With nothing delivered there is no latency to file, so the table shows a dash; the note
        // below still tells of the loss.
        if (fan.delivered > 0) {
            rep.add("publishers joining during traffic, one subscriber p50", "us", true, system, fan.latency.p50_us);
            rep.add("publishers joining during traffic, one subscriber p99", "us", true, system, fan.latency.p99_us);
        }
        if (fan.delivered < fan.sent)
            rep.note(system + " publishers joining during traffic",
                     std::to_string(fan.sent - fan.delivered) + " of " + std::to_string(fan.sent) + " lost");
        if (system == "dds") continue;
        const crowd_join_result crowd = crowd_join(env.self, system, env.scratch, clients, per_process);
        rep.add("clients joining at once: joined", "clients", false, system, static_cast<double>(crowd.joined));
        if (crowd.joined < clients)
            rep.note(system + " clients joining at once",
                     std::to_string(clients - crowd.joined) + " of " + std::to_string(clients) + " refused");
        rep.add("clients joining at once: wall time", "ms", true, system, crowd.wall_ms);
        rep.add("clients joining at once: broker CPU", "s", true, system, crowd.broker_cpu_s);
        rep.add("broker memory with the clients idle", "MB", true, system, crowd.broker_idle_mb);
        // What the broker needs when empty is taken off first: 50 MB with 1000 idle clients,
        // against 10 MB empty, comes to 40.96 kB per client.
        rep.add("broker memory per idle client", "kB", true, system,
                (crowd.broker_idle_mb - crowd.broker_empty_mb) * 1024 / static_cast<double>(clients));
    }
    rep.note("publishers joining during traffic",
             q ? "20 publishers (2 processes of 10, 300 ms apart), 50/s each for 1 s"
               : "100 publishers (10 processes of 10, 300 ms apart), 50/s each for 4 s");
    rep.note("clients joining at once",
             std::to_string(clients) + " clients in processes of " + std::to_string(per_process)
                 + ", each subscribing to a topic of its own; CPU until the broker is quiet");
}

// `mosquitto_pub` started as a process, to its exit: the peer of `vantel pub -n 1`.
latency_summary mosquitto_pub_exit(unsigned short port, int trials) {
    // Stays empty when the build names no mosquitto_pub; run_all then sees a count of 0 and leaves
    // the rows out.
    std::vector<int64_t> samples;
#ifdef BENCH_MOSQUITTO_PUB
    for (int i = 0; i < trials; ++i) {
        const int64_t start = now_ns();
        pellar_test::child_process pub({BENCH_MOSQUITTO_PUB, "-h", "127.0.0.1", "-p", std::to_string(port), "-t",
                                        "bench/one_shot", "-m", "{\"n\": 1}"},
                                       pellar_test::passing_stderr());
        // Only a run that exits with status 0 within 5 s is a sample. One that timed out yields no
        // status, which does not compare equal to 0 either.
        if (pub.wait_exit(5000ms, 20us) == std::optional<int>(0)) samples.push_back(now_ns() - start);
        std::this_thread::sleep_for(20ms);
    }
#else
    (void)port;
    (void)trials;
#endif
    return summarize(samples);
}

// An even port that is free on 127.0.0.1 together with the next one: the ZeroMQ proxy takes
// both, and a port next to a free one is often taken.
unsigned short free_port_pair() {
    for (int attempt = 0;; ++attempt) {
        // Clearing the lowest bit makes the port even: 40123 becomes 40122 and its neighbour is
        // 40123. It also keeps port + 1 within range, as the highest pair is 65534 and 65535.
        const auto port = static_cast<unsigned short>(pellar_test::free_port() & 0xFFFE);
        bool both = true;
        std::vector<int> held;
        // Binding is enough to learn whether a port is free; nothing listens or connects here.
        for (const unsigned short p : {port, static_cast<unsigned short>(port + 1)}) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(p);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Once one port has failed the next bind is skipped, but its socket is still recorded,
            // so that every opened descriptor is closed below.
            both = both && fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            if (fd >= 0) held.push_back(fd);
        }
        for (const int fd : held) close(fd);
        // The sockets are closed by now, so the caller's process can bind the pair. After 21
        // attempts the last port is returned even if its pair was taken, so that the loop ends.
        if (both || attempt == 20) return port;
    }
}

std::string temp_directory() {
    // mkdtemp replaces the six X's in place, so the template has to be a writable array.
    char templ[] = "/tmp/pellar-bench-XXXXXX";
    return mkdtemp(templ) != nullptr ? templ : "/tmp";
}

} // namespace

int run_all(const run_options& options) {
    const bool q = options.quick;
    const workload_env env{options.self, temp_directory()};
    report rep;
    bool failed = false;
    // `systems` holds each system as its users reach it, `local_peers` the same brokers over their
    // local transport; `measured` joins the two further down.
    std::vector<system_under_test> systems;
    std::vector<std::unique_ptr<pellar_test::child_process>> brokers;
    std::vector<system_under_test> local_peers;
    std::string mqtt_socket;

    // The gateway must stay the first of the brokers, as check_gateway looks at front() and
    // replaces it there. In the same way "vantel" stays the first of the systems, which the TCP
    // variant and the overload row rely on.
    brokers.push_back(std::make_unique<pellar_test::child_process>(std::vector<std::string>{BENCH_VANTELD},
                                                                   pellar_test::passing_stderr()));
    if (!pellar_test::wait_for_tcp_port(vantel::gateway_port().unwrap(), 5s)) {
        std::fprintf(stderr, "vanteld did not start (is its port taken?)\n");
        return 1;
    }
    systems.push_back({"vantel", vantel::gateway_port().unwrap()});
    // Read once for the idle rows, which run before the first check_gateway and so before the
    // process could be replaced.
    const pid_t vanteld = brokers.back()->pid();
    // The run's gateway: one that is gone after a phase is named in the results and started
    // again, so that no later row measures a bus that is not there.
    const auto check_gateway = [&](const std::string& phase) {
        // A zero wait asks without blocking; no status means that the gateway still runs.
        const std::optional<int> status = brokers.front()->wait_exit(0ms);
        if (!status) return;
        std::fprintf(stderr, "vanteld ended with status %d during %s; starting it again\n", *status, phase.c_str());
        rep.note("vanteld ended during " + phase, "with status " + std::to_string(*status) + "; started again");
        // The run goes on, yet it returns 1 even when the restart works, because the rows of that
        // phase may have been measured without a gateway.
        failed = true;
        brokers.front() = std::make_unique<pellar_test::child_process>(std::vector<std::string>{BENCH_VANTELD},
                                                                       pellar_test::passing_stderr());
        if (!pellar_test::wait_for_tcp_port(vantel::gateway_port().unwrap(), 5s))
            std::fprintf(stderr, "vanteld did not start again\n");
    };
    for (const auto& name : available_systems()) {
        if (name == "vantel") continue;
        // Port 0 is a placeholder, as there is no broker to connect to; the clients get what they
        // need through their environment.
        if (name == "dds") {
            // Brokerless: nothing to start; its clients find one another on loopback.
            systems.push_back({name, 0, dds_client_env()});
            continue;
        }
        const unsigned short port = name == "zmq" ? free_port_pair() : pellar_test::free_port();
        // Each peer also on its own local transport, as vantel's clients use theirs: mosquitto
        // on a Unix-socket listener (outside the scratch directory, which the broker's user
        // may not enter), ZeroMQ over ipc://.
        system_under_test local{name, port};
        if (name == "mqtt") {
            const std::string config = env.scratch + "/mosquitto.conf";
            // The process id in the name keeps two runs on one machine apart.
            mqtt_socket = "/tmp/pellar-bench-mqtt." + std::to_string(getpid()) + ".sock";
            // "listener 0" with a path makes mosquitto listen on a Unix socket. The stream is a
            // temporary, so the file is closed before the broker reads it.
            std::ofstream(config) << "listener " << port << " 127.0.0.1\nlistener 0 " << mqtt_socket
                                  << "\nallow_anonymous true\nlog_type none\n";
            brokers.push_back(std::make_unique<pellar_test::child_process>(
                std::vector<std::string>{"/usr/sbin/mosquitto", "-c", config}, pellar_test::passing_stderr()));
            // The local variant has the same name and port as the TCP one; the environment tells
            // its clients to use the socket.
            local.client_env = {"BENCH_MQTT_SOCKET=" + mqtt_socket};
            // A column name of its own keeps these values from replacing the TCP ones in the
            // report.
            local.column = "mqtt-unix";
        } else if (name == "nats") {
#ifdef BENCH_HAVE_NATS
            // No local transport: the NATS server listens on TCP only. The ladder's 1 MiB
            // documents need more than its default 1 MB payload limit.
            const std::string config = env.scratch + "/nats.conf";
            std::ofstream(config) << "listen: 127.0.0.1:" << port << "\nmax_payload: 4MB\n";
            brokers.push_back(std::make_unique<pellar_test::child_process>(
                std::vector<std::string>{BENCH_NATS_SERVER, "-c", config}, pellar_test::passing_stderr()));
#endif
        } else {
            // Any name not handled above is taken for ZeroMQ, whose proxy is this same program in
            // another role. The prefix becomes two endpoints: with port 40122 they end in
            // "zmq-40122" and "zmq-40123".
            const std::string prefix = env.scratch + "/zmq";
            brokers.push_back(std::make_unique<pellar_test::child_process>(
                std::vector<std::string>{options.self, "zmq-proxy", std::to_string(port), prefix},
                pellar_test::passing_stderr()));
            local.client_env = {"BENCH_ZMQ_IPC=" + prefix};
            local.column = "zmq-ipc";
        }
        // Only a broker whose TCP port answers is measured, so one that fails costs its own rows
        // and not the run. NATS sets no local column and so gets no second entry. crowd_rows does
        // not use this list, as its brokers are its own.
        if (pellar_test::wait_for_tcp_port(port, 5s)) {
            systems.push_back({name, port});
            if (!local.column.empty()) local_peers.push_back(local);
        } else {
            std::fprintf(stderr, "%s broker did not start; left out\n", name.c_str());
        }
    }
    // The bus's clients reach a gateway on their machine at its local socket; the same
    // latencies over loopback TCP, as between machines, for comparison.
    const system_under_test tcp_only{"vantel", systems.front().port, {"VANTEL_TCP_ONLY=1"}, "vantel-tcp"};
    // Local variants follow all the plain systems, so vantel keeps its place at the front.
    std::vector<system_under_test> measured = systems;
    measured.insert(measured.end(), local_peers.begin(), local_peers.end());
    std::vector<std::string> names;
    for (const auto& s : measured) names.push_back(s.column_name());
    // Puts the TCP variant right after vantel. The position is valid because vantel is in the list
    // in any case.
    names.insert(names.begin() + 1, tcp_only.column_name());

    // Comes before the other measurements because it needs a gateway without traffic. Comparing 1
    // link with 100 shows what each idle link costs.
    for (unsigned links : {1u, 100u}) {
        const idle_figures idle = measure_idle(vanteld, links, q ? 2.0 : 10.0);
        const std::string label = std::to_string(links) + (links == 1 ? " link" : " links");
        rep.add("vanteld idle wake-ups, " + label, "/s", true, "vantel", idle.switches_per_s);
        rep.add("vanteld idle CPU, " + label, "%", true, "vantel", idle.cpu_percent);
    }

    // Latencies are compared between systems: each comes from turns taken in rotation, so
    // that a machine growing busier or quieter during the run weighs on every system alike.
    std::vector<std::pair<std::string, system_under_test>> compared;
    for (const auto& s : measured) compared.emplace_back(s.column_name(), s);
    // Held at index 1, in step with `names`; the erase after the 5000/s rows removes it by that
    // position.
    compared.insert(compared.begin() + 1, {tcp_only.column_name(), tcp_only});
    // The counts below are divided by this, so the five turns of 200 messages still make 1000 in
    // all, and five of 1000 make 5000.
    const int rounds = q ? 1 : 5;
    using rotation = std::vector<std::pair<std::string, latency_result>>;
    // Measures every entry of `compared` once before the next turn begins: two systems and three
    // turns run as A B A B A B, not A A A B B B. It files the p50 and p99 rows itself and returns
    // the pooled results for callers that need more. `compared` is captured by reference, so
    // erasing an entry affects later calls.
    const auto rotated = [&](const std::string& row, int turns,
                             const std::function<latency_result(const system_under_test&)>& measure) {
        rotation merged;
        // Filled in the order of `compared`, since the loop below pairs the two by index.
        for (const auto& entry : compared) merged.emplace_back(entry.first, latency_result());
        for (int turn = 0; turn < turns; ++turn)
            for (size_t i = 0; i < compared.size(); ++i) merge(&merged[i].second, measure(compared[i].second));
        for (auto& entry : merged) {
            entry.second.summary = summarize(entry.second.samples_ns);
            add_latency(rep, row, entry.first, entry.second);
        }
        return merged;
    };
    const auto low = rotated("latency 64 B at 200/s", rounds, [&](const system_under_test& s) {
        return pub_sub(env, s, q ? 40 : 1000 / rounds, 200, 64, 1);
    });
    for (const auto& entry : low) {
        // Silence at this gentle rate marks the run as failed but does not stop it. Lost messages
        // alone do not; they end up as a note.
        if (entry.second.received == 0) {
            std::fprintf(stderr, "%s delivered nothing\n", entry.first.c_str());
            failed = true;
        }
        // The path has to be the panel name, a dash and the column name, as plot puts it together
        // the same way.
        write_cdf(env.scratch + "/low-rate-" + entry.first + ".cdf", entry.second.samples_ns);
    }
    const auto high = rotated("latency 64 B at 5000/s", rounds, [&](const system_under_test& s) {
        return pub_sub(env, s, q ? 200 : 5000 / rounds, 5000, 64, 1);
    });
    for (const auto& entry : high) {
        // Only the 5000/s row reports the publish call; the slower rotation measured it too but
        // leaves it out.
        rep.add("publish call p99.9, 64 B at 5000/s", "us", true, entry.first, entry.second.publish_p999_us);
        write_cdf(env.scratch + "/high-rate-" + entry.first + ".cdf", entry.second.samples_ns);
    }
    // The first check since the start, so a gateway that ended during the idle rows is also
    // reported under this phase.
    check_gateway("the latency rows");
    compared.erase(compared.begin() + 1); // the rest compares the systems as their users run them
    // rotated has already filed the rows, so its return value is dropped here and for the row
    // after idling.
    for (unsigned subs : {1u, 4u, 16u}) {
        if (q && subs == 16) continue;
        (void)rotated("fan-out " + std::to_string(subs) + " subs, 1000/s", q ? 1 : 2,
                      [&](const system_under_test& s) { return pub_sub(env, s, q ? 50 : 500, 1000, 64, subs); });
    }
    (void)rotated("first message after 300 ms idle", rounds,
                  [&](const system_under_test& s) { return pub_sub(env, s, q ? 2 : 10, 0, 64, 1, 300); });

    // From here each system is measured in one go. Drift of the machine weighs less on these rows,
    // and never_reading_rows alternates its own two flows.
    for (const auto& s : measured) {
        std::fprintf(stderr, "measuring %s\n", s.column_name().c_str());
        if (s.name == "dds")
            rep.note("dds beside never-reading subs",
                     "not measured: a stopped process answers no discovery, so a brokerless writer never learns "
                     "of a reader that never reads");
        else
            never_reading_rows(rep, env, s, q);
        rate_rows(rep, env, s, q);
        check_gateway("the rows of " + s.column_name());
    }

    crowd_rows(rep, env, q);
    check_gateway("the rows of many clients");

    // The front entry is vantel, the only system this is run for, so the rows have no peer to
    // compare with.
    const auto drop = droppable_overload(env, systems.front(), q ? 2000 : 20000);
    rep.add("droppable overload: delivered", "msgs", false, "vantel", static_cast<double>(drop.delivered));
    rep.add("droppable overload: newest lag", "msgs", true, "vantel", static_cast<double>(drop.newest_lag));
    rep.add("droppable overload: newest age", "us", true, "vantel", drop.newest_age_us);
    rep.note("droppable overload", std::to_string(drop.sent) + " sent as fast as possible");

    // The floor columns: the paced two-hop path at the latency rows' rates, over Unix sockets
    // ("floor", the ratio's reference) and over TCP.
    for (const bool tcp : {false, true}) {
        const std::string column = tcp ? "floor-tcp" : "floor";
        // The labels must match the row names given to rotated, suffixes included: the report
        // joins by name, and the ratio to the floor needs both values in one row. The message
        // counts match those rows' totals as well, 1000 and 5000 in a full run.
        for (const auto& [label, rate, count] : {std::make_tuple("latency 64 B at 200/s", 200.0, q ? 40 : 1000),
                                                 std::make_tuple("latency 64 B at 5000/s", 5000.0, q ? 200 : 5000)}) {
            const auto floor = two_hop_floor(env, tcp, static_cast<size_t>(count), rate, 64);
            rep.add(std::string(label) + " p50", "us", true, column, floor.summary.p50_us);
            rep.add(std::string(label) + " p99", "us", true, column, floor.summary.p99_us);
        }
    }
    // Only the "floor-tcp" column gets a value in these rows, so both of their ratios print as
    // dashes.
    const auto one_hop = tcp_floor(env, q ? 200 : 5000, 16384);
    rep.add("tcp one-way 16384 B p50", "us", true, "floor-tcp", one_hop.summary.p50_us);
    rep.add("tcp one-way 16384 B p99", "us", true, "floor-tcp", one_hop.summary.p99_us);

    check_gateway("the floors and the droppable overload");
    const auto d = measure_daemon(BENCH_TORBANK, BENCH_VANTEL_TOOL, env.scratch, q);
    // A daemon that did not come up leaves a note in place of the rows, and the run returns 1 at
    // the end.
    if (d.ran) {
        rep.add("torbank cycles/s, default delay", "Hz", false, "vantel", d.cycles_per_s_default);
        rep.add("torbank cycles/s, update_delay 0", "Hz", false, "vantel", d.cycles_per_s_no_delay);
        rep.add("torbank CPU per cycle, default delay", "us", true, "vantel", d.cpu_us_per_cycle_default);
        rep.add("torbank CPU per cycle, update_delay 0", "us", true, "vantel", d.cpu_us_per_cycle_no_delay);
        rep.add("torbank CPU at default delay", "%", true, "vantel", d.torbank_cpu_percent_default);
        rep.add("command to register p50", "us", true, "vantel", d.command_to_register.p50_us);
        rep.add("command to register p99", "us", true, "vantel", d.command_to_register.p99_us);
        rep.add("one-shot publish, plain topic: spawn to exit p50", "us", true, "vantel", d.tool_plain_exit.p50_us);
        rep.add("one-shot publish, plain topic: spawn to exit p99", "us", true, "vantel", d.tool_plain_exit.p99_us);
        rep.add("vantel pub -n 1: spawn to the PWM register p50", "us", true, "vantel", d.tool_motor_register.p50_us);
        rep.add("vantel pub -n 1: spawn to the PWM register p99", "us", true, "vantel", d.tool_motor_register.p99_us);
        rep.add("vantel pub -n 1: motor command spawn to exit p50", "us", true, "vantel", d.tool_motor_exit.p50_us);
    } else {
        rep.note("daemon", "torbank did not come up; not measured");
    }
    for (const auto& s : systems)
        if (s.name == "mqtt") {
            // Filed under the same names as the vantel tool's rows above, so that the two stand
            // side by side. mqtt is in the list only if its broker answered.
            const latency_summary one_shot = mosquitto_pub_exit(s.port, q ? 5 : 20);
            if (one_shot.count > 0) {
                rep.add("one-shot publish, plain topic: spawn to exit p50", "us", true, "mqtt", one_shot.p50_us);
                rep.add("one-shot publish, plain topic: spawn to exit p99", "us", true, "mqtt", one_shot.p99_us);
            }
        }
    rep.note("one-shot publish",
             "vantel: `vantel pub TOPIC JSON -n 1` on a topic with a subscriber; mqtt: mosquitto_pub");
#ifdef BENCH_SAFETY
    const auto safe =
        measure_safety({BENCH_ROBOT_PROGRAM, BENCH_BUS_COMMANDER, BENCH_ESTOP, BENCH_TORBANK}, env.scratch, q ? 5 : 50);
    // The note gives the number of trials behind each pair of percentiles.
    for (const auto& [name, summary] : {std::make_pair("program death to motors still", safe.program_death),
                                        std::make_pair("bus client death to its motor still", safe.bus_client_death),
                                        std::make_pair("stop-all command to motors still", safe.stop_all),
                                        std::make_pair("leased motor (200 ms) to still", safe.lease_expiry)}) {
        rep.add(std::string(name) + " p50", "us", true, "vantel", summary.p50_us);
        rep.add(std::string(name) + " p99", "us", true, "vantel", summary.p99_us);
        rep.note(name, std::to_string(summary.count) + " trials");
    }
    // The name of the press goes into the row names, which keeps the rows of different presses
    // apart.
    for (const press_result& press : safe.presses) {
        const std::string name = "press to motors still, " + press.name;
        rep.add(name + " p50", "us", true, "vantel", press.to_still.p50_us);
        rep.add(name + " p99", "us", true, "vantel", press.to_still.p99_us);
        rep.add("polls driving after the press, " + press.name, "polls", true, "vantel",
                static_cast<double>(press.driven_polls));
        rep.note(name, std::to_string(press.to_still.count) + " trials, " + std::to_string(press.polls) + " polls");
    }
    const std::string flood = "stop under a 50000/s command flood to motor still";
    // Without a successful trial there are no percentiles to file; the note below then reads "0 of
    // N trials within 5 s".
    if (safe.stop_under_flood.count > 0) {
        rep.add(flood + " p50", "us", true, "vantel", safe.stop_under_flood.p50_us);
        rep.add(flood + " p99", "us", true, "vantel", safe.stop_under_flood.p99_us);
    }
    rep.note(flood,
             std::to_string(safe.stop_under_flood.count) + " of " + std::to_string(safe.stop_under_flood_trials)
                 + " trials within 5 s");
#endif
    check_gateway("the torbank, tool and safety rows");
    const auto world = measure_world(BENCH_PELLAR_SIM, BENCH_SOURCE "/sim/worlds/maze.yaml", q);
    rep.add("world CPU per simulated second, maze", "us", true, "vantel", world.cpu_us_per_simulated_s);
    // A value of 0 is taken as not measured, so it does not show up as a process that needs no
    // CPU.
    if (world.sim_process_cpu_percent > 0)
        rep.add("pellar-sim CPU with the maze world", "%", true, "vantel", world.sim_process_cpu_percent);
    rep.note("world", "1 ms steps; the process figure includes publishing the pose at 66 Hz");
    // Frees the gateway's port for the one started below. check_gateway must not be called after
    // this, since it reads the front of a list that is now empty.
    brokers.clear();

#ifdef BENCH_NODE_VANTEL
    {
        // Declared first in the block and so destroyed last, after both scripts have ended.
        pellar_test::child_process gateway({BENCH_VANTELD}, pellar_test::passing_stderr());
        pellar_test::wait_for_tcp_port(vantel::gateway_port().unwrap(), 5s);
        const std::string count = q ? "2000" : "50000";
        const std::vector<std::string> env_js = {"NODE_VANTEL_PACKAGE=" BENCH_NODE_VANTEL,
                                                 "NODE_VANTEL_BINARY=" BENCH_NODE_VANTEL_BINARY};
        pellar_test::child_process sub({"/usr/bin/env", "node", BENCH_SOURCE "/bench/js_bench.js", "sub", count},
                                       pellar_test::passing_stderr(env_js));
        // The subscriber must be up, and its subscription given half a second to reach the
        // gateway, before the publisher starts; messages sent earlier could miss it.
        sub.wait_for_line("ready", 10s);
        std::this_thread::sleep_for(500ms);
        pellar_test::child_process pub({"/usr/bin/env", "node", BENCH_SOURCE "/bench/js_bench.js", "pub", count},
                                       pellar_test::passing_stderr(env_js));
        std::string line;
        // "published" and "delivered" both have nine letters, so with the blank the number starts
        // at offset 10: "published 52000" gives 52000. If no such line comes within 60 s, the row
        // is left out.
        if (pub.wait_for_line("published", 60s, &line))
            rep.add("script publishes", "msg/s", false, "vantel", std::atof(line.c_str() + 10));
        if (sub.wait_for_line("delivered", 60s, &line))
            rep.add("script deliveries", "msg/s", false, "vantel", std::atof(line.c_str() + 10));
    }
#endif

    rep.print(names);
    rep.write_json(options.results);
    std::printf("results written to %s\n", options.results.c_str());
    if (!options.plot.empty()) {
        // Has to run before the scratch directory is removed, because the curves are read from
        // there.
        plot(options.plot, env.scratch, {"low-rate", "high-rate"}, names);
        std::printf("latency plot written to %s\n", options.plot.c_str());
    }
    brokers.clear();
    std::error_code ignored;
    std::filesystem::remove_all(env.scratch, ignored);
    // The socket lies outside the scratch directory and so needs a removal of its own.
    if (!mqtt_socket.empty()) std::filesystem::remove(mqtt_socket, ignored);
    // Returns 1 when the gateway ended on the way, a system delivered nothing at the low rate or
    // the daemon did not come up. Lost messages and peers left out do not change the result.
    return failed || !d.ran ? 1 : 0;
}

// Runs the safety measurements alone, on a gateway of its own, and prints four of the summaries
// without making a report. The gateway takes the usual port, so this cannot run beside another
// gateway there.
int run_safety(bool quick) {
#ifdef BENCH_SAFETY
    pellar_test::child_process gateway({BENCH_VANTELD}, pellar_test::passing_stderr());
    if (!pellar_test::wait_for_tcp_port(vantel::gateway_port().unwrap(), 5s)) {
        std::fprintf(stderr, "vanteld did not start (is its port taken?)\n");
        return 1;
    }
    const auto safe = measure_safety({BENCH_ROBOT_PROGRAM, BENCH_BUS_COMMANDER, BENCH_ESTOP, BENCH_TORBANK},
                                     temp_directory(), quick ? 5 : 50);
    for (const auto& [name, summary] : {std::make_pair("program death to motors still", safe.program_death),
                                        std::make_pair("bus client death to its motor still", safe.bus_client_death),
                                        std::make_pair("stop-all command to motors still", safe.stop_all),
                                        std::make_pair("leased motor (200 ms) to still", safe.lease_expiry)})
        std::printf("%s: p50 %.0f us, p99 %.0f us (%zu trials)\n", name, summary.p50_us, summary.p99_us,
                    static_cast<size_t>(summary.count));
    return 0;
#else
    (void)quick;
    std::fprintf(stderr, "pellar-bench was built without the safety programs\n");
    return 1;
#endif
}

} // namespace bench
