// The revision 2 link (libpellar's) against a recording SEQPACKET peer.

#include "coprocessor/pellar.hpp"
#include "link_test_support.hpp"

#include <algorithm>
#include <functional>

using Private::Pellar;
using namespace pellar_test;

namespace {

constexpr size_t Length = 86;

// from_byte3 begins with the pair count, followed by the address and value pairs.
frame rev2_frame(uint8_t sequence, const std::vector<uint8_t>& from_byte3) {
    return expected_frame(Length, 2, sequence, from_byte3);
}

class link_rev2 : public testing::Test {
protected:
    // The link is the process-wide instance, so its sequence number carries on from one test to
    // the next.
    void SetUp() override { peer = &reset_peer(); }
    Pellar& link() { return *Pellar::instance(); }
    frame_peer* peer = nullptr;
};

TEST_F(link_rev2, writes_travel_as_big_endian_pairs_in_an_86_byte_frame) {
    const std::vector<std::tuple<const char*, std::function<void(Pellar&)>, std::vector<uint8_t>>> cases = {
        {"8-bit", [](Pellar& l) { l.writeRegister8b(59, 0x10); }, {0x01, 59, 0x10}},
        {"16-bit", [](Pellar& l) { l.writeRegister16b(9, 0x1234); }, {0x02, 0x09, 0x12, 0x0A, 0x34}},
        {"32-bit at the last writable",
         [](Pellar& l) { l.writeRegister32b(145, 0x01020304); },
         {0x04, 145, 0x01, 146, 0x02, 147, 0x03, 148, 0x04}},
    };
    for (const auto& [name, call, body] : cases) {
        SCOPED_TRACE(name);
        peer->clear_frames();
        call(link());
        const auto frames = peer->frames();
        ASSERT_EQ(frames.size(), 1u);
        // The sequence number is taken from the frame itself, because it depends on what the link
        // sent earlier.
        EXPECT_EQ(frames[0], rev2_frame(frames[0][2], body));
    }
}

TEST_F(link_rev2, several_writes_share_one_frame_and_a_set_that_cannot_be_sent_sends_nothing) {
    const Private::RegisterWrite two[] = {{56, 0}, {148, 7}};
    ASSERT_TRUE(link().writeRegisters(two, 2));
    ASSERT_EQ(peer->frames().size(), 1u);
    EXPECT_EQ(peer->frames()[0], rev2_frame(peer->frames()[0][2], {2, 56, 0, 148, 7}));

    peer->clear_frames();
    // Forty pairs are the most that one call accepts; forty-one are refused as a whole.
    const std::vector<Private::RegisterWrite> full(40, {68, 0}), over(41, {68, 0});
    // One address beyond 148 rejects the whole set, including the valid write to 56.
    const Private::RegisterWrite unwritable[] = {{56, 0}, {149, 0}};
    EXPECT_TRUE(link().writeRegisters(full.data(), full.size()));
    EXPECT_EQ(peer->frames().size(), 1u);
    EXPECT_FALSE(link().writeRegisters(over.data(), over.size()));
    EXPECT_FALSE(link().writeRegisters(unwritable, 2));
    EXPECT_EQ(peer->frames().size(), 1u);
}

TEST_F(link_rev2, addresses_out_of_range_send_nothing) {
    // With every register at 0xFF, a zero result can't have come from the peer.
    peer->set_reply(std::vector<uint8_t>(256, 0xFF));
    link().writeRegister8b(149, 1);
    // The start address is valid here, but the last byte would land on 149. The reads below
    // overrun in the same way: 85 + 1 and 83 + 3 both give 86, one past the reply.
    link().writeRegister16b(148, 1);
    link().writeRegister32b(146, 1);
    EXPECT_EQ(link().readRegister8b(86), 0u);
    EXPECT_EQ(link().readRegister16b(85), 0u);
    EXPECT_EQ(link().readRegister32b(83), 0u);
    EXPECT_TRUE(peer->frames().empty());
}

TEST_F(link_rev2, every_read_is_a_fresh_exchange_decoded_big_endian) {
    peer->set_register32(82, 0xCAFEF00D);
    peer->set_register16(1, 0x0102);
    // Registers 82 to 85 hold CA FE F0 0D, so the narrower reads at 84 and 85 must return the tail
    // of the same value.
    EXPECT_EQ(link().readRegister32b(82), 0xCAFEF00Du);
    EXPECT_EQ(link().readRegister16b(84), 0xF00Du);
    EXPECT_EQ(link().readRegister8b(85), 0x0Du);
    EXPECT_EQ(link().readRegister16b(1), 0x0102u);
    const auto frames = peer->frames();
    ASSERT_EQ(frames.size(), 4u);
    // A count of zero means that a read carries no writes.
    for (const auto& f : frames) EXPECT_EQ(f, rev2_frame(f[2], {0}));
}

TEST_F(link_rev2, sequence_numbers_run_on_across_reads_writes_and_transfers) {
    for (int i = 0; i < 100; ++i) {
        link().writeRegister8b(3, 1);
        link().readRegister8b(3);
        link().clear_buffers();
        EXPECT_TRUE(link().transfer());
    }
    const auto frames = peer->frames();
    // Each round makes three exchanges, and clear_buffers() makes none. Three hundred frames also
    // take the 8-bit number past 255, where the cast below expects 0 to follow.
    ASSERT_EQ(frames.size(), 300u);
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(frames[i][2], static_cast<uint8_t>(frames[i - 1][2] + 1)) << "frame " << i;
}

TEST_F(link_rev2, desynchronised_reply_fails_the_transfer) {
    peer->set_sync_byte(0x13);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(link().transfer());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("error: Error: DMA de-synchronized: 13 0 0 ", 0), 0u) << err;
    // The fixed text holds three spaces and each of the 86 dumped bytes is preceded by one, which
    // gives 89.
    EXPECT_EQ(std::count(err.begin(), err.end(), ' '), 3 + static_cast<long>(Length)); // 86 numbers
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(link_rev2, the_first_frame_of_a_link_carries_one) {
    // The shared link may have sent frames already, so only a new link can show the first number.
    const auto fresh = own_link(*peer);
    fresh->readRegister8b(1);
    const auto frames = peer->frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][2], 1);
}

TEST_F(link_rev2, a_missing_device_is_reported_and_every_exchange_fails) {
    std::unique_ptr<Private::frame_device> device;
    EXPECT_EQ(stderr_of([&] { device = Private::open_device("/nonexistent/spidev2.0"); }),
              "error: Device not found: /nonexistent/spidev2.0\n");
    ASSERT_EQ(device, nullptr);
    // A link built on a null device is still usable: transfers return false, reads return 0 and
    // writes are dropped.
    Pellar missing(std::move(device));
    missing.writeRegister8b(3, 1);
    EXPECT_FALSE(missing.transfer());
    EXPECT_EQ(missing.readRegister16b(1), 0u);
    EXPECT_TRUE(peer->frames().empty());
}

} // namespace
