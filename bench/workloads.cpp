#include "workloads.hpp"

#include "child.hpp"
#include "clock.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <cstdio>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;


// (seq, latency) pairs written by a subscriber role.
std::vector<std::pair<int64_t, int64_t>> read_pairs(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::pair<int64_t, int64_t>> out;
    int64_t v[2];
    while (in.read(reinterpret_cast<char*>(v), sizeof v)) out.emplace_back(v[0], v[1]);
    return out;
}

} // namespace

latency_result pub_sub(const workload_env& env, const system_under_test& sut, size_t count, double rate,
                       size_t size, unsigned subscribers, int gap_ms, bool droppable) {
    static int run = 0;
    const std::string topic = "/bench" + std::to_string(++run);
    const std::string port = std::to_string(sut.port);
    std::vector<std::unique_ptr<child>> subs;
    std::vector<std::string> files;
    for (unsigned i = 0; i < subscribers; ++i) {
        files.push_back(env.scratch + "/" + sut.name + "-" + std::to_string(run) + "-" + std::to_string(i));
        subs.push_back(std::make_unique<child>(std::vector<std::string>{
            env.self, "sub", sut.name, port, topic, std::to_string(count), "1500", files.back()}));
    }
    for (auto& s : subs) s->wait_for("ready", 10s);
    std::this_thread::sleep_for(300ms); // subscriptions travel to the broker
    child pub({env.self, "pub", sut.name, port, topic, std::to_string(count), std::to_string(rate),
               std::to_string(size), std::to_string(subscribers), droppable ? "1" : "0", std::to_string(gap_ms)});
    std::string line, said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(30000 + static_cast<long>(count) * (gap_ms + 2));
    bool finished = false;
    while (!finished && pub.read_line(&line, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
        said += " | " + line;
        finished = line.rfind("sent", 0) == 0;
    }
    if (!finished)
        std::fprintf(stderr, "%s publisher on %s did not finish:%s\n", sut.name.c_str(), topic.c_str(), said.c_str());
    pub.wait(5s);
    latency_result result;
    result.sent = count * subscribers;
    for (size_t i = 0; i < subs.size(); ++i) {
        subs[i]->wait_for("received", 60s);
        for (const auto& [seq, latency] : read_pairs(files[i])) result.samples_ns.push_back(latency);
        std::remove(files[i].c_str());
    }
    result.received = result.samples_ns.size();
    result.summary = summarize(result.samples_ns);
    return result;
}

double lossless_rate(const workload_env& env, const system_under_test& sut, size_t size, double seconds,
                     const std::vector<double>& ladder) {
    double best = 0;
    for (double rate : ladder) {
        const auto count = static_cast<size_t>(std::max(1.0, rate * seconds));
        const auto r = pub_sub(env, sut, count, rate, size, 1);
        if (r.received < r.sent) break;
        best = rate;
    }
    return best;
}

droppable_result droppable_overload(const workload_env& env, const system_under_test& sut, size_t count) {
    static int run = 0;
    const std::string topic = "/drop" + std::to_string(++run);
    const std::string file = env.scratch + "/drop-" + std::to_string(run);
    child sub({env.self, "sub", sut.name, std::to_string(sut.port), topic, std::to_string(count), "1500", file});
    sub.wait_for("ready", 10s);
    std::this_thread::sleep_for(300ms);
    child pub({env.self, "pub", sut.name, std::to_string(sut.port), topic, std::to_string(count), "0", "64", "1", "1", "0"});
    pub.wait_for("sent", 60s);
    pub.wait(5s);
    sub.wait_for("received", 60s);
    const auto pairs = read_pairs(file);
    std::remove(file.c_str());
    droppable_result r;
    r.sent = count;
    r.delivered = pairs.size();
    if (!pairs.empty()) {
        const auto newest = *std::max_element(pairs.begin(), pairs.end());
        r.newest_lag = static_cast<long>(count) - 1 - static_cast<long>(newest.first);
        r.newest_age_us = static_cast<double>(newest.second) / 1000.0;
    }
    return r;
}

latency_result tcp_floor(const workload_env& env, size_t count, size_t size) {
    const unsigned short port = free_port();
    child echo({env.self, "tcp-echo", std::to_string(port)});
    echo.wait_for("ready", 10s);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    latency_result result;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return result;
    }
    int one = 1;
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
