// A subscriber that stops reading: a raw TCP client announces a subscription to the soak
// topic and then never reads. The gateway must give it up after its stall limit and keep
// serving a well-behaved subscriber, which still receives every document in order.

#include "gateway_fixture.hpp"
#include "support/bus_wait.hpp"

#include "core/packet.hpp"
#include "node/node_info.hpp"

#include <sim/simulator.hpp>
#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/spinner.hpp>
#include <vantel/subscriber.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

using namespace reliability;
using pellar_test::spin_for;
using pellar_test::spin_until;
using std::chrono::steady_clock;

constexpr uint32_t StallerId = 0x5EED0001;

// A connected loopback socket with a tiny receive buffer, so that it fills at once; owned by
// `uid` when given (the kernel names a socket's owner by the file-system user that made it).
int connect_staller(int uid = -1) {
    if (uid >= 0) (void)::setfsuid(static_cast<uid_t>(uid));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (uid >= 0) (void)::setfsuid(::geteuid());
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(GatewayPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Announces a node that subscribes to "soak/data", as a bus node would on joining.
bool announce_subscription(int fd, uint32_t id = StallerId, const std::vector<std::string>& topics = {"soak/data"}) {
    vantel::node_info info;
    info.name = "staller";
    info.alive = true;
    info.id = id;
    info.in_topics = topics;
    // Sent as a node's link sends it, so the gateway knows whom it heard through this connection.
    vantel::packet announcement(vantel::topic::internal, vantel::network_time{}, vantel::bind(info), false);
    announcement.id = id;
    announcement.path = {id};
    announcement.build();
    const bson_t* doc = announcement.wire_document.raw();
    return ::send(fd, bson_get_data(doc), doc->len, MSG_NOSIGNAL) == static_cast<ssize_t>(doc->len);
}

// Reads what the gateway had sent until it closed the connection; false if it never does.
bool drains_to_end(int fd, milliseconds timeout) {
    const auto end = steady_clock::now() + timeout;
    char buffer[65536];
    while (steady_clock::now() < end) {
        pollfd watched = {fd, POLLIN, 0};
        if (::poll(&watched, 1, 100) <= 0) continue;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return true;
    }
    return false;
}

TEST(stall, gateway_drops_a_reader_that_stopped_and_serves_the_others) {
    const auto bus = own_gateway();
    child_process& gateway = bus->gateway();
    std::unique_ptr<child_process> healthy = start_client({"sub", "s0"});
    ASSERT_TRUE(healthy->wait_for_stdout("ready", Wait));
    const int staller = connect_staller();
    ASSERT_GE(staller, 0);
    ASSERT_TRUE(announce_subscription(staller));
    // 8 KB documents every 2 ms fill the staller's buffers within a second.
    std::unique_ptr<child_process> publisher = start_client({"pub", "p0", "2", "2", "8000"});
    ASSERT_TRUE(publisher->wait_for_stdout("publishing", Wait)) << publisher->stderr_text();

    const auto stall_started = steady_clock::now();
    const std::string dropped = "Setting node " + std::to_string(StallerId) + " to dead";
    EXPECT_TRUE(gateway.wait_for_stderr(dropped, milliseconds(10000))) << gateway.stderr_text();
    const double seconds_to_drop = std::chrono::duration<double>(steady_clock::now() - stall_started).count();
    EXPECT_TRUE(drains_to_end(staller, Wait)) << "the gateway kept the stalled connection open";
    ::close(staller);

    std::this_thread::sleep_for(milliseconds(500)); // serving goes on after the drop
    const long sent = stop_publishing(*publisher, "p0");
    std::this_thread::sleep_for(milliseconds(1500));
    std::map<std::string, heard> report;
    ASSERT_TRUE(stop_subscriber(*healthy, report)) << healthy->stderr_text();
    const heard h = report["p0"];
    std::printf("stall figures: publisher sent %ld documents of 8000 bytes, healthy subscriber received %lu "
                "(first %ld, last %ld, order problems %lu); stalled reader dropped after %.1f s\n",
                sent, h.count, h.first, h.last, h.problems, seconds_to_drop);
    EXPECT_GT(sent, 0);
    EXPECT_EQ(h.first, 0);
    EXPECT_EQ(h.last, sent - 1);
    EXPECT_EQ(static_cast<long>(h.count), sent);
    EXPECT_EQ(h.problems, 0u);
    EXPECT_TRUE(gateway.running());
}

// A subscriber of another user than the system's that reads, but far slower than its
// documents come, so that the stall bound never fires: its queue reaches the gateway's bound,
// the publisher's link is held for it for a while, and then its connection is closed, while
// the gateway stays small and a healthy subscriber still receives every document in order.
TEST(stall, a_reader_too_slow_for_its_documents_is_closed_at_its_queue_bound) {
    if (::geteuid() != 0) GTEST_SKIP() << "a reader of another user needs root to make its socket";
    const auto bus = own_gateway();
    child_process& gateway = bus->gateway();
    std::unique_ptr<child_process> healthy = start_client({"sub", "s0"});
    ASSERT_TRUE(healthy->wait_for_stdout("ready", Wait));
    const int slow = connect_staller(65534);
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(announce_subscription(slow));
    // 8 KB documents every 2 ms: 4 MB/s for a reader that takes 80 KB/s.
    std::unique_ptr<child_process> publisher = start_client({"pub", "p0", "2", "2", "8000"});
    ASSERT_TRUE(publisher->wait_for_stdout("publishing", Wait)) << publisher->stderr_text();
    const auto started = steady_clock::now();
    bool closed = false;
    char chunk[4096];
    long taken = 0;
    while (!closed && steady_clock::now() - started < milliseconds(20000)) {
        const ssize_t got = ::recv(slow, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) taken += got;
        closed = got == 0 || (got < 0 && errno != EAGAIN);
        std::this_thread::sleep_for(milliseconds(50));
    }
    const double seconds_to_close = std::chrono::duration<double>(steady_clock::now() - started).count();
    ::close(slow);
    EXPECT_TRUE(closed) << "the slow reader was kept; it read " << taken;
    EXPECT_NE(gateway.stderr_text().find("fell behind by more than"), std::string::npos) << gateway.stderr_text();

    const long sent = stop_publishing(*publisher, "p0");
    std::this_thread::sleep_for(milliseconds(1500));
    std::map<std::string, heard> report;
    ASSERT_TRUE(stop_subscriber(*healthy, report)) << healthy->stderr_text();
    const heard h = report["p0"];
    const long peak_kib = peak_resident_kib(gateway.pid());
    std::printf("stall figures: a reader of 80 KB/s fed 4 MB/s was closed after %.1f s at its queue bound; the "
                "healthy subscriber received %lu of %ld (order problems %lu); vanteld peak resident %ld KiB\n",
                seconds_to_close, h.count, sent, h.problems, peak_kib);
    EXPECT_EQ(static_cast<long>(h.count), sent);
    EXPECT_EQ(h.problems, 0u);
    EXPECT_LT(peak_kib, MemoryBoundKib);
}

// A subscriber that keeps reading, only slower than a burst of large documents comes: the
// gateway holds the publisher's link while the reader is over its bound instead of giving the
// reader up, so the reader gets every document in order and the publisher waits.
TEST(stall, a_reader_slower_than_a_burst_gets_all_of_it_while_the_publisher_waits) {
    // A small bound, so that the reader is far over it and yet down to half in a few documents.
    const auto bus = own_gateway(gateway_args({"--queue-bytes", "1048576"}));
    child_process& gateway = bus->gateway();
    // 2 ms a document of 64 KiB: about 32 MB/s, against about 60 MB/s published for a second.
    std::unique_ptr<child_process> slow = start_client({"sub", "s0", "2000"});
    ASSERT_TRUE(slow->wait_for_stdout("ready", Wait));
    std::unique_ptr<child_process> publisher = start_client({"pub", "p0", "1", "1", "65536"});
    ASSERT_TRUE(publisher->wait_for_stdout("publishing", Wait)) << publisher->stderr_text();
    std::this_thread::sleep_for(milliseconds(1000));
    const long sent = stop_publishing(*publisher, "p0");
    // What the reader has yet to take, at its pace, with room for a loaded machine.
    std::this_thread::sleep_for(milliseconds(2000) + milliseconds(8 * sent));
    std::map<std::string, heard> report;
    ASSERT_TRUE(stop_subscriber(*slow, report)) << slow->stderr_text();
    const heard h = report["p0"];
    std::printf("hold figures: %ld documents of 64 KiB published in 1 s; the slow reader received %lu "
                "(order problems %lu)\n",
                sent, h.count, h.problems);
    EXPECT_GT(sent * 65536, 16l << 20) << "the burst was to exceed the gateway's bound many times over";
    EXPECT_EQ(static_cast<long>(h.count), sent);
    EXPECT_EQ(h.problems, 0u);
    EXPECT_EQ(gateway.stderr_text().find("fell behind"), std::string::npos) << gateway.stderr_text();
}

// A reader of the system's daemons (this process runs as the gateway's user) that keeps
// reading, far slower than a flood: the flooding link is held for it, but a node that sends it
// one document beside the flood is not, so that node's other documents go on at once.
TEST(stall, only_the_flooding_link_waits_for_a_slow_reader) {
    const auto bus = own_gateway(gateway_args({"--queue-bytes", "1048576"}));
    child_process& gateway = bus->gateway();
    const int slow = connect_staller();
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(announce_subscription(slow));
    char chunk[4096];
    const auto read_slowly = [&] { (void)::recv(slow, chunk, sizeof chunk, MSG_DONTWAIT); };
    // 8 KB documents every 2 ms: 4 MB/s for a reader that takes 80 KB/s.
    std::unique_ptr<child_process> flood = start_client({"pub", "p0", "1", "2", "8000"});
    ASSERT_TRUE(flood->wait_for_stdout("publishing", Wait)) << flood->stderr_text();
    auto sender = vantel::node::create_node("one_document");
    auto listener = vantel::node::create_node("listener");
    ASSERT_TRUE(sender->start("127.0.0.1", GatewayPort).success());
    ASSERT_TRUE(listener->start("127.0.0.1", GatewayPort).success());
    size_t heard = 0;
    auto hear = listener->subscribe(
        "sender/news", [&](const vantel::bson&, void*) { ++heard; }, nullptr);
    auto to_reader = sender->advertise("soak/data");
    auto news = sender->advertise("sender/news");
    const auto slowly_until = [&](const std::function<bool()>& done, milliseconds span) {
        return spin_until(
            [&] {
                read_slowly();
                return done();
            },
            span);
    };
    ASSERT_TRUE(slowly_until([&] { return news->subscriber_count() > 0 && to_reader->subscriber_count() > 0; }, Wait));
    // Long enough for the reader to be over its bound; then it takes nothing for a moment (well
    // within its stall bound), so the flood's last document keeps it over when the node sends.
    (void)slowly_until([] { return false; }, milliseconds(1500));
    spin_for(milliseconds(500));
    const auto sent = steady_clock::now();
    ASSERT_TRUE(to_reader->publish(vantel::bson(bson_new(), true)).success());
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(news->publish(vantel::bson(bson_new(), true)).success());
    spin_for(milliseconds(300));
    EXPECT_TRUE(slowly_until([&] { return heard == 10; }, Wait));
    const double news_ms = std::chrono::duration<double, std::milli>(steady_clock::now() - sent).count();
    std::printf("hold figures: beside a flood held for a slow reader, a node's next documents arrived after %.0f ms\n",
                news_ms);
    // Held with the flood, they would wait until the reader is down to half its bound: seconds.
    EXPECT_LT(news_ms, 2000);
    EXPECT_EQ(gateway.stderr_text().find("fell behind"), std::string::npos) << gateway.stderr_text();
    hear.reset();
    news.reset();
    to_reader.reset();
    sender->stop();
    listener->stop();
    ::close(slow);
}

// Ten subscribers that never read, fed 8 KB documents until their buffers are full: a motor
// command and the stop after it still reach the simulator behind torbank at once.
TEST(stall, ten_readers_that_stopped_do_not_hold_up_a_motor_stop) {
    pellar_test::temp_dir dir;
    sim::simulator hardware;
    hardware.start(dir.file("spi.sock"));
    const auto bus = own_gateway_on(hardware.socket_path());
    bus->start_torbank();
    child_process& torbank = bus->torbank();

    auto commander = vantel::node::create_node("commander");
    ASSERT_TRUE(commander->start("127.0.0.1", GatewayPort).success());
    auto motors = commander->advertise("robot/set_motor_state");
    ASSERT_TRUE(spin_until([&] { return motors->subscriber_count() > 0; }, Wait)) << torbank.stderr_text();

    std::vector<int> stallers;
    for (uint32_t i = 0; i < 10; ++i) {
        const int fd = connect_staller();
        ASSERT_GE(fd, 0);
        stallers.push_back(fd);
        ASSERT_TRUE(announce_subscription(fd, StallerId + 1 + i, {"soak/data", "robot/robot_states"}));
    }
    std::unique_ptr<child_process> flood = start_client({"pub", "flood", "10", "2", "8000"});
    ASSERT_TRUE(flood->wait_for_stdout("publishing", Wait)) << flood->stderr_text();
    spin_until([] { return false; }, milliseconds(1000)); // their buffers fill meanwhile

    // Time from publishing a command to the simulator's motor 2 running at 4 x power.
    const auto command = [&](int power) {
        bson_t* doc = bson_new();
        bson_append_int32(doc, "port", -1, 2);
        bson_append_int32(doc, "power", -1, power);
        const auto sent = steady_clock::now();
        EXPECT_TRUE(motors->publish(vantel::bson(doc, true)).success());
        EXPECT_TRUE(spin_until([&] { return hardware.motor(2).pwm == 4 * power; }, milliseconds(10000)))
            << "pwm " << hardware.motor(2).pwm;
        return std::chrono::duration<double, std::milli>(steady_clock::now() - sent).count();
    };
    const double run_ms = command(50);
    const double stop_ms = command(0);
    std::printf("stall figures: with 10 readers that stopped, a motor command took %.1f ms and the stop %.1f ms "
                "to reach the simulator\n",
                run_ms, stop_ms);
    // Generous bounds: without a stalled reader these take tens of milliseconds.
    EXPECT_LT(run_ms, 1000);
    EXPECT_LT(stop_ms, 1000);
    for (int fd : stallers) ::close(fd);
    commander->stop();
}

} // namespace
