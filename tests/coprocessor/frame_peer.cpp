/*
 * Serves a listening Unix socket from one thread, which polls a wake pipe, the listener and the
 * accepted connections. Each frame is recorded and answered with a copy of the start of a 256-byte
 * register file. The setters and getters share that state with the thread through _mutex, which is
 * not held while a reply is delayed or sent. Shutdown and disconnect requests reach the thread as
 * single bytes on the wake pipe.
 */
#include "frame_peer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace pellar_test {

namespace {

constexpr size_t RegisterFileSize = 256;
constexpr size_t LargestFrame = 512;

} // namespace

std::vector<std::pair<uint8_t, uint8_t>> frame_writes(const frame& sent) {
    std::vector<std::pair<uint8_t, uint8_t>> writes;
    if (sent.size() < 4) return writes;
    // Stops at the count or at the last whole pair, whichever comes first. A 7-byte frame that
    // claims two pairs yields one, since the second would need bytes 6 and 7.
    for (size_t k = 0; k < sent[3] && 5 + 2 * k < sent.size(); ++k)
        writes.emplace_back(sent[4 + 2 * k], sent[5 + 2 * k]);
    return writes;
}

frame_peer::frame_peer() : _path(_dir.file("spi.sock")), _registers(RegisterFileSize, 0) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A length equal to the array is refused too, because strcpy also writes a terminating zero.
    if (_path.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long");
    std::strcpy(address.sun_path, _path.c_str());
    _listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (_listener < 0 || ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(_listener, 8) != 0 || ::pipe2(_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("frame_peer: cannot listen on " + _path);
    // Started last, since serve() uses the listener and the pipe at once.
    _thread = std::thread([this] { serve(); });
}

frame_peer::~frame_peer() {
    const char stop = 's';
    // Without this byte the thread could stay in poll() and the join would never return. The
    // descriptors are closed only after the join, when the thread no longer uses them.
    if (::write(_wake[1], &stop, 1) != 1) std::abort();
    _thread.join();
    ::close(_wake[0]);
    ::close(_wake[1]);
    ::close(_listener);
}

void frame_peer::serve() {
    std::vector<int> connections;
    for (;;) {
        // Rebuilt on every pass: slot 0 is the pipe, slot 1 the listener, and the connections
        // follow from slot 2.
        std::vector<pollfd> polled{{_wake[0], POLLIN, 0}, {_listener, POLLIN, 0}};
        for (int c : connections) polled.push_back({c, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), -1) < 0) continue;
        if (polled[0].revents) {
            char command = 0;
            // A 'd' does not end the loop. It only wakes the thread so that it looks at the drop
            // flag below.
            if (::read(_wake[0], &command, 1) != 1 || command == 's') break;
        }
        {
            std::lock_guard<std::mutex> hold(_mutex);
            if (_drop_connections) {
                for (int c : connections) ::close(c);
                connections.clear();
                _drop_connections = false;
                // The poll results now name closed descriptors, so the pass has to start again.
                continue;
            }
        }
        if (polled[1].revents & POLLIN) {
            int accepted = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) connections.push_back(accepted);
        }
        // Walks the polled list, not the connections, so a connection accepted just above waits
        // for the next pass.
        for (size_t i = 2; i < polled.size(); ++i) {
            if (polled[i].revents & POLLIN) {
                answer(polled[i].fd);
            } else if (polled[i].revents & (POLLHUP | POLLERR)) {
                ::close(polled[i].fd);
                connections.erase(std::find(connections.begin(), connections.end(), polled[i].fd));
            }
        }
    }
    for (int c : connections) ::close(c);
}

void frame_peer::answer(int connection) {
    frame received(LargestFrame);
    ssize_t length = ::recv(connection, received.data(), received.size(), 0);
    if (length <= 0) return; // a hang-up shows as POLLHUP on the next pass
    received.resize(static_cast<size_t>(length));

    std::chrono::milliseconds delay;
    frame reply;
    {
        std::lock_guard<std::mutex> hold(_mutex);
        _frames.push_back(received);
        // Writes are stored before the reply is cut, so a frame's own reply already shows them.
        if (_apply_writes)
            for (const auto& [address, value] : frame_writes(received)) _registers[address] = value;
        reply.assign(_registers.begin(), _registers.begin() + std::min(received.size(), RegisterFileSize));
        // A frame longer than the register file gets zeros at the end: 300 bytes become 256
        // registers and 44 zeros.
        reply.resize(received.size(), 0);
        reply[0] = _sync;
        delay = _delay;
    }
    // Sleeping without the lock lets a test change registers or the delay meanwhile. This reply
    // keeps the bytes and the delay it was built with.
    std::this_thread::sleep_for(delay);
    // A link that went away gets no answer; its send failure is of no interest here.
    const bool sent = ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) >= 0;
    std::lock_guard<std::mutex> hold(_mutex);
    if (sent) ++_replies_sent;
}

size_t frame_peer::replies_sent() const {
    std::lock_guard<std::mutex> hold(_mutex);
    return _replies_sent;
}

std::vector<frame> frame_peer::frames() const {
    std::lock_guard<std::mutex> hold(_mutex);
    return _frames;
}

void frame_peer::clear_frames() {
    std::lock_guard<std::mutex> hold(_mutex);
    _frames.clear();
}

void frame_peer::set_reply(const std::vector<uint8_t>& image) {
    std::lock_guard<std::mutex> hold(_mutex);
    std::fill(_registers.begin(), _registers.end(), 0);
    std::copy_n(image.begin(), std::min(image.size(), RegisterFileSize), _registers.begin());
}

void frame_peer::set_register8(uint8_t address, uint8_t value) {
    std::lock_guard<std::mutex> hold(_mutex);
    _registers[address] = value;
}

// The high byte goes to the lower address, and address 255 wraps to 0 for the second byte. The two
// bytes are stored under separate locks, so set them before the exchange that should see them.
void frame_peer::set_register16(uint8_t address, uint16_t value) {
    set_register8(address, static_cast<uint8_t>(value >> 8));
    set_register8(static_cast<uint8_t>(address + 1), static_cast<uint8_t>(value));
}

void frame_peer::set_register32(uint8_t address, uint32_t value) {
    set_register16(address, static_cast<uint16_t>(value >> 16));
    set_register16(static_cast<uint8_t>(address + 2), static_cast<uint16_t>(value));
}

uint8_t frame_peer::register8(uint8_t address) const {
    std::lock_guard<std::mutex> hold(_mutex);
    return _registers[address];
}

uint16_t frame_peer::register16(uint8_t address) const {
    return static_cast<uint16_t>(register8(address) << 8 | register8(static_cast<uint8_t>(address + 1)));
}

void frame_peer::set_sync_byte(uint8_t value) {
    std::lock_guard<std::mutex> hold(_mutex);
    _sync = value;
}

void frame_peer::set_apply_writes(bool apply) {
    std::lock_guard<std::mutex> hold(_mutex);
    _apply_writes = apply;
}

void frame_peer::set_reply_delay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> hold(_mutex);
    _delay = delay;
}

void frame_peer::disconnect_all() {
    {
        std::lock_guard<std::mutex> hold(_mutex);
        // The flag is set before the wake byte is written, so the thread finds it when it wakes.
        // The thread clears it only after closing the connections, which is what the loop below
        // waits for.
        _drop_connections = true;
    }
    const char wake = 'd';
    if (::write(_wake[1], &wake, 1) != 1) std::abort();
    // Wait until the serving thread has closed them, so the caller sees them gone.
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(_mutex);
            if (!_drop_connections) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace pellar_test
