/*
 * Builds an MCAP file in one forward pass: messages gather in a memory buffer that goes out as a
 * chunk record once it is big enough, while schemas and channels go straight to the file and are
 * kept for the summary. All output passes through write(), which keeps the file offset and the
 * checksums that the index and closing records need. Add a channel before its messages and call
 * close() last, or the buffered messages and the index are missing.
 */
#include "mcap_writer.hpp"
#include "mcap_records.hpp"

#include <algorithm>

namespace vantel_tool {

using namespace mcap;

mcap_writer::mcap_writer(std::FILE* file, size_t chunk_bytes) : _file(file), _chunk_bytes(chunk_bytes) {
    write(std::string(reinterpret_cast<const char*>(Magic), sizeof Magic));
    record_builder header;
    header.string("vantel").string("vantel record");
    write(header.record(op::Header));
}

// Ids count from 1, because schema id 0 on a channel means "no schema" in MCAP.
uint16_t mcap_writer::add_schema(const std::string& name, const std::string& encoding, const std::string& data) {
    const auto id = static_cast<uint16_t>(_schemas.size() + 1);
    record_builder schema;
    schema.u16(id).string(name).string(encoding).bytes(data);
    _schemas.push_back(schema.record(op::Schema));
    write(_schemas.back());
    return id;
}

// The record reaches the file at once while messages wait in the open chunk, so a channel stands
// ahead of the chunks that use its id.
uint16_t mcap_writer::add_channel(uint16_t schema_id, const std::string& topic, const std::string& message_encoding,
                                  const std::map<std::string, std::string>& metadata) {
    const auto id = static_cast<uint16_t>(_channels.size());
    record_builder entries;
    for (const auto& [key, value] : metadata) entries.string(key).string(value);
    record_builder channel;
    channel.u16(id).u16(schema_id).string(topic).string(message_encoding).bytes(entries.content());
    _channels.push_back(channel.record(op::Channel));
    write(_channels.back());
    // The zero entry lets the statistics list a channel that never gets a message.
    _channel_counts[id] = 0;
    return id;
}

void mcap_writer::add_message(uint16_t channel_id, uint64_t log_time, uint64_t publish_time, const std::string& data) {
    // An empty buffer marks a new chunk, so its time range restarts here; min and max then allow
    // for log times that come out of order.
    if (_chunk.empty()) _chunk_start = _chunk_end = log_time;
    _chunk_start = std::min(_chunk_start, log_time);
    _chunk_end = std::max(_chunk_end, log_time);
    if (_message_count == 0) _start_time = _end_time = log_time;
    _start_time = std::min(_start_time, log_time);
    _end_time = std::max(_end_time, log_time);
    ++_message_count;
    ++_channel_counts[channel_id];

    // Taken before the append, so the offset is where this record starts within the chunk. With 10
    // bytes of data the record takes 9 + 22 + 10 = 41 bytes, and the next message gets offset 41.
    _chunk_messages[channel_id].emplace_back(log_time, _chunk.size());
    record_builder message;
    message.u16(channel_id).u32(_sequence[channel_id]++).u64(log_time).u64(publish_time).raw(data);
    _chunk += message.record(op::Message);
    // Checked after the append, so a chunk can pass the limit by part of its last message, and a
    // message is never split.
    if (_chunk.size() >= _chunk_bytes) flush_chunk();
}

void mcap_writer::flush_chunk() {
    if (_chunk.empty()) return;
    chunk_index index{};
    index.start_time = _chunk_start;
    index.end_time = _chunk_end;
    // Must be read before the chunk is written, which moves _offset past it.
    index.offset = _offset;
    index.size = _chunk.size();
    record_builder chunk;
    chunk.u64(_chunk_start)
        .u64(_chunk_end)
        .u64(_chunk.size())
        .u32(crc32_update(0, _chunk.data(), _chunk.size()))
        .string("")
        .u64(_chunk.size())
        .raw(_chunk);
    const std::string record = chunk.record(op::Chunk);
    index.length = record.size();
    write(record);
    const uint64_t indexes_start = _offset;
    for (const auto& [channel, entries] : _chunk_messages) {
        record_builder list;
        for (const auto& [time, offset] : entries) list.u64(time).u64(offset);
        record_builder message_index;
        message_index.u16(channel).bytes(list.content());
        // The chunk index keeps where each channel's message index starts, so a reader can go
        // straight to one channel.
        index.index_offsets[channel] = _offset;
        write(message_index.record(op::MessageIndex));
    }
    index.index_length = _offset - indexes_start;
    _chunk_indexes.push_back(index);
    // Both are cleared together: offsets left over would point into the wrong chunk.
    _chunk.clear();
    _chunk_messages.clear();
}

bool mcap_writer::close() {
    flush_chunk();
    record_builder data_end;
    // Read before this record is written, so the checksum covers everything up to the data end
    // record but not the record itself.
    data_end.u32(_crc);
    write(data_end.record(op::DataEnd));

    // Summary: one group per record kind, each found through a summary offset record.
    const uint64_t summary_start = _offset;
    _summary_crc = 0;
    _in_summary = true;
    std::vector<std::string> offsets;
    // Writes one group and prepares its summary offset record, which is held back because those
    // records follow all the groups. An empty group gets none.
    auto group = [&](uint8_t opcode, const std::vector<std::string>& records) {
        if (records.empty()) return;
        const uint64_t start = _offset;
        for (const auto& r : records) write(r);
        record_builder offset;
        offset.u8(opcode).u64(start).u64(_offset - start);
        offsets.push_back(offset.record(op::SummaryOffset));
    };
    group(op::Schema, _schemas);
    group(op::Channel, _channels);
    record_builder counts;
    for (const auto& [channel, count] : _channel_counts) counts.u16(channel).u64(count);
    record_builder statistics;
    statistics.u64(_message_count)
        .u16(static_cast<uint16_t>(_schemas.size()))
        .u32(static_cast<uint32_t>(_channels.size()))
        .u32(0)
        .u32(0)
        .u32(static_cast<uint32_t>(_chunk_indexes.size()))
        .u64(_start_time)
        .u64(_end_time)
        .bytes(counts.content());
    group(op::Statistics, {statistics.record(op::Statistics)});
    std::vector<std::string> chunk_indexes;
    for (const auto& c : _chunk_indexes) {
        record_builder offsets_map;
        for (const auto& [channel, offset] : c.index_offsets) offsets_map.u16(channel).u64(offset);
        record_builder index;
        index.u64(c.start_time)
            .u64(c.end_time)
            .u64(c.offset)
            .u64(c.length)
            .bytes(offsets_map.content())
            .u64(c.index_length)
            .string("")
            .u64(c.size)
            .u64(c.size);
        chunk_indexes.push_back(index.record(op::ChunkIndex));
    }
    group(op::ChunkIndex, chunk_indexes);
    const uint64_t summary_offset_start = _offset;
    for (const auto& o : offsets) write(o);

    // The footer's CRC covers the summary from its start through the footer's own offsets.
    record_builder footer;
    footer.u64(summary_start).u64(summary_offset_start);
    // The 4 announces the checksum still to come: the length field says 16 + 4 = 20, while the
    // head itself is 1 + 8 + 16 = 25 bytes, all covered by the checksum.
    std::string footer_head = footer.record(op::Footer, 4);
    const uint32_t summary_crc = crc32_update(_summary_crc, footer_head.data(), footer_head.size());
    record_builder crc;
    crc.u32(summary_crc);
    write(footer_head + crc.content());
    write(std::string(reinterpret_cast<const char*>(Magic), sizeof Magic));
    // fwrite may only have filled a buffer, so an error can first show here. The FILE stays open.
    if (std::fflush(_file) != 0) _failed = true;
    return !_failed;
}

void mcap_writer::write(const std::string& bytes) {
    // A failure is only remembered; later writes go on, and close() reports it.
    if (std::fwrite(bytes.data(), 1, bytes.size(), _file) != bytes.size()) _failed = true;
    _crc = crc32_update(_crc, bytes.data(), bytes.size());
    if (_in_summary) _summary_crc = crc32_update(_summary_crc, bytes.data(), bytes.size());
    _offset += bytes.size();
}

} // namespace vantel_tool
