#pragma once
// The I/O thread of a node: one background thread that, pass after pass, writes the packets
// queued for every registered transport, lets it notice a closed connection, and reads what
// has arrived into a queue. The application thread reaches it only through the operations
// below, which are synchronised; it never touches a socket itself.
//
// Locks: the map lock (held by the I/O thread for a whole pass), then a buffer's lock.
// Droppable packets: each queue holds at most one droppable packet per topic, the oldest.

#include "packet.hpp"
#include "transport.hpp"

#include <vantel/result.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace vantel {

class tcp_thread {
public:
    // Starts the thread at once, with no transports and a sleep interval of 10000 us.
    tcp_thread();
    // Stops the thread if exit() has not.
    ~tcp_thread();
    tcp_thread(const tcp_thread&) = delete;
    tcp_thread& operator=(const tcp_thread&) = delete;

    // Asks the thread to end and waits for it: the running pass and its sleep complete first.
    void exit();

    // `t` must be open; it must outlive its registration (remove_socket before destroying it).
    [[nodiscard]] void_result add_socket(transport* t);
    // Discards every packet still queued for `t`.
    [[nodiscard]] void_result remove_socket(transport* t);
    // Queues the built packet `p` for writing on `t`. A droppable packet whose topic already
    // waits in the queue is dropped (and counted) instead.
    [[nodiscard]] void_result send(transport* t, const packet& p);
    // The oldest packet received on `t`; the empty packet when none waits or `t` is unknown.
    packet next(transport* t);
    // Reads everything `t` still holds into its incoming queue, beyond the per-pass limit:
    // a peer that has left may have sent more than one pass reads. Nothing when unregistered.
    void receive_remaining(transport* t);

    uint32_t in_queue_count() const;
    uint32_t out_queue_count() const;
    // The current interval between passes, in microseconds; readable from any thread.
    uint16_t sleep_time() const { return _sleep_time.load(); }

    // Moves the interval towards the backlog `hint` and sleeps for the new interval.
    void update_sleep(uint16_t hint);
    // The interval update_sleep() moves to from `interval` for `hint`.
    static uint16_t next_sleep_time(uint16_t interval, uint16_t hint);

private:
    struct buffer {
        std::mutex lock;
        std::deque<packet> incoming;
        std::unordered_set<std::string> incoming_droppable_topics;
        std::deque<packet> outgoing;
        std::unordered_set<std::string> outgoing_droppable_topics;
        uint32_t dropped_count = 0;
    };

    void run();
    // Both return the hint of one transport for this pass.
    static uint32_t flush(transport* t, buffer& b);
    // `progressed` is set when a read returned anything but "nothing waiting".
    static uint32_t receive(transport* t, buffer& b, bool* progressed = nullptr);

    mutable std::mutex _map_lock;
    std::unordered_map<transport*, std::unique_ptr<buffer>> _buffers;
    std::thread _thread;
    std::atomic<uint16_t> _sleep_time;
    std::atomic<bool> _exit;
};

} // namespace vantel
