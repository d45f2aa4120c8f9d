#pragma once
// Wire documents for the transport tests, and raw reading/writing of them on a test's own
// end of a loopback connection.

#include "core/packet.hpp"
#include "loopback.hpp"
#include "transport/stream_socket.hpp"

#include <gtest/gtest.h>

#include <bson/bson.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace vantel_test {

// A built packet on `topic` whose payload holds "seq" and, optionally, `padding` bytes.
inline vantel::packet make_packet(const std::string& topic, int32_t seq, bool droppable = false, size_t padding = 0) {
    bson_t* msg = bson_new();
    BSON_APPEND_INT32(msg, "seq", seq);
    if (padding > 0) BSON_APPEND_UTF8(msg, "padding", std::string(padding, 'p').c_str());
    vantel::packet p(vantel::topic(topic), vantel::network_time{1, 2}, vantel::bson(msg, true), false);
    p.droppable = droppable;
    p.build();
    return p;
}

inline int32_t seq_of(const vantel::packet& p) {
    bson_iter_t it;
    if (p.msg.raw() == nullptr || !bson_iter_init_find(&it, p.msg.raw(), "seq")) return -1;
    return bson_iter_int32(&it);
}

// The wire bytes as they go out, also when built around a shared payload.
inline std::vector<uint8_t> bytes_of(const vantel::packet& p) {
    vantel::packet::piece pieces[vantel::packet::max_wire_pieces];
    const int count = p.wire_pieces(pieces);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), pieces[i].data, pieces[i].data + pieces[i].length);
    return bytes;
}

inline std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sends every byte, waiting while the socket's buffer is full.
inline void send_all(vantel::stream_socket& socket, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        vantel::result<uint32_t> step =
            socket.send(bytes.data() + sent, static_cast<uint32_t>(bytes.size() - sent), vantel::stream_socket::none);
        if (step) {
            sent += step.unwrap();
        } else {
            ASSERT_EQ(step.code(), 11u) << step.message();
            ASSERT_TRUE(wait_for(socket.fd(), POLLOUT, 2000));
        }
    }
}

// Receives until `count` whole documents arrived or `timeout_ms` passed; returns what
// arrived, each document as its bytes.
inline std::vector<std::vector<uint8_t>> receive_documents(vantel::stream_socket& socket, size_t count,
                                                           int timeout_ms = 2000) {
    std::vector<std::vector<uint8_t>> documents;
    std::vector<uint8_t> pending;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (documents.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (!wait_for(socket.fd(), POLLIN, 10)) continue;
        uint8_t chunk[65536];
        vantel::result<uint32_t> received = socket.recv(chunk, sizeof chunk, vantel::stream_socket::none);
        if (!received || received.unwrap() == 0) break;
        pending.insert(pending.end(), chunk, chunk + received.unwrap());
        while (pending.size() >= 4) {
            uint32_t length;
            std::memcpy(&length, pending.data(), 4);
            if (pending.size() < length) break;
            documents.emplace_back(pending.begin(), pending.begin() + length);
            pending.erase(pending.begin(), pending.begin() + length);
        }
    }
    return documents;
}

inline vantel::packet packet_from(const std::vector<uint8_t>& bytes) {
    bson_t* doc = bson_new_from_data(bytes.data(), bytes.size());
    return vantel::packet(vantel::bson(doc, true));
}

} // namespace vantel_test
