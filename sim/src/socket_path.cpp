/*
 * Checks a path and turns it into a Unix socket address, then clears a leftover socket file there
 * once a trial connection shows that nobody accepts on it.
 */
#include "socket_path.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

bool someone_listens(const sockaddr_un& address, int type) {
    const int probe = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    return live;
}

} // namespace

sockaddr_un socket_address(const std::string& path, const std::string& what) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the closing zero byte: where it has 108 bytes, the longest path is
    // 107.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        throw std::runtime_error(what + " path must be 1 to " + std::to_string(sizeof(address.sun_path) - 1)
                                 + " bytes: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

void clear_stale_socket(const std::string& path, const sockaddr_un& address, int type, const std::string& taken) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as another kind of file and is
    // refused, even when it leads to a socket.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!S_ISSOCK(st.st_mode)) throw std::runtime_error(path + " exists and is not a socket");
    if (someone_listens(address, type)) throw std::runtime_error(taken + " " + path);
    ::unlink(path.c_str());
}

} // namespace sim
