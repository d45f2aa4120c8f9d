#pragma once
// A broker of one's own for the rows of many clients, and the processes that host them.

#include <support/process.hpp>

#include <memory>
#include <string>
#include <vector>

namespace bench {

struct broker {
    std::unique_ptr<pellar_test::child_process> process; // none for a brokerless system, or when it did not start
    unsigned short port = 0;
    std::vector<std::string> client_env; // what its clients' processes get ("NAME=value")
    bool usable() const { return process != nullptr || !client_env.empty(); }
};

// vantel (vanteld on a port of its own, its clients over TCP so that the kernel counts their
// bytes), mqtt (mosquitto), nats (nats-server) or dds (brokerless: only its clients'
// environment). Each is on 127.0.0.1 and takes more than 1000 clients.
broker start_broker(const std::string& system, const std::string& scratch);

// `pellar-bench group ARGS...`, with the broker's client environment.
std::unique_ptr<pellar_test::child_process> group_process(const std::string& self, const std::vector<std::string>& args,
                                                          const broker& b);

// Resident memory of a process, in MB.
double resident_mb(pid_t pid);

} // namespace bench
