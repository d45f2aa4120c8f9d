#include "flaky_coprocessor.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace reliability {

flaky_coprocessor::flaky_coprocessor(const std::string& path) : _path(path) {
    // Listening comes first so that a failure throws before there is a thread to join.
    listen_on_path();
    _thread = std::thread([this] { serve(); });
}

flaky_coprocessor::~flaky_coprocessor() {
    _stopping = true;
    // The thread must end before the sockets are closed and the members it uses are destroyed.
    _thread.join();
    go_away();
}

void flaky_coprocessor::listen_on_path() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The >= keeps room for the terminating null that strcpy() writes.
    if (_path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::strcpy(address.sun_path, _path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ::unlink(_path.c_str());
    // A socket file left at the path would make bind() fail, hence the unlink() before it.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot listen on " + _path + ": " + std::strerror(errno));
    }
    std::lock_guard<std::mutex> hold(_mutex);
    _listener = fd;
}

void flaky_coprocessor::go_away() {
    std::lock_guard<std::mutex> hold(_mutex);
    if (_listener >= 0) ::close(_listener);
    _listener = -1;
    for (int fd : _clients) ::close(fd);
    _clients.clear();
    _silent_clients.clear();
    ::unlink(_path.c_str());
}

void flaky_coprocessor::come_back() { listen_on_path(); }

std::vector<std::vector<uint8_t>> flaky_coprocessor::first_frames() {
    std::lock_guard<std::mutex> hold(_mutex);
    return _first_frames;
}

// Polls the listener and the connections; the lock is held only between two polls, so
// go_away() never closes a descriptor that is being read.
void flaky_coprocessor::serve() {
    while (!_stopping) {
        std::vector<pollfd> watched;
        {
            std::lock_guard<std::mutex> hold(_mutex);
            if (_listener >= 0) watched.push_back({_listener, POLLIN, 0});
            for (int fd : _clients) watched.push_back({fd, POLLIN, 0});
        }
        if (watched.empty()) {
            usleep(1000);
            continue;
        }
        if (::poll(watched.data(), watched.size(), 10) <= 0) continue;
        std::lock_guard<std::mutex> hold(_mutex);
        for (const pollfd& p : watched) {
            if (p.revents == 0) continue;
            if (p.fd == _listener) {
                int client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    _clients.push_back(client);
                    _silent_clients.push_back(client);
                    ++_accepted;
                }
            } else if (std::find(_clients.begin(), _clients.end(), p.fd) != _clients.end()) {
                answer(p.fd);
            }
        }
    }
}

void flaky_coprocessor::answer(int fd) {
    uint8_t frame[256];
    ssize_t size = ::recv(fd, frame, sizeof frame, MSG_DONTWAIT);
    if (size <= 0) {
        if (size == 0 || (errno != EAGAIN && errno != EINTR)) {
            ::close(fd);
            _clients.erase(std::find(_clients.begin(), _clients.end(), fd));
            _silent_clients.erase(std::remove(_silent_clients.begin(), _silent_clients.end(), fd),
                                  _silent_clients.end());
        }
        return;
    }
    ++_frames;
    const auto silent = std::find(_silent_clients.begin(), _silent_clients.end(), fd);
    if (silent != _silent_clients.end()) {
        _silent_clients.erase(silent);
        _first_frames.emplace_back(frame, frame + size);
    }
    std::vector<uint8_t> reply;
    if (_out_of_step) {
        reply.assign(static_cast<size_t>(size), 0);
        ++_out_of_step_replies;
    } else {
        reply = _hardware.exchange(frame, static_cast<size_t>(size));
    }
    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

} // namespace reliability
