#pragma once
// A growable ring buffer of bytes. No lock: one thread at a time.

#include <cstdint>
#include <memory>

namespace vantel {

class dynamic_circular_buffer {
public:
    explicit dynamic_circular_buffer(uint32_t capacity);

    // Appends `length` bytes, doubling past the needed size when they do not fit.
    void write(const uint8_t* data, uint32_t length);
    // Take up to `length` of the oldest bytes (copied to `out`, or dropped); return how many.
    uint32_t read(uint8_t* out, uint32_t length);
    uint32_t discard(uint32_t length);
    // Empties the buffer; the storage stays allocated.
    void clear();
    // Moves the stored bytes, in order, into new storage of `capacity` (at least size()).
    // Warns on stdout when growing past 1000000 bytes.
    void resize_backing(uint32_t capacity);

    uint32_t size() const { return _size; }
    uint32_t capacity() const { return _capacity; }

private:
    uint32_t take(uint8_t* out, uint32_t length);

    uint32_t _read_position;
    uint32_t _size;
    uint32_t _capacity;
    std::unique_ptr<uint8_t[]> _storage;
};

} // namespace vantel
