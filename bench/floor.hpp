#pragma once
// The paced two-hop floor of this machine: what any gateway that forwards over sockets costs
// at least. A sender paced at a rate writes to a relay process, which sleeps in epoll and
// forwards each wake's bytes with one receive and one send to a receiver; the one-way time
// from the sender's stamp to the receiver's read is measured, as for the buses.

#include "workloads.hpp"

#include <string>
#include <vector>

namespace bench {

// relay unix NAME | relay tcp PORT: takes two connections (the sender's, then the
// receiver's) at the abstract Unix socket NAME or 127.0.0.1:PORT and forwards the first to
// the second.
int run_relay(const std::vector<std::string>& args);

// `count` messages of `size` bytes at `rate` per second through a relay, over Unix sockets
// or loopback TCP.
latency_result two_hop_floor(const workload_env& env, bool tcp, size_t count, double rate, size_t size);

} // namespace bench
