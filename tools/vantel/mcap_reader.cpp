/*
 * Reads an MCAP file into memory and gathers its messages, each with the topic, schema and
 * metadata of its channel. One loop splits the bytes into records and passes each to a handler by
 * opcode; a chunk's handler runs the same loop on its contents. Schemas and channels are
 * remembered by id across chunks, and a channel has to come before its messages. The first
 * malformed record ends the whole read with a reason. The messages are sorted by log time at the
 * end.
 */
#include "mcap_reader.hpp"
#include "mcap_records.hpp"
#include "mcap_writer.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vantel_tool {

namespace {

using namespace mcap;

struct channel_info {
    std::string topic;
    uint16_t schema_id = 0;
    std::map<std::string, std::string> metadata;
};

class file_parser {
public:
    explicit file_parser(std::string* error) : _error(error) {}

    // Reads records until the data section ends; false on a malformed one.
    bool records(field_reader in) {
        while (in.left() > 0) {
            const uint8_t opcode = in.u8();
            // A record is an opcode byte, an 8-byte length and that many bytes. Cutting out the
            // body first means a handler may leave fields unread, and unknown records are skipped,
            // without losing the start of the next.
            field_reader body = in.sub(in.u64());
            if (!in.ok()) return fail("a record runs past the end of the file");
            // The summary after the data section is not read. Running out of bytes between records
            // is accepted as well, which is how the records of a chunk end.
            if (opcode == op::DataEnd || opcode == op::Footer) return true;
            if (!record(opcode, body)) return false;
        }
        return true;
    }

    std::vector<mcap_message> messages;

private:
    bool record(uint8_t opcode, field_reader& body) {
        switch (opcode) {
        case op::Schema: {
            const uint16_t id = body.u16();
            body.string(); // name
            body.string(); // encoding
            _schemas[id] = body.string();
            // Fields are read in a row and checked once at the end; a failure discards the whole
            // parse, so an entry stored too early does no harm.
            return body.ok() || fail("a schema record is cut short");
        }
        case op::Channel: {
            const uint16_t id = body.u16();
            channel_info channel;
            channel.schema_id = body.u16();
            channel.topic = body.string();
            body.string(); // message encoding
            field_reader entries = body.sub(body.u32());
            while (entries.ok() && entries.left() > 0) {
                // The key needs its own statement: in one assignment C++17 evaluates the right
                // side first, which would swap key and value.
                std::string key = entries.string();
                channel.metadata[key] = entries.string();
            }
            if (!body.ok() || !entries.ok()) return fail("a channel record is cut short");
            _channels[id] = std::move(channel);
            return true;
        }
        case op::Message: return message(body);
        case op::Chunk: return chunk(body);
        default: return true; // indexes, statistics and the rest: not needed to play
        }
    }

    bool message(field_reader& body) {
        const uint16_t channel_id = body.u16();
        body.u32(); // sequence
        mcap_message m;
        m.log_time = body.u64();
        m.publish_time = body.u64();
        if (!body.ok()) return fail("a message record is cut short");
        m.data = body.bytes(body.left());
        const auto channel = _channels.find(channel_id);
        // The topic comes only from the channel, so without it the message could not be played.
        if (channel == _channels.end()) return fail("a message names a channel that was not defined before it");
        // Copied now, so a later record that reuses the channel or schema id does not change
        // messages already read.
        m.topic = channel->second.topic;
        m.metadata = channel->second.metadata;
        // A channel may have no schema; the message then keeps an empty one and is not an error.
        const auto schema = _schemas.find(channel->second.schema_id);
        if (schema != _schemas.end()) m.schema = schema->second;
        messages.push_back(std::move(m));
        return true;
    }

    bool chunk(field_reader& body) {
        body.u64(); // start time
        body.u64(); // end time
        const uint64_t size = body.u64();
        const uint32_t crc = body.u32();
        const std::string compression = body.string();
        const std::string records_data = body.bytes(body.u64());
        if (!body.ok()) return fail("a chunk record is cut short");
        // Checked before the size, so that a compressed chunk is reported as such and not as a
        // size mismatch.
        if (!compression.empty())
            return fail("its chunks are compressed (" + compression + "), which is not supported");
        if (records_data.size() != size) return fail("a chunk's size does not match its records");
        // In MCAP a CRC of zero means none was computed, so there is nothing to compare.
        if (crc != 0 && crc32_update(0, records_data.data(), records_data.size()) != crc)
            return fail("a chunk's CRC does not match its records");
        // Adds to the same messages, schemas and channels, so a channel defined in one chunk
        // serves the next. The handlers copy what they keep, as records_data ends with this call.
        return records(field_reader(reinterpret_cast<const uint8_t*>(records_data.data()), records_data.size()));
    }

    bool fail(const std::string& why) {
        *_error = why;
        return false;
    }

    std::string* _error;
    std::map<uint16_t, std::string> _schemas;
    std::map<uint16_t, channel_info> _channels;
};

} // namespace

bool is_mcap_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[sizeof Magic] = {};
    // A file that cannot be opened or is shorter than the magic fails the read and gives false.
    return in.read(head, sizeof head) && std::equal(head, head + sizeof head, reinterpret_cast<const char*>(Magic));
}

std::optional<std::vector<mcap_message>> read_mcap(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "it cannot be opened";
        return std::nullopt;
    }
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < sizeof Magic
        || !std::equal(Magic, Magic + sizeof Magic, reinterpret_cast<const uint8_t*>(data.data()))) {
        *error = "it is not an MCAP file";
        return std::nullopt;
    }
    file_parser parser(error);
    if (!parser.records(
            field_reader(reinterpret_cast<const uint8_t*>(data.data()) + sizeof Magic, data.size() - sizeof Magic)))
        return std::nullopt;
    // Stable, so messages with equal log times stay in file order.
    std::stable_sort(parser.messages.begin(), parser.messages.end(),
                     [](const mcap_message& a, const mcap_message& b) { return a.log_time < b.log_time; });
    // A member is not moved implicitly on return; without the move every message would be copied.
    return std::move(parser.messages);
}

} // namespace vantel_tool
