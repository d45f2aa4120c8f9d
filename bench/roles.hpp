#pragma once
// The processes a benchmark run is made of. Each is `pellar-bench <role> ARGS...` and
// reports on standard output, one line per event ("ready", "received N", "sent N").

#include <string>
#include <vector>

namespace bench {

// sub SYSTEM PORT TOPIC COUNT IDLE_MS OUT_FILE: receives until COUNT messages or IDLE_MS
// without one, then writes (seq, latency ns, arrival ns) triples of int64 to OUT_FILE.
int run_subscriber(const std::vector<std::string>& args);
// stalled-sub SYSTEM PORT TOPIC: subscribes, says "ready" once the subscription has had time
// to travel, then stops itself (SIGSTOP) and so never reads again.
int run_stalled_subscriber(const std::vector<std::string>& args);
// pub SYSTEM PORT TOPIC COUNT RATE SIZE SUBSCRIBERS DROPPABLE GAP_MS: RATE 0 is as fast as
// possible; GAP_MS > 0 leaves that much idle time before each message. Ends with
// "sent N in S s, publish p99.9 U us" (U: the 99.9th percentile of one publish call).
int run_publisher(const std::vector<std::string>& args);
// tcp-echo PORT: echoes every byte of one connection on 127.0.0.1:PORT.
int run_tcp_echo(const std::vector<std::string>& args);
// zmq-proxy PORT [IPC_PREFIX]: XSUB on PORT, XPUB on PORT + 1; also on ipc://IPC_PREFIX-PORT
// and ipc://IPC_PREFIX-(PORT + 1) when given.
int run_zmq_proxy_role(const std::vector<std::string>& args);

} // namespace bench
