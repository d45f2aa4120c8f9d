/*
 * Starts the broker a benchmark row asks for and pairs its process with the environment variables
 * its clients need. The caller keeps the returned broker alive while it runs clients, passes it to
 * group_process() for each client process, and can sample the broker's memory with resident_mb().
 * A failed start comes back as a broker that is not usable() instead of an exception.
 */
#include "brokers.hpp"

#include "dds_peer.hpp"

#include <cstdlib>
#include <fstream>

namespace bench {

namespace {
using namespace std::chrono_literals;
// Connections a broker of these rows takes: the thousand idle clients and the flows beside.
constexpr const char* most_connections = "1200";
} // namespace

broker start_broker(const std::string& system, const std::string& scratch) {
    broker b;
    if (system == "dds") {
        b.client_env = dds_client_env();
        return b;
    }
    b.port = pellar_test::free_port();
    const std::string port = std::to_string(b.port);
    if (system == "vantel") {
        b.process = std::make_unique<pellar_test::child_process>(
            std::vector<std::string>{BENCH_VANTELD, "--max-connections", most_connections, "--connections-per-user",
                                     most_connections, "--node-records-per-user", "4096"},
            pellar_test::passing_stderr(std::vector<std::string>{"VANTEL_PORT=" + port}));
        b.client_env = {"VANTEL_PORT=" + port, "VANTEL_TCP_ONLY=1"};
    } else if (system == "nats") {
#ifdef BENCH_NATS_SERVER
        const std::string config = scratch + "/nats.conf";
        std::ofstream(config) << "listen: 127.0.0.1:" << port << "\nmax_payload: 4MB\n";
        b.process = std::make_unique<pellar_test::child_process>(
            std::vector<std::string>{BENCH_NATS_SERVER, "-c", config}, pellar_test::passing_stderr());
#endif
    } else {
        // Any name not matched above ends up here and gets mosquitto.
        const std::string config = scratch + "/mosquitto.conf";
        std::ofstream(config) << "listener " << port << " 127.0.0.1\nallow_anonymous true\nlog_type none\n";
        b.process = std::make_unique<pellar_test::child_process>(
            std::vector<std::string>{"/usr/sbin/mosquitto", "-c", config}, pellar_test::passing_stderr());
    }
    if (b.process && !pellar_test::wait_for_tcp_port(b.port, 5s)) b.process.reset();
    // The vantel branch fills client_env before the port is known to answer. Left in place, it
    // would make usable() true for a broker that never came up.
    if (!b.process) b.client_env.clear();
    return b;
}

std::unique_ptr<pellar_test::child_process> group_process(const std::string& self, const std::vector<std::string>& args,
                                                          const broker& b) {
    std::vector<std::string> argv{self, "group"};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<pellar_test::child_process>(argv, pellar_test::passing_stderr(b.client_env));
}

double resident_mb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The kernel gives VmRSS in kB, so a line holding 20480 kB yields 20.0. With no such line, as
    // when the process is gone, the result is 0.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

} // namespace bench
