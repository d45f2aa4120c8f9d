// pellar-bench: the bus and the state daemon measured side by side with MQTT and ZeroMQ.
//   pellar-bench run [--quick] [--results FILE] [--plot FILE.png]
//   pellar-bench safety [--quick]      (the safety rows alone)
//   pellar-bench table RESULTS.json    (the README's table and its goals, in markdown)
// The other subcommands are the processes a run is made of.

#include "crowd.hpp"
#include "daemon_bench.hpp"
#include "dds_peer.hpp"
#include "floor.hpp"
#include "roles.hpp"
#include "runner.hpp"
#include "scale.hpp"
#include "table.hpp"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The path is handed on so that further processes can be started from this same executable; if the
// link cannot be read, the bare program name stands in for it.
std::string self_path() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "pellar-bench";
}

// Turns the arguments into run_options. An option that needs a value but comes last, such as a
// closing --results, fails its bounds check and ends in the usage message with status 2.
int run(const std::vector<std::string>& args) {
    bench::run_options options;
    options.self = self_path();
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--quick")
            options.quick = true;
        else if (args[i] == "--results" && i + 1 < args.size())
            options.results = args[++i];
        else if (args[i] == "--plot" && i + 1 < args.size())
            options.plot = args[++i];
        else {
            std::fprintf(stderr, "usage: pellar-bench run [--quick] [--results FILE] [--plot FILE.png]\n");
            return 2;
        }
    }
    return bench::run_all(options);
}

} // namespace

// Picks the role from the first argument and returns that role's status. One executable serves
// both as the command a user runs and as the processes it starts, so a role's name and argument
// order must match what its starter passes.
int main(int argc, char** argv) {
    // Set before any role runs, so that a line such as the relay's ready leaves the process at its
    // newline even when stdout is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: pellar-bench run [--quick] [--results FILE] [--plot FILE.png]\n");
        return 2;
    }
    const std::string role = argv[1];
    // The role itself is left out, so args[0] is the first operand. Roles that read operands with
    // at() throw when one is missing.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (role == "run") return run(args);
    if (role == "table") return bench::run_table(args);
    // Here and for scale, --quick is recognised only as the first operand.
    if (role == "safety") return bench::run_safety(!args.empty() && args[0] == "--quick");
    if (role == "scale") return bench::run_scale(self_path(), !args.empty() && args[0] == "--quick");
    if (role == "group") return bench::run_group(args);
    if (role == "sub") return bench::run_subscriber(args);
    if (role == "pub") return bench::run_publisher(args);
    if (role == "stalled-sub") return bench::run_stalled_subscriber(args);
    if (role == "daemon-probe") {
        // The second operand is optional and replaces the tool path set at build time.
        const auto d = bench::measure_daemon(args.at(0), args.size() > 1 ? args[1] : BENCH_VANTEL_TOOL, "/tmp", false);
        std::printf("default %.1f Hz, delay 0 %.1f Hz, cpu/cycle %.1f us, cmd p50 %.1f us\n", d.cycles_per_s_default,
                    d.cycles_per_s_no_delay, d.cpu_us_per_cycle_no_delay, d.command_to_register.p50_us);
        std::printf("vantel pub -n 1 p50: plain topic spawn to exit %.0f us; motor command spawn to register %.0f us, "
                    "to exit %.0f us\n",
                    d.tool_plain_exit.p50_us, d.tool_motor_register.p50_us, d.tool_motor_exit.p50_us);
        return 0;
    }
    if (role == "tcp-echo") return bench::run_tcp_echo(args);
    if (role == "relay") return bench::run_relay(args);
    if (role == "ladder-probe") {
        // ladder-probe SYSTEM PORT: the 64 B ladder and its bisection against a running broker.
        const bench::workload_env env{self_path(), "/tmp"};
        // The port is parsed for every system, so one must be given even for dds, which does not
        // use it here: "dds 0" will do.
        bench::system_under_test sut{args.at(0), static_cast<unsigned short>(std::stoi(args.at(1)))};
        // Built once in this process and stored before any client starts, so all clients of the
        // probe get the same domain and topic prefix, both derived from this process's id.
        if (sut.name == "dds") sut.client_env = bench::dds_client_env();
        const auto r = bench::rate_ladder(env, sut, 64, 0.5, {1000, 10000, 100000, 1000000});
        // Loss is kept as a fraction, so 0.025 prints as 2.5 %.
        std::printf("lossless %.0f/s; last ladder step offered %.0f/s: achieved %.0f/s, loss %.1f %%; %d bisection "
                    "steps\n",
                    r.lossless_achieved, r.top.offered, r.top.achieved, r.top.loss * 100, r.bisection_steps);
        return 0;
    }
    if (role == "pubsub-probe") {
        // pubsub-probe SYSTEM PORT COUNT RATE SIZE [STALLED]: one publisher and one subscriber
        // (RATE 0: as fast as it can), beside STALLED never-reading subscribers.
        const bench::workload_env env{self_path(), "/tmp"};
        bench::system_under_test sut{args.at(0), static_cast<unsigned short>(std::stoi(args.at(1)))};
        if (sut.name == "dds") sut.client_env = bench::dds_client_env();
        // Operands 2 to 4 are the count, rate and size; a missing sixth operand means no stalled
        // subscribers.
        const auto r = bench::pub_sub(env, sut, std::stoul(args.at(2)), std::stod(args.at(3)), std::stoul(args.at(4)),
                                      1, 0, false, args.size() > 5 ? static_cast<unsigned>(std::stoul(args[5])) : 0);
        std::printf("%zu of %zu received, %.0f/s; p50 %.1f us, p99 %.1f us; publish p99.9 %.1f us\n", r.received,
                    r.sent, r.achieved_per_s, r.summary.p50_us, r.summary.p99_us, r.publish_p999_us);
        // Only a run in which nothing arrived fails; partial loss is left to the printed figures.
        return r.received > 0 ? 0 : 1;
    }
    if (role == "crowd-probe") {
        // crowd-probe SYSTEM CLIENTS [--quick]: publishers joining during traffic, then CLIENTS
        // idle clients (processes of 100) joining a broker of their own.
        const bool quick = args.size() > 2 && args[2] == "--quick";
        const auto fan = bench::fan_in_during_joins(self_path(), args.at(0), "/tmp", quick);
        std::printf("publishers joining during traffic: %zu of %zu delivered, p50 %.1f us, p99 %.1f us\n",
                    fan.delivered, fan.sent, fan.latency.p50_us, fan.latency.p99_us);
        // DDS peers find each other without a broker, so the second half, which measures a broker
        // taking in clients, does not apply.
        if (args.at(0) == "dds") return 0;
        // The last argument is the number of clients in each process, so 1000 clients take 10
        // processes.
        const auto c = bench::crowd_join(self_path(), args.at(0), "/tmp", std::stol(args.at(1)), 100);
        std::printf("%ld of %s clients joined: %.0f ms, broker CPU %.3f s, memory %.1f MB idle (%.1f MB before)\n",
                    c.joined, args.at(1).c_str(), c.wall_ms, c.broker_cpu_s, c.broker_idle_mb, c.broker_empty_mb);
        return 0;
    }
    if (role == "floor-probe") {
        const bench::workload_env env{self_path(), "/tmp"};
        for (const bool tcp : {false, true})
            for (const double rate : {200.0, 5000.0}) {
                // The count is twice the rate, so each of the four runs sends for about 2 s: 400
                // messages at 200/s and 10000 at 5000/s.
                const auto f = bench::two_hop_floor(env, tcp, static_cast<size_t>(rate * 2), rate, 64);
                std::printf("two-hop floor over %s at %.0f/s: p50 %.1f us, p99 %.1f us (%zu of %zu)\n",
                            tcp ? "TCP" : "Unix sockets", rate, f.summary.p50_us, f.summary.p99_us, f.received, f.sent);
            }
        return 0;
    }
    if (role == "zmq-proxy") return bench::run_zmq_proxy_role(args);
    // Reached only when no role matched, since each branch above returns.
    std::fprintf(stderr, "pellar-bench: unknown role %s\n", role.c_str());
    return 2;
}
