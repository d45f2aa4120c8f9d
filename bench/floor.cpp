/*
 * Measures the one-way time of paced messages that pass through a separate relay process, over
 * Unix sockets or loopback TCP. two_hop_floor starts this same program in its relay role, waits
 * for its ready line and connects twice, first as sender and then as receiver; the relay tells the
 * two apart by that order alone. Each message begins with its send time, which a reading thread
 * subtracts from the arrival time. Shutting down the sender's side ends the relay, and the relay's
 * exit ends a reader that is still waiting.
 */
#include "floor.hpp"

#include "clock.hpp"
#include <support/process.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;

// The relay's address: an abstract Unix socket name, or a loopback TCP port.
struct relay_address {
    // Decides which of the other two fields counts: the port for TCP, the name for a Unix socket.
    bool tcp = false;
    std::string name;
    unsigned short port = 0;
};

int open_socket(const relay_address& a) {
    const int fd = socket(a.tcp ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && a.tcp) {
        int one = 1;
        // Without this, Nagle's algorithm could hold back a small message until the previous one
        // is acknowledged, and that wait would show up as latency.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

// Fills `storage` with the address; returns its length.
socklen_t address_of(const relay_address& a, sockaddr_storage* storage) {
    std::memset(storage, 0, sizeof *storage);
    if (a.tcp) {
        auto* in = reinterpret_cast<sockaddr_in*>(storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(a.port);
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sizeof *in;
    }
    auto* un = reinterpret_cast<sockaddr_un*>(storage);
    un->sun_family = AF_UNIX;
    // Abstract: the name starts with a NUL and leaves no file behind.
    const size_t length = std::min(a.name.size(), sizeof un->sun_path - 1);
    // The copy starts at the second byte; the memset above has left the first one as the NUL that
    // marks an abstract name.
    std::memcpy(un->sun_path + 1, a.name.data(), length);
    // The exact length matters, since every byte within it belongs to an abstract name, trailing
    // NULs included. For "abc" it is the offset of sun_path plus 1 plus 3.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int connect_to(const relay_address& a) {
    const int fd = open_socket(a);
    sockaddr_storage storage;
    const socklen_t length = address_of(a, &storage);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// A stream socket may take only part of the data, so the rest is offered again until all is sent.
// MSG_NOSIGNAL makes a closed peer show as a false result instead of a SIGPIPE.
bool send_all(int fd, const char* data, size_t size) {
    for (size_t sent = 0; sent < size;) {
        const ssize_t w = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (w <= 0) return false;
        sent += static_cast<size_t>(w);
    }
    return true;
}

// due_ns is a point on CLOCK_MONOTONIC: 2500000000 becomes 2 s and 500000000 ns. Because the time
// is absolute, a sleep cut short by a signal resumes without growing longer, and a time already
// past returns at once.
void sleep_until(int64_t due_ns) {
    const timespec at{static_cast<time_t>(due_ns / 1000000000), static_cast<long>(due_ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {}
}

} // namespace

int run_relay(const std::vector<std::string>& args) {
    relay_address a;
    a.tcp = args.at(0) == "tcp";
    if (a.tcp)
        a.port = static_cast<unsigned short>(std::stoi(args.at(1)));
    else
        a.name = args.at(1);
    const int listener = open_socket(a);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage;
    const socklen_t length = address_of(a, &storage);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(listener, 2) != 0)
        return 1;
    // Printed only after listen has succeeded, so the parent can connect as soon as it reads the
    // line, even before accept is called.
    std::printf("ready\n");
    std::fflush(stdout);
    // The sender joins first, then the receiver.
    const int from = accept(listener, nullptr, nullptr);
    const int to = accept(listener, nullptr, nullptr);
    if (a.tcp) {
        setsockopt(from, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(to, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    // As a gateway does: sleep in epoll, then one receive and one send per wake.
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.fd = from;
    epoll_ctl(poller, EPOLL_CTL_ADD, from, &watch);
    char buffer[65536];
    for (;;) {
        epoll_event ready;
        if (epoll_wait(poller, &ready, 1, -1) < 0) continue;
        // Message borders are not kept: one receive may hold several messages or part of one, and
        // the receiver finds them again by counting bytes. Input beyond the buffer stays in the
        // socket and wakes epoll again.
        const ssize_t n = recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
        // Zero means that the sender has shut down its side; leaving the role closes the
        // receiver's connection as well.
        if (n == 0) return 0;
        if (n < 0) continue;
        if (!send_all(to, buffer, static_cast<size_t>(n))) return 0;
    }
}

latency_result two_hop_floor(const workload_env& env, bool tcp, size_t count, double rate, size_t size) {
    // Together with the process id this gives each call its own abstract socket name.
    static int run = 0;
    relay_address a;
    a.tcp = tcp;
    if (tcp)
        a.port = pellar_test::free_port();
    else
        a.name = "pellar-bench-relay." + std::to_string(getpid()) + "." + std::to_string(++run);
    pellar_test::child_process relay({env.self, "relay", tcp ? "tcp" : "unix", tcp ? std::to_string(a.port) : a.name},
                                     pellar_test::passing_stderr());
    latency_result result;
    if (!relay.wait_for_line("ready", 10s)) return result;
    const int sender = connect_to(a);
    if (sender < 0) return result;
    // Let the relay take the sender's connection first.
    std::this_thread::sleep_for(50ms);
    const int receiver = connect_to(a);
    if (receiver < 0) {
        close(sender);
        return result;
    }
    // A message must have room for the 8-byte stamp, so a requested size of 4 becomes 8 for sender
    // and reader alike.
    size = std::max(size, sizeof(int64_t));
    // Reading has its own thread so that it does not disturb the sender's pace. Only this thread
    // touches the samples until the join below.
    std::thread reading([&] {
        std::vector<char> message(size);
        for (size_t i = 0; i < count; ++i) {
            // Collects exactly one message, however the stream was split; stopping short would
            // make the next stamp be read from the wrong place.
            for (size_t got = 0; got < size;) {
                const ssize_t n = recv(receiver, message.data() + got, size - got, 0);
                if (n <= 0) return;
                got += static_cast<size_t>(n);
            }
            int64_t sent_ns;
            std::memcpy(&sent_ns, message.data(), sizeof sent_ns);
            result.samples_ns.push_back(now_ns() - sent_ns);
        }
    });
    std::vector<char> message(size, 'x');
    // Starts 10 ms ahead to give the reading thread time to begin.
    const int64_t start = now_ns() + 10'000'000;
    for (size_t i = 0; i < count; ++i) {
        // Each due time is computed from the start, so delays do not build up: at 200/s message 3
        // is due 15 ms after the start, however late message 2 was.
        sleep_until(start + static_cast<int64_t>(static_cast<double>(i) * 1e9 / rate));
        // Stamped after the sleep, so waking late is not counted as transport time.
        const int64_t stamp = now_ns();
        std::memcpy(message.data(), &stamp, sizeof stamp);
        if (!send_all(sender, message.data(), size)) break;
    }
    // The receiver ends with the last message, or when the relay closes after the sender.
    shutdown(sender, SHUT_WR);
    reading.join();
    close(sender);
    close(receiver);
    // This is the number asked for, so messages left out after a failed send count as not
    // received.
    result.sent = count;
    result.received = result.samples_ns.size();
    result.summary = summarize(result.samples_ns);
    return result;
}

} // namespace bench
