#pragma once
// A stand-in for the co-processor on a Unix SEQPACKET socket, for tests of code that talks
// through Private::Pellar (link_peer.hpp gives the process's link one). It records every
// frame it receives, raw, and answers each one with a reply image of the frame's length. It serves on a thread of its own; every method
// may be called from any thread.

#include <support/process.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pellar_test {

using frame = std::vector<uint8_t>;

// The (address, byte) pairs a frame carries, in frame order (byte 3 counts them).
std::vector<std::pair<uint8_t, uint8_t>> frame_writes(const frame& sent);

class frame_peer {
public:
    // Listens on a socket in a fresh temporary directory; removed again on destruction.
    frame_peer();
    ~frame_peer();
    frame_peer(const frame_peer&) = delete;
    frame_peer& operator=(const frame_peer&) = delete;

    const std::string& path() const { return _path; }

    // Frames received since construction or the last clear_frames(), oldest first.
    std::vector<frame> frames() const;
    void clear_frames();
    // Replies handed to the socket so far (late ones included), never reset.
    size_t replies_sent() const;

    // The register file that replies are cut from (bytes past `image` become 0). Reply byte
    // 0 is always the sync byte, whatever image[0] holds.
    void set_reply(const std::vector<uint8_t>& image);
    void set_register8(uint8_t address, uint8_t value);
    void set_register16(uint8_t address, uint16_t value); // big-endian, like the board
    void set_register32(uint8_t address, uint32_t value);
    uint8_t register8(uint8_t address) const;
    uint16_t register16(uint8_t address) const;

    // Byte 0 of every reply; 0x4A (in step) by default, anything else fakes a desync.
    void set_sync_byte(uint8_t value);
    // When on, each frame's writes are stored into the register file before the reply is
    // cut, as the firmware does; read-modify-write sequences then see their own writes.
    void set_apply_writes(bool apply);
    // Answer each frame only after this long (a slow or hung co-processor).
    void set_reply_delay(std::chrono::milliseconds delay);
    // Closes every accepted connection: the link sees its device go away.
    void disconnect_all();

private:
    void serve();
    void answer(int connection);

    temp_dir _dir;
    std::string _path;
    int _listener = -1;
    int _wake[2] = {-1, -1};
    mutable std::mutex _mutex;
    std::vector<frame> _frames;
    size_t _replies_sent = 0;
    std::vector<uint8_t> _registers;
    uint8_t _sync = 0x4A;
    bool _apply_writes = false;
    std::chrono::milliseconds _delay{0};
    bool _drop_connections = false;
    std::thread _thread;
};

} // namespace pellar_test
