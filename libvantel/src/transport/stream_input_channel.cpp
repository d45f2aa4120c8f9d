#include "transport/stream_input_channel.hpp"
#include "core/adopted_bytes.hpp"
#include "core/little_endian.hpp"
#include "transport/document_buffers.hpp"
#include "transport/receive_budget.hpp"
#include "transport/would_block.hpp"

#include <vantel/log.hpp>

#include <bson/bson.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace vantel {

namespace {

// Room offered to each receive while no long document is under way: it doubles from
// `first_room` whenever a receive fills it, up to `receive_room`, so that a pass over a burst
// of small documents takes all that waits in one system call, and halves again after receives
// that use little of it. A quiet connection (most of a gateway's) holds no buffer at all.
const size_t first_room = 4 * 1024;
const size_t receive_room = 64 * 1024;
// A 16 MiB document arrives in a few dozen receives of a loopback socket's buffer.
const int max_receives_per_read = 64;
const uint32_t min_document_length = 5;

result<packet> ran_out_of_time() { return result<packet>("Ran out of time", would_block); }

// Levels a received document may nest, the wire document itself being the first. libbson
// validates and prints documents recursively: a 70 KB document nested ten thousand deep
// overflows a thread's stack.
const int max_nesting = 100;
// Each level below the wire document adds at least seven bytes (type, empty key, length and
// closing zero) to the outermost five: a shorter document cannot reach the bound, and is not walked for it.
const uint32_t shortest_too_deep = 5 + 7 * max_nesting;

// An iterator padded to its alignment, so that iterators can form an array.
struct level {
    bson_iter_t it;
};

// Walks `doc` without recursion; false when it nests deeper than max_nesting.
bool nests_within_bound(const bson_t* doc) {
    level levels[max_nesting];
    int depth = 0;
    if (!bson_iter_init(&levels[0].it, doc)) return false;
    for (;;) {
        bson_iter_t& it = levels[depth].it;
        if (!bson_iter_next(&it)) {
            if (depth == 0) return true;
            --depth;
            continue;
        }
        const bson_type_t type = bson_iter_type(&it);
        if (type != BSON_TYPE_DOCUMENT && type != BSON_TYPE_ARRAY && type != BSON_TYPE_CODEWSCOPE) continue;
        if (depth + 1 == max_nesting) return false;
        bool entered = false;
        if (type == BSON_TYPE_CODEWSCOPE) {
            uint32_t code_length = 0, scope_length = 0;
            const uint8_t* scope = nullptr;
            bson_iter_codewscope(&it, &code_length, &scope_length, &scope);
            entered = scope != nullptr && bson_iter_init_from_data(&levels[depth + 1].it, scope, scope_length);
        } else {
            entered = bson_iter_recurse(&it, &levels[depth + 1].it);
        }
        if (!entered) return false;
        ++depth;
    }
}

} // namespace

stream_input_channel::stream_input_channel(stream_socket* socket, std::chrono::milliseconds document_timeout)
    : _socket(socket), _room(first_room), _document_timeout(document_timeout),
      _deadline(clock::now() + document_timeout) {}

stream_input_channel::~stream_input_channel() { receive_budget::ref().change(-static_cast<int64_t>(_held)); }

// Only a buffer grown past the ordinary room counts: that is a long document under way (or
// room kept for one), which a peer can make the gateway hold without finishing it.
void stream_input_channel::account() {
    const uint64_t held = _capacity > receive_room ? _capacity : 0;
    receive_budget::ref().change(static_cast<int64_t>(held) - static_cast<int64_t>(_held));
    _held = held;
}

void stream_input_channel::give_up(const std::string& reason) {
    log::warning(reason);
    (void)abandon_stream(reason);
}

bool stream_input_channel::is_available() const { return _socket != nullptr && _socket->is_open(); }

result<uint32_t> stream_input_channel::receive() {
    const size_t old_size = buffered_size();
    // A long document under way gets room as large as what of it has arrived, so it comes in
    // few receives while the buffer stays within twice what the peer really sent: a declared
    // length alone reserves nothing.
    size_t room = _room;
    const size_t length = long_document_length();
    if (length > old_size) room = std::max(room, std::min(old_size, length - old_size));
    room = std::min(room, max_document_length - old_size);
    make_room(room);
    // Room already there (a kept buffer) is offered up to the document's end.
    if (length > old_size) room = std::max(room, std::min(length - old_size, _capacity - _end));
    result<uint32_t> received = _socket->recv(_bytes.get() + _end, static_cast<uint32_t>(room), stream_socket::none);
    if (received.failure()) {
        _drained = received.code() == would_block;
        if (received.code() != would_block && received.code() != EINTR) _ended = true;
        // Nothing more came: a burst that ended on a full receive leaves its room here.
        if (_drained) {
            adapt_room(0, room);
            if (buffered_size() == 0) put_away();
        }
        return received;
    }
    // Less than the room offered: the socket held no more at this moment.
    _drained = received.unwrap() < room;
    adapt_room(received.unwrap(), room);
    if (received.unwrap() == 0) {
        _ended = true;
        return received;
    }
    if (old_size == 0 && _deadline == clock::time_point::max()) _deadline = clock::now() + _document_timeout;
    _end += received.unwrap();
    return received;
}

void stream_input_channel::adapt_room(size_t received, size_t offered) {
    if (received == offered) {
        _room = std::min(2 * _room, receive_room);
    } else if (received < offered / 4) {
        _room = std::max(_room / 2, first_room);
    }
}

bool stream_input_channel::exhausted() const { return _drained && !holds_document(); }

void stream_input_channel::free_bytes::operator()(uint8_t* bytes) const { std::free(bytes); }

size_t stream_input_channel::long_document_length() const {
    if (buffered_size() < 4) return 0;
    const size_t length = read_le32(buffered());
    return length >= receive_room && length <= max_document_length ? length : 0;
}

void stream_input_channel::make_room(size_t more) {
    if (_end + more <= _capacity) return;
    const size_t kept = buffered_size();
    if (kept > 0 && _begin > 0) std::memmove(_bytes.get(), buffered(), kept);
    _begin = 0;
    _end = kept;
    if (kept + more <= _capacity) return;
    // A long document grows its room no further than its own length, so that the buffer it
    // takes along fits it; one kept from an earlier long document may hold it whole.
    const size_t needed = kept + more;
    const size_t document = long_document_length();
    if (document != 0 && move_to_kept_buffer(std::max(document, needed))) return;
    if (_capacity == 0 && needed <= first_room && spare_room) {
        _bytes = std::move(spare_room);
        _capacity = first_room;
        return;
    }
    const size_t bound = document != 0 ? document : max_document_length;
    const size_t capacity = std::max(needed, std::min<size_t>(_capacity * 2, bound));
    void* grown = std::realloc(_bytes.get(), capacity);
    if (grown == nullptr) throw std::bad_alloc();
    (void)_bytes.release();
    _bytes.reset(static_cast<uint8_t*>(grown));
    _capacity = capacity;
    account();
}

bool stream_input_channel::move_to_kept_buffer(size_t length) {
    const document_buffers::buffer kept = document_buffers::ref().take(length);
    if (kept.bytes == nullptr) return false;
    if (_end > 0) std::memcpy(kept.bytes, _bytes.get(), _end);
    _bytes.reset(kept.bytes);
    _capacity = kept.capacity;
    account();
    return true;
}

result<packet> stream_input_channel::incomplete() {
    if (clock::now() < _deadline) return ran_out_of_time();
    return abandon_stream("No whole document within " + std::to_string(_document_timeout.count())
                          + " ms of its first byte");
}

void stream_input_channel::restart_deadline() {
    if (_deadline != clock::time_point::max()) _deadline = clock::now() + _document_timeout;
}

bool stream_input_channel::holds_document() const {
    if (buffered_size() < 4) return false;
    const uint32_t length = read_le32(buffered());
    return length < min_document_length || length > max_document_length || buffered_size() >= length;
}

result<packet> stream_input_channel::read() {
    // Receives until a whole document (or a length that cannot be one) is buffered or the
    // socket is empty, a bounded number of times so that one peer cannot hold the reader.
    result<uint32_t> received(0u);
    for (int k = 0; !holds_document() && k < max_receives_per_read; ++k) {
        received = receive();
        if (received.failure() && received.code() != would_block)
            return result<packet>(received.message(), received.code());
        if (received.failure() || _drained) break;
    }
    if (!holds_document()) {
        result<packet> late = incomplete();
        return received.failure() && late.code() == would_block ? result<packet>(received.message(), received.code())
                                                                : late;
    }
    const uint32_t length = read_le32(buffered());
    if (length < min_document_length || length > max_document_length) {
        return abandon_stream("Received document declares an impossible length of " + std::to_string(length)
                              + " bytes");
    }

    // The packet and its payload share the document's bytes.
    bson copy = take_document(length);
    if (copy.raw() == nullptr) return abandon_stream("Received bytes do not form a BSON document");
    // The framing is intact, so a malformed document is dropped alone.
    if (length >= shortest_too_deep && !nests_within_bound(copy.raw())) {
        return result<packet>("Received document nests deeper than " + std::to_string(max_nesting) + " levels", 0);
    }
    return packet::read_received(copy);
}

result<packet> stream_input_channel::abandon_stream(const std::string& reason) {
    release();
    _deadline = clock::time_point::max();
    _socket->close();
    return result<packet>(reason + "; connection closed", 0);
}

bson stream_input_channel::take_document(uint32_t length) {
    if (length >= receive_room) return hand_over(length);
    uint8_t* bytes = new_document_bytes(length);
    std::memcpy(bytes, buffered(), length);
    drop_front(length);
    return adopt_document_bytes(bytes, length);
}

bson stream_input_channel::hand_over(uint32_t length) {
    const size_t begin = _begin;
    const size_t capacity = _capacity;
    const size_t after = buffered_size() - length;
    std::unique_ptr<uint8_t, free_bytes> taken = std::move(_bytes);
    _capacity = _begin = _end = 0;
    account();
    if (after > 0) {
        make_room(std::max(after, _room));
        std::memcpy(_bytes.get(), taken.get() + begin + length, after);
        _end = after;
    }
    const uint8_t* data = taken.get() + begin;
    restart_or_stop_clock();
    // Its room grew no further than twice its length; the buffer is kept for the next long
    // document when the last packet of this one goes.
    return bson::view_of(std::shared_ptr<const void>(taken.release(), keep_buffer{capacity}), data, length);
}

void stream_input_channel::keep_buffer::operator()(const void* bytes) const {
    document_buffers::ref().give_back({static_cast<uint8_t*>(const_cast<void*>(bytes)), capacity});
}

void stream_input_channel::drop_front(uint32_t length) {
    _begin += length;
    restart_or_stop_clock();
    if (buffered_size() != 0) return;
    _begin = _end = 0;
    // Room beyond what the next receive is offered (a large document's, a burst's) goes back
    // once it has been read, and all of it once the socket is empty too.
    put_away();
}

thread_local std::unique_ptr<uint8_t, stream_input_channel::free_bytes> stream_input_channel::spare_room;

void stream_input_channel::put_away() {
    if (_drained && _capacity == first_room && !spare_room) {
        spare_room = std::move(_bytes);
        _capacity = 0;
    } else if (_drained || _capacity > _room) {
        release();
    }
}

void stream_input_channel::restart_or_stop_clock() {
    // The next document's clock starts with its first byte; one already here started it now.
    _deadline = buffered_size() == 0 ? clock::time_point::max() : clock::now() + _document_timeout;
}

void stream_input_channel::release() {
    _bytes.reset();
    _capacity = _begin = _end = 0;
    account();
}

} // namespace vantel
