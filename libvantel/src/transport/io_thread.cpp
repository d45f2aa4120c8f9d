#include "transport/io_thread.hpp"
#include "core/spinner_impl.hpp"
#include "core/work_signal.hpp"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace vantel {

namespace {

const uint16_t initial_sleep_time = 10000;
const int64_t no_deadline = connection::no_deadline;

uint16_t cut_to_16_bits(uint32_t value) { return static_cast<uint16_t>(value); }

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(output_channel::clock::now().time_since_epoch())
        .count();
}

} // namespace

io_thread::io_thread(reader r)
    : _wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), _sleep_time(initial_sleep_time), _exit(false), _reader(r) {
    _thread = std::thread(&io_thread::run, this);
    if (_reader == reader::application) spinner_impl::ref().at_pass_end(this);
}

io_thread::~io_thread() {
    if (_reader == reader::application) spinner_impl::ref().forget_pass_end(this);
    exit();
    if (_wake_fd >= 0) ::close(_wake_fd);
}

void io_thread::exit() {
    _exit = true;
    ring();
    if (_thread.joinable()) _thread.join();
}

void io_thread::ring() {
    if (_rung.exchange(true)) return;
    const uint64_t one = 1;
    (void)!::write(_wake_fd, &one, sizeof one);
}

std::shared_ptr<connection> io_thread::find(transport* t) const {
    std::lock_guard<std::mutex> map_guard(_map_lock);
    auto found = _connections.find(t);
    return found == _connections.end() ? nullptr : found->second;
}

void_result io_thread::add_socket(transport* t, bool bounded) {
    {
        std::lock_guard<std::mutex> map_guard(_map_lock);
        if (_connections.count(t) != 0) return void_result("Socket already watched by thread", 0);
        _connections.emplace(t, std::make_shared<connection>(t, bounded, static_cast<connection_host&>(*this)));
        ++_generation;
    }
    ring();
    return true;
}

void_result io_thread::remove_socket(transport* t) {
    std::shared_ptr<connection> c;
    {
        std::lock_guard<std::mutex> map_guard(_map_lock);
        auto found = _connections.find(t);
        if (found == _connections.end()) return void_result("Socket not found", 0);
        c = found->second;
        _connections.erase(found);
        ++_generation;
    }
    // A link held for this reader reads again at once.
    if (c->remove()) work_signal::ref().ring();
    ring();
    return true;
}

void_result io_thread::send(transport* t, const packet& p) { return send(find(t), p); }

void_result io_thread::send(const link& c, const packet& p, bool at_once) {
    if (!c) return void_result("No such socket found", 0);
    connection* const source = _routing_source != nullptr ? _routing_source->get() : nullptr;
    if (c->send(p, at_once, queue_bounds(), source)) return true;
    // Sent from inside a pass (a callback, the gateway's routing): the pass writes it when it
    // ends, with whatever else it sends, and the I/O thread is left to sleep. What is not to
    // go at once is the I/O thread's to write.
    if (at_once && _reader == reader::application && spinner_impl::in_pass()) {
        if (c->defer()) _deferred.push_back(c);
        return true;
    }
    ring();
    return true;
}

// Nothing here sends, so the list stays as it is until it is cleared, keeping its room for
// the next pass.
void io_thread::at_pass_end() {
    bool busy = false, caught_up = false;
    for (const link& c : _deferred) busy = c->write_deferred(&caught_up, queue_bounds()) || busy;
    _deferred.clear();
    // What the sockets did not take, the I/O thread writes once they do.
    if (busy) ring();
    if (caught_up) work_signal::ref().ring();
}

void io_thread::set_queue_limits(uint64_t bytes, uint32_t packets) {
    _queue_bytes = bytes;
    _queue_packets = packets;
}

void io_thread::discard(std::deque<packet> queue) {
    std::lock_guard<std::mutex> guard(_discarded_lock);
    _discarded.push_back(std::move(queue));
}

// Freed on leaving, outside the lock.
void io_thread::free_discarded() {
    std::vector<std::deque<packet>> freed;
    std::lock_guard<std::mutex> guard(_discarded_lock);
    freed.swap(_discarded);
}

std::shared_ptr<connection> io_thread::largest_partial() const {
    std::lock_guard<std::mutex> map_guard(_map_lock);
    std::shared_ptr<connection> largest;
    uint64_t most = 0;
    for (const auto& entry : _connections) {
        const uint64_t partial = entry.second->partial_to_shed();
        if (partial <= most) continue;
        most = partial;
        largest = entry.second;
    }
    return largest;
}

thread_local const io_thread::link* io_thread::_routing_source = nullptr;

io_thread::routing_scope::routing_scope(const link& source) : _outer(_routing_source) { _routing_source = &source; }

io_thread::routing_scope::~routing_scope() { _routing_source = _outer; }

packet io_thread::next(transport* t) {
    std::shared_ptr<connection> c = find(t);
    return c ? c->next() : packet();
}

io_thread::link io_thread::link_of(transport* t) const { return find(t); }

packet io_thread::take(const link& l, bool* may_read) {
    return l ? l->take(_reader == reader::application, may_read) : packet();
}

void io_thread::receive_remaining(transport* t) {
    std::shared_ptr<connection> c = find(t);
    if (c) c->receive_remaining();
}

uint32_t io_thread::in_queue_count() const {
    std::lock_guard<std::mutex> map_guard(_map_lock);
    uint32_t count = 0;
    for (const auto& entry : _connections) count += static_cast<uint32_t>(entry.second->incoming_count());
    return count;
}

uint32_t io_thread::out_queue_count() const {
    std::lock_guard<std::mutex> map_guard(_map_lock);
    uint32_t count = 0;
    for (const auto& entry : _connections) count += entry.second->outgoing_count();
    return count;
}

void io_thread::run() {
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
        _sleep_time = flow_control::next_sleep_time(_sleep_time.load(), cut_to_16_bits(hint));
        free_discarded();
    }
}

bool io_thread::wait(const connection_list& connections, bool again) {
    std::vector<pollfd> watched;
    watched.reserve(connections.size() + 1);
    watched.push_back({_wake_fd, POLLIN, 0});
    bool bounded = false;
    int64_t deadline = no_deadline;
    // Until the bound is known, a reader that sets a deadline rings.
    _wait_bound = no_deadline;
    for (const auto& c : connections) {
        watched.push_back(c->watch(_reader == reader::io_thread));
        bounded = bounded || c->needs_visit();
        deadline = std::min(deadline, c->deadline());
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

uint32_t io_thread::pass(const connection_list& connections, bool* again) {
    pass_hints hints;
    hints.application_reads = _reader == reader::application;
    const int64_t now = now_ns();
    for (size_t i = 0; i < connections.size(); ++i)
        connections[i]->visit(static_cast<short>(_watched[i]), now, queue_bounds(), &hints);
    *again = hints.again;
    if (hints.work) work_signal::ref().ring();
    return std::max(cut_to_16_bits(hints.in), cut_to_16_bits(hints.out));
}

} // namespace vantel
