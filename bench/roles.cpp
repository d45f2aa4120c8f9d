/*
 * Implements the child processes of a benchmark run, with arguments taken by position. Each prints
 * "ready" and flushes it, so that a parent reading the pipe can go on, then does its work and
 * returns an exit code. The publisher puts the send time and a sequence number into each payload;
 * the subscriber subtracts that time from the arrival time, so both must read the same clock.
 */
#include "roles.hpp"

#include "client.hpp"
#include "clock.hpp"
#include "payload.hpp"
#include "stats.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace bench {

int run_zmq_proxy(uint16_t port, const char* ipc_prefix);

namespace {

// Throws when the argument is missing or does not begin with a number, so no role starts on a
// made-up value.
long number(const std::vector<std::string>& args, size_t i) { return std::stol(args.at(i)); }

} // namespace

int run_subscriber(const std::vector<std::string>& args) {
    const std::string system = args.at(0);
    const auto port = static_cast<uint16_t>(number(args, 1));
    const std::string topic = args.at(2);
    const long count = number(args, 3);
    const auto idle = std::chrono::milliseconds(number(args, 4));
    auto client = make_client(system, port);
    if (!client) return 2;

    std::vector<int64_t> samples;
    // Three entries per message: a count of 1000 reserves 3000, so the vector does not have to
    // grow between those arrivals.
    samples.reserve(static_cast<size_t>(count) * 3);
    auto last = std::chrono::steady_clock::now();
    client->on_message = [&](const uint8_t* data, size_t length, int64_t now) {
        stamp s;
        // A message without a valid stamp is neither counted nor does it restart the idle time.
        if (!read_payload(data, length, &s)) return;
        samples.push_back(s.seq);
        samples.push_back(now - s.sent_ns);
        samples.push_back(now);
        last = std::chrono::steady_clock::now();
    };
    client->subscribe(topic);
    std::printf("ready\n");
    std::fflush(stdout);
    // Before the first message the publisher may still be starting; wait longer then.
    while (static_cast<long>(samples.size() / 3) < count) {
        client->poll(std::chrono::microseconds(500));
        const auto quiet = std::chrono::steady_clock::now() - last;
        // With IDLE_MS at 500 this gives up after 5 s without a first message, and after 0.5 s of
        // silence once one has come.
        if (quiet > (samples.empty() ? idle * 10 : idle)) break;
    }
    std::ofstream out(args.at(5), std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(int64_t)));
    out.close(); // the runner reads the file as soon as it sees the line below
    std::printf("received %zu\n", samples.size() / 3);
    std::fflush(stdout);
    return 0;
}

int run_stalled_subscriber(const std::vector<std::string>& args) {
    auto client = make_client(args.at(0), static_cast<uint16_t>(number(args, 1)));
    if (!client) return 2;
    client->subscribe(args.at(2));
    // The stop below freezes every thread of the process, so a subscription not sent by then would
    // never leave.
    client->poll(std::chrono::milliseconds(300));
    std::printf("ready\n");
    std::fflush(stdout);
    // The return is reached only if something continues the process.
    raise(SIGSTOP);
    return 0;
}

int run_publisher(const std::vector<std::string>& args) {
    const std::string system = args.at(0);
    const auto port = static_cast<uint16_t>(number(args, 1));
    const std::string topic = args.at(2);
    const long count = number(args, 3);
    const double rate = std::stod(args.at(4));
    const auto size = static_cast<size_t>(number(args, 5));
    const auto subscribers = static_cast<unsigned>(number(args, 6));
    const bool droppable = number(args, 7) != 0;
    const auto gap = std::chrono::milliseconds(number(args, 8));
    auto client = make_client(system, port);
    if (!client) return 2;
    if (!client->wait_for_subscribers(topic, subscribers, std::chrono::seconds(10))) {
        std::printf("no subscribers\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<int64_t> publish_ns;
    publish_ns.reserve(static_cast<size_t>(count));
    std::vector<uint8_t> payload = make_payload(size, {});
    const int64_t start = now_ns();
    for (long i = 0; i < count; ++i) {
        // The idle time is spent in poll, so the client is still served meanwhile.
        if (gap.count() > 0) client->poll(gap);
        if (rate > 0) {
            // Counted from the start, not from the previous send, so one late message does not
            // push back the rest: at 5000/s message 10 is due 2 ms after the start.
            const int64_t due = start + static_cast<int64_t>(static_cast<double>(i) * 1e9 / rate);
            // Waits in slices of at most 200 us; with less than 1 us left the budget becomes 0 and
            // the loop spins up to the due time.
            for (int64_t left = due - now_ns(); left > 0; left = due - now_ns())
                client->poll(std::chrono::microseconds(std::min<int64_t>(left / 1000, 200)));
        }
        // Stamped after the pacing wait, so latency counts from the actual send. The restamping
        // itself stays outside the timed publish call.
        restamp(&payload, {now_ns(), i});
        const int64_t before = now_ns();
        client->publish(topic, payload, droppable);
        publish_ns.push_back(now_ns() - before);
    }
    // Read before the flush, so the time is that of publishing alone; the flush then gives queued
    // messages up to 10 s to leave.
    const double seconds = static_cast<double>(now_ns() - start) / 1e9;
    client->flush(std::chrono::seconds(10));
    std::printf("sent %ld in %.3f s, publish p99.9 %.1f us\n", count, seconds, summarize(publish_ns).p999_us);
    std::fflush(stdout);
    return 0;
}

int run_tcp_echo(const std::vector<std::string>& args) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(number(args, 0)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    const int fd = accept(listener, nullptr, nullptr);
    // Without this, small echoes could be held back to be merged with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        for (ssize_t sent = 0; sent < n;) {
            // send may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error return where SIGPIPE would end the process.
            const ssize_t w = send(fd, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
            if (w <= 0) return 0;
            sent += w;
        }
    return 0;
}

int run_zmq_proxy_role(const std::vector<std::string>& args) {
#ifdef BENCH_HAVE_ZMQ
    // Printed before the proxy is entered, so it does not mean that the ports are bound; run_all
    // waits for the port itself.
    std::printf("ready\n");
    std::fflush(stdout);
    return run_zmq_proxy(static_cast<uint16_t>(number(args, 0)), args.size() > 1 ? args[1].c_str() : nullptr);
#else
    (void)args;
    return 2;
#endif
}

} // namespace bench
