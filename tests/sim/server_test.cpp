/*
 * Runs the simulator inside the test process and talks to it over its socket, so that replies can
 * be compared with the board's own state and counters. Clients may connect as soon as start has
 * returned. A good frame is answered by one beginning with 0x4A, which the tests use as the sign
 * that a link works.
 */
#include "client.hpp"
#include "frames.hpp"
#include "sim/simulator.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using r3 = Private::reg::rev3;
using r2 = Private::reg::rev2;
using namespace sim_test;
using namespace std::chrono_literals;

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

using pellar_test::eventually;

// The simulator is declared last and so destroyed first, while its directory still exists.
struct server : ::testing::Test {
    pellar_test::temp_dir dir;
    std::string path = dir.file("spi.sock");
    sim::simulator simulator;
    void SetUp() override { simulator.start(path); }
};

} // namespace

TEST_F(server, links_of_both_revisions_share_one_board) {
    client daemon(path), program(path), third(path);
    // A client's connect can return before the simulator has counted the link, so the count is
    // polled.
    ASSERT_TRUE(eventually([&] { return simulator.counts().connections == 3; }));

    // Written by slot in revision 3, then read by port in revision 2.
    EXPECT_EQ(daemon.exchange(frame(3, w16(r3::motorPwm(r3::motorSlot(2)), 200)))[0], 0x4A);
    const auto seen = program.exchange(frame(2));
    ASSERT_EQ(seen.size(), 86u);
    EXPECT_EQ(be16(seen, r2::motorPwm(2)), 200);
    EXPECT_EQ(simulator.motor(2).pwm, 200);

    simulator.set_analog(4, 1000);
    EXPECT_EQ(be16(third.exchange(frame(3)), r3::analogInput(4)) >> 2, 1000);
    // One exchange by each link; setting the analog value directly adds none.
    EXPECT_EQ(simulator.counts().frames, 3u);
}

TEST_F(server, bad_frames_are_answered_and_the_link_stays_usable) {
    client link(path);
    auto bad = frame(3);
    // Only the end marker is wrong, so the reply keeps the normal length but lacks the start byte.
    bad.back() = 0;
    const auto reply = link.exchange(bad);
    ASSERT_EQ(reply.size(), 88u);
    EXPECT_NE(reply[0], 0x4A);
    // Wrong lengths get as many zero bytes back, from one byte to 64 KiB. The right first byte
    // does not help them.
    for (std::size_t length : {std::size_t{1}, std::size_t{1024}, std::size_t{2000}, std::size_t{64 * 1024}}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(link.exchange(std::vector<uint8_t>(length, 0x4A)), std::vector<uint8_t>(length, 0));
    }
    EXPECT_EQ(link.exchange(frame(3))[0], 0x4A);
    // The broken end marker and the four wrong lengths; the good frame in between is not counted.
    EXPECT_EQ(simulator.counts().bad_frames, 5u);
}

TEST_F(server, a_closed_link_does_not_disturb_the_others) {
    client stays(path);
    {
        client goes(path);
        // The exchange proves that this link was accepted; without it the count below could be 1
        // before the link was ever taken in.
        EXPECT_EQ(goes.exchange(frame(2))[0], 0x4A);
    }
    ASSERT_TRUE(eventually([&] { return simulator.counts().connections == 1; }));
    EXPECT_EQ(stays.exchange(frame(3))[0], 0x4A);
}

TEST_F(server, a_link_that_never_reads_is_dropped_instead_of_blocking_others) {
    client flooder(path);
    // A blocking send could hang the test while the server is not reading.
    ASSERT_EQ(::fcntl(flooder.fd(), F_SETFL, O_NONBLOCK), 0);
    const auto f = frame(3);
    // Without reading, the replies fill the flooder's queue until the server gives up on it.
    bool dropped = false;
    // The bound ends the loop if the link is never dropped; waits use up attempts too.
    for (int i = 0; i < 200000 && !dropped; ++i) {
        // MSG_NOSIGNAL turns a send on a dropped link into an error instead of a SIGPIPE that
        // would kill the test.
        if (::send(flooder.fd(), f.data(), f.size(), MSG_NOSIGNAL) < 0) {
            // A full queue is only a reason to wait and retry; other errors count as the drop.
            if (errno == EAGAIN)
                std::this_thread::sleep_for(1ms);
            else
                dropped = true;
        }
    }
    EXPECT_TRUE(dropped);
    client other(path);
    EXPECT_EQ(other.exchange(frame(3))[0], 0x4A);
}

TEST_F(server, stop_removes_the_socket_and_restart_works) {
    EXPECT_TRUE(exists(path));
    EXPECT_TRUE(simulator.running());
    simulator.stop();
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(simulator.running());
    simulator.stop(); // idempotent
    // The same object must be able to start again on the path it has just released.
    simulator.start(path);
    client link(path);
    EXPECT_EQ(link.exchange(frame(2))[0], 0x4A);
}

TEST_F(server, refuses_a_live_socket_a_foreign_file_and_a_second_start) {
    sim::simulator second;
    // The path is in use by a server that answers, so it must not be taken over.
    EXPECT_THROW(second.start(path), std::runtime_error);
    EXPECT_THROW(simulator.start(dir.file("other.sock")), std::runtime_error);

    const std::string file = dir.file("plain");
    std::ofstream(file) << "keep me";
    // A file that is not a socket is refused and left in place, unlike a stale socket.
    EXPECT_THROW(second.start(file), std::runtime_error);
    EXPECT_TRUE(exists(file));
    // 200 characters do not fit in the path field of a Unix socket address.
    EXPECT_THROW(second.start(dir.file(std::string(200, 'x'))), std::runtime_error);

    // The live server still answers.
    client link(path);
    EXPECT_EQ(link.exchange(frame(3))[0], 0x4A);
}

TEST(server_stale, replaces_a_socket_file_left_behind) {
    pellar_test::temp_dir dir;
    const std::string path = dir.file("spi.sock");
    {
        // A socket bound and closed without unlinking, as a crashed simulator leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        // Zeroed, so the path stays terminated after a copy of at most one byte less than the
        // field.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // bind creates the file, and closing the descriptor does not remove it.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    sim::simulator simulator;
    // Nobody listens behind the file, so start replaces it instead of refusing.
    simulator.start(path);
    client link(path);
    EXPECT_EQ(link.exchange(frame(3))[0], 0x4A);
}

TEST(simulator_motion, a_position_move_through_frames_reaches_its_goal_in_real_time) {
    pellar_test::temp_dir dir;
    sim::simulator simulator;
    simulator.start(dir.file("spi.sock"));
    client rev3(dir.file("spi.sock")), rev2(dir.file("spi.sock"));
    const uint8_t slot = r3::motorSlot(2);
    // As torbank would: mode 3 for the slot, goal 300 ticks, speed 1000 ticks/s.
    rev3.exchange(frame(3, w8(r3::MotorModes, uint8_t(3u << (2 * slot)))));
    // Revision 3 counts 250 to the tick, so the goal is written as 75000. Mode, goal and speed go
    // in separate frames, so earlier writes must persist.
    rev3.exchange(frame(3, w32(r3::motorGoalPosition(slot), 300 * 250)));
    rev3.exchange(frame(3, w16(r3::motorGoalVelocity(slot), 1000)));
    // The move takes about 0.3 s, so done is still clear here.
    EXPECT_FALSE(simulator.motor(2).done());
    ASSERT_TRUE(eventually([&] { return rev2.exchange(frame(2))[r2::MotorDone] & Private::reg::motorDoneBit(2); }));
    const auto image = rev3.exchange(frame(3));
    EXPECT_EQ(be32(image, r3::motorPosition(slot)), 300u * 250);
    EXPECT_TRUE(image[r3::MotorDone] & Private::reg::motorDoneBit(2));
    // The same position in revision 2 is in plain ticks.
    EXPECT_EQ(be32(rev2.exchange(frame(2)), r2::motorPosition(2)), 300u);
    EXPECT_EQ(simulator.motor(2).position, 300);
    EXPECT_EQ(simulator.motor(3).position, 0);
}
