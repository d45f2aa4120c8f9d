#pragma once
// What the documents still being received hold in all, over every connection of the process:
// each long document under way keeps a buffer as large as what of it has arrived (up to
// 16 MiB), so forty peers that send all but the last byte of one would hold 640 MiB. A gateway
// closes the connection with the largest partial document once the sum passes the bound.
// Safe from any thread.

#include <atomic>
#include <cstdint>

namespace vantel {

class receive_budget {
public:
    static receive_budget& ref();

    void set_bound(uint64_t bytes) { _bound = bytes; }
    uint64_t bound() const { return _bound.load(); }
    // A channel's buffer for a long document grew (positive) or went (negative).
    void change(int64_t bytes) { _held += static_cast<uint64_t>(bytes); }
    uint64_t held() const { return _held.load(); }
    bool over() const { return _held.load() > _bound.load(); }

private:
    std::atomic<uint64_t> _bound{64ull * 1024 * 1024};
    std::atomic<uint64_t> _held{0};
};

} // namespace vantel
