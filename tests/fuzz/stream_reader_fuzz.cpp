// Stream framing: arbitrary bytes arrive on a connection in arbitrary segments and are cut
// into packets by stream_input_channel. Input: byte 0 picks the segment sizes, the rest is the
// stream. Every call must return promptly, consume at least a whole document per packet,
// and give packets of valid documents that survive a write/read round trip.

#include "fuzz_check.hpp"
#include "packet_roundtrip.hpp"

#include "transport/stream_input_channel.hpp"
#include "transport/stream_socket.hpp"

#include <bson/bson.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace {

constexpr size_t MaxSegment = 32768; // below one receive, so each segment is taken in one call

// Segment lengths from a small generator seeded by the input, 1 to 4 * seed bytes each;
// seed 0 sends everything at once.
class segmenter {
public:
    explicit segmenter(uint8_t seed) : _seed(seed), _state(seed * 2654435761u + 1) {}
    size_t next(size_t left) {
        if (_seed == 0) return std::min(left, MaxSegment);
        _state ^= _state << 13;
        _state ^= _state >> 17;
        _state ^= _state << 5;
        return std::min({left, MaxSegment, static_cast<size_t>(1 + _state % (4u * _seed))});
    }

private:
    uint8_t _seed;
    uint32_t _state;
};

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false; // the reader closed its end after an impossible length
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    vantel::stream_socket socket(fds[0], vantel::option<vantel::socket_address>());
    vantel::stream_input_channel channel(&socket);

    segmenter segments(data[0]);
    const uint8_t* stream = data + 1;
    size_t left = size - 1;
    size_t written = 0;
    size_t consumed_at_least = 0;
    while (left > 0 && channel.is_available()) {
        const size_t length = segments.next(left);
        if (!write_all(fds[1], stream, length)) break;
        stream += length;
        left -= length;
        written += length;
        // Drain: every call either yields a packet, drops a document, closes, or says "not yet".
        for (size_t calls = 0; channel.is_available(); ++calls) {
            FUZZ_CHECK(calls <= written / 5 + 2);
            vantel::result<vantel::packet> got = channel.read();
            if (got.failure() && got.code() == 11) break;
            if (!channel.is_available()) break; // an impossible length closed the stream
            consumed_at_least += 5;             // a packet, or one document dropped
            FUZZ_CHECK(consumed_at_least <= written);
            if (!got) continue;
            // Read without validating it first: it must still be a document libbson accepts.
            FUZZ_CHECK(bson_validate(got.unwrap().wire_document.raw(), BSON_VALIDATE_NONE, nullptr));
            vantel_fuzz::check_roundtrip(got.unwrap());
        }
    }
    ::close(fds[1]);
    return 0;
}
