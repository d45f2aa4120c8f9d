#pragma once
// Writes wire documents onto one stream connection without waiting: what the socket does not
// take at once waits here (shared documents, never copied) and goes out with later flushes,
// several documents per system call. Used by one thread at a time (whoever holds the
// connection in the I/O thread's sense).

#include "transport/output_channel.hpp"
#include "transport/stream_socket.hpp"

#include <deque>

namespace vantel {

class stream_output_channel : public output_channel {
public:
    // How long waiting bytes may go without the peer taking one before the connection is
    // given up.
    static constexpr int stall_timeout_ms = 2000;

    // `socket` is not owned; the destructor never closes it.
    explicit stream_output_channel(stream_socket* socket);

    void_result write(const packet& p) override;
    void_result queue(const packet& p) override;
    void_result flush() override;
    uint32_t waiting() const override { return static_cast<uint32_t>(_waiting.size()); }
    clock::time_point stall_deadline() const override;
    void abandon() override;
    bool is_available() const override;

private:
    // Drops the `sent` bytes at the front of what waits.
    void consume(uint32_t sent);

    stream_socket* _socket;
    std::deque<packet> _waiting;
    uint32_t _front_offset = 0; // bytes of the front document already sent
    clock::time_point _last_progress;
};

} // namespace vantel
