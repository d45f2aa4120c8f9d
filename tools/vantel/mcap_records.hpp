#pragma once
// The record layer of MCAP files: opcodes, and building and reading the little-endian fields
// of a record (strings and byte arrays carry a uint32 length, records a uint64 one).

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace vantel_tool::mcap {

inline constexpr uint8_t Magic[8] = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};

namespace op {
inline constexpr uint8_t Header = 0x01, Footer = 0x02, Schema = 0x03, Channel = 0x04, Message = 0x05, Chunk = 0x06,
                         MessageIndex = 0x07, ChunkIndex = 0x08, Statistics = 0x0B, SummaryOffset = 0x0E,
                         DataEnd = 0x0F;
}

class record_builder {
public:
    record_builder& u8(uint8_t v) { return little(v, 1); }
    record_builder& u16(uint16_t v) { return little(v, 2); }
    record_builder& u32(uint32_t v) { return little(v, 4); }
    record_builder& u64(uint64_t v) { return little(v, 8); }
    record_builder& raw(const std::string& bytes) {
        _content += bytes;
        return *this;
    }
    // A string, a byte array or a map: its length in bytes as uint32, then the bytes.
    record_builder& string(const std::string& text) { return u32(static_cast<uint32_t>(text.size())).raw(text); }
    record_builder& bytes(const std::string& data) { return string(data); }
    const std::string& content() const { return _content; }
    // Opcode, length, content; `more` bytes still to follow count in the length.
    std::string record(uint8_t opcode, uint64_t more = 0) const {
        record_builder head;
        head.u8(opcode).u64(_content.size() + more);
        return head._content + _content;
    }

private:
    record_builder& little(uint64_t v, int size) {
        for (int i = 0; i < size; ++i) _content.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    std::string _content;
};

// Reads fields from a byte range; every read checks the bounds and fails from then on.
class field_reader {
public:
    field_reader(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    bool ok() const { return _ok; }
    size_t left() const { return _ok ? _size - _at : 0; }
    uint64_t number(int size) {
        if (!take(size)) return 0;
        uint64_t v = 0;
        for (int i = 0; i < size; ++i) v |= static_cast<uint64_t>(_data[_at - size + i]) << (8 * i);
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(number(1)); }
    uint16_t u16() { return static_cast<uint16_t>(number(2)); }
    uint32_t u32() { return static_cast<uint32_t>(number(4)); }
    uint64_t u64() { return number(8); }
    // A uint32-prefixed string or byte array.
    std::string string() { return bytes(u32()); }
    std::string bytes(uint64_t size) {
        if (!take(size)) return {};
        return std::string(reinterpret_cast<const char*>(_data + _at - size), size);
    }
    // The next `size` bytes as a reader of their own.
    field_reader sub(uint64_t size) {
        if (!take(size)) return field_reader(nullptr, 0).failed();
        return field_reader(_data + _at - size, size);
    }

private:
    field_reader failed() {
        _ok = false;
        return *this;
    }
    bool take(uint64_t size) {
        if (!_ok || size > _size - _at) return _ok = false;
        _at += size;
        return true;
    }
    const uint8_t* _data;
    size_t _size;
    size_t _at = 0;
    bool _ok = true;
};

} // namespace vantel_tool::mcap
