#pragma once
// A raw SEQPACKET client of the simulator: one message out, one message back.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace sim_test {

class client {
public:
    explicit client(const std::string& path) : _fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (_fd < 0 || ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("cannot connect to " + path);
        timeval timeout{2, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    ~client() {
        if (_fd >= 0) ::close(_fd);
    }
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    int fd() const { return _fd; }

    // The reply, or an empty vector when none came within two seconds or the link closed.
    std::vector<uint8_t> exchange(const std::vector<uint8_t>& message) {
        if (::send(_fd, message.data(), message.size(), MSG_NOSIGNAL) != ssize_t(message.size())) return {};
        std::vector<uint8_t> reply(64 * 1024 + 1); // one byte more than the longest reply
        const ssize_t n = ::recv(_fd, reply.data(), reply.size(), 0);
        reply.resize(n > 0 ? std::size_t(n) : 0);
        return reply;
    }

private:
    int _fd;
};

} // namespace sim_test
