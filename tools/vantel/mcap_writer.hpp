#pragma once
// An MCAP file writer: messages go into uncompressed chunks, each followed by its message
// indexes; closing writes the summary (schemas, channels, statistics, chunk indexes), the
// summary offsets and the footer, so readers can seek by time and channel.

#include <vantel/crc.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vantel_tool {

class mcap_writer {
public:
    // Takes the open file; close() finishes it. Chunks hold about `chunk_bytes` each.
    explicit mcap_writer(std::FILE* file, size_t chunk_bytes = 512 * 1024);
    mcap_writer(const mcap_writer&) = delete;
    mcap_writer& operator=(const mcap_writer&) = delete;

    uint16_t add_schema(const std::string& name, const std::string& encoding, const std::string& data);
    uint16_t add_channel(uint16_t schema_id, const std::string& topic, const std::string& message_encoding,
                         const std::map<std::string, std::string>& metadata);
    // Times in nanoseconds since the epoch.
    void add_message(uint16_t channel_id, uint64_t log_time, uint64_t publish_time, const std::string& data);
    // Writes what is left and the summary; false when a write failed.
    bool close();

private:
    struct chunk_index {
        uint64_t start_time, end_time, offset, length, index_length, size;
        std::map<uint16_t, uint64_t> index_offsets;
    };

    void write(const std::string& bytes);
    void flush_chunk();

    std::FILE* _file;
    size_t _chunk_bytes;
    uint64_t _offset = 0;
    uint32_t _crc = 0; // of everything written, for the data end record
    bool _in_summary = false;
    uint32_t _summary_crc = 0; // of everything from the summary's start, for the footer
    bool _failed = false;
    std::vector<std::string> _schemas;  // whole records, for the summary
    std::vector<std::string> _channels; // whole records, for the summary
    std::map<uint16_t, uint32_t> _sequence;
    std::map<uint16_t, uint64_t> _channel_counts;
    uint64_t _message_count = 0, _start_time = 0, _end_time = 0;
    std::vector<chunk_index> _chunk_indexes;
    // The open chunk: its records, and per channel (log time, offset in the chunk).
    std::string _chunk;
    uint64_t _chunk_start = 0, _chunk_end = 0;
    std::map<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>> _chunk_messages;
};

// CRC-32 (ISO-HDLC, as zlib computes it), continued from `crc`: the bus's reflected CRC
// with the initial value and final XOR of all ones.
inline uint32_t crc32_update(uint32_t crc, const void* data, size_t size) { return ~crc_update(~crc, data, size); }

} // namespace vantel_tool
