#pragma once
// Where the Cyclone DDS peer may talk: the environment its processes get.

#include <string>
#include <vector>

namespace bench {

// CYCLONEDDS_URI for a run of this process: the loopback interface only, no multicast,
// discovery by unicast to 127.0.0.1, a domain of this run's own; and BENCH_DDS_RUN, which
// the clients put before their topic names.
std::vector<std::string> dds_client_env();

} // namespace bench
