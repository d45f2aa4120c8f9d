// The revision 3 link (torbank's) against a recording SEQPACKET peer.

#include "coprocessor/pellar.hpp"
#include "link_test_support.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <functional>
#include <thread>

using Private::Pellar;
using namespace pellar_test;

namespace {

constexpr size_t Length = 88;
using image = std::array<unsigned char, Length>;

frame rev3_frame(uint8_t sequence, const std::vector<uint8_t>& from_byte3) {
    return expected_frame(Length, 3, sequence, from_byte3);
}

class link_rev3 : public testing::Test {
protected:
    void SetUp() override { peer = &reset_peer(); }
    Pellar& link() { return *Pellar::instance(); }
    frame_peer* peer = nullptr;
};

struct write_case {
    const char* name;
    std::function<void(Pellar&)> call;
    std::vector<uint8_t> from_byte3;
};

TEST_F(link_rev3, writes_travel_as_big_endian_pairs_in_one_frame) {
    const std::vector<write_case> cases = {
        {"8-bit", [](Pellar& l) { l.writeRegister8b(61, 0xAB); }, {0x01, 61, 0xAB}},
        {"16-bit", [](Pellar& l) { l.writeRegister16b(9, 0x1234); }, {0x02, 0x09, 0x12, 0x0A, 0x34}},
        {"32-bit", [](Pellar& l) { l.writeRegister32b(136, 0x01020304); },
         {0x04, 0x88, 0x01, 0x89, 0x02, 0x8A, 0x03, 0x8B, 0x04}},
        {"32-bit at the last writable", [](Pellar& l) { l.writeRegister32b(148, 1); },
         {0x04, 148, 0, 149, 0, 150, 0, 151, 1}},
        {"8-bit at the last writable", [](Pellar& l) { l.writeRegister8b(151, 7); }, {0x01, 151, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer->clear_frames();
        c.call(link());
        const auto frames = peer->frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], rev3_frame(frames[0][2], c.from_byte3));
    }
}

TEST_F(link_rev3, addresses_out_of_range_send_nothing) {
    const std::vector<std::pair<const char*, std::function<uint32_t(Pellar&)>>> cases = {
        {"write8 152", [](Pellar& l) { l.writeRegister8b(152, 1); return 0u; }},
        {"write16 151", [](Pellar& l) { l.writeRegister16b(151, 1); return 0u; }},
        {"write32 149", [](Pellar& l) { l.writeRegister32b(149, 1); return 0u; }},
        {"write8 255", [](Pellar& l) { l.writeRegister8b(255, 1); return 0u; }},
        {"read8 88", [](Pellar& l) { return uint32_t{l.readRegister8b(88, nullptr)}; }},
        {"read16 87", [](Pellar& l) { return uint32_t{l.readRegister16b(87, nullptr)}; }},
        {"read32 85", [](Pellar& l) { return l.readRegister32b(85, nullptr); }},
        {"read32 85 from an image", [](Pellar& l) {
             image full;
             full.fill(0xFF);
             return l.readRegister32b(85, full.data());
         }},
    };
    peer->set_reply(std::vector<uint8_t>(256, 0xFF));
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(link()), 0u);
    }
    EXPECT_TRUE(peer->frames().empty());
}

TEST_F(link_rev3, fresh_reads_decode_big_endian_from_an_empty_frame) {
    peer->set_register32(84, 0xDEADBEEF);
    peer->set_register16(3, 0x8001);
    EXPECT_EQ(link().readRegister32b(84, nullptr), 0xDEADBEEFu);
    EXPECT_EQ(link().readRegister16b(86, nullptr), 0xBEEFu);
    EXPECT_EQ(link().readRegister8b(87, nullptr), 0xEFu);
    EXPECT_EQ(link().readRegister16b(3, nullptr), 0x8001u);
    const auto frames = peer->frames();
    ASSERT_EQ(frames.size(), 4u);
    for (const auto& f : frames) EXPECT_EQ(f, rev3_frame(f[2], {0}));
}

TEST_F(link_rev3, reads_from_an_image_make_no_exchange) {
    image reply{};
    reply[84] = 0x01;
    reply[85] = 0x02;
    reply[86] = 0x03;
    reply[87] = 0x04;
    reply[1] = 0x01;
    reply[2] = 0x05;
    EXPECT_EQ(link().readRegister32b(84, reply.data()), 0x01020304u);
    EXPECT_EQ(link().readRegister16b(86, reply.data()), 0x0304u);
    EXPECT_EQ(link().readRegister8b(87, reply.data()), 0x04u);
    EXPECT_EQ(Pellar::getFirmwareVersion(reply.data()), 261);
    EXPECT_TRUE(peer->frames().empty());
}

TEST_F(link_rev3, firmware_version_without_an_image_asks_the_co_processor) {
    peer->set_register16(1, 0x0203);
    EXPECT_EQ(Pellar::getFirmwareVersion(nullptr), 0x0203);
    EXPECT_EQ(peer->frames().size(), 1u);
    EXPECT_EQ(link().getBufferSize(), Length);
}

TEST_F(link_rev3, sequence_numbers_wrap_and_are_shared_by_every_kind_of_exchange) {
    const std::vector<std::function<void(Pellar&)>> kinds = {
        [](Pellar& l) { l.writeRegister16b(5, 1); },
        [](Pellar& l) { l.readRegister8b(3, nullptr); },
        [](Pellar& l) {
            image reply;
            l.readToAltBuffer(reply.data(), Length);
        },
        [](Pellar& l) { l.transfer(nullptr); },
        [](Pellar&) { Pellar::getFirmwareVersion(nullptr); },
    };
    const uint32_t before = link().getUpdateCount();
    constexpr size_t Exchanges = 300;
    for (size_t i = 0; i < Exchanges; ++i) kinds[i % kinds.size()](link());

    const auto frames = peer->frames();
    ASSERT_EQ(frames.size(), Exchanges);
    bool wrapped = false;
    for (size_t i = 1; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i][2], static_cast<uint8_t>(frames[i - 1][2] + 1)) << "frame " << i;
        wrapped |= frames[i - 1][2] == 255 && frames[i][2] == 0;
    }
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(link().getUpdateCount() - before, Exchanges);
}

TEST_F(link_rev3, desynchronised_reply_is_reported_with_a_hex_dump) {
    peer->set_sync_byte(0x00);
    peer->set_register8(1, 0xAB);
    peer->set_register8(40, 0x10);
    peer->set_register8(87, 0x05);
    std::string dump = " Error: DMA de-synchronized\n";
    for (size_t i = 0; i < Length; ++i) {
        const char* byte = i == 1 ? "ab" : i == 40 ? "10" : i == 87 ? "5" : "0";
        dump += std::string(byte) + " ";
    }
    dump += "\n";

    const uint32_t before = link().getUpdateCount();
    image reply{};
    testing::internal::CaptureStderr();
    const bool ok = link().readToAltBuffer(reply.data(), Length);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), dump);
    EXPECT_FALSE(ok);
    EXPECT_EQ(link().getUpdateCount(), before + 1);
    EXPECT_EQ(reply[1], 0xAB); // the reply is kept as received
    EXPECT_EQ(reply[87], 0x05);
}

TEST_F(link_rev3, read_to_alt_buffer_needs_room_for_a_whole_frame) {
    peer->set_register8(87, 0x66);
    std::array<unsigned char, 100> buffer;
    buffer.fill(0xEE);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(link().readToAltBuffer(buffer.data(), 87));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: readToAltBuffer has size87 and needed to be at least 88\n");
    EXPECT_TRUE(peer->frames().empty());
    EXPECT_EQ(buffer[0], 0xEE);

    EXPECT_TRUE(link().readToAltBuffer(buffer.data(), 88));
    EXPECT_TRUE(link().readToAltBuffer(buffer.data(), 100));
    const auto frames = peer->frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1], rev3_frame(frames[1][2], {0}));
    EXPECT_EQ(buffer[0], 0x4A);
    EXPECT_EQ(buffer[87], 0x66);
    EXPECT_EQ(buffer[88], 0xEE); // only one frame's length is written
}

TEST_F(link_rev3, a_hung_peer_times_out_and_its_late_reply_is_not_taken_for_the_next) {
    peer->set_register8(9, 0x11);
    peer->set_reply_delay(std::chrono::milliseconds(1500));
    const size_t replies = peer->replies_sent();
    image reply{};
    reply[0] = 0x4A; // in step, so the failure itself is reported
    testing::internal::CaptureStderr();
    EXPECT_FALSE(link().readToAltBuffer(reply.data(), Length));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error (SPI_IOC_MESSAGE): "), std::string::npos);

    peer->set_reply_delay(std::chrono::milliseconds(0));
    peer->set_register8(9, 0x22);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (peer->replies_sent() == replies && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(peer->replies_sent(), replies + 1); // the late reply now waits at the link
    EXPECT_EQ(link().readRegister8b(9, nullptr), 0x22);
    EXPECT_EQ(peer->frames().size(), 2u);
}

// Each case below needs a process whose link has not been built yet.
class link_rev3_fresh_process : public testing::Test {
protected:
    void SetUp() override { use_fresh_processes(); }
};

TEST_F(link_rev3_fresh_process, the_first_frame_carries_one_and_the_256th_zero) {
    EXPECT_EXIT(
        {
            frame_peer& peer = link_peer();
            for (int i = 0; i < 256; ++i) Pellar::instance()->transfer(nullptr);
            const auto frames = peer.frames();
            finish_child(frames.size() == 256 && frames[0][2] == 1 && frames[254][2] == 255
                         && frames[255][2] == 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(link_rev3_fresh_process, a_peer_that_drops_the_connection_fails_one_exchange_and_is_reached_again) {
    EXPECT_EXIT(
        {
            frame_peer& peer = link_peer();
            peer.set_register8(1, 0x21);
            Pellar& link = *Pellar::instance();
            const bool first = link.transfer(nullptr);
            peer.disconnect_all();
            image reply{};
            reply[0] = 0x4A;
            const bool second = link.readToAltBuffer(reply.data(), Length);
            // The failed exchange reconnected, and the peer still listens.
            const uint8_t third = link.readRegister8b(1, nullptr);
            finish_child(first && !second && third == 0x21 && link.getUpdateCount() == 3);
        },
        testing::ExitedWithCode(0), "Error \\(SPI_IOC_MESSAGE\\): (Broken pipe|Connection reset by peer)\n");
}

// Runs in a fresh child: every exchange fails at once, nothing is touched or counted.
[[noreturn]] void check_missing_device(const char* device) {
    if (device)
        ::setenv("PELLAR_SPI_DEVICE", device, 1);
    else
        ::unsetenv("PELLAR_SPI_DEVICE");
    ::dup2(STDERR_FILENO, STDOUT_FILENO); // death tests see only the error stream
    Pellar& link = *Pellar::instance();
    image buffer;
    buffer.fill(0x5A);
    bool ok = !link.transfer(nullptr) && !link.transfer(buffer.data());
    ok = ok && !link.readToAltBuffer(buffer.data(), Length);
    link.writeRegister16b(9, 0x1234);
    ok = ok && link.readRegister16b(9, nullptr) == 0 && Pellar::getFirmwareVersion(nullptr) == 0;
    ok = ok && buffer[0] == 0x5A && buffer[87] == 0x5A && link.getUpdateCount() == 0;
    finish_child(ok);
}

TEST_F(link_rev3_fresh_process, without_the_default_device_every_exchange_fails_at_once) {
    struct stat st;
    if (::stat("/dev/spidev2.0", &st) == 0) GTEST_SKIP() << "this machine has the real device";
    EXPECT_EXIT(check_missing_device(nullptr), testing::ExitedWithCode(0),
                "Device not found: /dev/spidev2\\.0\n");
}

TEST_F(link_rev3_fresh_process, a_socket_nobody_listens_on_is_a_missing_device) {
    temp_dir dir;
    const std::string path = dir.file("stale.sock");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const int sock = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(sock); // leaves the socket file behind with no listener

    // The child makes its own directory, so only the file name is known here.
    EXPECT_EXIT(check_missing_device(path.c_str()), testing::ExitedWithCode(0),
                "Device not found: /[^\n]*/stale\\.sock\n");
}

TEST_F(link_rev3_fresh_process, a_missing_override_path_is_reported_as_tried) {
    EXPECT_EXIT(check_missing_device("/nonexistent/spidev9.9"), testing::ExitedWithCode(0),
                "Device not found: /nonexistent/spidev9\\.9\n");
}

} // namespace
