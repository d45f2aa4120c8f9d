/*
 * Recycles malloc blocks through one locked list: take() moves a fitting entry out to its caller,
 * who then owns it until give_back() lists it again or frees it.
 */
#include "transport/document_buffers.hpp"

#include <cstdlib>

namespace vantel {

document_buffers::~document_buffers() {
    for (const buffer& b : _kept) std::free(b.bytes);
}

document_buffers& document_buffers::ref() {
    static document_buffers* const buffers = new document_buffers();
    return *buffers;
}

document_buffers::buffer document_buffers::take(size_t length) {
    std::lock_guard<std::mutex> guard(_lock);
    auto best = _kept.end();
    for (auto it = _kept.begin(); it != _kept.end(); ++it) {
        // For a length of 100, capacities 100 to 201 pass, since 201 / 2 rounds down to 100.
        if (it->capacity < length || it->capacity / 2 > length) continue;
        if (best == _kept.end() || it->capacity < best->capacity) best = it;
    }
    if (best == _kept.end()) return buffer();
    const buffer taken = *best;
    _kept.erase(best);
    _kept_bytes -= taken.capacity;
    return taken;
}

void document_buffers::give_back(buffer b) {
    if (b.bytes == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_kept.size() < max_kept && _kept_bytes + b.capacity <= max_kept_bytes) {
            _kept.push_back(b);
            _kept_bytes += b.capacity;
            return;
        }
    }
    // Freed after the lock is released, so other threads do not wait for it.
    std::free(b.bytes);
}

} // namespace vantel
