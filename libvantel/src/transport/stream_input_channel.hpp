#pragma once
// Cuts the byte stream of one connection (TCP or the local socket) into wire documents, which
// carry their own length, and reads each into a packet. Used by one thread at a time (the I/O
// thread).

#include "transport/input_channel.hpp"
#include "transport/stream_socket.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

namespace vantel {

class stream_input_channel : public input_channel {
public:
    // The longest document accepted (a payload of 16 MiB with its routing fields); anything
    // declaring more cannot be a bus document.
    static constexpr uint32_t max_document_length = 16 * 1024 * 1024 + 64 * 1024;

    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds default_document_timeout{5000};

    // `socket` is not owned and is never closed by the destructor. A whole document must
    // arrive within `document_timeout` of the channel's creation (every node announces
    // itself at once) and of the first byte of each later document.
    explicit stream_input_channel(stream_socket* socket,
                                  std::chrono::milliseconds document_timeout = default_document_timeout);
    ~stream_input_channel() override;
    stream_input_channel(const stream_input_channel&) = delete;
    stream_input_channel& operator=(const stream_input_channel&) = delete;

    // Receives until a document is whole or the socket is empty (a bounded number of times);
    // never waits. Failures:
    // - code 11 while no complete document is buffered (bytes so far are kept);
    // - a document whose routing fields cannot be bound, that is not valid BSON or that
    //   nests more than 100 levels deep: its bytes are dropped and the reason returned, so
    //   the next document reads normally;
    // - a length outside 5..max_document_length or bytes that are no document: the stream
    //   cannot be re-synchronised, so the socket is closed, as if the peer had closed it;
    // - a document not complete by its deadline: the socket is closed the same way.
    result<packet> read() override;
    // When the document now being received must be complete; clock::time_point::max()
    // while no document is due.
    clock::time_point deadline() const override { return _deadline; }
    void restart_deadline() override;
    bool is_available() const override;
    // Whether a whole document (or a length that cannot be one) waits in the buffer, so that
    // read() has something to say without receiving.
    bool holds_document() const;
    bool exhausted() const override;
    bool ended() const override { return _ended; }
    uint64_t held_for_partial() const override { return _held; }
    // Bytes of buffer the channel holds now, in use or not.
    size_t buffer_capacity() const { return _capacity; }
    void give_up(const std::string& reason) override;

private:
    // Appends one receive of what the socket holds, never letting the buffer pass the maximum.
    result<uint32_t> receive();
    // Grows the room a receive is offered when `received` filled it, shrinks it when it used
    // little of it.
    void adapt_room(size_t received, size_t offered);
    // The declared length of the front document when it is long (taken along rather than
    // copied out) and possible; 0 otherwise.
    size_t long_document_length() const;
    // Room for `more` bytes after the buffered ones; the consumed front goes first.
    void make_room(size_t more);
    // Moves the buffered bytes into a kept buffer for a document of `length`; false when none fits.
    bool move_to_kept_buffer(size_t length);
    const uint8_t* buffered() const { return _bytes.get() + _begin; }
    size_t buffered_size() const { return _end - _begin; }
    result<packet> incomplete();
    result<packet> abandon_stream(const std::string& reason);
    // The buffered document of `length` bytes: copied out when short, while a long one takes
    // the buffer itself along and leaves a new one with whatever followed it.
    bson take_document(uint32_t length);
    bson hand_over(uint32_t length);
    void drop_front(uint32_t length);
    void restart_or_stop_clock();
    // With nothing buffered: the buffer goes when the socket is empty too (to the thread's
    // spare when it is of the first room's size) or when it is larger than the room.
    void put_away();
    void release();
    // Tells receive_budget what the buffer now holds for a long document.
    void account();

    stream_socket* _socket;
    struct free_bytes {
        void operator()(uint8_t* bytes) const;
    };
    // Gives a long document's buffer back to document_buffers.
    struct keep_buffer {
        size_t capacity;
        void operator()(const void* bytes) const;
    };
    // Received bytes not yet read are [_begin, _end): reading a document only moves _begin,
    // and nothing is filled before a receive writes it. Allocated with malloc, so that
    // growing a long document's room can move pages instead of copying them.
    std::unique_ptr<uint8_t, free_bytes> _bytes;
    // One buffer of the first room's size per thread, passed among the connections it reads in
    // turn: a quiet connection holds no buffer, and reading one costs no allocation.
    static thread_local std::unique_ptr<uint8_t, free_bytes> spare_room;
    size_t _capacity = 0;
    size_t _room; // offered to the next receive while no long document is under way
    size_t _begin = 0;
    size_t _end = 0;
    std::chrono::milliseconds _document_timeout;
    clock::time_point _deadline;
    bool _drained = false; // the last receive emptied the socket
    bool _ended = false;   // the peer closed its side or the connection failed
    uint64_t _held = 0;    // counted in receive_budget
};

} // namespace vantel
