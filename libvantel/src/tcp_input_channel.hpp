#pragma once
// Cuts the byte stream of one TCP connection into wire documents, which carry their own
// length, and reads each into a packet. Used by one thread at a time (the I/O thread).

#include "input_channel.hpp"
#include "tcp_socket.hpp"

#include <cstdint>
#include <vector>

namespace vantel {

class tcp_input_channel : public input_channel {
public:
    // The longest document accepted; anything declaring more cannot be a bus document.
    static constexpr uint32_t max_document_length = 16 * 1024 * 1024;

    // `socket` is not owned and is never closed by the destructor.
    explicit tcp_input_channel(tcp_socket* socket);

    // At most two receives, never waits. Failures:
    // - code 11 while no complete document is buffered (bytes so far are kept);
    // - a document whose routing fields cannot be bound, that is not valid BSON or that
    //   nests more than 100 levels deep: its bytes are dropped and the reason returned, so
    //   the next document reads normally;
    // - a length outside 5..max_document_length or bytes that are no document: the stream
    //   cannot be re-synchronised, so the socket is closed, as if the peer had closed it.
    result<packet> read() override;
    bool is_available() const override;
    // Whether a whole document (or a length that cannot be one) waits in the buffer, so that
    // read() has something to say without receiving.
    bool holds_document() const;

private:
    // Appends one receive of at most 65535 bytes, never letting the buffer pass the maximum.
    result<uint32_t> receive();
    result<packet> abandon_stream(const std::string& reason);
    void drop_front(uint32_t length);

    tcp_socket* _socket;
    std::vector<uint8_t> _buffer;
};

} // namespace vantel
