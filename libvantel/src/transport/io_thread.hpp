#pragma once
// The I/O thread of a node: one background thread that writes what is queued for every
// registered transport, lets it notice a closed connection, and reads what arrives into a
// queue, waking only when there is something to do.
//
// Who waits on what:
// - The I/O thread sleeps in ppoll() on every open connection (readable, unless the
//   application reads; writable while bytes wait in its output channel) and on its eventfd,
//   which send(), add_socket(), remove_socket() and exit() ring (once until the thread takes
//   the ring, however many calls). While some connection has something to write the wait is bounded by the
//   interval (sleep_time()); it is always bounded by the earliest deadline of a connection
//   (a peer that takes nothing, a document due). With nothing queued and nothing due it is
//   not bounded, so an idle node makes no wake-ups. After each pass it rings the process's
//   work signal (work_signal.hpp) when a packet arrived or a connection went, which is what
//   the spinning thread sleeps on in wait_for_work().
// - With the application reading, the spinning thread sleeps in wait_for_work() on the
//   connections themselves (each link's watch_fd()) and reads them in take(), trying their
//   `use` lock; the I/O thread then only writes, keeps the deadlines and reads a connection
//   it visits for those.
// - The application thread never waits for a socket: send() writes straight onto the
//   connection when nothing is queued for it, nothing waits in its output channel and its
//   previous send was not a moment ago (a burst is queued from its second packet on and
//   leaves in gathered writes), and queues otherwise. What a pass queues (the gateway's
//   routing, a callback's sends) the pass writes itself when it ends, without waking the I/O
//   thread, unless a socket is full. Only remove_socket() and receive_remaining() wait, for
//   the I/O thread to finish the non-blocking calls it is making on that one connection.
//
// Which lock guards what: the map lock guards the map of connections; it is held only to look
// one up or to change the map, never over a system call. The discarded lock guards the
// queues of readers given up, which the I/O thread frees after its next pass; a leaf, taken
// with a connection's `lock` held. A connection's own locks, its queues and its bounds are
// connection.hpp's.

#include "core/packet.hpp"
#include "core/pass_end_hook.hpp"
#include "transport/connection.hpp"
#include "transport/transport.hpp"

#include <vantel/gateway_limits.hpp>
#include <vantel/result.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vantel {

class io_thread final : private pass_end_hook, private connection_host {
public:
    // Who reads the connections: the I/O thread, into each one's incoming queue, or the
    // application thread itself when it takes packets (take()), which saves a thread hand-off
    // per packet. With the application reading, the I/O thread reads only when it visits a
    // connection for another reason (a write, a deadline).
    enum class reader : uint8_t { io_thread, application };
    // A registered connection, held by its user to reach it without a lookup.
    using link = std::shared_ptr<connection>;

    // Starts the thread at once, with no transports and an interval of 10000 us.
    explicit io_thread(reader r = reader::io_thread);
    // Stops the thread if exit() has not.
    ~io_thread();
    io_thread(const io_thread&) = delete;
    io_thread& operator=(const io_thread&) = delete;

    // Asks the thread to end and waits for it; the pass in progress completes first.
    void exit();

    // `t` must be open; it must outlive its registration (remove_socket before destroying it).
    // `bounded`: the outgoing queue bound closes `t` (a reader this node serves).
    [[nodiscard]] void_result add_socket(transport* t, bool bounded = true);
    // Discards every packet still queued for `t`; after it returns the thread no longer
    // touches `t`.
    [[nodiscard]] void_result remove_socket(transport* t);
    // Writes the built packet `p` onto `t` at once when nothing waits for `t` and no burst is
    // under way (what the socket does not take waits in the output channel); queues it
    // otherwise, where a droppable packet replaces the waiting one of its topic (counted as
    // dropped).
    [[nodiscard]] void_result send(transport* t, const packet& p);
    // The same, for a connection already looked up. With `at_once` false `p` is always
    // queued, also inside a pass, for the I/O thread to write with whatever else waits for the
    // connection by then: off the spinning thread, in gathered writes however many are sent.
    [[nodiscard]] void_result send(const link& l, const packet& p, bool at_once = true);
    // The oldest packet received on `t`; the empty packet when none waits or `t` is unknown.
    packet next(transport* t);
    // The registered connection of `t`; empty when unknown.
    link link_of(transport* t) const;
    // The oldest packet received on `l`. With the application reading and `*may_read` set, a
    // connection with nothing queued is read at once; `*may_read` is cleared once nothing more
    // can be read without the connection showing readable again. Application thread only.
    packet take(const link& l, bool* may_read);
    // Whether `l` may hold a document without its socket showing readable (one already
    // received, or a connection not read yet): its reader should try without waiting.
    static bool holds_unread(const link& l) { return l && l->holds_unread(); }
    // Whether packets the I/O thread received wait in `l`'s incoming queue.
    static bool has_received(const link& l) { return l && l->has_received(); }
    // The descriptor to watch for `l` becoming readable; -1 once it is closed.
    static int watch_fd(const link& l) { return l ? l->watch_fd() : -1; }
    // Reads everything `t` still holds into its incoming queue, beyond the per-pass limit:
    // a peer that has left may have sent more than one pass reads. Nothing when unregistered.
    void receive_remaining(transport* t);

    // While one lives on a thread, what that thread sends comes from `source`: a packet that
    // finds a reader this node serves over its byte bound, but still taking bytes, is queued
    // anyway and holds `source` (held()). Application thread only.
    class routing_scope {
    public:
        explicit routing_scope(const link& source);
        ~routing_scope();
        routing_scope(const routing_scope&) = delete;
        routing_scope& operator=(const routing_scope&) = delete;

    private:
        const link* const _outer;
    };
    // Whether `l` is held for a reader that fell behind: it should not be read until that
    // reader is down to half its bound, is gone or has had its time (`*until`, when the
    // hold is to be looked at again). Application thread only.
    static bool held(const link& l, std::chrono::steady_clock::time_point* until) { return l && l->held(until); }

    // Whether `l`'s reader, over its bound, may hold its sources for as long as it keeps
    // taking bytes rather than for 500 ms at most.
    static void set_patient(const link& l, bool on) {
        if (l) l->set_patient(on);
    }
    // The bounds of each connection's outgoing queue; set before traffic starts.
    void set_queue_limits(uint64_t bytes, uint32_t packets);

    uint32_t in_queue_count() const;
    // Packets queued plus packets waiting, not yet written whole, in output channels.
    uint32_t out_queue_count() const;
    // The interval, in microseconds, computed after every pass from its backlog; readable
    // from any thread.
    uint16_t sleep_time() const { return _sleep_time.load(); }

private:
    // Writes what sends during the pass now ending queued (application reading only; the
    // spinner calls it on the spinning thread).
    void at_pass_end() override;
    void ring() override;
    int64_t wait_bound() const override { return _wait_bound.load(); }
    void discard(std::deque<packet> queue) override;
    std::shared_ptr<connection> largest_partial() const override;

    using connection_list = std::vector<std::shared_ptr<connection>>;

    void run();
    // One wait; false when the thread is to end.
    bool wait(const connection_list& connections, bool again);
    // A pass over the connections that are ready or have work; the backlog hint of the pass.
    uint32_t pass(const connection_list& connections, bool* again);
    std::shared_ptr<connection> find(transport* t) const;
    flow_control::queue_bounds queue_bounds() const { return {_queue_bytes, _queue_packets}; }
    void free_discarded();

    mutable std::mutex _map_lock;
    std::unordered_map<transport*, std::shared_ptr<connection>> _connections;
    std::atomic<uint64_t> _generation{0}; // changes with the map
    int _wake_fd;
    std::atomic<bool> _rung{false};
    std::atomic<uint16_t> _sleep_time;
    // When the I/O thread's wait ends at the latest, in steady-clock nanoseconds: the largest
    // value (as for no bound at all) while it works that out, so a deadline set meanwhile rings it.
    std::atomic<int64_t> _wait_bound{std::numeric_limits<int64_t>::max()};
    std::atomic<bool> _exit;
    const reader _reader;
    uint64_t _queue_bytes = gateway_limits().output_queue_bytes;
    uint32_t _queue_packets = gateway_limits().output_queue_documents;
    std::mutex _discarded_lock;
    std::vector<std::deque<packet>> _discarded;
    std::vector<int> _watched;   // the I/O thread's: what its last wait saw, per connection
    std::vector<link> _deferred; // queued during the current pass; application thread only
    static thread_local const link* _routing_source;
    std::thread _thread;
};

} // namespace vantel
