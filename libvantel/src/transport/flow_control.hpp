#pragma once
// The decisions of the I/O thread's flow control, as pure functions of what a connection
// holds and of the time: when a send waits for the burst to gather, when a queue has room,
// when a reader over its bound holds the link it is fed from, and when reading stops and
// resumes. The connection (connection.hpp) keeps the state and takes the locks.

#include <cstddef>
#include <cstdint>

namespace vantel {
namespace flow_control {

// A send this soon after the connection's previous send, written or queued, is queued: a
// burst then leaves in gathered writes from the I/O thread however long it lasts, and the
// sender makes one system call at its start instead of one every window.
const int64_t burst_window_ns = 50000;

// How lately a reader over its bound must have taken bytes to count as slow rather than
// stuck (a loaded machine may leave a live reader without a turn for a while), and how long a
// reader that is not patient (not one of the system's daemons) may hold the links it is fed
// from. A patient one holds them for as long as it keeps taking within the stall bound: the
// robot's daemon is never dropped for being slower than a flood, and no other reader slows
// a publisher for long.
const int64_t taking_window_ns = 200000000;
const int64_t hold_window_ns = 500000000;
// Packets a source may add to a reader over its bound before its link is held: a stop sent
// beside a flood is queued without holding its sender, and only the flooding link waits.
const uint32_t light_source_packets = 64;

// Received packets a connection may have waiting for the application; beyond that its
// socket is not read, so a peer sending faster than the node handles is held back by TCP
// instead of filling memory. Reading resumes once half have been taken.
const size_t max_incoming = 2000;
const size_t resume_incoming = max_incoming / 2;

// The bounds of one connection's outgoing queue.
struct queue_bounds {
    uint64_t bytes;
    uint32_t packets;
};

// What one queue holds.
struct queue_fill {
    size_t packets;
    uint64_t bytes;
};

inline bool in_burst(int64_t now_ns, int64_t previous_send_ns) { return now_ns - previous_send_ns < burst_window_ns; }

// Whether a packet of `length` bytes may join `fill`. A document longer than the byte bound
// still fits alone: the bound limits how far a reader may fall behind, not how long a
// document may be.
inline bool fits(queue_fill fill, uint64_t length, queue_bounds bounds) {
    return fill.packets == 0 || (fill.packets < bounds.packets && fill.bytes + length <= bounds.bytes);
}

// Whether a reader holds more than half its bound, in bytes or in packets: the links held for
// it stay held, and the sources it counts keep their counts.
inline bool over_half(queue_fill fill, queue_bounds bounds) {
    return fill.bytes > bounds.bytes / 2 || fill.packets > bounds.packets / 2;
}

// How a reader progresses: when it last took bytes, when it went over its bound, and whether
// it is patient.
struct reader_progress {
    int64_t taking_since_ns;
    int64_t over_since_ns;
    bool patient;
};

// Until when a reader over its bound may hold its sources. A patient reader counts as taking
// until the stall bound would give it up anyway: a daemon busy with the commands it was sent
// reads in bursts.
int64_t hold_ends(const reader_progress& reader, int64_t stall_timeout_ns);

// What a packet that may not be dropped does when it finds a reader over its bound.
enum class over_bound {
    queue, // from a light source: queued, its link goes on being read
    hold,  // queued, and its link is held until the reader catches up
    close, // the reader is stuck or far behind: its connection goes
};

// `added` counts the packets the source has added since the reader went over, this one
// included; `bytes` what waits for the reader.
over_bound on_reader_over_bound(int64_t now_ns, int64_t hold_ends_ns, uint64_t bytes, uint32_t added,
                                queue_bounds bounds);

// Whether a connection with `waiting` received packets is read no more, and, once it is not,
// whether it is read again.
inline bool stop_reading(size_t waiting) { return waiting >= max_incoming; }
inline bool resume_reading(size_t waiting) { return waiting <= resume_incoming; }

// The I/O thread's interval, in microseconds, after a pass with backlog `hint` that started
// from `interval`.
uint16_t next_sleep_time(uint16_t interval, uint16_t hint);

} // namespace flow_control
} // namespace vantel
