#pragma once
// Fixture for tests of register traffic. The process's link talks to a recording peer that
// keeps a register file and applies every write before it replies, as the co-processor
// does, so read-change-write sequences see their own writes. Addresses in the tests are
// the revision 2 numbers written out, so that a wrong constant in the map shows too.

#include "link_peer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace pellar_test {

// One register write as it travels: one frame, its first address, the bytes in big-endian.
struct reg_write {
    uint8_t address;
    uint32_t value;
    size_t width;
    bool operator==(const reg_write& other) const {
        return address == other.address && value == other.value && width == other.width;
    }
};

inline std::ostream& operator<<(std::ostream& out, const reg_write& w) {
    return out << "{" << unsigned(w.address) << ", " << w.value << ", " << w.width << "}";
}

class register_test : public testing::Test {
protected:
    void SetUp() override {
        _peer = &link_peer();
        _peer->set_sync_byte(0x4A);
        _peer->set_reply({});
        _peer->set_apply_writes(true);
        _peer->clear_frames();
    }

    frame_peer& peer() { return *_peer; }
    size_t exchanges() const { return _peer->frames().size(); }
    void clear() { _peer->clear_frames(); }

    // The writes of every recorded frame that carried any, in order. Each frame's pairs
    // must be consecutive addresses (one register), which the link guarantees.
    std::vector<reg_write> writes() const {
        std::vector<reg_write> out;
        for (const frame& f : _peer->frames()) {
            const auto pairs = frame_writes(f);
            if (pairs.empty()) continue;
            reg_write w{pairs[0].first, 0, pairs.size()};
            for (size_t k = 0; k < pairs.size(); ++k) {
                EXPECT_EQ(pairs[k].first, pairs[0].first + k) << "pairs of one frame are not one register";
                w.value = (w.value << 8) | pairs[k].second;
            }
            out.push_back(w);
        }
        return out;
    }

    // The 2-bit field of motor port `port` in a mode or direction register.
    uint8_t motorField(uint8_t address, int port) { return (peer().register8(address) >> (2 * port)) & 3; }

private:
    frame_peer* _peer = nullptr;
};

} // namespace pellar_test
