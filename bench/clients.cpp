#include "client.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace bench {

std::unique_ptr<bus_client> make_vantel_client();
#ifdef BENCH_HAVE_MQTT
std::unique_ptr<bus_client> make_mqtt_client(uint16_t port);
#endif
#ifdef BENCH_HAVE_ZMQ
std::unique_ptr<bus_client> make_zmq_client(uint16_t port);
#endif
#ifdef BENCH_HAVE_NATS
std::unique_ptr<bus_client> make_nats_client(uint16_t port);
#endif
#ifdef BENCH_HAVE_DDS
std::unique_ptr<bus_client> make_dds_client(uint16_t port);
#endif

namespace {

std::unique_ptr<bus_client> construct(const std::string& system, uint16_t port) {
    if (system == "vantel") return make_vantel_client();
#ifdef BENCH_HAVE_MQTT
    if (system == "mqtt") return make_mqtt_client(port);
#endif
#ifdef BENCH_HAVE_ZMQ
    if (system == "zmq") return make_zmq_client(port);
#endif
#ifdef BENCH_HAVE_NATS
    if (system == "nats") return make_nats_client(port);
#endif
#ifdef BENCH_HAVE_DDS
    if (system == "dds") return make_dds_client(port);
#endif
    (void)port;
    return nullptr;
}

} // namespace

// A client the broker refuses (one over its connection limit) is a failed role, not a crash
// that takes the client's siblings in the same process with it.
std::unique_ptr<bus_client> make_client(const std::string& system, uint16_t port) {
    try {
        return construct(system, port);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pellar-bench: a %s client could not join: %s\n", system.c_str(), e.what());
        return nullptr;
    }
}

std::vector<std::string> available_systems() {
    std::vector<std::string> systems = {"vantel"};
#ifdef BENCH_HAVE_MQTT
    systems.push_back("mqtt");
#endif
#ifdef BENCH_HAVE_ZMQ
    systems.push_back("zmq");
#endif
#ifdef BENCH_HAVE_NATS
    systems.push_back("nats");
#endif
#ifdef BENCH_HAVE_DDS
    systems.push_back("dds");
#endif
    return systems;
}

// Every client of a group, for about `budget` in all. The bus's spinner serves every node
// of the process at once, so one client's poll is everyone's; an MQTT client has an inbox
// of its own.
void poll_all(std::vector<std::unique_ptr<bus_client>>& clients, std::chrono::microseconds budget) {
    if (clients.empty()) return;
    if (clients.front()->polls_whole_process()) {
        clients.front()->poll(budget);
        return;
    }
    const auto share =
        std::max<std::chrono::microseconds>(budget / static_cast<long>(clients.size()), std::chrono::microseconds(50));
    for (auto& c : clients) c->poll(share);
}

} // namespace bench
