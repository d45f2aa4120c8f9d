/*
 * Measures a bus system under many clients by placing groups of them in processes around a freshly
 * started broker. run_scale() picks the figures and prints the rows, scale_run starts the
 * processes and reads the counters, and run_group() is the other end, turning an argument list
 * into one of the client loops. The two ends meet through lines on standard output, a go file that
 * releases the publishers, and sample files of send and receive times. Subscribers are started
 * before publishers, and the go file comes last. Client loops keep their connections open after
 * reporting, because the byte count reads live connections.
 */
#include "scale.hpp"

#include "brokers.hpp"
#include "client.hpp"
#include "clock.hpp"
#include "crowd.hpp"
#include "payload.hpp"
#include "stats.hpp"
#include <support/process.hpp>

#include <vantel/vantel.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;

// A missing argument throws from at(), and text that does not start with a number throws from
// stol(), so a malformed command line ends in an exception and not in a zero.
long number(const std::vector<std::string>& args, size_t i) { return std::stol(args.at(i)); }

// Any failure of stat() reads as "not there", not just a missing file. Publishers poll this to
// learn when to start.
bool exists(const std::string& path) {
    struct stat s;
    return ::stat(path.c_str(), &s) == 0;
}

std::string topic_of(const char* prefix, long i) { return std::string(prefix) + std::to_string(i); }

// Subscribers on /scale/<first..first+count-1>: writes (sent, received) pairs of every
// message once `expected` arrived or the flow went quiet.
int run_subscribers(const std::string& system, uint16_t port, long first, long count, long expected,
                    const std::string& out_file) {
    std::vector<std::unique_ptr<bus_client>> clients;
    std::vector<int64_t> samples;
    // Starts at the present time, not at zero, so that the quiet limit below also runs while no
    // message has come yet.
    auto last = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        clients.push_back(make_client(system, port));
        if (!clients.back()) return 2;
        // The clients share one vector, so pairs of different topics lie in the order they
        // arrived. Even positions hold the send time and odd ones the receive time; both pushes
        // must stay together or each later pair is shifted.
        clients.back()->on_message = [&](const uint8_t* data, size_t length, int64_t now) {
            stamp s;
            // A payload that cannot be read adds no sample and does not renew `last`, so it cannot
            // keep the loop alive.
            if (!read_payload(data, length, &s)) return;
            samples.push_back(s.sent_ns);
            samples.push_back(now);
            last = std::chrono::steady_clock::now();
        };
        clients.back()->subscribe(topic_of("/scale/", first + i));
    }
    std::printf("ready\n");
    // Standard output into a pipe is buffered in blocks; without the flush the parent would go on
    // waiting for this line.
    std::fflush(stdout);
    // Each message adds two entries. Ten topics of 250 messages give an `expected` of 2500,
    // reached at 5000 entries.
    while (static_cast<long>(samples.size() / 2) < expected) {
        poll_all(clients, 1000us);
        const auto quiet = std::chrono::steady_clock::now() - last;
        // Before the first message the limit is 60 s, since the publishers are started only after
        // this process is ready. After it, 3 s of silence end the run, so lost messages delay the
        // result but do not hang it.
        if (quiet > (samples.empty() ? 60s : 3s)) break;
    }
    std::ofstream out(out_file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(int64_t)));
    // The file must be complete before "received" is printed, because the parent opens it as soon
    // as the subscribers have reported.
    out.close();
    std::printf("received %zu\n", samples.size() / 2);
    std::fflush(stdout);
    // Connected until killed: the runner counts the bytes of open connections.
    while (true) poll_all(clients, 100000us);
}

// Publishers on /scale/<first..>: once `go_file` exists, each sends `messages` at `rate`
// (0: as fast as it can), the clients spread evenly over each period.
int run_publishers(const std::string& system, uint16_t port, long first, long count, double rate, long messages,
                   size_t size, const std::string& go_file) {
    std::vector<std::unique_ptr<bus_client>> clients;
    for (long i = 0; i < count; ++i) {
        clients.push_back(make_client(system, port));
        if (!clients.back()) return 2;
    }
    for (long i = 0; i < count; ++i) {
        // A message published before its subscriber is known could be missed, so each topic is
        // checked before "ready". The 30 s limit holds for each client in turn.
        if (!clients[static_cast<size_t>(i)]->wait_for_subscribers(topic_of("/scale/", first + i), 1, 30s)) {
            std::printf("no subscribers\n");
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Built once and stamped before each publish, as the latency rows do: making and freeing
    // a 16 MiB payload is not the bus's time.
    std::vector<uint8_t> payload = make_payload(size, {});
    while (!exists(go_file)) poll_all(clients, 1000us);
    // Taken by each process when it sees the go file, so the schedules of different groups can be
    // slightly apart.
    const int64_t start = now_ns();
    for (long k = 0; k < messages; ++k) {
        for (long i = 0; i < count; ++i) {
            if (rate > 0) {
                // Client i is shifted by i/count of a period. With 10 clients at 50/s, message k=2
                // of client i=5 is due at (2 + 0.5) / 50 = 0.05 s, and neighbouring clients send 2
                // ms apart.
                const double at = (static_cast<double>(k) + static_cast<double>(i) / static_cast<double>(count)) / rate;
                // Due times count from `start` and not from the previous send, so one late send
                // does not push back the rest; the loop catches up instead.
                const int64_t due = start + static_cast<int64_t>(at * 1e9);
                // Waits by polling the client that sends next, in slices of at most 200 µs. With
                // less than 1 µs left the division gives 0, so the last stretch is spent in polls
                // without a wait.
                for (int64_t left = due - now_ns(); left > 0; left = due - now_ns())
                    clients[static_cast<size_t>(i)]->poll(
                        std::chrono::microseconds(std::min<int64_t>(left / 1000, 200)));
            }
            // Stamped after the pacing wait, so the measured latency starts at the real send and
            // not at the due time.
            restamp(&payload, {now_ns(), k});
            clients[static_cast<size_t>(i)]->publish(topic_of("/scale/", first + i), payload, false);
        }
    }
    for (auto& c : clients) c->flush(30s);
    std::printf("sent\n");
    std::fflush(stdout);
    while (true) poll_all(clients, 100000us);
}

// Nodes that take part in nothing measured: each subscribes to a topic of its own. A client
// the broker refuses is left out; "ready N" counts those that joined.
int run_idle(const std::string& system, uint16_t port, long first, long count) {
    std::vector<std::unique_ptr<bus_client>> clients;
    for (long i = 0; i < count; ++i) {
        auto client = make_client(system, port);
        if (!client) continue;
        client->subscribe(topic_of("/other/", first + i));
        clients.push_back(std::move(client));
    }
    std::printf("ready %zu\n", clients.size());
    std::fflush(stdout);
    while (true) poll_all(clients, 100000us);
}

// Nodes first..first+count-1 of `total` join at `start_ns` (CLOCK_MONOTONIC), node i
// subscribing to /join/i and publishing /join/i+1; prints when every publisher here counts
// its subscriber.
int run_joins(long first, long count, long total, int64_t start_ns) {
    std::vector<std::shared_ptr<vantel::node>> nodes;
    std::vector<std::shared_ptr<vantel::subscriber>> subs;
    std::vector<std::shared_ptr<vantel::publisher>> pubs;
    for (long i = first; i < first + count; ++i) {
        nodes.push_back(vantel::node::create_node("join"));
        subs.push_back(nodes.back()->subscribe(topic_of("/join/", i), vantel::subscriber_callback(), nullptr));
        // The topics form a ring: with a total of 10, node 9 publishes /join/0. Each topic so has
        // one subscriber and one publisher, often in different processes.
        pubs.push_back(nodes.back()->advertise(topic_of("/join/", (i + 1) % total)));
    }
    // Looked up before the wait, which keeps the lookup out of the timed part.
    const uint16_t port = vantel::gateway_port().unwrap();
    // The processes share the monotonic clock of the machine, so one number sets the same moment
    // for all. A process that gets here after that moment joins at once.
    for (int64_t left = start_ns - now_ns(); left > 0; left = start_ns - now_ns())
        std::this_thread::sleep_for(std::chrono::nanoseconds(left));
    for (auto& n : nodes)
        if (!n->start("127.0.0.1", port)) return 1;
    // Asks for exactly one subscriber per publisher; a count of 0 or 2 keeps the node waiting.
    auto settled = [&] {
        for (auto& p : pubs)
            if (p->subscriber_count() != 1) return false;
        return true;
    };
    // The wait of 1 ms limits how long a settled state can go unnoticed when no work comes in.
    while (!settled()) {
        if (vantel::spinner::wait_for_work(std::chrono::microseconds(1000))) (void)vantel::spinner::spin_once();
        // Gives up 60 s after the common start, not after this process began.
        if (now_ns() - start_ns > 60000000000) {
            std::printf("not settled\n");
            return 1;
        }
    }
    // Prints a point in time and not a duration: the parent takes the latest one over all
    // processes and subtracts the start itself.
    std::printf("settled %lld\n", static_cast<long long>(now_ns()));
    std::fflush(stdout);
    while (true)
        if (vantel::spinner::wait_for_work(std::chrono::microseconds(100000))) (void)vantel::spinner::spin_once();
}

// Bytes carried both ways by the established TCP connections of the broker's port, as the
// kernel counts them (stream bytes, without packet headers): every byte of a star passes
// through them.
double stream_bytes(unsigned short port) {
    // Filters on the source port, which picks the broker's end of each connection. On loopback
    // both ends are listed by the kernel, and without the filter every byte would be counted
    // twice.
    const std::string command = "ss -tinH state established '( sport = :" + std::to_string(port) + " )'";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return 0;
    double total = 0;
    char word[256];
    // Reads word by word; 255 characters and the terminator fill the buffer exactly.
    while (std::fscanf(out, "%255s", word) == 1) {
        const std::string w = word;
        for (const char* key : {"bytes_acked:", "bytes_received:"}) {
            // "bytes_acked:1234" adds 1234. Acknowledged bytes are those the broker sent, received
            // bytes those sent to it. A closed connection is no longer listed and takes its bytes
            // out of the total, so clients must stay connected until the last reading.
            if (w.rfind(key, 0) == 0) total += std::stod(w.substr(std::strlen(key)));
        }
    }
    ::pclose(out);
    return total;
}

// One load: `pairs` topics with one publisher and one subscriber each, hosted `per_group` to a
// process. `rate` is per publisher and second, and 0 means without pacing.
struct flow {
    long pairs = 1;
    long per_group = 1;
    double rate = 0;
    long messages = 0; // per publisher
    size_t size = 64;
    long idle = 0; // unrelated nodes
};

// The zeros of a default object also stand for a run that did not take place, such as a broker
// that failed to start or a system that is not available.
struct flow_result {
    latency_summary latency;
    size_t delivered = 0;
    double bytes_per_document = 0;
    double mb_per_s = 0;
    double broker_cpu_s = 0; // CPU the broker used while the documents flowed
};

// Each measurement starts a broker of its own, so its connections and CPU time do not carry over
// into the next. Sample files are reused by name, so the measurements must run one after another.
class scale_run {
public:
    scale_run(std::string self, std::string scratch) : _self(std::move(self)), _scratch(std::move(scratch)) {}

    std::unique_ptr<pellar_test::child_process> group(const std::vector<std::string>& args, const broker& b) {
        // The bus's clients over TCP, where the kernel counts every byte of the star
        // (stream_bytes()); a local socket has no such count.
        return group_process(_self, args, b);
    }

    flow_result measure(const std::string& system, const flow& f) {
        flow_result r;
        broker b = start_broker(system, _scratch);
        if (!b.process) return r;
        const std::string sys = system, port = std::to_string(b.port);
        std::vector<std::unique_ptr<pellar_test::child_process>> idle, subs, pubs;
        if (f.idle > 0) idle.push_back(group({"idle", sys, port, "0", std::to_string(f.idle)}, b));
        // Rounds up: 25 pairs at 10 per group make 3 groups, and the min() below gives the last
        // one the remaining 5.
        const long groups = (f.pairs + f.per_group - 1) / f.per_group;
        // A new name for each run. The go file of an earlier run may still lie in the scratch
        // directory and would release the new publishers before the counters are read.
        const std::string go = _scratch + "/go-" + std::to_string(++_runs);
        for (long g = 0; g < groups; ++g) {
            const long first = g * f.per_group, count = std::min(f.per_group, f.pairs - first);
            subs.push_back(group({"sub", sys, port, std::to_string(first), std::to_string(count),
                                  std::to_string(count * f.messages), samples_file(g)},
                                 b));
        }
        for (auto& c : idle) c->wait_for_line("ready", 60s);
        for (auto& c : subs) c->wait_for_line("ready", 60s);
        for (long g = 0; g < groups; ++g) {
            const long first = g * f.per_group, count = std::min(f.per_group, f.pairs - first);
            pubs.push_back(group({"pub", sys, port, std::to_string(first), std::to_string(count),
                                  std::to_string(f.rate), std::to_string(f.messages), std::to_string(f.size), go},
                                 b));
        }
        for (auto& c : pubs) c->wait_for_line("ready", 60s);
        // Let the announcements of the last joiners die down before counting bytes.
        for (double seen = -1, now = stream_bytes(b.port); now != seen; now = stream_bytes(b.port)) {
            // The loop ends when two readings 300 ms apart agree. Starting from -1, which no
            // reading equals, forces at least one pause.
            seen = now;
            std::this_thread::sleep_for(300ms);
        }
        // Both counters are read before the go file exists, so connecting and subscribing are not
        // charged to the documents.
        const double before = stream_bytes(b.port), cpu_before = pellar_test::cpu_seconds(b.process->pid());
        // The temporary stream is closed at the end of the statement. The publishers look only at
        // the file's existence, not at its content.
        std::ofstream(go).put('\n');
        for (auto& c : subs) c->wait_for_line("received", 120s);
        const double after = stream_bytes(b.port);
        // Covers the time up to the last subscriber's report, including its quiet wait if messages
        // were lost.
        r.broker_cpu_s = pellar_test::cpu_seconds(b.process->pid()) - cpu_before;
        std::vector<int64_t> latencies;
        int64_t first_sent = INT64_MAX, last_received = 0;
        for (long g = 0; g < groups; ++g) {
            std::ifstream in(samples_file(g), std::ios::binary);
            int64_t pair[2];
            while (in.read(reinterpret_cast<char*>(pair), sizeof pair)) {
                // The two times come from different processes, so the difference has a meaning
                // only because both read the same machine's clock.
                latencies.push_back(pair[1] - pair[0]);
                first_sent = std::min(first_sent, pair[0]);
                last_received = std::max(last_received, pair[1]);
            }
        }
        r.delivered = latencies.size();
        r.latency = summarize(latencies);
        if (r.delivered > 0) {
            // Bytes in both directions at the broker, divided by deliveries: a document that goes
            // in once and out once counts its payload twice, plus the protocol's overhead.
            r.bytes_per_document = (after - before) / static_cast<double>(r.delivered);
            // Payload only, in units of 10^6 bytes, from the first send to the last receipt. 32
            // documents of 16 MiB within 1 s give about 537.
            r.mb_per_s = static_cast<double>(r.delivered * f.size) / 1e6
                / (static_cast<double>(last_received - first_sent) / 1e9);
        }
        return r;
    }

    struct join_result {
        // Stays -1 when the broker did not start or a node did not settle; the other two fields
        // are then 0.
        double settle_ms = -1;
        double bytes = 0;
        double gateway_cpu_ms = 0;
    };

    // `n` nodes, one process each, all joining at the same moment.
    join_result joins(long n) {
        join_result r;
        broker b = start_broker("vantel", _scratch);
        if (!b.process) return r;
        const double bytes0 = stream_bytes(b.port), cpu0 = pellar_test::cpu_seconds(b.process->pid());
        // One second plus 10 ms per node, so 100 nodes start 2 s from now. The processes need this
        // time to launch and prepare, or the late ones would not join together with the rest.
        const int64_t start = now_ns() + 1000000000 + n * 10000000;
        std::vector<std::unique_ptr<pellar_test::child_process>> nodes;
        for (long i = 0; i < n; ++i)
            nodes.push_back(group({"join", std::to_string(i), "1", std::to_string(n), std::to_string(start)}, b));
        int64_t last = 0;
        for (auto& c : nodes) {
            std::string line;
            if (!c->wait_for_line("settled", 60s, &line)) {
                std::fprintf(stderr, "a joining node did not settle: %s\n", line.c_str());
                return r;
            }
            // "settled " is 8 characters long and the time follows it. The slowest node decides
            // the result.
            last = std::max<int64_t>(last, std::stoll(line.substr(8)));
        }
        r.settle_ms = static_cast<double>(last - start) / 1e6;
        // What the gateway still has to send once the last publisher counted its subscriber.
        std::this_thread::sleep_for(300ms);
        r.bytes = stream_bytes(b.port) - bytes0;
        r.gateway_cpu_ms = (pellar_test::cpu_seconds(b.process->pid()) - cpu0) * 1000;
        return r;
    }

private:
    std::string samples_file(long g) const { return _scratch + "/samples-" + std::to_string(g); }

    std::string _self;
    std::string _scratch;
    int _runs = 0;
};

std::string temp_directory() {
    // mkdtemp() writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/pellar-scale-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

void row(const std::string& figure, const std::string& vantel, const std::string& mqtt) {
    std::printf("| %s | %s | %s |\n", figure.c_str(), vantel.c_str(), mqtt.c_str());
    // Flushed row by row, so finished figures show while later ones still run.
    std::fflush(stdout);
}

// Formats twice: the first call only measures the length, the second writes. The extra character
// holds the terminator and is dropped at the end. `f` may use up to two floating-point
// conversions, so integers must be cast by the caller; an unused `b` is ignored by printf.
std::string format(const char* f, double a, double b = 0) {
    const int length = std::snprintf(nullptr, 0, f, a, b);
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    std::snprintf(text.data(), text.size(), f, a, b);
    text.pop_back();
    return text;
}

} // namespace

int run_group(const std::vector<std::string>& args) {
    const std::string kind = args.at(0);
    // Handled first because its arguments hold no system or port. The other kinds share positions
    // 1 to 4 and have their own from 5 on; the order must match the lists that measure() and
    // joins() build.
    if (kind == "join") return run_joins(number(args, 1), number(args, 2), number(args, 3), std::stoll(args.at(4)));
    const std::string system = args.at(1);
    const auto port = static_cast<uint16_t>(number(args, 2));
    const long first = number(args, 3), count = number(args, 4);
    if (kind == "idle") return run_idle(system, port, first, count);
    if (kind == "fanin")
        return run_fan_in_publishers(system, port, first, count, std::stod(args.at(5)), number(args, 6));
    if (kind == "sub") return run_subscribers(system, port, first, count, number(args, 5), args.at(6));
    if (kind == "pub")
        return run_publishers(system, port, first, count, std::stod(args.at(5)), number(args, 6),
                              static_cast<size_t>(number(args, 7)), args.at(8));
    return 2;
}

int run_scale(const std::string& self, bool quick) {
    const std::string scratch = temp_directory();
    scale_run run(self, scratch);
    std::vector<std::string> systems = {"vantel"};
    for (const std::string& s : available_systems())
        if (s == "mqtt") systems.push_back(s);
    auto both = [&](const flow& f) {
        std::vector<flow_result> out;
        for (const std::string& s : systems) out.push_back(run.measure(s, f));
        // Keeps index 1 valid when mosquitto is not there; its cells then show zeros. Index 0 is
        // vantel, the first entry of `systems`.
        if (out.size() < 2) out.push_back(flow_result());
        return out;
    };
    row("figure", "vantel", "mosquitto");
    row("---", "---", "---");

    // SCALE_ONLY=<figure> runs one figure: many, unrelated, joins, large.
    const char* only_env = std::getenv("SCALE_ONLY");
    const std::string only = only_env ? only_env : "";
    auto wanted = [&](const char* figure) { return only.empty() || only == figure; };
    flow many;
    // In full, 100 publishers at 50/s make 5000 messages a second for 5 s, spread over 10
    // processes on each side. Quick runs use one process a side for 1 s.
    many.pairs = quick ? 10 : 100;
    many.per_group = 10;
    many.rate = 50;
    many.messages = quick ? 50 : 250;
    if (wanted("many")) {
        auto m = both(many);
        row(format("%.0f publishers + subscribers, 50/s each, p50 / p99 (µs)", static_cast<double>(many.pairs)),
            format("%.0f / %.0f", m[0].latency.p50_us, m[0].latency.p99_us),
            format("%.0f / %.0f", m[1].latency.p50_us, m[1].latency.p99_us));
        row("  bytes on loopback per delivered document (64 B payload)", format("%.0f", m[0].bytes_per_document),
            format("%.0f", m[1].bytes_per_document));
        row("  broker CPU while they flowed (s)", format("%.2f", m[0].broker_cpu_s), format("%.2f", m[1].broker_cpu_s));
        row("  delivered / sent",
            format("%.0f / %.0f", static_cast<double>(m[0].delivered), static_cast<double>(many.pairs * many.messages)),
            format("%.0f / %.0f", static_cast<double>(m[1].delivered),
                   static_cast<double>(many.pairs * many.messages)));
    }

    // One pair at 1000/s, with only the number of idle nodes changing, so a difference between
    // these rows is what unrelated nodes cost each document.
    for (long unrelated : {1L, 10L, 40L, 100L}) {
        if ((quick && unrelated > 10) || !wanted("unrelated")) continue;
        flow f;
        f.rate = 1000;
        f.messages = quick ? 200 : 1000;
        f.idle = unrelated;
        auto u = both(f);
        row(format("bytes per delivered document with %.0f unrelated nodes", static_cast<double>(unrelated)),
            format("%.0f", u[0].bytes_per_document), format("%.0f", u[1].bytes_per_document));
    }

    // Measured for vantel alone, hence the empty last cell. A run that failed shows a settle time
    // of -1.
    for (long n : {10L, 50L, 100L}) {
        if ((quick && n > 10) || !wanted("joins")) continue;
        auto j = run.joins(n);
        row(format("%.0f nodes joining at once: settle (ms) / node-record bytes / gateway CPU (ms)",
                   static_cast<double>(n)),
            format("%.0f / ", j.settle_ms) + format("%.0f / %.0f", j.bytes, j.gateway_cpu_ms), "");
    }

    if (!wanted("large")) return 0;
    flow mib;
    // A single pair, as `pairs` keeps its default: 100 documents at 20/s take 5 s.
    mib.rate = 20;
    mib.messages = quick ? 10 : 100;
    mib.size = 1 << 20;
    auto l = both(mib);
    row("1 MiB at 20/s, p50 / p99 (µs)", format("%.0f / %.0f", l[0].latency.p50_us, l[0].latency.p99_us),
        format("%.0f / %.0f", l[1].latency.p50_us, l[1].latency.p99_us));

    // Paced at 32/s, about 537 MB/s offered: a sender may not run ahead of its queue's bound.
    flow big;
    big.rate = 32;
    big.messages = quick ? 4 : 32;
    big.size = 16 << 20;
    auto h = both(big);
    row("16 MiB at 32/s: MB/s delivered whole, p50 latency (µs)",
        format("%.0f / %.0f", h[0].mb_per_s, h[0].latency.p50_us),
        format("%.0f / %.0f", h[1].mb_per_s, h[1].latency.p50_us));
    std::string cmd = "rm -rf " + scratch;
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", scratch.c_str());
    return 0;
}

} // namespace bench
