// Hostile local peers against the real vanteld: peers that trickle a huge document, floods
// of connections, users who are not admitted. The gateway must stay small, drop what
// attacks it and keep serving a well-behaved pair of clients at their usual latency.

#include "gateway_fixture.hpp"
#include "support/bus_wait.hpp"

#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/spinner.hpp>
#include <vantel/subscriber.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace reliability;
using pellar_test::spin_for;
using pellar_test::spin_until;
using std::chrono::steady_clock;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 1e9;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())))];
}

// A publisher and a subscriber node of this process, joined to the gateway; every document
// carries its send time, so the subscriber measures each one's trip through the gateway.
class healthy_pair {
public:
    healthy_pair()
        : _sender(vantel::node::create_node("healthy_pub")), _receiver(vantel::node::create_node("healthy_sub")) {
        EXPECT_TRUE(_sender->start("127.0.0.1", GatewayPort).success());
        EXPECT_TRUE(_receiver->start("127.0.0.1", GatewayPort).success());
        _subscriber = _receiver->subscribe(
            "healthy/ping",
            [this](const vantel::bson& doc, void*) {
                bson_iter_t sent;
                if (bson_iter_init_find(&sent, doc.raw(), "sent_ns") && BSON_ITER_HOLDS_INT64(&sent))
                    _latencies_ms.push_back(static_cast<double>(now_ns() - bson_iter_int64(&sent)) / 1e6);
            },
            nullptr);
        _publisher = _sender->advertise("healthy/ping");
        EXPECT_TRUE(spin_until([&] { return _publisher->subscriber_count() > 0; }, Wait));
    }
    ~healthy_pair() {
        _subscriber.reset();
        _publisher.reset();
        _sender->stop();
        _receiver->stop();
    }
    bool ready() const { return _publisher->subscriber_count() > 0; }

    // Publishes 100 documents a second for `span`, running `meanwhile` between them; the
    // latencies of the documents that arrived.
    std::vector<double> measure(
        milliseconds span, const std::function<void()>& meanwhile = [] {}) {
        _latencies_ms.clear();
        const auto end = steady_clock::now() + span;
        auto next = steady_clock::now();
        while (steady_clock::now() < end) {
            if (steady_clock::now() >= next) {
                bson_t* doc = bson_new();
                bson_append_int64(doc, "sent_ns", -1, now_ns());
                (void)_publisher->publish(vantel::bson(doc, true));
                next += milliseconds(10);
            }
            meanwhile();
            (void)vantel::spinner::spin_once();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        spin_for(milliseconds(200));
        return _latencies_ms;
    }

private:
    std::shared_ptr<vantel::node> _sender;
    std::shared_ptr<vantel::node> _receiver;
    std::shared_ptr<vantel::publisher> _publisher;
    std::shared_ptr<vantel::subscriber> _subscriber;
    std::vector<double> _latencies_ms;
};

// Whether the gateway has closed `fd`: everything it sent read, then the end (or a reset).
bool closed_by_gateway(int fd) {
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got == 0) return true;
        if (got < 0) return errno != EAGAIN && errno != EINTR;
    }
}

size_t count_closed(const std::vector<int>& fds) {
    return static_cast<size_t>(std::count_if(fds.begin(), fds.end(), closed_by_gateway));
}

void close_all(std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
}

// Room for a few thousand sockets in this process.
void raise_descriptor_limit() {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 2300) GTEST_SKIP() << "the descriptor limit " << files.rlim_cur << " is too low";
}

struct gateway_attack : ::testing::Test {
    void SetUp() override {
        _robot = own_gateway();
        _pair = std::make_unique<healthy_pair>();
        ASSERT_TRUE(_pair->ready());
    }
    void TearDown() override {
        close_all(_attackers);
        _pair.reset();
        _robot.reset();
    }
    void report(const char* attack, const std::vector<double>& latencies, long peak_kib,
                long memory_bound_kib = MemoryBoundKib) {
        std::printf("attack figures: %s: healthy pair p50 %.1f ms, p99 %.1f ms over %zu documents; vanteld peak "
                    "resident %ld KiB\n",
                    attack, percentile(latencies, 0.5), percentile(latencies, 0.99), latencies.size(), peak_kib);
        EXPECT_GE(latencies.size(), 400u) << "the healthy pair lost documents";
        EXPECT_LT(percentile(latencies, 0.99), LatencyBoundMs);
        EXPECT_LT(peak_kib, memory_bound_kib);
    }

    std::unique_ptr<pellar_test::robot> _robot; // the gateway only
    std::unique_ptr<healthy_pair> _pair;
    std::vector<int> _attackers;
};

// 40 peers each declare a 16 MiB document and send it a byte every 250 ms.
TEST_F(gateway_attack, trickling_peers_are_dropped_at_their_deadline_and_cost_nothing) {
    constexpr int Peers = 40;
    const uint8_t declared[4] = {0, 0, 0, 1}; // 16 MiB, little-endian
    for (int i = 0; i < Peers; ++i) {
        const int fd = connect_raw();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, declared, sizeof declared, MSG_NOSIGNAL), 4);
        _attackers.push_back(fd);
    }
    auto next_byte = steady_clock::now();
    const std::vector<double> latencies = _pair->measure(milliseconds(7000), [&] {
        if (steady_clock::now() < next_byte) return;
        next_byte += milliseconds(250);
        const uint8_t byte = 0x41;
        for (int fd : _attackers) (void)::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    });
    EXPECT_EQ(count_closed(_attackers), static_cast<size_t>(Peers)) << "a trickling peer outlived its deadline";
    EXPECT_NE(_robot->gateway().stderr_text().find("No whole document within 5000 ms"), std::string::npos)
        << _robot->gateway().stderr_text();
    report("40 peers trickling a 16 MiB document", latencies, peak_resident_kib(_robot->gateway().pid()));
}

// 40 peers each send all but the last few bytes of a 16 MiB document, then a byte a second. Their
// partial documents together may hold no more than the receive bound: the largest go first.
TEST_F(gateway_attack, near_complete_long_documents_are_held_to_the_total_receive_bound) {
    constexpr int Peers = 40;
    constexpr uint32_t Length = 16u << 20;
    constexpr long ReceiveBoundKib = 64 * 1024; // vanteld's default --receive-bytes
    std::vector<uint8_t> document(Length - 10, 0x41);
    for (int shift = 0; shift < 4; ++shift) document[static_cast<size_t>(shift)] = uint8_t(Length >> (8 * shift));
    std::vector<size_t> sent(Peers, 0);
    for (int i = 0; i < Peers; ++i) {
        const int fd = connect_raw();
        ASSERT_GE(fd, 0);
        _attackers.push_back(fd);
    }
    const auto started = steady_clock::now();
    auto next_byte = started + milliseconds(3000);
    size_t closed_early = 0; // before any could reach its document deadline
    const std::vector<double> latencies = _pair->measure(milliseconds(7000), [&] {
        if (closed_early == 0 && steady_clock::now() - started > milliseconds(4000))
            closed_early = count_closed(_attackers);
        for (int i = 0; i < Peers; ++i) {
            if (sent[i] >= document.size()) continue;
            const ssize_t put = ::send(_attackers[i], document.data() + sent[i], document.size() - sent[i],
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put > 0) sent[i] += static_cast<size_t>(put);
            if (put < 0 && errno != EAGAIN) sent[i] = document.size(); // closed by the gateway
        }
        if (steady_clock::now() < next_byte) return;
        next_byte += milliseconds(1000);
        const uint8_t byte = 0x41;
        for (int fd : _attackers) (void)::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    });
    const long peak = peak_resident_kib(_robot->gateway().pid());
    std::printf("attack figures: 40 near-complete 16 MiB documents: %zu connections closed within 4 s, vanteld peak "
                "resident %ld KiB against a receive bound of %ld KiB\n",
                closed_early, peak, ReceiveBoundKib);
    // Four of them would pass the bound.
    EXPECT_GE(closed_early, static_cast<size_t>(Peers - 3)) << "more partial documents kept than the bound holds";
    EXPECT_NE(_robot->gateway().stderr_text().find("Closed the connection with the largest partial document"),
              std::string::npos)
        << _robot->gateway().stderr_text();
    EXPECT_EQ(count_closed(_attackers), static_cast<size_t>(Peers)) << "a partial document outlived its deadline";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own memory grows with what the gateway touches.
    report("40 near-complete 16 MiB documents", latencies, peak, std::numeric_limits<long>::max());
#else
    // Besides the bound, the gateway's own memory: code, tables, the pair's traffic, small buffers.
    report("40 near-complete 16 MiB documents", latencies, peak, ReceiveBoundKib + 32 * 1024);
#endif
}

// 2000 connections at once that never send a byte: those over the cap go at once, the
// rest at the document deadline, and a new client joins afterwards.
TEST_F(gateway_attack, a_flood_of_connections_is_capped_and_timed_out) {
    raise_descriptor_limit();
    if (IsSkipped()) return;
    constexpr size_t Flood = 2000;
    constexpr size_t Cap = 512;
    for (size_t i = 0; i < Flood; ++i) {
        const int fd = connect_raw();
        ASSERT_GE(fd, 0) << "connection " << i << " was not even queued";
        _attackers.push_back(fd);
    }
    size_t closed_at_once = 0;
    const auto flooded = steady_clock::now();
    const std::vector<double> latencies = _pair->measure(milliseconds(7000), [&] {
        if (closed_at_once == 0 && steady_clock::now() - flooded > milliseconds(2000))
            closed_at_once = count_closed(_attackers);
    });
    // The pair holds two of the cap's places.
    EXPECT_GE(closed_at_once, Flood - Cap + 2) << "connections over the cap were kept";
    EXPECT_LT(closed_at_once, Flood) << "connections within the cap went before their deadline";
    EXPECT_EQ(count_closed(_attackers), Flood) << "idle connections outlived the document deadline";
    const std::string attack = "2000 idle connections, " + std::to_string(closed_at_once) + " closed within 2 s";
    report(attack.c_str(), latencies, peak_resident_kib(_robot->gateway().pid()));
    close_all(_attackers);

    child_process list({pellar_test::build_path("tools/vantel"), "list"});
    EXPECT_EQ(list.wait_exit(Wait), 0) << list.stderr_text();
    EXPECT_NE(list.stdout_text().find("healthy_sub"), std::string::npos) << list.stdout_text();
}

// One peer sends 100000 records of nodes with new ids as fast as the gateway takes them:
// the gateway keeps a bounded table, stays small and keeps serving its pair, and a new client
// learns the real nodes but not the whole flood.
TEST_F(gateway_attack, a_flood_of_fake_node_records_is_bounded) {
    constexpr uint32_t Records = 100000;
    const int fd = connect_raw();
    ASSERT_GE(fd, 0);
    _attackers.push_back(fd);
    std::string pending;
    uint32_t sent = 0;
    const std::vector<double> latencies = _pair->measure(milliseconds(7000), [&] {
        while (sent < Records && pending.size() < 65536) {
            pending += fake_record(0x40000000u + sent, sent + 1);
            ++sent;
        }
        if (pending.empty()) return;
        const ssize_t put = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) pending.erase(0, static_cast<size_t>(put));
    });
    std::printf("attack figures: fake node records: %u of %u sent before the gateway stopped taking them\n", sent,
                Records);
    report("100000 fake node records from one peer", latencies, peak_resident_kib(_robot->gateway().pid()));

    child_process list({pellar_test::build_path("tools/vantel"), "list", "--wait", "3"});
    EXPECT_EQ(list.wait_exit(Wait), 0) << list.stderr_text();
    const std::string listed = list.stdout_text();
    EXPECT_NE(listed.find("healthy_sub"), std::string::npos) << listed.substr(0, 2000);
    size_t fakes = 0;
    for (size_t at = listed.find("fake"); at != std::string::npos; at = listed.find("fake", at + 1)) ++fakes;
    EXPECT_LT(fakes, 2u * 4096u) << "a new client was handed an unbounded table";
}

// Only the users given are admitted: another local user's client is closed on arrival and
// hears nothing, one of an admitted user works as usual. Needs root to run clients as other
// users.
TEST(gateway_access, only_admitted_users_reach_the_bus) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "running clients as other users needs root and setpriv";
    pellar_test::robot_options options;
    options.gateway_args = {"--allow-user", "daemon"};
    const auto bus = own_gateway(options);
    child_process& gateway = bus->gateway();
    const auto as_user = [](const std::string& uid, const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups",
                                      pellar_test::build_path("tools/vantel")};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<child_process>(argv);
    };
    auto admitted = as_user("1", {"echo", "access/x", "--count", "1"});
    auto refused = as_user("65534", {"echo", "access/x", "--count", "1"});
    ASSERT_TRUE(gateway.wait_for_stderr("Refused connection: user 65534 is not admitted", Wait))
        << gateway.stderr_text() << refused->stderr_text() << admitted->stderr_text();
    // vanteld's own user is always admitted: this publisher runs as root.
    child_process pub(
        {pellar_test::build_path("tools/vantel"), "pub", "access/x", "{\"n\": 1}", "--count", "30", "--rate", "20"});
    EXPECT_EQ(admitted->wait_exit(Wait), 0) << admitted->stderr_text();
    EXPECT_NE(admitted->stdout_text().find("\"n\" : 1"), std::string::npos);
    EXPECT_EQ(pub.wait_exit(Wait), 0);
    EXPECT_EQ(refused->stdout_text().find("\"n\""), std::string::npos) << "a refused user received documents";
}

} // namespace
