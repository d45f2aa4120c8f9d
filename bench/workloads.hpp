#pragma once
// The measured workloads, each run against one system with real processes.

#include "stats.hpp"

#include <string>
#include <vector>

namespace bench {

struct system_under_test {
    std::string name; // vantel, mqtt, zmq
    unsigned short port = 0;
    // Added to the environment of its clients ("NAME=value").
    std::vector<std::string> client_env = {};
    // The report's column, when not `name` (a peer on its local transport).
    std::string column = {};
    const std::string& column_name() const { return column.empty() ? name : column; }
};

struct latency_result {
    latency_summary summary;
    size_t sent = 0;
    size_t received = 0;
    std::vector<int64_t> samples_ns; // sorted
    // Deliveries per second of wall time, from the first send to the last delivery.
    double achieved_per_s = 0;
    // The 99.9th percentile of one publish call of the publisher's client.
    double publish_p999_us = 0;
};

// One step of a rate ladder.
struct rate_step {
    double offered = 0; // msg/s; 0 is as fast as possible
    double achieved = 0;
    double loss = 0; // fraction of the messages sent that did not arrive
};

struct ladder_result {
    double lossless_achieved = 0; // the highest achieved rate of a step that lost nothing
    rate_step top;                // the last ladder step run: the first that lost, or the highest
    int bisection_steps = 0;      // steps run between the ladder's last lossless and first lossy offer
};

struct droppable_result {
    size_t sent = 0;
    size_t delivered = 0;
    long newest_lag = 0;      // messages between the last one sent and the newest delivered
    double newest_age_us = 0; // latency of the newest delivered one
};

// Everything a workload needs to start its role processes.
struct workload_env {
    std::string self;
    std::string scratch; // directory for sample files
};

// One publisher and `subscribers` subscriber processes; `gap_ms` idle time before each message;
// `stalled` more subscribers that never read (measured are only the others).
latency_result pub_sub(const workload_env& env, const system_under_test& sut, size_t count, double rate, size_t size,
                       unsigned subscribers, int gap_ms = 0, bool droppable = false, unsigned stalled = 0);
// Climbs the ladder of offered rates, `seconds` of messages each, until a step loses some;
// then bisects between the last lossless offer and that one until they are within 5 %.
ladder_result rate_ladder(const workload_env& env, const system_under_test& sut, size_t size, double seconds,
                          const std::vector<double>& ladder);
// As fast as possible with droppable messages.
droppable_result droppable_overload(const workload_env& env, const system_under_test& sut, size_t count);
// Plain TCP ping-pong on loopback: half the round trip.
latency_result tcp_floor(const workload_env& env, size_t count, size_t size);

} // namespace bench
