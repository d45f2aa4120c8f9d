#include "dds_peer.hpp"

#include <unistd.h>

namespace bench {

namespace {

// Processes that may take part at once (each takes a participant index, and so a pair of
// ports); discovery asks each index's port at 127.0.0.1.
constexpr int most_processes = 60;

} // namespace

// Cyclone DDS would otherwise pick a network interface and announce itself by multicast on
// it. Checked with `strace -f -e trace=network pellar-bench ladder-probe dds 0` (and `ss -uanp`
// during a run): every bind is to 127.0.0.1 and every sendto/sendmsg goes to 127.0.0.1.
// Domains 1..100 keep the discovery ports (7400 + 250 per domain) below the ephemeral range.
std::vector<std::string> dds_client_env() {
    const int domain = 1 + static_cast<int>(getpid() % 100);
    const std::string config = "<CycloneDDS><Domain id=\"" + std::to_string(domain)
        + "\"><General><Interfaces><NetworkInterface name=\"lo\"/></Interfaces>"
          "<AllowMulticast>false</AllowMulticast></General>"
          "<Discovery><ParticipantIndex>auto</ParticipantIndex><MaxAutoParticipantIndex>"
        + std::to_string(most_processes)
        + "</MaxAutoParticipantIndex><Peers><Peer address=\"127.0.0.1\"/></Peers></Discovery>"
          "</Domain></CycloneDDS>";
    return {"CYCLONEDDS_URI=" + config, "BENCH_DDS_RUN=" + std::to_string(getpid())};
}

} // namespace bench
