#include "transport/tcp_thread.hpp"
#include "core/spinner_impl.hpp"
#include "core/work_signal.hpp"
#include "transport/receive_budget.hpp"
#include "transport/tcp_input_channel.hpp"
#include "transport/tcp_output_channel.hpp"
#include "transport/would_block.hpp"

#include <vantel/log.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace vantel {

namespace {

using clock_type = output_channel::clock;

const uint16_t initial_sleep_time = 10000;
const int max_reads_per_pass = 100;
// Received packets a connection may have waiting for the application; beyond that its
// socket is not read, so a peer sending faster than the node handles is held back by TCP
// instead of filling memory. Reading resumes once half have been taken.
const size_t max_incoming = 2000;
const size_t resume_incoming = max_incoming / 2;
const int64_t no_deadline = std::numeric_limits<int64_t>::max();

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
const int64_t stall_timeout_ns = int64_t(tcp_output_channel::stall_timeout_ms) * 1000000;

uint16_t cut_to_16_bits(uint32_t value) { return static_cast<uint16_t>(value); }

int64_t to_ns(clock_type::time_point t) {
    if (t == clock_type::time_point::max()) return no_deadline;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

int64_t now_ns() { return to_ns(clock_type::now()); }

// Quiet connections fail every read with code 11; anything else is worth a line.
void report_read_failure(const std::string& message) { log::warning("Failed to read packet: " + message); }

} // namespace

struct tcp_thread::connection {
    connection(transport* transport, bool bounded_queue)
        : t(transport), fd(transport->poll_fd()), bounded(bounded_queue) {
        note_deadlines();
    }

    // The earliest time the connection must be looked at without a sign from its socket.
    void note_deadlines() {
        option<output_channel*> out = t->output();
        option<input_channel*> in = t->input();
        int64_t earliest = out ? to_ns(out.get()->stall_deadline()) : no_deadline;
        // A peer held back is not to blame for a document that is late meanwhile.
        if (in && !incoming_full) earliest = std::min(earliest, to_ns(in.get()->deadline()));
        deadline = earliest;
    }

    // When the reader last took bytes (now, when nothing waits for it). Written under `use`.
    void note_progress(output_channel* out, int64_t now) {
        const auto stall = out->stall_deadline();
        progress_ns = stall == clock_type::time_point::max() ? now : to_ns(stall) - stall_timeout_ns;
    }
    // The same, as of `now`: a reader that has taken all it was given is taking bytes, however
    // long ago its queue was last written (a writer kept off its CPU is not the reader's fault).
    int64_t taking_since(int64_t now) const { return in_flight.load() == 0 ? now : progress_ns.load(); }

    transport* const t;
    std::mutex use;
    std::atomic<bool> removed{false};
    // Written by whoever holds `use`, read by the I/O thread to wait: it never asks a
    // transport that may have been removed.
    std::atomic<int> fd;
    std::atomic<bool> want_write{false};
    std::atomic<bool> incoming_full{false}; // written under `lock`
    std::atomic<bool> resumed{false};       // reading starts again after a hold
    // A document may wait in the input channel, or the connection was never read: the
    // application reads it without waiting for its socket. Written under `use`.
    std::atomic<bool> unread{true};
    std::atomic<int64_t> deadline{no_deadline};
    // Bytes its input channel holds for a long document under way, as of its last read; and
    // whether it is to be closed for holding the most when the receive bound was passed.
    std::atomic<uint64_t> partial{0};
    std::atomic<bool> shed{false};
    int64_t last_send_ns = 0; // the previous send's start, under `lock`
    std::atomic<uint32_t> in_flight{0};
    bool deferred = false; // in _deferred; application thread only

    std::mutex lock;
    droppable_queue incoming;
    droppable_queue outgoing;
    uint32_t dropped_count = 0;
    // Its reader fell behind the queue's bounds: the I/O thread closes it on its next visit.
    std::atomic<bool> overflowed{false};
    std::atomic<int64_t> progress_ns{now_ns()};
    // Some link is held for this reader, which has been over its bound since `over_since_ns`;
    // written under `lock`. A patient reader may hold links however long it is over.
    std::atomic<bool> holding{false};
    int64_t over_since_ns = 0;
    std::atomic<bool> patient{false};
    // Packets each source added while this reader was over its bound (keys are never
    // followed); emptied once it is down to half. Under `lock`.
    std::unordered_map<const connection*, uint32_t> over_counts;
    // A patient reader counts as taking until the stall bound would give it up anyway: a
    // daemon busy with the commands it was sent reads in bursts.
    int64_t hold_ends(int64_t now) const {
        if (patient) return taking_since(now) + stall_timeout_ns;
        return std::min(taking_since(now) + taking_window_ns, over_since_ns + hold_window_ns);
    }
    // The reader this link is held for; application thread only.
    std::weak_ptr<connection> held_by;
    // The bound closes the connection; false for the node's own link to its gateway.
    const bool bounded;
    // Something is queued or waits to be written, or more waits to be read: the next pass
    // visits the connection even if its socket shows nothing. Written under `lock`.
    std::atomic<bool> needs_visit{false};
    // A peer that went away fails every write after the first: one line per connection.
    std::atomic<bool> write_failure_told{false};
    void report_write_failure() {
        if (!write_failure_told.exchange(true)) log::warning("Failed to write packet!");
    }
};

tcp_thread::tcp_thread(reader r)
    : _wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), _sleep_time(initial_sleep_time), _exit(false), _reader(r) {
    _thread = std::thread(&tcp_thread::run, this);
    if (_reader == reader::application) spinner_impl::ref().at_pass_end(this);
}

tcp_thread::~tcp_thread() {
    if (_reader == reader::application) spinner_impl::ref().forget_pass_end(this);
    exit();
    if (_wake_fd >= 0) ::close(_wake_fd);
}

void tcp_thread::exit() {
    _exit = true;
    ring();
    if (_thread.joinable()) _thread.join();
}

void tcp_thread::ring() {
    if (_rung.exchange(true)) return;
    const uint64_t one = 1;
    (void)!::write(_wake_fd, &one, sizeof one);
}

std::shared_ptr<tcp_thread::connection> tcp_thread::find(transport* t) const {
    std::lock_guard<std::mutex> map_guard(_map_lock);
    auto found = _connections.find(t);
    return found == _connections.end() ? nullptr : found->second;
}

void_result tcp_thread::add_socket(transport* t, bool bounded) {
    {
        std::lock_guard<std::mutex> map_guard(_map_lock);
        if (_connections.count(t) != 0) return void_result("Socket already watched by thread", 0);
        _connections.emplace(t, std::make_shared<connection>(t, bounded));
        ++_generation;
    }
    ring();
    return true;
}

void_result tcp_thread::remove_socket(transport* t) {
    std::shared_ptr<connection> c;
    {
        std::lock_guard<std::mutex> map_guard(_map_lock);
        auto found = _connections.find(t);
        if (found == _connections.end()) return void_result("Socket not found", 0);
        c = found->second;
        _connections.erase(found);
        ++_generation;
    }
    {
        // Waits out the I/O thread's non-blocking calls on this transport, if it is making any.
        std::lock_guard<std::mutex> use_guard(c->use);
        c->removed = true;
    }
    // A link held for this reader reads again at once.
    if (c->holding) work_signal::ref().ring();
    ring();
    return true;
}

void_result tcp_thread::send(transport* t, const packet& p) { return send(find(t), p); }

void_result tcp_thread::send(const link& c, const packet& p) {
    if (!c) return void_result("No such socket found", 0);
    transport* const t = c->t;
    std::unique_lock<std::mutex> guard(c->lock);
    const int64_t now = now_ns();
    const bool in_burst = now - c->last_send_ns < burst_window_ns;
    c->last_send_ns = now;
    // Straight onto the socket when nothing is queued ahead of it and nobody else is using
    // the connection; the queue keeps the order otherwise.
    if (!in_burst && c->outgoing.empty() && !c->overflowed && c->use.try_lock()) {
        guard.unlock();
        option<output_channel*> out = c->removed ? option<output_channel*>() : t->output();
        const bool written = out && out.get()->waiting() == 0;
        if (written) {
            if (out.get()->write(p).failure()) c->report_write_failure();
            const uint32_t waiting = out.get()->waiting();
            c->in_flight = waiting;
            c->note_progress(out.get(), now);
            if (waiting > 0) {
                c->want_write = true;
                c->note_deadlines();
                c->needs_visit = true;
            }
        }
        c->use.unlock();
        if (written) {
            if (c->needs_visit) ring();
            return true;
        }
        guard.lock();
    }
    queue_within_bounds(c, p);
    c->needs_visit = true;
    guard.unlock();
    // Sent from inside a pass (a callback, the gateway's routing): the pass writes it when it
    // ends, with whatever else it sends, and the I/O thread is left to sleep.
    if (_reader == reader::application && spinner_impl::in_pass()) {
        if (!c->deferred) {
            c->deferred = true;
            _deferred.push_back(c);
        }
        return true;
    }
    ring();
    return true;
}

// Nothing here sends, so the list stays as it is until it is cleared, keeping its room for
// the next pass.
void tcp_thread::at_pass_end() {
    bool busy = false, caught_up = false;
    for (const link& c : _deferred) {
        c->deferred = false;
        if (!c->use.try_lock()) {
            busy = true; // the I/O thread is at it, and takes the queue when it is done
            continue;
        }
        option<output_channel*> out = c->removed || c->overflowed ? option<output_channel*>() : c->t->output();
        if (out) {
            (void)flush(*c, out.get());
            const uint32_t waiting = out.get()->waiting();
            c->in_flight = waiting;
            c->note_progress(out.get(), now_ns());
            c->want_write = waiting > 0;
            c->note_deadlines();
        }
        {
            std::lock_guard<std::mutex> guard(c->lock);
            c->needs_visit = !out || !c->outgoing.empty() || c->in_flight.load() > 0;
            busy = busy || c->needs_visit;
            caught_up = caught_up || release_holds(*c);
        }
        c->use.unlock();
    }
    _deferred.clear();
    // What the sockets did not take, the I/O thread writes once they do.
    if (busy) ring();
    if (caught_up) work_signal::ref().ring();
}

void tcp_thread::set_patient(const link& l, bool on) {
    if (l) l->patient = on;
}

void tcp_thread::set_queue_limits(uint64_t bytes, uint32_t packets) {
    _queue_bytes = bytes;
    _queue_packets = packets;
}

void tcp_thread::queue_within_bounds(const link& l, const packet& p) {
    connection& c = *l;
    if (c.overflowed) return; // on its way out: nothing more is written to it
    const uint64_t length = p.wire_length();
    // A document longer than the byte bound still fits alone: the bound limits how far a
    // reader may fall behind, not how long a document may be.
    const auto fits = [&] {
        return c.outgoing.size() == 0
            || (c.outgoing.size() < _queue_packets && c.outgoing.bytes() + length <= _queue_bytes);
    };
    if (!fits()) c.dropped_count += static_cast<uint32_t>(c.outgoing.drop_droppable());
    if (fits()) {
        if (c.outgoing.push(p)) ++c.dropped_count;
        return;
    }
    if (p.droppable) {
        ++c.dropped_count;
        return;
    }
    if (!c.bounded || hold_source(l)) {
        (void)c.outgoing.push(p);
        return;
    }
    c.overflowed = true;
    discard(c.outgoing.take_all());
    log::warning("Closing a connection whose reader fell behind by more than " + std::to_string(_queue_packets)
                 + " packets or " + std::to_string(_queue_bytes) + " bytes");
}

// The connection is being given up, so the I/O thread is rung when the send or the pass that
// overflowed it ends, and frees the queue then.
void tcp_thread::discard(std::deque<packet> queue) {
    std::lock_guard<std::mutex> guard(_discarded_lock);
    _discarded.push_back(std::move(queue));
}

// Freed on leaving, outside the lock.
void tcp_thread::free_discarded() {
    std::vector<std::deque<packet>> freed;
    std::lock_guard<std::mutex> guard(_discarded_lock);
    freed.swap(_discarded);
}

thread_local const tcp_thread::link* tcp_thread::_routing_source = nullptr;

tcp_thread::routing_scope::routing_scope(const link& source) : _outer(_routing_source) { _routing_source = &source; }

tcp_thread::routing_scope::~routing_scope() { _routing_source = _outer; }

// Called with `reader`'s lock held.
bool tcp_thread::hold_source(const link& reader) {
    if (_routing_source == nullptr || !*_routing_source || _routing_source->get() == reader.get()) return false;
    const int64_t now = now_ns();
    if (!reader->holding) reader->over_since_ns = now;
    const bool slow_not_stuck = now < reader->hold_ends(now) && reader->outgoing.bytes() < 4 * _queue_bytes;
    if (!slow_not_stuck) return false;
    // Light sources take no more than the bound again, well short of the 4x cap above.
    const bool light = ++reader->over_counts[_routing_source->get()] <= light_source_packets
        && reader->outgoing.bytes() < 2 * _queue_bytes;
    if (light) return true;
    reader->holding = true;
    (*_routing_source)->held_by = reader;
    return true;
}

// Called with `c`'s lock held, after a write; true when the spinner is to look at the links
// held for `c` again.
bool tcp_thread::release_holds(connection& c) {
    const bool over_half = c.outgoing.bytes() > _queue_bytes / 2 || c.outgoing.size() > _queue_packets / 2;
    if (!over_half) c.over_counts.clear();
    if (!c.holding || (over_half && !c.removed && !c.overflowed)) return false;
    c.holding = false;
    return true;
}

bool tcp_thread::held(const link& l, std::chrono::steady_clock::time_point* until) {
    if (!l) return false;
    const link reader = l->held_by.lock();
    if (!reader) return false;
    std::lock_guard<std::mutex> guard(reader->lock);
    const int64_t now = now_ns();
    const int64_t ends = reader->hold_ends(now);
    if (!reader->holding || reader->removed || reader->overflowed || now >= ends) {
        l->held_by.reset();
        return false;
    }
    *until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ends));
    return true;
}

packet tcp_thread::next(transport* t) {
    std::shared_ptr<connection> c = find(t);
    if (!c) return packet();
    std::lock_guard<std::mutex> guard(c->lock);
    return pop_incoming(*c);
}

// Called with `c`'s lock held.
packet tcp_thread::pop_incoming(connection& c) {
    packet oldest = c.incoming.pop();
    if (c.incoming_full && c.incoming.size() <= resume_incoming) {
        c.incoming_full = false;
        c.resumed = true;
        c.needs_visit = true;
        ring();
    }
    return oldest;
}

tcp_thread::link tcp_thread::link_of(transport* t) const { return find(t); }

bool tcp_thread::holds_unread(const link& l) { return l && l->unread.load(); }

bool tcp_thread::has_received(const link& l) {
    if (!l) return false;
    std::lock_guard<std::mutex> guard(l->lock);
    return !l->incoming.empty();
}

int tcp_thread::watch_fd(const link& l) { return l && !l->removed ? l->fd.load() : -1; }

packet tcp_thread::take(const link& l, bool* may_read) {
    if (!l) return packet();
    {
        std::lock_guard<std::mutex> guard(l->lock);
        if (!l->incoming.empty()) return pop_incoming(*l);
    }
    if (_reader != reader::application || !*may_read) return packet();
    if (!l->use.try_lock()) {
        // The I/O thread is at this connection; what it reads it queues and announces.
        *may_read = false;
        return packet();
    }
    packet p;
    {
        // The I/O thread may have queued a packet between the look above and the lock: it
        // comes first.
        std::lock_guard<std::mutex> guard(l->lock);
        if (!l->incoming.empty()) p = pop_incoming(*l);
    }
    if (p.empty && !l->removed) p = read_directly(*l, may_read);
    l->use.unlock();
    return p;
}

// A failed read ends the turn with `unread` set, so the next pass comes at once and goes on
// after the bad document.
packet tcp_thread::read_directly(connection& c, bool* may_read) {
    give_up_if_shed(c);
    option<input_channel*> channel = c.t->input();
    packet p;
    bool failed = false;
    if (channel) {
        result<packet> received = channel.get()->read();
        if (received) {
            p = received.unwrap();
        } else if (received.code() != would_block) {
            report_read_failure(received.message());
            failed = true;
        }
        keep_receive_bound(c);
        channel = c.t->input();
    }
    const bool unread = channel && !channel.get()->exhausted();
    c.unread = unread || failed;
    *may_read = unread && !failed;
    if (!channel || channel.get()->ended()) {
        (void)c.t->update();
        c.fd = c.t->poll_fd();
        if (c.fd.load() < 0) {
            // The node notices the connection gone on its next pass; the I/O thread stops
            // watching it.
            work_signal::ref().ring();
            ring();
        }
    }
    c.note_deadlines();
    // A document under way has a deadline the sleeping I/O thread must keep; one it wakes
    // before anyway needs no ring.
    if (c.deadline.load() < _wait_bound.load()) ring();
    return p;
}

// Called holding `c`'s `use` lock.
void tcp_thread::give_up_if_shed(connection& c) {
    if (!c.shed.exchange(false)) return;
    option<input_channel*> in = c.t->input();
    if (!in) return;
    in.get()->give_up("Closed the connection with the largest partial document: partial documents passed the "
                      "receive bound of "
                      + std::to_string(receive_budget::ref().bound()) + " bytes");
    c.partial = 0;
}

// Called holding `c`'s `use` lock, after reading it. Past the bound, the served connection
// whose partial document is largest goes: at once when it is `c`, else on the I/O thread's
// next pass.
void tcp_thread::keep_receive_bound(connection& c) {
    option<input_channel*> in = c.t->input();
    c.partial = in ? in.get()->held_for_partial() : 0;
    if (!receive_budget::ref().over()) return;
    std::shared_ptr<connection> largest;
    {
        std::lock_guard<std::mutex> map_guard(_map_lock);
        uint64_t most = 0;
        for (const auto& entry : _connections) {
            connection& other = *entry.second;
            if (!other.bounded || other.removed || other.partial.load() <= most) continue;
            most = other.partial.load();
            largest = entry.second;
        }
    }
    if (!largest) return;
    largest->shed = true;
    if (largest.get() == &c) {
        give_up_if_shed(c);
        return;
    }
    largest->needs_visit = true;
    ring();
}

void tcp_thread::receive_remaining(transport* t) {
    std::shared_ptr<connection> c = find(t);
    if (!c) return;
    std::lock_guard<std::mutex> use_guard(c->use);
    if (c->removed) return;
    // Bounded by what the peer left behind: 16 MiB of documents of at least 5 bytes.
    const int max_passes = static_cast<int>(tcp_input_channel::max_document_length / 5 / max_reads_per_pass) + 1;
    for (int pass = 0; pass < max_passes; ++pass) {
        bool more = false;
        if (receive(*c, max_reads_per_pass, &more, false) == 0 && !more) break;
    }
}

uint32_t tcp_thread::in_queue_count() const {
    std::lock_guard<std::mutex> map_guard(_map_lock);
    uint32_t count = 0;
    for (const auto& entry : _connections) {
        std::lock_guard<std::mutex> guard(entry.second->lock);
        count += static_cast<uint32_t>(entry.second->incoming.size());
    }
    return count;
}

uint32_t tcp_thread::out_queue_count() const {
    std::lock_guard<std::mutex> map_guard(_map_lock);
    uint32_t count = 0;
    for (const auto& entry : _connections) {
        std::lock_guard<std::mutex> guard(entry.second->lock);
        count += static_cast<uint32_t>(entry.second->outgoing.size()) + entry.second->in_flight.load();
    }
    return count;
}

uint16_t tcp_thread::next_sleep_time(uint16_t interval, uint16_t hint) {
    double target = 500;
    if (hint != 0) {
        unsigned per_packet = interval / hint;
        target = per_packet >= 1000 ? per_packet * 0.1 : 100;
    }
    return static_cast<uint16_t>(0.9 * interval + target);
}

void tcp_thread::run() {
    connection_list connections;
    uint64_t seen = 0; // the empty map
    bool again = false;
    while (!_exit) {
        const bool changed = _generation.load() != seen;
        if (changed) {
            std::lock_guard<std::mutex> map_guard(_map_lock);
            seen = _generation.load();
            connections.clear();
            for (const auto& entry : _connections) connections.push_back(entry.second);
        }
        if (!wait(connections, again || changed)) return;
        const uint32_t hint = pass(connections, &again);
        _sleep_time = next_sleep_time(_sleep_time.load(), cut_to_16_bits(hint));
        free_discarded();
    }
}

bool tcp_thread::wait(const connection_list& connections, bool again) {
    std::vector<pollfd> watched;
    watched.reserve(connections.size() + 1);
    watched.push_back({_wake_fd, POLLIN, 0});
    bool bounded = false;
    int64_t deadline = no_deadline;
    // Until the bound is known, a reader that sets a deadline rings.
    _wait_bound = no_deadline;
    for (const auto& c : connections) {
        // A connection not read here (held back, or read by the application) and with nothing
        // to write is not watched at all: a hang-up would show without end while nothing can
        // be done about it here.
        const bool reads = _reader == reader::io_thread && !c->incoming_full;
        const int fd = c->removed || (!reads && !c->want_write) ? -1 : c->fd.load();
        const short reading = reads ? POLLIN : 0;
        watched.push_back({fd, static_cast<short>(reading | (c->want_write ? POLLOUT : 0)), 0});
        bounded = bounded || c->needs_visit;
        deadline = std::min(deadline, c->deadline.load());
    }
    // The interval bounds a wait while something is queued; a deadline alone (a document due
    // in seconds) is slept up to.
    timespec limit{};
    const int64_t now = now_ns();
    int64_t until = again ? now : deadline;
    if (!again && bounded) until = std::min(until, now + static_cast<int64_t>(_sleep_time.load()) * 1000);
    const bool forever = until == no_deadline;
    if (!forever) {
        const int64_t wait_ns = std::max<int64_t>(0, until - now);
        limit.tv_sec = static_cast<time_t>(wait_ns / 1000000000);
        limit.tv_nsec = static_cast<long>(wait_ns % 1000000000);
    }
    _wait_bound = until;
    (void)::ppoll(watched.data(), watched.size(), forever ? nullptr : &limit, nullptr);
    if (watched[0].revents != 0) {
        // Taken before the flag is cleared: a ring in between writes nothing, but what it
        // announced is already visible to the pass that follows.
        uint64_t count;
        (void)!::read(_wake_fd, &count, sizeof count);
        _rung = false;
    }
    _watched.clear();
    for (size_t i = 1; i < watched.size(); ++i) _watched.push_back(watched[i].revents);
    return !_exit;
}

uint32_t tcp_thread::pass(const connection_list& connections, bool* again) {
    *again = false;
    uint32_t in_hint = 0;
    uint32_t out_hint = 0;
    bool work = false;
    const int64_t now = now_ns();
    for (size_t i = 0; i < connections.size(); ++i) {
        connection& c = *connections[i];
        if (c.removed || (_watched[i] == 0 && !c.needs_visit && c.deadline.load() > now)) continue;
        // The application thread is writing onto it this very moment: come back at once.
        if (!c.use.try_lock()) {
            *again = true;
            continue;
        }
        if (!c.removed) serve(c, &in_hint, &out_hint, again, &work);
        c.use.unlock();
    }
    if (work) work_signal::ref().ring();
    return std::max(cut_to_16_bits(in_hint), cut_to_16_bits(out_hint));
}

void tcp_thread::serve(connection& c, uint32_t* in_hint, uint32_t* out_hint, bool* again, bool* work) {
    transport* t = c.t;
    const bool was_open = c.fd.load() >= 0;
    option<output_channel*> out = t->output();
    if (out && c.overflowed) {
        out.get()->abandon();
        out = option<output_channel*>();
    }
    if (out) *out_hint = flush(c, out.get());
    bool more = false;
    option<input_channel*> in = t->input();
    if (c.resumed.exchange(false) && in) in.get()->restart_deadline();
    give_up_if_shed(c);
    if (receive(c, max_reads_per_pass, &more, true) > 0) *work = true;
    keep_receive_bound(c);
    in = t->input();
    c.unread = in && !in.get()->exhausted();
    (void)t->update();
    out = t->output();
    if (out && clock_type::now() >= out.get()->stall_deadline()) {
        // The peer took nothing for the whole stall bound: give this connection up alone.
        c.report_write_failure();
        out.get()->abandon();
        (void)t->update();
        out = t->output();
    }
    const uint32_t waiting = out ? out.get()->waiting() : 0;
    c.in_flight = waiting;
    if (out) c.note_progress(out.get(), now_ns());
    c.want_write = waiting > 0;
    c.note_deadlines();
    c.fd = t->poll_fd();
    // The node notices a connection gone on its next pass.
    if (was_open && c.fd.load() < 0) *work = true;
    bool caught_up;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        caught_up = release_holds(c);
        *in_hint = static_cast<uint32_t>(c.incoming.size());
        // An overflowed connection is looked at until it is closed.
        c.needs_visit = !c.outgoing.empty() || waiting > 0 || more || (c.overflowed && c.fd.load() >= 0);
    }
    if (caught_up) work_signal::ref().ring();
    if (more) *again = true;
}

// Hands the queue to the output channel only once what waits there has gone out, so a
// connection that cannot keep up leaves its packets in the queue, where newer droppable
// ones replace them. The hint counts what was queued plus what was dropped.
uint32_t tcp_thread::flush(connection& c, output_channel* channel) {
    if (channel->flush().failure()) c.report_write_failure();
    if (channel->waiting() > 0) return 0;
    // Kept for its room: a deque allocates even when made empty, and this runs once a pass.
    thread_local std::deque<packet> batch;
    uint32_t hint;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        c.outgoing.take_all(&batch);
        hint = static_cast<uint32_t>(batch.size()) + c.dropped_count;
        c.dropped_count = 0;
        // Counted as in flight from here on, under the lock that took them from the queue: a
        // program that waits for its queue to drain before it exits must not see it empty
        // while they are on their way to the channel.
        c.in_flight = static_cast<uint32_t>(batch.size());
    }
    if (batch.empty()) return hint;
    for (const packet& p : batch) {
        if (channel->queue(p).failure()) c.report_write_failure();
    }
    batch.clear();
    if (channel->flush().failure()) c.report_write_failure();
    return hint;
}

// A failed read ends the connection's turn; anything but "nothing waiting" may leave more
// behind it, so the next pass comes at once.
uint32_t tcp_thread::receive(connection& c, int limit, bool* more, bool hold_back) {
    uint32_t queued = 0;
    for (int attempt = 0; attempt < limit; ++attempt) {
        option<input_channel*> channel = c.t->input();
        if (!channel || (hold_back && c.incoming_full)) return queued;
        result<packet> received = channel.get()->read();
        if (received.failure()) {
            if (received.code() == would_block) return queued;
            report_read_failure(received.message());
            *more = true;
            return queued;
        }
        {
            std::lock_guard<std::mutex> guard(c.lock);
            (void)c.incoming.push(received.unwrap());
            ++queued;
            if (c.incoming.size() >= max_incoming) c.incoming_full = true;
        }
        // The socket was emptied and nothing whole is left: a further read would only say so.
        if (channel.get()->exhausted()) return queued;
    }
    *more = true;
    return queued;
}

} // namespace vantel
