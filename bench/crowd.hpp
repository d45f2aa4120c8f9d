#pragma once
// Many clients on one broker: publishers joining while others send to one subscriber, and a
// thousand clients joining and then sitting idle.

#include "stats.hpp"

#include <cstdint>
#include <string>

namespace bench {

struct fan_in_result {
    latency_summary latency;
    size_t sent = 0;
    size_t delivered = 0;
};

// 100 publishers (10 processes of 10) to one subscriber on one topic, 50/s each for 4 s,
// the processes started 300 ms apart so that each joins while those before it send; the
// latency of every document. `self` is this program; `system` vantel, mqtt, nats or dds.
fan_in_result fan_in_during_joins(const std::string& self, const std::string& system, const std::string& scratch,
                                  bool quick);

struct crowd_join_result {
    long joined = 0;            // clients the broker took
    double wall_ms = 0;         // from starting the processes to the last of them having all its clients in
    double broker_cpu_s = 0;    // from the start until the broker is quiet again
    double broker_idle_mb = 0;  // resident, with the clients connected and idle
    double broker_empty_mb = 0; // resident before they came
};

// `clients` clients in processes of `per_process`, all started at once, each subscribing to
// a topic of its own; a client the broker refuses is counted out, not fatal. Not for dds:
// no broker to measure.
crowd_join_result crowd_join(const std::string& self, const std::string& system, const std::string& scratch,
                             long clients, long per_process);

// `group fanin SYSTEM PORT TOPIC COUNT RATE MESSAGES`: COUNT publishers on /scale/TOPIC, each
// sending MESSAGES at RATE as soon as the subscriber is known, spread over each period.
int run_fan_in_publishers(const std::string& system, uint16_t port, long topic, long count, double rate, long messages);

} // namespace bench
