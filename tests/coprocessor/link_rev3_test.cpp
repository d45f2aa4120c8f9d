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
#include <regex>
#include <thread>

using Private::Pellar;
using namespace pellar_test;

namespace {

constexpr size_t Length = 88;
using image = std::array<unsigned char, Length>;

// from_byte3 begins with the pair count, followed by the pairs in the order they are sent.
frame rev3_frame(uint8_t sequence, const std::vector<uint8_t>& from_byte3) {
    return expected_frame(Length, 3, sequence, from_byte3);
}

class link_rev3 : public testing::Test {
protected:
    void SetUp() override { peer = &reset_peer(); }
    Pellar& link() { return *Pellar::instance(); }
    frame_peer* peer = nullptr;
};

// One write call and the bytes it must produce from the count byte on.
struct write_case {
    const char* name;
    std::function<void(Pellar&)> call;
    std::vector<uint8_t> from_byte3;
};

TEST_F(link_rev3, writes_travel_as_big_endian_pairs_in_one_frame) {
    const std::vector<write_case> cases = {
        {"8-bit", [](Pellar& l) { l.writeRegister8b(61, 0xAB); }, {0x01, 61, 0xAB}},
        {"16-bit", [](Pellar& l) { l.writeRegister16b(9, 0x1234); }, {0x02, 0x09, 0x12, 0x0A, 0x34}},
        {"32-bit",
         [](Pellar& l) { l.writeRegister32b(136, 0x01020304); },
         {0x04, 0x88, 0x01, 0x89, 0x02, 0x8A, 0x03, 0x8B, 0x04}},
        {"32-bit at the last writable",
         [](Pellar& l) { l.writeRegister32b(148, 1); },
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

// Writes end at 151 and reads at 87. The wider cases start inside the range but finish one byte
// outside it: 151 + 1 and 149 + 3 give 152, while 87 + 1 and 85 + 3 give 88.
TEST_F(link_rev3, addresses_out_of_range_send_nothing) {
    const std::vector<std::pair<const char*, std::function<uint32_t(Pellar&)>>> cases = {
        {"write8 152",
         [](Pellar& l) {
             // Writes have no result, so these cases return 0 to fit the shared check. What tests
             // them is that the peer receives no frame.
             l.writeRegister8b(152, 1);
             return 0u;
         }},
        {"write16 151",
         [](Pellar& l) {
             l.writeRegister16b(151, 1);
             return 0u;
         }},
        {"write32 149",
         [](Pellar& l) {
             l.writeRegister32b(149, 1);
             return 0u;
         }},
        {"write8 255",
         [](Pellar& l) {
             l.writeRegister8b(255, 1);
             return 0u;
         }},
        {"read8 88", [](Pellar& l) { return uint32_t{l.readRegister8b(88, nullptr)}; }},
        {"read16 87", [](Pellar& l) { return uint32_t{l.readRegister16b(87, nullptr)}; }},
        {"read32 85", [](Pellar& l) { return l.readRegister32b(85, nullptr); }},
        {"read32 85 from an image",
         [](Pellar& l) {
             image full;
             // Filled with ones so that a read which ignored the limit would return something
             // other than 0.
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
    // Registers 84 to 87 hold DE AD BE EF. The reads at 86 and 87 must return the end of that
    // value, which also covers the last readable register.
    peer->set_register32(84, 0xDEADBEEF);
    // The top bit is set to show that a 16-bit read is not sign-extended.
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
    // Bytes 1 and 2 form the version, high byte first: 0x0105 is 261.
    EXPECT_EQ(Pellar::getFirmwareVersion(reply.data()), 261);
    EXPECT_TRUE(peer->frames().empty());
}

TEST_F(link_rev3, firmware_version_without_an_image_asks_the_co_processor) {
    peer->set_register16(1, 0x0203);
    // With a null image the static call goes through the process's link, which is why the peer
    // records one frame.
    EXPECT_EQ(Pellar::getFirmwareVersion(nullptr), 0x0203);
    EXPECT_EQ(peer->frames().size(), 1u);
    EXPECT_EQ(link().getBufferSize(), Length);
}

TEST_F(link_rev3, sequence_numbers_wrap_and_are_shared_by_every_kind_of_exchange) {
    // The kinds take turns, 60 times each in 300 exchanges, so every kind is followed by a
    // different one and a separate counter for any of them would break the sequence.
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
    // The link has lived through earlier tests, so only the difference in its count is checked.
    const uint32_t before = link().getUpdateCount();
    constexpr size_t Exchanges = 300;
    for (size_t i = 0; i < Exchanges; ++i) kinds[i % kinds.size()](link());

    const auto frames = peer->frames();
    ASSERT_EQ(frames.size(), Exchanges);
    bool wrapped = false;
    for (size_t i = 1; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i][2], static_cast<uint8_t>(frames[i - 1][2] + 1)) << "frame " << i;
        // Three hundred consecutive numbers must pass from 255 to 0 at least once, wherever the
        // sequence started.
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
    std::string dump = "error: Error: DMA de-synchronized:";
    for (size_t i = 0; i < Length; ++i) {
        // The dump prints hexadecimal without leading zeros, so 0x05 appears as 5.
        const char* byte = i == 1 ? "ab" : i == 40 ? "10" : i == 87 ? "5" : "0";
        dump += std::string(" ") + byte;
    }
    dump += "\n";

    const uint32_t before = link().getUpdateCount();
    image reply{};
    testing::internal::CaptureStderr();
    const bool ok = link().readToAltBuffer(reply.data(), Length);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), dump);
    EXPECT_FALSE(ok);
    // An exchange with a bad sync byte still counts as an update.
    EXPECT_EQ(link().getUpdateCount(), before + 1);
    EXPECT_EQ(reply[1], 0xAB); // the reply is kept as received
    EXPECT_EQ(reply[87], 0x05);
}

TEST_F(link_rev3, read_to_alt_buffer_needs_room_for_a_whole_frame) {
    peer->set_register8(87, 0x66);
    // Larger than a frame and filled with a marker, so that both an untouched buffer and a write
    // past byte 87 can be recognised.
    std::array<unsigned char, 100> buffer;
    buffer.fill(0xEE);

    testing::internal::CaptureStderr();
    // One byte too few is refused before anything is sent, so the peer sees no frame and the
    // buffer keeps its marker.
    EXPECT_FALSE(link().readToAltBuffer(buffer.data(), 87));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: Error: readToAltBuffer has size87 and needed to be at least 88\n");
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

// The peer answers only after the link has given up, and that old answer then arrives before the
// next request. The register changes from 0x11 to 0x22 in between, so the value read tells which
// reply was used.
TEST_F(link_rev3, a_hung_peer_times_out_and_its_late_reply_is_not_taken_for_the_next) {
    peer->set_register8(9, 0x11);
    peer->set_reply_delay(std::chrono::milliseconds(1500));
    // The peer never resets this count, so the late reply is recognised as one more than before.
    const size_t replies = peer->replies_sent();
    image reply{};
    reply[0] = 0x4A; // in step, so the failure itself is reported
    testing::internal::CaptureStderr();
    EXPECT_FALSE(link().readToAltBuffer(reply.data(), Length));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error (SPI_IOC_MESSAGE): "), std::string::npos);

    // The peer copied the old delay and register bytes when it took the frame, so the pending
    // reply still comes late and still carries 0x11.
    peer->set_reply_delay(std::chrono::milliseconds(0));
    peer->set_register8(9, 0x22);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (peer->replies_sent() == replies && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(peer->replies_sent(), replies + 1); // the late reply now waits at the link
    EXPECT_EQ(link().readRegister8b(9, nullptr), 0x22);
    // One frame for the exchange that timed out and one for the read: the first was not sent
    // again.
    EXPECT_EQ(peer->frames().size(), 2u);
}

TEST_F(link_rev3, the_first_frame_of_a_link_carries_one_and_the_256th_zero) {
    const auto fresh = own_link(*peer);
    // Frame i carries i + 1 in eight bits, so index 254 holds 255 and index 255 holds 0.
    for (int i = 0; i < 256; ++i) fresh->transfer(nullptr);
    const auto frames = peer->frames();
    ASSERT_EQ(frames.size(), 256u);
    EXPECT_EQ(frames[0][2], 1);
    EXPECT_EQ(frames[254][2], 255);
    EXPECT_EQ(frames[255][2], 0);
}

TEST_F(link_rev3, a_peer_that_drops_the_connection_fails_one_exchange_and_is_reached_again) {
    const auto fresh = own_link(*peer);
    peer->set_register8(1, 0x21);
    EXPECT_TRUE(fresh->transfer(nullptr));
    peer->disconnect_all();
    image reply{};
    // A valid sync byte is placed beforehand, so the reported error has to come from the broken
    // connection and not from a sync check on an empty buffer.
    reply[0] = 0x4A;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fresh->readToAltBuffer(reply.data(), Length));
    const std::string error = testing::internal::GetCapturedStderr();
    // Either error text is accepted for a connection closed by the other side.
    EXPECT_TRUE(std::regex_match(
        error, std::regex("error: Error \\(SPI_IOC_MESSAGE\\): (Broken pipe|Connection reset by peer)\n")))
        << error;
    // The failed exchange reconnected, and the peer still listens.
    EXPECT_EQ(fresh->readRegister8b(1, nullptr), 0x21);
    // The successful transfer, the failed one and the final read all count, unlike exchanges on a
    // link that has no device.
    EXPECT_EQ(fresh->getUpdateCount(), 3u);
}

TEST(link_device, the_board_device_unless_the_override_names_another) {
    // A null override selects the board's device; a given path is returned unchanged.
    EXPECT_EQ(Private::device_path(nullptr), "/dev/spidev2.0");
    EXPECT_EQ(Private::device_path(""), "/dev/spidev2.0");
    EXPECT_EQ(Private::device_path("/tmp/pellar.sock"), "/tmp/pellar.sock");
}

// Leaves a socket file behind with no listener.
std::string stale_socket(const temp_dir& dir) {
    const std::string path = dir.file("stale.sock");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const int sock = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    // Binding creates the socket file, and closing the descriptor does not remove it. Since
    // nothing ever listens on it, the path exists but refuses connections.
    EXPECT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(sock);
    return path;
}

TEST(link_device, a_path_that_cannot_be_opened_is_reported_and_leaves_a_link_whose_exchanges_fail_at_once) {
    temp_dir dir;
    struct stat st;
    std::vector<std::string> paths = {"/nonexistent/spidev9.9", stale_socket(dir)};
    // The board's own device is tried only where it is absent, because on a machine that has it
    // the open could succeed.
    if (::stat("/dev/spidev2.0", &st) != 0) paths.push_back(Private::device_path(nullptr));
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::unique_ptr<Private::frame_device> device;
        EXPECT_EQ(stderr_of([&] { device = Private::open_device(path); }), "error: Device not found: " + path + "\n");
        ASSERT_EQ(device, nullptr);

        Pellar link(std::move(device));
        image buffer;
        // The marker shows that failed exchanges leave the caller's buffer alone, which is checked
        // at both ends of the frame.
        buffer.fill(0x5A);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(link.transfer(nullptr));
        EXPECT_FALSE(link.transfer(buffer.data()));
        EXPECT_FALSE(link.readToAltBuffer(buffer.data(), Length));
        link.writeRegister16b(9, 0x1234);
        EXPECT_EQ(link.readRegister16b(9, nullptr), 0);
        // The missing device is reported once, when it is opened, and the exchanges afterwards
        // fail silently.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(buffer[0], 0x5A);
        EXPECT_EQ(buffer[87], 0x5A);
        // Without a device no exchange takes place, so the update count stays at zero.
        EXPECT_EQ(link.getUpdateCount(), 0u);
    }
}

} // namespace
