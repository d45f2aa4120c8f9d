#pragma once
// Helpers for tests that drive real nodes over loopback inside the test process.

#include "core/packet.hpp"
#include "node/node_impl.hpp"
#include "support/bus_wait.hpp"

#include <vantel/node.hpp>
#include <vantel/spinner.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantel_test {

// Local addresses (hex, as /proc shows them) of the TCP sockets listening on `port`.
inline std::vector<std::string> listeners_on(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // header
    std::vector<std::string> out;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.substr(local.find(':') + 1) == wanted)
            out.push_back(local.substr(0, local.find(':')));
    }
    return out;
}

inline vantel::node_impl& impl(const std::shared_ptr<vantel::node>& n) {
    return *static_cast<vantel::node_impl*>(n.get());
}

using pellar_test::spin_for;
using pellar_test::spin_until;

// A gateway node on a free loopback port.
inline std::shared_ptr<vantel::node> make_gateway(const std::string& name = "gateway") {
    std::shared_ptr<vantel::node> g = vantel::node::create_node(name);
    EXPECT_TRUE(g->gateway("127.0.0.1", 0).success());
    return g;
}

inline uint16_t port_of(const std::shared_ptr<vantel::node>& gateway) { return impl(gateway).server_port().get(); }

// A gateway on a free port outside the system's ephemeral range, for tests that stop a
// gateway and start another on its port: no connection made meanwhile (another test's, or a
// reconnect attempt that connects to itself) is given that port as its local end.
inline std::shared_ptr<vantel::node> make_gateway_off_ephemeral_ports(const std::string& name = "gateway") {
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const bool below = low - 1024 >= 2000;
    const int first = below ? std::max(1024, low - 20000) : high + 1;
    const int count = below ? low - first : 65536 - first;
    if (count <= 0) {
        ADD_FAILURE() << "no port outside the ephemeral range " << low << "-" << high;
        return nullptr;
    }
    std::mt19937 pick(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto port = static_cast<uint16_t>(first + static_cast<int>(pick() % static_cast<unsigned>(count)));
        std::shared_ptr<vantel::node> g = vantel::node::create_node(name);
        if (g->gateway("127.0.0.1", port).success()) return g;
    }
    ADD_FAILURE() << "no free port outside the ephemeral range after 100 tries";
    return nullptr;
}

// A node that has joined `gateway`.
inline std::shared_ptr<vantel::node> make_client(const std::shared_ptr<vantel::node>& gateway,
                                                 const std::string& name = "client") {
    std::shared_ptr<vantel::node> c = vantel::node::create_node(name);
    EXPECT_TRUE(c->start("127.0.0.1", port_of(gateway)).success());
    return c;
}

inline vantel::bson document(const std::string& key, const std::string& value) {
    bson_t* doc = bson_new();
    bson_append_utf8(doc, key.c_str(), -1, value.c_str(), -1);
    return vantel::bson(doc, true);
}

inline std::string text_of(const bson_t* doc, const char* key) {
    bson_iter_t it;
    if (doc == nullptr || !bson_iter_init_find(&it, doc, key) || !BSON_ITER_HOLDS_UTF8(&it)) return "";
    return bson_iter_utf8(&it, nullptr);
}

// A bare TCP peer of a node, speaking wire documents directly: shows exactly what the node
// sends over a link and lets a test send what no well-behaved node would.
class raw_peer {
public:
    explicit raw_peer(uint16_t port) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(_fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    }
    ~raw_peer() { close(); }
    raw_peer(const raw_peer&) = delete;
    raw_peer& operator=(const raw_peer&) = delete;

    void close() {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
    }

    void send(vantel::packet p) {
        p.build();
        const vantel::bson whole = p.whole_wire_document();
        const bson_t* doc = whole.raw();
        ASSERT_EQ(::send(_fd, bson_get_data(doc), doc->len, MSG_NOSIGNAL), static_cast<ssize_t>(doc->len));
    }

    // Every complete packet received so far, in order (kept across calls).
    const std::vector<vantel::packet>& received() {
        uint8_t chunk[65536];
        ssize_t n;
        while ((n = ::recv(_fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) _bytes.insert(_bytes.end(), chunk, chunk + n);
        while (_bytes.size() >= 4) {
            uint32_t length;
            std::memcpy(&length, _bytes.data(), 4);
            if (_bytes.size() < length) break;
            bson_t* doc = bson_new_from_data(_bytes.data(), length);
            _packets.emplace_back(vantel::bson(doc, true));
            _bytes.erase(_bytes.begin(), _bytes.begin() + length);
        }
        return _packets;
    }

    // Received packets on `t`.
    std::vector<vantel::packet> received_on(const std::string& t) {
        std::vector<vantel::packet> out;
        for (const vantel::packet& p : received()) {
            if (p.topic.name == t) out.push_back(p);
        }
        return out;
    }

private:
    int _fd = -1;
    std::vector<uint8_t> _bytes;
    std::vector<vantel::packet> _packets;
};

// A node-information packet as a peer would send it.
inline vantel::packet info_packet(const vantel::node_info& info, vantel::network_time stamp = {}) {
    vantel::packet p(vantel::topic::internal, stamp, vantel::bind(info), false);
    p.id = info.id;
    p.origin_id = info.id;
    p.path = {info.id};
    return p;
}

inline vantel::node_info peer_info(uint32_t id, std::vector<std::string> in_topics = {}) {
    vantel::node_info info;
    info.name = "peer";
    info.alive = true;
    info.id = id;
    info.in_topics = std::move(in_topics);
    return info;
}

} // namespace vantel_test
