/*
 * Runs two many-client measurements against a freshly started broker: latency while publishers
 * keep joining, and the cost of a crowd that joins and idles. The parent side starts client
 * processes through group_process() and follows them by the lines they print, such as "ready"; the
 * subscriber's latencies come back in a file. run_fan_in_publishers() is the other side, run
 * inside a publisher process. The broker and client process objects stay in scope until the
 * results have been taken.
 */
#include "crowd.hpp"

#include "brokers.hpp"
#include "client.hpp"
#include "clock.hpp"
#include "payload.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;

// Waits until the process has used under a millisecond of CPU in a 300 ms window (60 s at most).
void wait_until_quiet(pid_t pid) {
    // A process that never settles is not an error: after 60 s the caller carries on with whatever
    // it then measures.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    for (double before = pellar_test::cpu_seconds(pid); std::chrono::steady_clock::now() < give_up;) {
        std::this_thread::sleep_for(300ms);
        const double after = pellar_test::cpu_seconds(pid);
        if (after - before < 0.001) return;
        before = after;
    }
}

} // namespace

int run_fan_in_publishers(const std::string& system, uint16_t port, long topic, long count, double rate,
                          long messages) {
    const std::string name = "/scale/" + std::to_string(topic);
    std::vector<std::unique_ptr<bus_client>> clients;
    for (long i = 0; i < count; ++i) {
        clients.push_back(make_client(system, port));
        if (!clients.back()) return 2;
    }
    // Sending waits until each client knows the subscriber, where the system can tell, because
    // documents published earlier could be lost and lower the delivered count.
    for (auto& c : clients)
        if (!c->wait_for_subscribers(name, 1, 30s)) {
            std::printf("no subscribers\n");
            return 1;
        }
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<uint8_t> payload = make_payload(64, {});
    const int64_t start = now_ns();
    for (long k = 0; k < messages; ++k)
        for (long i = 0; i < count; ++i) {
            auto& client = *clients[static_cast<size_t>(i)];
            // Clients are spread evenly over a period. With 10 clients at 50 per second the period
            // is 20 ms and neighbours are 2 ms apart; client 3's message 2 is due at (2 + 0.3) /
            // 50 s = 46 ms.
            const double at = (static_cast<double>(k) + static_cast<double>(i) / static_cast<double>(count)) / rate;
            const int64_t due = start + static_cast<int64_t>(at * 1e9);
            // Waiting is done in polls of at most 200 us, which keeps the client's periodic work
            // going. Due times count from the common start, so a late send does not shift later
            // ones.
            for (int64_t left = due - now_ns(); left > 0; left = due - now_ns())
                client.poll(std::chrono::microseconds(std::min<int64_t>(left / 1000, 200)));
            // Stamped after the wait, so a publisher running behind schedule does not add to the
            // measured latency.
            restamp(&payload, {now_ns(), k});
            client.publish(name, payload, false);
        }
    for (auto& c : clients) c->flush(30s);
    std::printf("sent\n");
    // The process then keeps serving its connections until it is ended from outside, so finished
    // publishers remain connected while later ones join.
    std::fflush(stdout);
    while (true) poll_all(clients, 100000us);
}

fan_in_result fan_in_during_joins(const std::string& self, const std::string& system, const std::string& scratch,
                                  bool quick) {
    fan_in_result r;
    const broker b = start_broker(system, scratch);
    if (!b.usable()) return r;
    const long waves = quick ? 2 : 10, per_wave = 10, messages = quick ? 50 : 200;
    const double rate = 50;
    const std::string port = std::to_string(b.port), file = scratch + "/fan-in-" + system;
    // A full run expects 10 * 10 * 200 = 20000 documents, a quick one 2 * 10 * 50 = 1000. The
    // subscriber is given this total as its target.
    r.sent = static_cast<size_t>(waves * per_wave * messages);
    auto sub = group_process(self, {"sub", system, port, "0", "1", std::to_string(r.sent), file}, b);
    if (!sub->wait_for_line("ready", 60s)) return r;
    std::this_thread::sleep_for(300ms); // the subscription travels to the broker
    std::vector<std::unique_ptr<pellar_test::child_process>> publishers;
    for (long w = 0; w < waves; ++w) {
        publishers.push_back(group_process(
            self,
            {"fanin", system, port, "0", std::to_string(per_wave), std::to_string(rate), std::to_string(messages)}, b));
        std::this_thread::sleep_for(300ms);
    }
    // The outcome is not checked: after a timeout, whatever the file holds is still summarized,
    // and delivered falls short of sent.
    sub->wait_for_line("received", 120s);
    std::vector<int64_t> latencies;
    std::ifstream in(file, std::ios::binary);
    // Each record is two 64-bit stamps, and the latency is the second minus the first. An
    // incomplete record at the end fails the read and is left out.
    for (int64_t pair[2]; in.read(reinterpret_cast<char*>(pair), sizeof pair);) latencies.push_back(pair[1] - pair[0]);
    std::remove(file.c_str());
    r.delivered = latencies.size();
    r.latency = summarize(latencies);
    return r;
}

crowd_join_result crowd_join(const std::string& self, const std::string& system, const std::string& scratch,
                             long clients, long per_process) {
    crowd_join_result r;
    const broker b = start_broker(system, scratch);
    // Tests the process and not usable(), because a brokerless system is usable yet has no pid to
    // measure.
    if (!b.process) return r;
    const pid_t pid = b.process->pid();
    wait_until_quiet(pid);
    r.broker_empty_mb = resident_mb(pid);
    const double cpu0 = pellar_test::cpu_seconds(pid);
    const int64_t start = now_ns();
    std::vector<std::unique_ptr<pellar_test::child_process>> groups;
    // The last group takes the remainder: 1000 clients by 300 start at 0, 300, 600 and 900, with
    // 300, 300, 300 and 100 clients.
    for (long first = 0; first < clients; first += per_process)
        groups.push_back(group_process(self,
                                       {"idle", system, std::to_string(b.port), std::to_string(first),
                                        std::to_string(std::min(per_process, clients - first))},
                                       b));
    for (auto& g : groups) {
        std::string line;
        // The number after "ready " is how many clients of that group got in. A group that does
        // not report in time adds nothing.
        if (g->wait_for_line("ready", 120s, &line)) r.joined += std::atol(line.c_str() + 6);
    }
    // Taken before the broker settles, so the wall time leaves out the quiet wait, while the CPU
    // figure below includes the work done during it.
    r.wall_ms = static_cast<double>(now_ns() - start) / 1e6;
    wait_until_quiet(pid);
    r.broker_cpu_s = pellar_test::cpu_seconds(pid) - cpu0;
    r.broker_idle_mb = resident_mb(pid);
    return r;
}

} // namespace bench
