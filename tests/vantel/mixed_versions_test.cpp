// Programs built from an earlier release of the bus (PELLAR_PREVIOUS_BUILD_DIR, a build
// tree of that release) joined to this release's gateway still send and receive. They know
// only the port 8374.
#include "bus_fixtures.hpp"

#include <support/process.hpp>
#include <support/robot.hpp>

#include <vantel/publisher.hpp>
#include <vantel/subscriber.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using pellar_test::child_process;
using vantel_test::spin_until;

const uint16_t bus_port = 8374;

std::string previous(const std::string& program) { return std::string(PELLAR_PREVIOUS_BUILD_DIR) + "/" + program; }

bool exists(const std::string& path) {
    struct stat s;
    return ::stat(path.c_str(), &s) == 0;
}

TEST(mixed_versions, programs_of_the_previous_release_send_and_receive_through_this_gateway) {
    if (std::string(PELLAR_PREVIOUS_BUILD_DIR).empty() || !exists(previous("examples/vantel_sub"))) {
        GTEST_SKIP() << "no build of the previous release: configure with -DPELLAR_PREVIOUS_BUILD_DIR=<its build tree>";
    }
    // The lock every test that runs a gateway on this port holds.
    const int lock = ::open("/tmp/pellar-gateway-8374.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    struct unlock {
        int fd;
        ~unlock() { ::close(fd); }
    } release{lock};
    pellar_test::robot_options gateway_on_their_port;
    gateway_on_their_port.port = bus_port;
    gateway_on_their_port.simulator = gateway_on_their_port.torbank = false;
    pellar_test::robot bus(gateway_on_their_port);
    child_process& gateway = bus.gateway();
    child_process old_sub({previous("examples/vantel_sub")});
    child_process old_pub({previous("examples/vantel_pub")});

    auto node = vantel::node::create_node("current");
    ASSERT_TRUE(node->start("127.0.0.1", bus_port).success());
    std::vector<std::string> got;
    auto sub = node->subscribe(
        "/test", [&](const vantel::bson& d, void*) { got.push_back(vantel_test::text_of(d.raw(), "value")); }, nullptr);
    auto pub = node->advertise("/test");
    // The old subscriber counts, and the old publisher's documents arrive here.
    ASSERT_TRUE(spin_until([&] { return pub->subscriber_count() == 1 && got.size() >= 3; }, 8000ms))
        << pub->subscriber_count() << " " << got.size() << "\n"
        << gateway.stdout_text();
    EXPECT_EQ(got.front().rfind("test", 0), 0u) << got.front();

    // And this release's documents reach the old subscriber.
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    bool printed = false;
    while (!printed && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(pub->publish(vantel_test::document("value", "current")).success());
        vantel_test::spin_for(100ms);
        printed = old_sub.stdout_text().find("{ \"value\" : \"current\" }") != std::string::npos;
    }
    EXPECT_TRUE(printed) << old_sub.stdout_text();

    // An old node that leaves is marked dead here as well.
    old_sub.send_signal(SIGINT);
    EXPECT_EQ(old_sub.wait_exit(2500ms), std::optional<int>(0));
    EXPECT_TRUE(spin_until([&] { return pub->subscriber_count() == 0; }, 3000ms));
    for (child_process* p : {&old_pub, &gateway}) {
        p->send_signal(SIGINT);
        EXPECT_EQ(p->wait_exit(2500ms), std::optional<int>(0)) << p->stderr_text();
    }
}

} // namespace
