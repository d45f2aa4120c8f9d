#pragma once
// The real vanteld on the bus port as a child process, and what the soak and stall tests
// read about it and about soak_client children.

#include <support/process.hpp>
#include <support/robot.hpp>

#include <arpa/inet.h>
#include <bson/bson.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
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
// own: AddressSanitizer's quarantine alone keeps up to 256 MB of freed blocks, and
// ThreadSanitizer's shadow grows with every page touched, so only the normal build judges
// memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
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

// Sockets a process has open, -1 if unreadable.
inline long socket_count(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    long count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        if (std::filesystem::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0) ++count;
    return error ? -1 : count;
}

// A test robot around our own vanteld: a gateway of another program on the port would make
// every figure meaningless, so that fails the start. Without the simulator: a test gives its
// in-process co-processor as `device` and starts torbank when it wants it.
inline std::unique_ptr<pellar_test::robot> own_gateway(pellar_test::robot_options options = {}) {
    options.own_port = true;
    options.simulator = false;
    options.torbank = false;
    return std::make_unique<pellar_test::robot>(options);
}

// own_gateway() beside an in-process co-processor at `device`, with these gateway arguments.
inline std::unique_ptr<pellar_test::robot> own_gateway_on(const std::string& device,
                                                          std::vector<std::string> args = {}) {
    pellar_test::robot_options options;
    options.device = device;
    options.gateway_args = std::move(args);
    return own_gateway(options);
}

// Options of a gateway run with these arguments.
inline pellar_test::robot_options gateway_args(std::vector<std::string> args) {
    pellar_test::robot_options options;
    options.gateway_args = std::move(args);
    return options;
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

// One node record of a node that does not exist, as a peer would send it: alive, with a new id.
inline std::string fake_record(uint32_t id, uint32_t seconds) {
    bson_t* meta = bson_new();
    bson_append_utf8(meta, "topic", -1, "!", 1);
    bson_t stamp;
    bson_append_document_begin(meta, "stamp", -1, &stamp);
    bson_append_int32(&stamp, "seconds", -1, static_cast<int32_t>(seconds));
    bson_append_int32(&stamp, "microseconds", -1, 0);
    bson_append_document_end(meta, &stamp);
    bson_append_int32(meta, "origin_id", -1, static_cast<int32_t>(id));
    bson_append_int32(meta, "id", -1, static_cast<int32_t>(id));
    bson_t path;
    bson_append_array_begin(meta, "path", -1, &path);
    bson_append_int32(&path, "0", -1, static_cast<int32_t>(id));
    bson_append_array_end(meta, &path);
    bson_append_bool(meta, "droppable", -1, false);
    bson_t* msg = bson_new();
    bson_append_utf8(msg, "name", -1, "fake", 4);
    bson_append_bool(msg, "alive", -1, true);
    bson_append_int32(msg, "id", -1, static_cast<int32_t>(id));
    bson_t list;
    for (const char* key : {"hosts", "in_topics", "splats", "out_topics"}) {
        bson_append_array_begin(msg, key, -1, &list);
        if (std::string(key) == "in_topics") bson_append_utf8(&list, "0", -1, "fake/topic", -1);
        bson_append_array_end(msg, &list);
    }
    bson_t* outer = bson_new();
    bson_append_document(outer, "meta", -1, meta);
    bson_append_document(outer, "msg", -1, msg);
    std::string bytes(reinterpret_cast<const char*>(bson_get_data(outer)), outer->len);
    bson_destroy(meta);
    bson_destroy(msg);
    bson_destroy(outer);
    return bytes;
}

// A raw connection to the gateway; -1 when it could not be made.
inline int connect_raw() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(GatewayPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

} // namespace reliability
