#include "transport/connection.hpp"
#include "core/work_signal.hpp"
#include "transport/receive_budget.hpp"
#include "transport/stream_input_channel.hpp"
#include "transport/stream_output_channel.hpp"
#include "transport/would_block.hpp"

#include <vantel/log.hpp>

#include <algorithm>
#include <string>

namespace vantel {

namespace {

using clock_type = output_channel::clock;

const int64_t stall_timeout_ns = int64_t(stream_output_channel::stall_timeout_ms) * 1000000;

int64_t to_ns(clock_type::time_point t) {
    if (t == clock_type::time_point::max()) return connection::no_deadline;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

int64_t now_ns() { return to_ns(clock_type::now()); }

// Quiet connections fail every read with code 11; anything else is worth a line.
void report_read_failure(const std::string& message) { log::warning("Failed to read packet: " + message); }

flow_control::queue_fill fill_of(const droppable_queue& queue) { return {queue.size(), queue.bytes()}; }

} // namespace

connection::connection(transport* t, bool bounded, connection_host& host) : _t(t), _bounded(bounded), _host(host) {
    _socket.fd = t->poll_fd();
    _socket.progress_ns = now_ns();
    note_deadlines();
}

// Under `use`.
void connection::note_deadlines() {
    option<output_channel*> out = _t->output();
    option<input_channel*> in = _t->input();
    int64_t earliest = out ? to_ns(out.get()->stall_deadline()) : no_deadline;
    // A peer held back is not to blame for a document that is late meanwhile.
    if (in && !_queues.incoming_full) earliest = std::min(earliest, to_ns(in.get()->deadline()));
    _socket.deadline = earliest;
}

// Under `use`.
void connection::note_progress(output_channel* out, int64_t now) {
    const auto stall = out->stall_deadline();
    _socket.progress_ns = stall == clock_type::time_point::max() ? now : to_ns(stall) - stall_timeout_ns;
}

int64_t connection::taking_since(int64_t now) const {
    return _socket.in_flight.load() == 0 ? now : _socket.progress_ns.load();
}

int64_t connection::hold_ends(int64_t now) const {
    return flow_control::hold_ends({taking_since(now), _queues.over_since_ns, _signals.patient}, stall_timeout_ns);
}

// Under `use`, after a write.
void connection::note_written(output_channel* out) {
    const uint32_t waiting = out->waiting();
    _socket.in_flight = waiting;
    note_progress(out, now_ns());
    _socket.want_write = waiting > 0;
    note_deadlines();
}

void connection::report_write_failure() {
    if (!_signals.write_failure_told.exchange(true)) log::warning("Failed to write packet!");
}

bool connection::send(const packet& p, bool at_once, flow_control::queue_bounds bounds, connection* source) {
    std::unique_lock<std::mutex> guard(_queues.lock);
    const int64_t now = now_ns();
    const bool in_burst = flow_control::in_burst(now, _queues.last_send_ns);
    _queues.last_send_ns = now;
    // Straight onto the socket when nothing is queued ahead of it and nobody else is using
    // the connection; the queue keeps the order otherwise.
    if (at_once && !in_burst && _queues.outgoing.empty() && !_queues.overflowed && _socket.use.try_lock()) {
        guard.unlock();
        option<output_channel*> out = _signals.removed ? option<output_channel*>() : _t->output();
        const bool written = out && out.get()->waiting() == 0;
        if (written) {
            if (out.get()->write(p).failure()) report_write_failure();
            const uint32_t waiting = out.get()->waiting();
            _socket.in_flight = waiting;
            note_progress(out.get(), now);
            if (waiting > 0) {
                _socket.want_write = true;
                note_deadlines();
                _queues.needs_visit = true;
            }
        }
        _socket.use.unlock();
        if (written) {
            if (_queues.needs_visit) _host.ring();
            return true;
        }
        guard.lock();
    }
    queue_within_bounds(p, bounds, source);
    _queues.needs_visit = true;
    return false;
}

bool connection::defer() {
    if (_deferred) return false;
    _deferred = true;
    return true;
}

bool connection::write_deferred(bool* caught_up, flow_control::queue_bounds bounds) {
    _deferred = false;
    // The I/O thread is at it, and takes the queue when it is done.
    if (!_socket.use.try_lock()) return true;
    option<output_channel*> out = _signals.removed || _queues.overflowed ? option<output_channel*>() : _t->output();
    if (out) {
        (void)flush(out.get());
        note_written(out.get());
    }
    bool busy;
    {
        std::lock_guard<std::mutex> guard(_queues.lock);
        busy = !out || !_queues.outgoing.empty() || _socket.in_flight.load() > 0;
        _queues.needs_visit = busy;
        *caught_up = release_holds(bounds) || *caught_up;
    }
    _socket.use.unlock();
    return busy;
}

// Under `lock`.
void connection::queue_within_bounds(const packet& p, flow_control::queue_bounds bounds, connection* source) {
    droppable_queue& queue = _queues.outgoing;
    if (_queues.overflowed) return; // on its way out: nothing more is written to it
    const uint64_t length = p.wire_length();
    if (!flow_control::fits(fill_of(queue), length, bounds))
        _queues.dropped_count += static_cast<uint32_t>(queue.drop_droppable());
    if (flow_control::fits(fill_of(queue), length, bounds)) {
        if (queue.push(p)) ++_queues.dropped_count;
        return;
    }
    if (p.droppable) {
        ++_queues.dropped_count;
        return;
    }
    if (!_bounded || hold_source(source, bounds)) {
        (void)queue.push(p);
        return;
    }
    // The I/O thread is rung when the send or the pass that overflowed it ends, and frees the
    // queue then.
    _queues.overflowed = true;
    _host.discard(queue.take_all());
    log::warning("Closing a connection whose reader fell behind by more than " + std::to_string(bounds.packets)
                 + " packets or " + std::to_string(bounds.bytes) + " bytes");
}

// Under `lock`.
bool connection::hold_source(connection* source, flow_control::queue_bounds bounds) {
    if (source == nullptr || source == this) return false;
    const int64_t now = now_ns();
    if (!_queues.holding) _queues.over_since_ns = now;
    const int64_t ends = hold_ends(now);
    const uint64_t bytes = _queues.outgoing.bytes();
    // Counted only while the reader is slow rather than stuck, as the decision needs it.
    const bool counts = now < ends && bytes < 4 * bounds.bytes;
    const uint32_t added = counts ? ++_queues.over_counts[source] : 0;
    switch (flow_control::on_reader_over_bound(now, ends, bytes, added, bounds)) {
    case flow_control::over_bound::close: return false;
    case flow_control::over_bound::queue: return true;
    case flow_control::over_bound::hold: break;
    }
    _queues.holding = true;
    source->_held_by = weak_from_this();
    return true;
}

// Under `lock`, after a write; true when the spinner is to look at the links held for this
// reader again.
bool connection::release_holds(flow_control::queue_bounds bounds) {
    const bool over_half = flow_control::over_half(fill_of(_queues.outgoing), bounds);
    if (!over_half) _queues.over_counts.clear();
    if (!_queues.holding || (over_half && !_signals.removed && !_queues.overflowed)) return false;
    _queues.holding = false;
    return true;
}

bool connection::held(std::chrono::steady_clock::time_point* until) {
    const std::shared_ptr<connection> reader = _held_by.lock();
    if (!reader) return false;
    std::lock_guard<std::mutex> guard(reader->_queues.lock);
    const int64_t now = now_ns();
    const int64_t ends = reader->hold_ends(now);
    if (!reader->_queues.holding || reader->_signals.removed || reader->_queues.overflowed || now >= ends) {
        _held_by.reset();
        return false;
    }
    *until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ends));
    return true;
}

// Under `lock`.
packet connection::pop_incoming() {
    packet oldest = _queues.incoming.pop();
    if (_queues.incoming_full && flow_control::resume_reading(_queues.incoming.size())) {
        _queues.incoming_full = false;
        _signals.resumed = true;
        _queues.needs_visit = true;
        _host.ring();
    }
    return oldest;
}

packet connection::next() {
    std::lock_guard<std::mutex> guard(_queues.lock);
    return pop_incoming();
}

bool connection::has_received() const {
    std::lock_guard<std::mutex> guard(_queues.lock);
    return !_queues.incoming.empty();
}

size_t connection::incoming_count() const {
    std::lock_guard<std::mutex> guard(_queues.lock);
    return _queues.incoming.size();
}

uint32_t connection::outgoing_count() const {
    std::lock_guard<std::mutex> guard(_queues.lock);
    return static_cast<uint32_t>(_queues.outgoing.size()) + _socket.in_flight.load();
}

packet connection::take(bool application_reads, bool* may_read) {
    {
        std::lock_guard<std::mutex> guard(_queues.lock);
        if (!_queues.incoming.empty()) return pop_incoming();
    }
    if (!application_reads || !*may_read) return packet();
    if (!_socket.use.try_lock()) {
        // The I/O thread is at this connection; what it reads it queues and announces.
        *may_read = false;
        return packet();
    }
    packet p;
    {
        // The I/O thread may have queued a packet between the look above and the lock: it
        // comes first.
        std::lock_guard<std::mutex> guard(_queues.lock);
        if (!_queues.incoming.empty()) p = pop_incoming();
    }
    if (p.empty && !_signals.removed) p = read_directly(may_read);
    _socket.use.unlock();
    return p;
}

// A failed read ends the turn with `unread` set, so the next pass comes at once and goes on
// after the bad document.
packet connection::read_directly(bool* may_read) {
    give_up_if_shed();
    option<input_channel*> channel = _t->input();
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
        keep_receive_bound();
        channel = _t->input();
    }
    const bool unread = channel && !channel.get()->exhausted();
    _socket.unread = unread || failed;
    *may_read = unread && !failed;
    if (!channel || channel.get()->ended()) {
        (void)_t->update();
        _socket.fd = _t->poll_fd();
        // The node notices the connection gone on its next pass; the I/O thread stops
        // watching it.
        if (_socket.fd.load() < 0) {
            work_signal::ref().ring();
            _host.ring();
        }
    }
    note_deadlines();
    // A document under way has a deadline the sleeping I/O thread must keep; one it wakes
    // before anyway needs no ring.
    if (_socket.deadline.load() < _host.wait_bound()) _host.ring();
    return p;
}

// Under `use`.
void connection::give_up_if_shed() {
    if (!_signals.shed.exchange(false)) return;
    option<input_channel*> in = _t->input();
    if (!in) return;
    in.get()->give_up("Closed the connection with the largest partial document: partial documents passed the "
                      "receive bound of "
                      + std::to_string(receive_budget::ref().bound()) + " bytes");
    _signals.partial = 0;
}

// Under `use`, after a read. Past the bound, the served connection whose partial document is
// largest goes: at once when it is this one, else on the I/O thread's next pass.
void connection::keep_receive_bound() {
    option<input_channel*> in = _t->input();
    _signals.partial = in ? in.get()->held_for_partial() : 0;
    if (!receive_budget::ref().over()) return;
    const std::shared_ptr<connection> largest = _host.largest_partial();
    if (!largest) return;
    largest->_signals.shed = true;
    if (largest.get() == this) {
        give_up_if_shed();
        return;
    }
    largest->_queues.needs_visit = true;
    _host.ring();
}

uint64_t connection::partial_to_shed() const { return !_bounded || _signals.removed ? 0 : _signals.partial.load(); }

void connection::receive_remaining() {
    std::lock_guard<std::mutex> use_guard(_socket.use);
    if (_signals.removed) return;
    // Bounded by what the peer left behind: 16 MiB of documents of at least 5 bytes.
    const int max_passes = static_cast<int>(stream_input_channel::max_document_length / 5 / max_reads_per_pass) + 1;
    for (int pass = 0; pass < max_passes; ++pass) {
        bool more = false;
        if (receive(max_reads_per_pass, &more, false) == 0 && !more) break;
    }
}

bool connection::remove() {
    {
        std::lock_guard<std::mutex> use_guard(_socket.use);
        _signals.removed = true;
    }
    return _queues.holding;
}

pollfd connection::watch(bool io_thread_reads) const {
    const bool reads = io_thread_reads && !_queues.incoming_full;
    const bool want_write = _socket.want_write;
    const int fd = _signals.removed || (!reads && !want_write) ? -1 : _socket.fd.load();
    const short reading = reads ? POLLIN : 0;
    return {fd, static_cast<short>(reading | (want_write ? POLLOUT : 0)), 0};
}

void connection::visit(short revents, int64_t now, flow_control::queue_bounds bounds, pass_hints* hints) {
    if (_signals.removed || (revents == 0 && !_queues.needs_visit && _socket.deadline.load() > now)) return;
    // The application thread is writing onto it this very moment: come back at once.
    if (!_socket.use.try_lock()) {
        hints->again = true;
        return;
    }
    if (!_signals.removed) serve(bounds, hints);
    _socket.use.unlock();
}

void connection::serve(flow_control::queue_bounds bounds, pass_hints* hints) {
    const bool was_open = _socket.fd.load() >= 0;
    option<output_channel*> out = _t->output();
    if (out && _queues.overflowed) {
        out.get()->abandon();
        out = option<output_channel*>();
    }
    if (out) hints->out = flush(out.get());
    bool more = false;
    option<input_channel*> in = _t->input();
    if (_signals.resumed.exchange(false) && in) in.get()->restart_deadline();
    give_up_if_shed();
    if (receive(max_reads_per_pass, &more, true) > 0) hints->work = true;
    keep_receive_bound();
    in = _t->input();
    _socket.unread = in && !in.get()->exhausted();
    if (!hints->application_reads) {
        (void)_t->update();
    } else if (in && in.get()->ended()) {
        hints->work = true;
    }
    out = _t->output();
    if (out && clock_type::now() >= out.get()->stall_deadline()) {
        // The peer took nothing for the whole stall bound: give this connection up alone.
        report_write_failure();
        out.get()->abandon();
        (void)_t->update();
        out = _t->output();
    }
    const uint32_t waiting = out ? out.get()->waiting() : 0;
    _socket.in_flight = waiting;
    if (out) note_progress(out.get(), now_ns());
    _socket.want_write = waiting > 0;
    note_deadlines();
    _socket.fd = _t->poll_fd();
    // The node notices a connection gone on its next pass.
    if (was_open && _socket.fd.load() < 0) hints->work = true;
    bool caught_up;
    {
        std::lock_guard<std::mutex> guard(_queues.lock);
        caught_up = release_holds(bounds);
        hints->in = static_cast<uint32_t>(_queues.incoming.size());
        // An overflowed connection is looked at until it is closed.
        _queues.needs_visit =
            !_queues.outgoing.empty() || waiting > 0 || more || (_queues.overflowed && _socket.fd.load() >= 0);
    }
    if (caught_up) work_signal::ref().ring();
    if (more) hints->again = true;
}

// Hands the queue to the output channel only once what waits there has gone out, so a
// connection that cannot keep up leaves its packets in the queue, where newer droppable
// ones replace them. The hint counts what was queued plus what was dropped.
uint32_t connection::flush(output_channel* channel) {
    if (channel->flush().failure()) report_write_failure();
    if (channel->waiting() > 0) return 0;
    // Kept for its room: a deque allocates even when made empty, and this runs once a pass.
    thread_local std::deque<packet> batch;
    uint32_t hint;
    {
        std::lock_guard<std::mutex> guard(_queues.lock);
        _queues.outgoing.take_all(&batch);
        hint = static_cast<uint32_t>(batch.size()) + _queues.dropped_count;
        _queues.dropped_count = 0;
        // Counted as in flight from here on, under the lock that took them from the queue: a
        // program that waits for its queue to drain before it exits must not see it empty
        // while they are on their way to the channel.
        _socket.in_flight = static_cast<uint32_t>(batch.size());
    }
    if (batch.empty()) return hint;
    for (const packet& p : batch) {
        if (channel->queue(p).failure()) report_write_failure();
    }
    batch.clear();
    if (channel->flush().failure()) report_write_failure();
    return hint;
}

// A failed read ends the connection's turn; anything but "nothing waiting" may leave more
// behind it, so the next pass comes at once.
uint32_t connection::receive(int limit, bool* more, bool hold_back) {
    uint32_t queued = 0;
    for (int attempt = 0; attempt < limit; ++attempt) {
        option<input_channel*> channel = _t->input();
        if (!channel || (hold_back && _queues.incoming_full)) return queued;
        result<packet> received = channel.get()->read();
        if (received.failure()) {
            if (received.code() == would_block) return queued;
            report_read_failure(received.message());
            *more = true;
            return queued;
        }
        {
            std::lock_guard<std::mutex> guard(_queues.lock);
            (void)_queues.incoming.push(received.unwrap());
            ++queued;
            if (flow_control::stop_reading(_queues.incoming.size())) _queues.incoming_full = true;
        }
        // The socket was emptied and nothing whole is left: a further read would only say so.
        if (channel.get()->exhausted()) return queued;
    }
    *more = true;
    return queued;
}

} // namespace vantel
