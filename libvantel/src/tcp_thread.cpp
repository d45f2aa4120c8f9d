/*
 * A background thread makes pass after pass over the registered transports: it writes each one's
 * outgoing queue, lets the transport update itself, then reads arrivals into the incoming queue.
 * Application calls only move packets in and out of those queues, except for the final drain,
 * which reads the transport on the calling thread. Both sides take the map lock first and a
 * buffer's lock second. After a pass the thread sleeps for an interval that adapts to the backlog
 * the pass reported.
 */
#include "tcp_thread.hpp"
#include "tcp_input_channel.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace vantel {

namespace {

const uint16_t initial_sleep_time = 10000;
const int max_reads_per_pass = 100;

const uint32_t nothing_waiting = 11;

uint16_t cut_to_16_bits(uint32_t value) { return static_cast<uint16_t>(value); }

// Quiet connections fail every read with code 11; anything else is worth a line.
void report_read_failure(const std::string& message) {
    std::fprintf(stderr, "Failed to read packet: %s\n", message.c_str());
    std::fflush(stderr);
}

} // namespace

tcp_thread::tcp_thread() : _sleep_time(initial_sleep_time), _exit(false) {
    // Started in the body, not the initialiser list: _thread is declared before _sleep_time and
    // _exit, so the thread could otherwise read them before they are set.
    _thread = std::thread(&tcp_thread::run, this);
}

tcp_thread::~tcp_thread() { exit(); }

void tcp_thread::exit() {
    _exit = true;
    // After the first join the thread is no longer joinable, so the destructor may call this again
    // after an explicit exit().
    if (_thread.joinable()) _thread.join();
}

void_result tcp_thread::add_socket(transport* t) {
    std::lock_guard<std::mutex> map_guard(_map_lock);
    if (_buffers.count(t) != 0) return void_result("Socket already watched by thread", 0);
    _buffers.emplace(t, std::unique_ptr<buffer>(new buffer()));
    return true;
}

// Taking the map lock waits out a running pass, so once this returns the I/O thread no longer uses
// the transport and the caller may destroy it.
void_result tcp_thread::remove_socket(transport* t) {
    std::lock_guard<std::mutex> map_guard(_map_lock);
    if (_buffers.erase(t) == 0) return void_result("Socket not found", 0);
    return true;
}

void_result tcp_thread::send(transport* t, const packet& p) {
    std::lock_guard<std::mutex> map_guard(_map_lock);
    auto found = _buffers.find(t);
    if (found == _buffers.end()) return void_result("No such socket found", 0);
    buffer& b = *found->second;
    std::lock_guard<std::mutex> buffer_guard(b.lock);
    // insert() reports false when the topic already waits; the older packet then keeps its place,
    // and the drop still adds to the next flush hint.
    if (p.droppable && !b.outgoing_droppable_topics.insert(p.topic.name).second) {
        ++b.dropped_count;
        return true;
    }
    b.outgoing.push_back(p);
    return true;
}

void tcp_thread::receive_remaining(transport* t) {
    std::lock_guard<std::mutex> map_guard(_map_lock);
    auto found = _buffers.find(t);
    if (found == _buffers.end()) return;
    // Bounded by what the peer left behind: 16 MiB of documents of at least 5 bytes.
    const int max_passes = static_cast<int>(tcp_input_channel::max_document_length / 5 / max_reads_per_pass) + 1;
    bool progressed = true;
    // The map lock is held throughout, so the I/O thread cannot read the same transport meanwhile.
    // A pass whose only result is code 11 ends the loop; a rejected document counts as progress,
    // so those behind it are still read.
    for (int pass = 0; pass < max_passes && progressed; ++pass) {
        progressed = false;
        (void)receive(t, *found->second, &progressed);
    }
}

packet tcp_thread::next(transport* t) {
    std::lock_guard<std::mutex> map_guard(_map_lock);
    auto found = _buffers.find(t);
    if (found == _buffers.end()) return packet();
    buffer& b = *found->second;
    std::lock_guard<std::mutex> buffer_guard(b.lock);
    if (b.incoming.empty()) return packet();
    packet oldest = std::move(b.incoming.front());
    b.incoming.pop_front();
    // Frees the topic, so the next droppable packet on it can be queued again.
    if (oldest.droppable) b.incoming_droppable_topics.erase(oldest.topic.name);
    return oldest;
}

uint32_t tcp_thread::in_queue_count() const {
    std::lock_guard<std::mutex> map_guard(_map_lock);
    uint32_t count = 0;
    for (const auto& entry : _buffers) {
        std::lock_guard<std::mutex> buffer_guard(entry.second->lock);
        count += static_cast<uint32_t>(entry.second->incoming.size());
    }
    return count;
}

uint32_t tcp_thread::out_queue_count() const {
    std::lock_guard<std::mutex> map_guard(_map_lock);
    uint32_t count = 0;
    for (const auto& entry : _buffers) {
        std::lock_guard<std::mutex> buffer_guard(entry.second->lock);
        count += static_cast<uint32_t>(entry.second->outgoing.size());
    }
    return count;
}

// Each step keeps nine tenths of the interval and adds a target. From 10000, hint 0 gives 9500,
// hint 5 gives 2000 per packet and so 9200, and hint 20 gives 9100. Repeated steps settle near
// 5000 when idle and near 1000 under load. The largest input, 65535, yields less than itself, so
// the result fits 16 bits.
uint16_t tcp_thread::next_sleep_time(uint16_t interval, uint16_t hint) {
    double target = 500;
    if (hint != 0) {
        unsigned per_packet = interval / hint;
        target = per_packet >= 1000 ? per_packet * 0.1 : 100;
    }
    return static_cast<uint16_t>(0.9 * interval + target);
}

void tcp_thread::update_sleep(uint16_t hint) {
    uint16_t interval = next_sleep_time(_sleep_time.load(), hint);
    _sleep_time = interval;
    usleep(interval);
}

void tcp_thread::run() {
    while (!_exit) {
        uint32_t in_hint = 0;
        uint32_t out_hint = 0;
        {
            // Released before the sleep below, which is when application calls waiting on the map
            // lock get their turn.
            std::lock_guard<std::mutex> map_guard(_map_lock);
            for (auto& entry : _buffers) {
                if (entry.first->output()) out_hint = flush(entry.first, *entry.second);
                (void)entry.first->update();
                in_hint = receive(entry.first, *entry.second);
            }
        }
        update_sleep(std::max(cut_to_16_bits(in_hint), cut_to_16_bits(out_hint)));
    }
}

// Writes the whole outgoing queue; the hint counts what was queued plus what was dropped.
// Once a failed write has closed the connection the rest of the batch is discarded, since
// every further write would fail the same way.
uint32_t tcp_thread::flush(transport* t, buffer& b) {
    output_channel* channel = t->output().get();
    std::lock_guard<std::mutex> buffer_guard(b.lock);
    for (const packet& p : b.outgoing) {
        if (!channel->is_available()) break;
        if (channel->write(p).failure()) {
            std::printf("Failed to write packet!\n");
            std::fflush(stdout);
        }
    }
    // Taken before the queue is cleared, since it counts the packets of this batch, written or
    // not.
    uint32_t hint = static_cast<uint32_t>(b.outgoing.size()) + b.dropped_count;
    b.outgoing.clear();
    b.outgoing_droppable_topics.clear();
    b.dropped_count = 0;
    return hint;
}

// Reads up to max_reads_per_pass packets; a failed read ends the transport's turn.
uint32_t tcp_thread::receive(transport* t, buffer& b, bool* progressed) {
    for (int attempt = 0; attempt < max_reads_per_pass; ++attempt) {
        option<input_channel*> channel = t->input();
        if (!channel) continue;
        result<packet> received = channel.get()->read();
        if (progressed != nullptr && (received.success() || received.code() != nothing_waiting)) *progressed = true;
        if (received.failure()) {
            if (received.code() != nothing_waiting) report_read_failure(received.message());
            break;
        }
        const packet& p = received.unwrap();
        // Locked per packet and only after the read, so the buffer's lock is not held during
        // socket work.
        std::lock_guard<std::mutex> buffer_guard(b.lock);
        if (p.droppable && !b.incoming_droppable_topics.insert(p.topic.name).second) continue;
        b.incoming.push_back(p);
    }
    std::lock_guard<std::mutex> buffer_guard(b.lock);
    // Counts everything still waiting, including packets from earlier passes, so an application
    // that lags behind raises the hint too.
    return static_cast<uint32_t>(b.incoming.size());
}

} // namespace vantel
