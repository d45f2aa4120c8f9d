#pragma once
// A stand-in co-processor on a Unix SEQPACKET socket for fault tests of the link's users.
// Frames are answered by the in-process simulator, exactly as the firmware would, unless the
// test makes it answer out of step (an all-zero reply of the frame's length) or go away
// altogether (listener and every connection closed, socket file removed) and come back.
// Thread-safe: the test thread changes the mode while the serving thread answers.

#include <sim/simulator.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reliability {

class flaky_coprocessor {
public:
    explicit flaky_coprocessor(const std::string& path);
    // Stops serving and removes the socket file.
    ~flaky_coprocessor();
    flaky_coprocessor(const flaky_coprocessor&) = delete;
    flaky_coprocessor& operator=(const flaky_coprocessor&) = delete;

    void answer_out_of_step(bool on) { _out_of_step = on; }
    // Closes the listener and every connection; peers see their link end.
    void go_away();
    // Listens again on the same path.
    void come_back();

    sim::simulator& hardware() { return _hardware; }
    uint64_t frames() const { return _frames; }
    uint64_t out_of_step_replies() const { return _out_of_step_replies; }
    uint64_t connections_accepted() const { return _accepted; }
    // The first frame of each connection that sent one, in the order they came.
    std::vector<std::vector<uint8_t>> first_frames();

private:
    void listen_on_path();
    void serve();
    void answer(int fd);

    std::string _path;
    sim::simulator _hardware; // its own server is never started
    std::atomic<bool> _out_of_step{false};
    std::atomic<bool> _stopping{false};
    std::atomic<uint64_t> _frames{0};
    std::atomic<uint64_t> _out_of_step_replies{0};
    std::atomic<uint64_t> _accepted{0};
    std::mutex _mutex; // _listener, the client lists and _first_frames
    int _listener = -1;
    std::vector<int> _clients;
    std::vector<int> _silent_clients; // connected, no frame yet
    std::vector<std::vector<uint8_t>> _first_frames;
    std::thread _thread;
};

} // namespace reliability
