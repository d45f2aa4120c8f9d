#pragma once
// One connection registered with the I/O thread (io_thread.hpp): its transport, its two
// queues and the state the I/O thread and the application thread share about it. Its fields
// sit with what guards them, in three groups:
// - the socket side, under `use`: the transport itself (channels, update(), its socket) and
//   what is waiting in its output channel. The I/O thread and a sender only try `use`, so
//   neither ever waits for the other; whoever holds it makes non-blocking calls only. Removal
//   takes it to be sure the I/O thread is done with the transport. The atomics there are
//   written by the holder and read without it, to wait and to decide whether to visit.
// - the queue side, under `lock`: the incoming and outgoing queues, the dropped count and
//   the holds. Never held over a system call. Order: `use` before `lock` when both are taken
//   waiting; a sender holds `lock` and only tries `use`.
// - signals, atomics that one thread raises for another and that no lock guards.
//
// Backpressure: a connection with 2000 received packets waiting is not read by the I/O
// thread until half have been taken, so a peer faster than the node is slowed by its socket,
// not buffered here. An application reading for itself reads only what it takes.
//
// Droppable packets: a droppable packet that finds one of its topic waiting in a queue
// replaces it in place (droppable_queue.hpp), in both directions. What waits in an output
// channel is already on its way and is not replaced.
//
// The outgoing queue is bounded (bytes and packets): a reader that falls that far behind
// first loses every droppable packet waiting for it, then, when a packet that may not be
// dropped finds no room, its connection, so that it never costs the others memory. A reader
// that is slow rather than stuck (it took bytes in the last 200 ms, or all it was given) is
// held to instead: the packet is queued, and the node stops reading the link it came from
// until the reader is down to half its bound (in bytes and in packets), for 500 ms at most
// and only while it keeps taking bytes (a patient reader, one of the system's daemons, for as
// long as it keeps taking); only that link waits, and the socket slows its writer. A source
// that has added only a few packets (64) since the reader went over is not held: one command
// beside a flood does not make its sender wait for the flood. The bound holds for the readers
// a node serves; a connection the node opened to its own gateway is not closed for it: what
// waits there is the program's own publishing, the gateway reads it (the stall deadline gives
// up on one that takes nothing), and closing would cut the program off the bus for publishing
// faster than one round of its gateway. The decisions are flow_control.hpp's.

#include "core/packet.hpp"
#include "transport/droppable_queue.hpp"
#include "transport/flow_control.hpp"
#include "transport/transport.hpp"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vantel {

class connection;

// What a connection needs of the I/O thread that serves it.
class connection_host {
public:
    // Wakes the I/O thread for a pass.
    virtual void ring() = 0;
    // When the I/O thread's current wait ends at the latest, in steady-clock nanoseconds.
    virtual int64_t wait_bound() const = 0;
    // Takes a queue given up, to free it after the I/O thread's next pass: freeing thousands
    // of packets would hold up the readers still to be served in this one.
    virtual void discard(std::deque<packet> queue) = 0;
    // The served connection whose partial document is largest; empty when none has one.
    virtual std::shared_ptr<connection> largest_partial() const = 0;

protected:
    ~connection_host() = default;
};

// What one pass of the I/O thread learns from the connections it visits.
struct pass_hints {
    uint32_t in = 0;    // received packets waiting, of the last connection visited
    uint32_t out = 0;   // packets handed to output channels or dropped
    bool again = false; // a connection has more at once: the next wait does not sleep
    bool work = false;  // a packet arrived or a connection went: the spinner is to look
    // The application reads the connections and watches their sockets in its own wait: a
    // socket found ended is left for it to close when it next takes, so that no descriptor
    // closes under that wait.
    bool application_reads = false;
};

class connection : public std::enable_shared_from_this<connection> {
public:
    static constexpr int64_t no_deadline = std::numeric_limits<int64_t>::max();
    static const int max_reads_per_pass = 100;

    // `t` must be open. `bounded`: the outgoing queue bound closes it (a reader this node serves).
    connection(transport* t, bool bounded, connection_host& host);
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    // Application thread. Writes `p` straight onto the socket when nothing is queued for it,
    // nothing waits in its output channel, no burst is under way and nobody else is using it:
    // true then. Queues it within the bounds otherwise (false), where `source`, the link being
    // routed from, may be held for this reader instead of it being closed.
    bool send(const packet& p, bool at_once, flow_control::queue_bounds bounds, connection* source);
    // Marks the connection as queued to during the current pass; false when it already was.
    bool defer();
    // Writes what the pass queued, at its end. True when something is left for the I/O thread;
    // `*caught_up` is set when the links held for this reader are to be looked at again.
    bool write_deferred(bool* caught_up, flow_control::queue_bounds bounds);

    // I/O thread. The descriptor and events its wait watches; fd -1 for none. A connection
    // not read there (held back, or read by the application) and with nothing to write is not
    // watched at all: a hang-up would show without end while nothing can be done about it.
    pollfd watch(bool io_thread_reads) const;
    // Whether the next pass visits the connection even if its socket shows nothing.
    bool needs_visit() const { return _queues.needs_visit.load(); }
    // The earliest time it must be looked at without a sign from its socket.
    int64_t deadline() const { return _socket.deadline.load(); }
    // Flushes, updates and reads the connection, when its socket showed `revents`, it needs a
    // visit or a deadline passed; `hints->again` is set when another thread is at it.
    void visit(short revents, int64_t now, flow_control::queue_bounds bounds, pass_hints* hints);

    // The oldest packet received; the empty packet when none waits.
    packet next();
    // The same, or with the application reading and `*may_read` set, one read at once when
    // none waits; `*may_read` is cleared once nothing more can be read without the
    // connection showing readable again. Application thread only.
    packet take(bool application_reads, bool* may_read);
    // Reads everything the transport still holds into the incoming queue, beyond the
    // per-pass limit: a peer that has left may have sent more than one pass reads.
    void receive_remaining();
    // Waits out the I/O thread's calls on the transport; it is not touched afterwards. True
    // when links are held for this reader (they read again at once).
    bool remove();

    // Whether a document may wait without the socket showing readable (one received, or a
    // connection not read yet): its reader should try without waiting.
    bool holds_unread() const { return _socket.unread.load(); }
    bool has_received() const;
    // The descriptor to watch for the connection becoming readable; -1 once it is closed.
    int watch_fd() const { return _signals.removed ? -1 : _socket.fd.load(); }
    // Whether this link is held for a reader that fell behind: it should not be read until
    // that reader is down to half its bound, is gone or has had its time (`*until`, when the
    // hold is to be looked at again). Application thread only.
    bool held(std::chrono::steady_clock::time_point* until);
    // Whether, over its bound, it may hold its sources for as long as it keeps taking bytes
    // rather than for 500 ms at most.
    void set_patient(bool on) { _signals.patient = on; }

    size_t incoming_count() const;
    // Packets queued plus packets waiting, not yet written whole, in the output channel.
    uint32_t outgoing_count() const;
    // The bytes of its partial document when it is one the receive bound may shed; else 0.
    uint64_t partial_to_shed() const;

private:
    using clock_type = std::chrono::steady_clock;

    void note_deadlines();
    void note_progress(output_channel* out, int64_t now);
    // When the reader last took bytes, as of `now`: a reader that has taken all it was given
    // is taking bytes, however long ago its queue was last written (a writer kept off its CPU
    // is not the reader's fault).
    int64_t taking_since(int64_t now) const;
    int64_t hold_ends(int64_t now) const;
    void note_written(output_channel* out);
    void report_write_failure();

    // Under `use`.
    void serve(flow_control::queue_bounds bounds, pass_hints* hints);
    uint32_t flush(output_channel* channel);
    uint32_t receive(int limit, bool* more, bool hold_back);
    packet read_directly(bool* may_read);
    void keep_receive_bound();
    void give_up_if_shed();

    // Under `lock`.
    void queue_within_bounds(const packet& p, flow_control::queue_bounds bounds, connection* source);
    bool hold_source(connection* source, flow_control::queue_bounds bounds);
    bool release_holds(flow_control::queue_bounds bounds);
    packet pop_incoming();

    transport* const _t;
    // The bound closes the connection; false for the node's own link to its gateway.
    const bool _bounded;
    connection_host& _host;

    struct socket_side {
        std::mutex use;
        std::atomic<int> fd;
        // A document may wait in the input channel, or the connection was never read: the
        // application reads it without waiting for its socket.
        std::atomic<bool> unread{true};
        std::atomic<bool> want_write{false};
        std::atomic<int64_t> deadline{no_deadline};
        // Packets not yet written whole in the output channel.
        std::atomic<uint32_t> in_flight{0};
        // When the reader last took bytes (now, when nothing waits for it).
        std::atomic<int64_t> progress_ns;
    } _socket;

    struct queue_side {
        mutable std::mutex lock;
        droppable_queue incoming;
        droppable_queue outgoing;
        uint32_t dropped_count = 0;
        int64_t last_send_ns = 0; // the previous send's start
        // Some link is held for this reader, which has been over its bound since this.
        int64_t over_since_ns = 0;
        // Packets each source added while this reader was over its bound (keys are never
        // followed); emptied once it is down to half.
        std::unordered_map<const connection*, uint32_t> over_counts;
        // Written under `lock`, read without it.
        std::atomic<bool> incoming_full{false};
        // Something is queued or waits to be written, or more waits to be read.
        std::atomic<bool> needs_visit{false};
        // Its reader fell behind the bounds: the I/O thread closes it on its next visit.
        std::atomic<bool> overflowed{false};
        std::atomic<bool> holding{false};
    } _queues;

    struct signals {
        std::atomic<bool> removed{false}; // set under `use`
        std::atomic<bool> resumed{false}; // reading starts again after a hold
        // Bytes its input channel holds for a long document under way, as of its last read;
        // and whether it is to be closed for holding the most when the receive bound was passed.
        std::atomic<uint64_t> partial{0};
        std::atomic<bool> shed{false};
        std::atomic<bool> patient{false};
        // A peer that went away fails every write after the first: one line per connection.
        std::atomic<bool> write_failure_told{false};
    } _signals;

    // Application thread only: in the list of the pass under way, and the reader this link
    // is held for.
    bool _deferred = false;
    std::weak_ptr<connection> _held_by;
};

} // namespace vantel
