#pragma once
// The buffers of long received documents, kept when freed for the next long document: a
// fresh 1 MiB buffer costs 256 page faults, more than its bytes' whole way through the
// kernel and back. Process-wide and safe from any thread, since a document is freed by
// whoever drops its last packet.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vantel {

class document_buffers {
public:
    // What is kept at most, so that little memory stays held once long documents stop.
    static constexpr size_t max_kept = 4;
    static constexpr size_t max_kept_bytes = 16 * 1024 * 1024;

    // Room for every buffer kept, so that giving one back never allocates.
    document_buffers() { _kept.reserve(max_kept); }
    ~document_buffers();
    document_buffers(const document_buffers&) = delete;
    document_buffers& operator=(const document_buffers&) = delete;

    // The process's own, which the input channels use. Never destroyed: a document may be
    // freed while static objects are destroyed.
    static document_buffers& ref();

    struct buffer {
        uint8_t* bytes = nullptr; // from malloc; nullptr for none
        size_t capacity = 0;
    };
    // The smallest kept buffer of `length` to twice `length` bytes (a larger one would hold
    // memory a queue's bound does not count); none when no kept buffer fits.
    buffer take(size_t length);
    // Keeps `b` for a later take(), or frees it when that would pass a limit.
    void give_back(buffer b);

private:
    std::mutex _lock;
    std::vector<buffer> _kept;
    size_t _kept_bytes = 0;
};

} // namespace vantel
