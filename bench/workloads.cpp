/*
 * Runs each measurement by starting the program at env.self again in a role (sub, stalled-sub,
 * pub, tcp-echo) and working with it through arguments, printed lines and sample files.
 * Subscribers must print ready before their publisher starts, and a sample file is read only after
 * the wait for its subscriber's received line. The rate ladder repeats pub_sub, while the
 * droppable run and the TCP floor start their own processes. Static run counters give each run its
 * own topic and file names.
 */
#include "workloads.hpp"

#include "clock.hpp"
#include <support/process.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;

// Messages of an "as fast as possible" ladder step, per second of the step.
const double ladder_fastest_count = 1000000;
// The bisection of the lossless rate stops once the lossy offer is within this of the lossless one.
const double bisection_tolerance = 1.05;

// One record of a sample file, three integers in this order. arrival_ns - latency_ns gives back
// the send time, from which pub_sub finds when a run began.
struct sample {
    int64_t seq, latency_ns, arrival_ns;
};

// What a subscriber role wrote.
std::vector<sample> read_samples(const std::string& path) {
    // Only whole records count: a truncated tail fails the read and is dropped, and a file that
    // cannot be opened yields no samples, which callers see as nothing delivered.
    std::ifstream in(path, std::ios::binary);
    std::vector<sample> out;
    int64_t v[3];
    while (in.read(reinterpret_cast<char*>(v), sizeof v)) out.push_back({v[0], v[1], v[2]});
    return out;
}

} // namespace

latency_result pub_sub(const workload_env& env, const system_under_test& sut, size_t count, double rate, size_t size,
                       unsigned subscribers, int gap_ms, bool droppable, unsigned stalled) {
    static int run = 0;
    const std::string topic = "/bench" + std::to_string(++run);
    const std::string port = std::to_string(sut.port);
    std::vector<std::unique_ptr<pellar_test::child_process>> never_reading;
    for (unsigned i = 0; i < stalled; ++i)
        never_reading.push_back(std::make_unique<pellar_test::child_process>(
            std::vector<std::string>{env.self, "stalled-sub", sut.name, port, topic},
            pellar_test::passing_stderr(sut.client_env)));
    for (auto& s : never_reading) s->wait_for_line("ready", 10s);
    std::vector<std::unique_ptr<pellar_test::child_process>> subs;
    std::vector<std::string> files;
    for (unsigned i = 0; i < subscribers; ++i) {
        files.push_back(env.scratch + "/" + sut.name + "-" + std::to_string(run) + "-" + std::to_string(i));
        subs.push_back(std::make_unique<pellar_test::child_process>(
            std::vector<std::string>{env.self, "sub", sut.name, port, topic, std::to_string(count), "1500",
                                     files.back()},
            pellar_test::passing_stderr(sut.client_env)));
    }
    for (auto& s : subs) s->wait_for_line("ready", 10s);
    std::this_thread::sleep_for(300ms); // subscriptions travel to the broker
    pellar_test::child_process pub({env.self, "pub", sut.name, port, topic, std::to_string(count), std::to_string(rate),
                                    std::to_string(size), std::to_string(subscribers + stalled), droppable ? "1" : "0",
                                    std::to_string(gap_ms)},
                                   pellar_test::passing_stderr(sut.client_env));
    std::string line, said;
    // Allows 30 s plus gap_ms + 2 ms per message: 1000 messages with a 10 ms gap get 30000 + 12000
    // ms, or 42 s. It bounds the whole run, so each read below gets only the time left.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(30000 + static_cast<long>(count) * (gap_ms + 2));
    bool finished = false;
    latency_result result;
    while (
        !finished
        && pub.read_line(
            line, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
        said += " | " + line;
        finished = line.rfind("sent", 0) == 0;
        // Taken from the closing line only; 6 is the length of the marker, so atof starts at the
        // number. Without the marker the field stays 0.
        const auto marker = line.find("p99.9 ");
        if (finished && marker != std::string::npos) result.publish_p999_us = std::atof(line.c_str() + marker + 6);
    }
    if (!finished)
        std::fprintf(stderr, "%s publisher on %s did not finish:%s\n", sut.name.c_str(), topic.c_str(), said.c_str());
    pub.wait_exit(5s);
    // Expected deliveries, not publish calls: 1000 messages to 4 subscribers make 4000, which
    // compares directly with received, summed over the same subscribers. Stalled ones are left out
    // of both.
    result.sent = count * subscribers;
    int64_t first_sent = INT64_MAX, last_arrival = 0;
    for (size_t i = 0; i < subs.size(); ++i) {
        subs[i]->wait_for_line("received", 60s);
        for (const sample& s : read_samples(files[i])) {
            result.samples_ns.push_back(s.latency_ns);
            // The earliest send among delivered messages, over all subscribers; a lost message
            // leaves no sample and cannot move it.
            first_sent = std::min(first_sent, s.arrival_ns - s.latency_ns);
            last_arrival = std::max(last_arrival, s.arrival_ns);
        }
        std::remove(files[i].c_str());
    }
    result.received = result.samples_ns.size();
    // A single delivery gives no rate, and the field stays 0. Otherwise 4000 deliveries over 2 s
    // make 2000 per second.
    if (result.received > 1 && last_arrival > first_sent)
        result.achieved_per_s =
            static_cast<double>(result.received) * 1e9 / static_cast<double>(last_arrival - first_sent);
    result.summary = summarize(result.samples_ns);
    return result;
}

ladder_result rate_ladder(const workload_env& env, const system_under_test& sut, size_t size, double seconds,
                          const std::vector<double>& ladder) {
    ladder_result out;
    // One step: whether it lost nothing; a lossless step's achieved rate counts.
    const auto step = [&](double rate) {
        // At least two messages, as pub_sub gives no achieved rate for one delivery. A rate of 0
        // is sized by ladder_fastest_count, so 2 s make 2000000 messages.
        const auto count = static_cast<size_t>(std::max(2.0, (rate > 0 ? rate : ladder_fastest_count) * seconds));
        const auto r = pub_sub(env, sut, count, rate, size, 1);
        const rate_step taken{rate, r.achieved_per_s,
                              r.sent > 0 ? 1.0 - static_cast<double>(r.received) / static_cast<double>(r.sent) : 1.0};
        if (r.received < r.sent) return std::make_pair(false, taken);
        out.lossless_achieved = std::max(out.lossless_achieved, r.achieved_per_s);
        return std::make_pair(true, taken);
    };
    // The bisection needs both above 0, so it is skipped when the first step loses, when no step
    // loses, or when the lossy step was the as-fast-as-possible one, whose rate is 0.
    double lossless = 0, lossy = 0;
    for (double rate : ladder) {
        const auto [kept, taken] = step(rate);
        // Only the climb sets top; bisection steps can still raise lossless_achieved, through
        // step().
        out.top = taken;
        if (!kept) {
            lossy = rate;
            break;
        }
        lossless = rate;
    }
    // A decade ladder credits a peer that loses at 1000000/s with 100000/s: between the last
    // lossless offer and the first lossy one, halve the gap (geometrically) until it is 5 %.
    while (lossless > 0 && lossy > 0 && lossy > lossless * bisection_tolerance) {
        // Between 100000 and 1000000 this is about 316228. Whichever side moves, the ratio becomes
        // its square root, so a tenfold gap falls below 1.05 after six steps.
        const double middle = std::sqrt(lossless * lossy);
        const auto [kept, taken] = step(middle);
        (void)taken;
        if (kept)
            lossless = middle;
        else
            lossy = middle;
        ++out.bisection_steps;
    }
    return out;
}

droppable_result droppable_overload(const workload_env& env, const system_under_test& sut, size_t count) {
    static int run = 0;
    const std::string topic = "/drop" + std::to_string(++run);
    const std::string file = env.scratch + "/drop-" + std::to_string(run);
    pellar_test::child_process sub(
        {env.self, "sub", sut.name, std::to_string(sut.port), topic, std::to_string(count), "1500", file},
        pellar_test::passing_stderr());
    sub.wait_for_line("ready", 10s);
    std::this_thread::sleep_for(300ms);
    pellar_test::child_process pub(
        {env.self, "pub", sut.name, std::to_string(sut.port), topic, std::to_string(count), "0", "64", "1", "1", "0"},
        pellar_test::passing_stderr());
    pub.wait_for_line("sent", 60s);
    pub.wait_exit(5s);
    sub.wait_for_line("received", 60s);
    const auto samples = read_samples(file);
    std::remove(file.c_str());
    droppable_result r;
    r.sent = count;
    r.delivered = samples.size();
    if (!samples.empty()) {
        const auto newest = *std::max_element(samples.begin(), samples.end(),
                                              [](const sample& a, const sample& b) { return a.seq < b.seq; });
        // Numbering from 0, 1000 sent with 989 as the newest delivered gives a lag of 10. With no
        // samples the lag and age both stay 0, and only delivered tells that from a last message
        // that got through.
        r.newest_lag = static_cast<long>(count) - 1 - static_cast<long>(newest.seq);
        r.newest_age_us = static_cast<double>(newest.latency_ns) / 1000.0;
    }
    return r;
}

latency_result tcp_floor(const workload_env& env, size_t count, size_t size) {
    const unsigned short port = pellar_test::free_port();
    pellar_test::child_process echo({env.self, "tcp-echo", std::to_string(port)}, pellar_test::passing_stderr());
    echo.wait_for_line("ready", 10s);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    latency_result result;
    // Without a connection every figure stays 0, sent included; a loop that ends early still
    // reports the full count as sent.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return result;
    }
    int one = 1;
    // Turns off Nagle's algorithm, which could hold back small writes and add that wait to the
    // round trip.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> buffer(size, 'x');
    for (size_t i = 0; i < count; ++i) {
        const int64_t start = now_ns();
        if (send(fd, buffer.data(), size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) break;
        size_t got = 0;
        while (got < size) {
            const ssize_t n = recv(fd, buffer.data() + got, size - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        result.samples_ns.push_back((now_ns() - start) / 2);
    }
    close(fd);
    result.sent = count;
    result.received = result.samples_ns.size();
    result.summary = summarize(result.samples_ns);
    return result;
}

} // namespace bench
