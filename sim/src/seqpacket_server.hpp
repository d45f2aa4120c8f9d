#pragma once
// A Unix SEQPACKET listener that answers every received message with one reply message,
// for any number of connections, on one thread that polls them all.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class seqpacket_server {
public:
    // Called on the server thread, one message at a time; returns the reply to send.
    using handler = std::function<std::vector<uint8_t>(const uint8_t* message, std::size_t size)>;

    // Binds `path` (replacing a stale socket file, never a live one or another kind of
    // file), listens and starts the thread. Throws std::runtime_error with the reason.
    seqpacket_server(const std::string& path, handler on_message);
    // Stops the thread, closes every connection and removes the socket file.
    ~seqpacket_server();
    seqpacket_server(const seqpacket_server&) = delete;
    seqpacket_server& operator=(const seqpacket_server&) = delete;

    unsigned connections() const { return _connections.load(); }

private:
    void serve();
    void accept_one(std::vector<int>& clients);
    // False when the client is gone or misbehaves and must be closed.
    bool answer(int client);

    std::string _path;
    handler _on_message;
    int _listener = -1;
    int _wake[2] = {-1, -1};
    std::atomic<unsigned> _connections{0};
    std::vector<uint8_t> _message; // one received message, used by the server thread only
    std::thread _thread;
};

} // namespace sim
