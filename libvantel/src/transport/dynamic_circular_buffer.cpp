/*
 * Stores bytes in a ring described by a read position and a size, from which the write position is
 * derived. Reading, discarding and moving to new storage all go through take(), which joins the
 * two stretches of a wrapped range in order. Writing moves to larger storage first when the bytes
 * do not fit.
 */
#include "transport/dynamic_circular_buffer.hpp"

#include <vantel/log.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vantel {

dynamic_circular_buffer::dynamic_circular_buffer(uint32_t capacity)
    : _read_position(0), _size(0), _capacity(capacity), _storage(new uint8_t[capacity]) {}

void dynamic_circular_buffer::write(const uint8_t* data, uint32_t length) {
    if (length == 0) return;
    if (_size + length > _capacity) resize_backing(2 * (_size + length));
    uint32_t start = (_read_position + _size) % _capacity;
    // With capacity 8, read position 6 and size 1, writing 4 bytes starts at 7: one goes there,
    // three wrap to index 0.
    uint32_t first = std::min(length, _capacity - start);
    std::memcpy(&_storage[start], data, first);
    std::memcpy(&_storage[0], data + first, length - first);
    _size += length;
}

uint32_t dynamic_circular_buffer::read(uint8_t* out, uint32_t length) { return take(out, length); }

uint32_t dynamic_circular_buffer::discard(uint32_t length) { return take(nullptr, length); }

uint32_t dynamic_circular_buffer::take(uint8_t* out, uint32_t length) {
    uint32_t taken = std::min(length, _size);
    // An empty buffer returns here, which also keeps a zero capacity out of the modulo below.
    if (taken == 0) return 0;
    if (out != nullptr) {
        uint32_t first = std::min(taken, _capacity - _read_position);
        std::memcpy(out, &_storage[_read_position], first);
        std::memcpy(out + first, &_storage[0], taken - first);
    }
    _read_position = (_read_position + taken) % _capacity;
    _size -= taken;
    return taken;
}

void dynamic_circular_buffer::clear() {
    _read_position = 0;
    _size = 0;
}

void dynamic_circular_buffer::resize_backing(uint32_t capacity) {
    if (capacity > 1000000) {
        log::warning("Dynamic circular buffer has grown to " + std::to_string(capacity));
    }
    std::unique_ptr<uint8_t[]> storage(new uint8_t[capacity]);
    // Saved because take() lowers _size to 0; it also needs the old storage and capacity, so those
    // are replaced only afterwards.
    uint32_t size = _size;
    take(storage.get(), size);
    _storage = std::move(storage);
    _size = size;
    _read_position = 0;
    _capacity = capacity;
}

} // namespace vantel
