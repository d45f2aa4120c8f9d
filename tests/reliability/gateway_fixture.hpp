#pragma once
// The real vanteld on the bus port as a child process, and what the soak and stall tests
// read about it and about soak_client children.

#include <support/process.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace reliability {

using pellar_test::child_process;
using pellar_test::milliseconds;

const uint16_t GatewayPort = pellar_test::gateway_port();
constexpr milliseconds Wait{5000};

// What an attack may cost the gateway and a healthy pair beside it. The latency bound tells
// a pair the attack starves (seconds) from one on a slow or loaded machine (a busy build
// beside the suite gave 117 ms); the printed figures are for comparing. An instrumented
// gateway runs several times slower, and its resident memory says nothing of the gateway's
// own: the sanitizer's quarantine alone keeps up to 256 MB of freed blocks, so only the
// normal build judges memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr long MemoryBoundKib = std::numeric_limits<long>::max();
constexpr double LatencyBoundMs = 2000;
#else
constexpr long MemoryBoundKib = 64 * 1024;
constexpr double LatencyBoundMs = 1000;
#endif

// Resident memory of a process in KiB (VmRSS), -1 if unreadable.
inline long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Peak resident memory of a process in KiB (VmHWM), -1 if unreadable.
inline long peak_resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Our own vanteld, listening: a gateway of another program on the port would make every
// figure meaningless, so that shows as a failure of its own.
inline std::unique_ptr<child_process> start_gateway(const child_process::options& opts = {},
                                                    const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{pellar_test::build_path("vanteld/vanteld")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto gateway = std::make_unique<child_process>(argv, opts);
    EXPECT_TRUE(pellar_test::wait_for_tcp_port(GatewayPort, Wait)) << gateway->stderr_text();
    EXPECT_FALSE(gateway->wait_exit(milliseconds(200)).has_value())
        << "vanteld could not take port " << GatewayPort
        << " (is another gateway running?): " << gateway->stderr_text();
    return gateway;
}

inline std::unique_ptr<child_process> start_client(const std::vector<std::string>& args) {
    std::vector<std::string> argv{pellar_test::build_path("tests/reliability/soak_client")};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<child_process>(argv);
}

// One "received PUB first F last L count C problems P" line of a subscriber.
struct heard {
    long first = 0;
    long last = -1;
    unsigned long count = 0;
    unsigned long problems = 0;
};

// Ends a subscriber with SIGINT and reads its report; false when it gave none.
inline bool stop_subscriber(child_process& sub, std::map<std::string, heard>& report) {
    sub.send_signal(SIGINT);
    if (!sub.wait_for_stdout(" done ", Wait)) return false;
    for (const std::string& line : sub.stdout_lines()) {
        std::istringstream words(line);
        std::string word, pub;
        heard h;
        if (words >> word && word == "received"
            && words >> pub >> word >> h.first >> word >> h.last >> word >> h.count >> word >> h.problems)
            report[pub] = h;
    }
    return sub.wait_exit(Wait).has_value();
}

// Stops a publisher's publishing with SIGUSR1 and reads how many documents it sent (-1: none).
inline long stop_publishing(child_process& pub, const std::string& name) {
    pub.send_signal(SIGUSR1);
    const std::string marker = "published " + name + " ";
    if (!pub.wait_for_stdout(marker, Wait)) return -1;
    const std::string out = pub.stdout_text();
    return std::strtol(out.c_str() + out.find(marker) + marker.size(), nullptr, 10);
}

} // namespace reliability
