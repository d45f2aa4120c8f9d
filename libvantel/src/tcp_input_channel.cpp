/*
 * Cuts a TCP byte stream into packets, at most one per read(). Bytes gather in _buffer until the
 * length declared in the first four is reached; the document is then copied out, checked and
 * turned into a packet. A deadline limits how long an incomplete document may wait. Broken framing
 * or a missed deadline closes the socket, because the start of the next document is no longer
 * known.
 */
#include "tcp_input_channel.hpp"
#include "would_block.hpp"

#include <bson/bson.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vantel {

namespace {

const uint32_t max_receive = 65535;
const uint32_t min_document_length = 5;

result<packet> ran_out_of_time() { return result<packet>("Ran out of time", would_block); }

// Levels a received document may nest, the wire document itself being the first. libbson
// validates and prints documents recursively: a 70 KB document nested ten thousand deep
// overflows a thread's stack.
const int max_nesting = 100;

// An iterator padded to its alignment, so that iterators can form an array.
struct level {
    bson_iter_t it;
};

// Walks `doc` without recursion; false when it nests deeper than max_nesting.
bool nests_within_bound(const bson_t* doc) {
    // levels[depth] iterates the innermost open document; stepping back to a parent resumes after
    // the child just finished.
    level levels[max_nesting];
    int depth = 0;
    if (!bson_iter_init(&levels[0].it, doc)) return false;
    for (;;) {
        bson_iter_t& it = levels[depth].it;
        if (!bson_iter_next(&it)) {
            // The iterator also stops at a malformed element, so true speaks for depth only;
            // read() validates the content afterwards.
            if (depth == 0) return true;
            --depth;
            continue;
        }
        const bson_type_t type = bson_iter_type(&it);
        if (type != BSON_TYPE_DOCUMENT && type != BSON_TYPE_ARRAY && type != BSON_TYPE_CODEWSCOPE) continue;
        // The last slot is levels[99], so a container found at depth 99 is refused before
        // levels[100] could be touched.
        if (depth + 1 == max_nesting) return false;
        bool entered = false;
        // bson_iter_recurse() enters only documents and arrays, so a code element's scope is
        // opened from its bytes.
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

// BSON lengths are little-endian: bytes 0x16 0x01 0x00 0x00 give 22 + 256 = 278. The buffer must
// hold at least four bytes.
uint32_t declared_length(const std::vector<uint8_t>& buffer) {
    return static_cast<uint32_t>(buffer[0]) | static_cast<uint32_t>(buffer[1]) << 8 |
           static_cast<uint32_t>(buffer[2]) << 16 | static_cast<uint32_t>(buffer[3]) << 24;
}

} // namespace

// The first deadline runs from construction, so a peer that connects and sends nothing also times
// out.
tcp_input_channel::tcp_input_channel(tcp_socket* socket, std::chrono::milliseconds document_timeout)
    : _socket(socket), _document_timeout(document_timeout), _deadline(clock::now() + document_timeout) {}

bool tcp_input_channel::is_available() const { return _socket != nullptr && _socket->is_open(); }

result<uint32_t> tcp_input_channel::receive() {
    // Shared by the channels of one I/O thread, so an idle or trickling connection holds
    // only the bytes it has sent.
    thread_local std::vector<uint8_t> arrival(max_receive);
    const size_t old_size = _buffer.size();
    // read() calls this only while its document is incomplete, and the cap keeps _buffer within
    // max_document_length.
    uint32_t room = std::min<uint32_t>(max_receive, max_document_length - static_cast<uint32_t>(old_size));
    result<uint32_t> received = _socket->recv(arrival.data(), room, tcp_socket::none);
    if (received.failure() || received.unwrap() == 0) return received;
    // A deadline of max() means no clock is running; the one set at construction is left alone.
    if (old_size == 0 && _deadline == clock::time_point::max()) _deadline = clock::now() + _document_timeout;
    _buffer.insert(_buffer.end(), arrival.begin(), arrival.begin() + received.unwrap());
    return received;
}

result<packet> tcp_input_channel::incomplete() {
    if (clock::now() < _deadline) return ran_out_of_time();
    return abandon_stream("No whole document within " + std::to_string(_document_timeout.count()) +
                          " ms of its first byte");
}

// An impossible length also answers true, so that read() gets called and abandons the stream
// rather than waiting for more bytes.
bool tcp_input_channel::holds_document() const {
    if (_buffer.size() < 4) return false;
    const uint32_t length = declared_length(_buffer);
    return length < min_document_length || length > max_document_length || _buffer.size() >= length;
}

result<packet> tcp_input_channel::read() {
    if (_buffer.size() < 4) {
        result<uint32_t> received = receive();
        // would_block is not returned at once, since the deadline must be checked even when
        // nothing arrived.
        if (received.failure() && received.code() != would_block)
            return result<packet>(received.message(), received.code());
        if (_buffer.size() < 4) {
            result<packet> late = incomplete();
            // While time remains, the socket's own message is passed on; a missed deadline takes
            // precedence over it.
            return received.failure() && late.code() == would_block ? result<packet>(received.message(), received.code())
                                                                    : late;
        }
    }
    uint32_t length = declared_length(_buffer);
    if (length < min_document_length || length > max_document_length) {
        return abandon_stream("Received document declares an impossible length of " + std::to_string(length) +
                              " bytes");
    }
    // Only one receive is tried here; if the document is still short, the next read() continues
    // from what _buffer holds.
    if (_buffer.size() < length) {
        result<uint32_t> received = receive();
        if (received.failure() && received.code() != would_block)
            return result<packet>(received.message(), received.code());
        if (_buffer.size() < length) {
            result<packet> late = incomplete();
            return received.failure() && late.code() == would_block ? result<packet>(received.message(), received.code())
                                                                    : late;
        }
    }

    // The reader sees just this document's bytes, as those after it belong to the next one.
    bson_reader_t* reader = bson_reader_new_from_data(_buffer.data(), length);
    if (reader == nullptr) {
        drop_front(length);
        return result<packet>("Could not create the BSON reader", 0);
    }
    const bson_t* doc = bson_reader_read(reader, nullptr);
    if (doc == nullptr) {
        bson_reader_destroy(reader);
        return abandon_stream("Received bytes do not form a BSON document");
    }
    // The reader's document refers to bytes in _buffer, so it is copied before the reader is
    // destroyed and the bytes are dropped.
    bson copy(doc);
    bson_reader_destroy(reader);
    drop_front(length);
    // The framing is intact, so a malformed document is dropped alone.
    if (!nests_within_bound(copy.raw())) {
        return result<packet>("Received document nests deeper than " + std::to_string(max_nesting) + " levels", 0);
    }
    // Must follow the nesting check, because validation recurses into nested documents.
    if (!bson_validate(copy.raw(), BSON_VALIDATE_NONE, nullptr)) {
        return result<packet>("Received document is not valid BSON", 0);
    }
    // The packet constructor throws when a routing field in "meta" is missing or has the wrong
    // type; that becomes a failed result here.
    try {
        return packet(copy);
    } catch (const std::invalid_argument& error) {
        return result<packet>(error.what(), 0);
    }
}

result<packet> tcp_input_channel::abandon_stream(const std::string& reason) {
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<uint8_t>().swap(_buffer);
    _deadline = clock::time_point::max();
    _socket->close();
    return result<packet>(reason + "; connection closed", 0);
}

// With 300 bytes buffered and a length of 278, the 22 left move to the front and get a fresh
// deadline.
void tcp_input_channel::drop_front(uint32_t length) {
    _buffer.erase(_buffer.begin(), _buffer.begin() + length);
    // The next document's clock starts with its first byte; one already here started it now.
    _deadline = _buffer.empty() ? clock::time_point::max() : clock::now() + _document_timeout;
    // A large document's room goes back once it has been read.
    if (_buffer.empty() && _buffer.capacity() > max_receive) std::vector<uint8_t>().swap(_buffer);
}

} // namespace vantel
