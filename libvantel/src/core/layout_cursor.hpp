#pragma once
// Reads BSON bytes that must follow one known layout, element by element, checking each
// byte against what is expected and never reading past the end. Reading a fixed layout
// this way touches a few lines of code where a general iterator runs through much of its
// library, which is what a document costs on a cold core.

#include "core/little_endian.hpp"

#include <cstdint>
#include <cstring>

namespace vantel {

class layout_cursor {
public:
    layout_cursor(const uint8_t* begin, uint32_t length) : _begin(begin), _at(begin), _end(begin + length) {}

    // An element's type byte and key, with its closing zero.
    bool element(uint8_t type, const char* key, uint32_t key_length) {
        if (left() < 2 + key_length || _at[0] != type || std::memcmp(_at + 1, key, key_length) != 0
            || _at[1 + key_length] != 0)
            return false;
        _at += 2 + key_length;
        return true;
    }
    template <size_t N>
    bool element(uint8_t type, const char (&key)[N]) {
        return element(type, key, N - 1);
    }
    bool le32(uint32_t* value) {
        if (left() < 4) return false;
        *value = read_le32(_at);
        _at += 4;
        return true;
    }
    bool byte(uint8_t* value) {
        if (left() < 1) return false;
        *value = *_at++;
        return true;
    }
    bool zero() {
        uint8_t value = 1;
        return byte(&value) && value == 0;
    }
    // Steps over `count` bytes, which must be there.
    bool skip(uint32_t count) {
        if (left() < count) return false;
        _at += count;
        return true;
    }
    bool peek_zero() const { return left() > 0 && *_at == 0; }

    const uint8_t* at() const { return _at; }
    uint32_t offset() const { return static_cast<uint32_t>(_at - _begin); }
    bool at_end() const { return _at == _end; }

private:
    uint32_t left() const { return static_cast<uint32_t>(_end - _at); }

    const uint8_t* const _begin;
    const uint8_t* _at;
    const uint8_t* const _end;
};

} // namespace vantel
