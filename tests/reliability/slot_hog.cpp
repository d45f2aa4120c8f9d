// A local process that tries to hold every connection of the gateway: it keeps up to COUNT
// connections to 127.0.0.1:PORT open, sends nothing, and opens a new one for each the gateway
// closes, for as long as it runs. Prints "holding N" whenever the number it holds changes.
// Usage: slot_hog PORT COUNT

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int connect_to(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
    ::close(fd);
    return -1;
}

// Whether the gateway closed `fd` (what it sent is read and thrown away).
bool closed(int fd) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got == 0) return true;
        if (got < 0) return errno != EAGAIN && errno != EINTR;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: slot_hog PORT COUNT\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const auto count = static_cast<size_t>(std::atoi(argv[2]));
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::vector<int> held;
    size_t told = static_cast<size_t>(-1);
    for (;;) {
        for (size_t i = 0; i < held.size();) {
            if (closed(held[i])) {
                ::close(held[i]);
                held[i] = held.back();
                held.pop_back();
            } else {
                ++i;
            }
        }
        while (held.size() < count) {
            const int fd = connect_to(port);
            if (fd < 0) break;
            held.push_back(fd);
        }
        if (held.size() != told) {
            told = held.size();
            std::printf("holding %zu\n", told);
        }
        ::usleep(20000);
    }
}
