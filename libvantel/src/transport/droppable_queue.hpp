#pragma once
// A FIFO of packets in which a droppable packet replaces, in place, the droppable packet of
// its topic that still waits: the newest state goes out in the slot of the one it supersedes,
// so order and counts stay as they were. Not thread-safe.

#include "core/packet.hpp"

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace vantel {

class droppable_queue {
public:
    // Appends `p`, or replaces the waiting droppable packet of its topic when `p` is
    // droppable and one waits; true when it replaced one.
    bool push(const packet& p);
    // The oldest packet, removed; the empty packet when none waits.
    packet pop();
    // Everything waiting, oldest first; the queue is left empty.
    std::deque<packet> take_all();
    // The same, appended to `into`; when `into` is empty the two trade storage, so that
    // neither allocates.
    void take_all(std::deque<packet>* into);
    // Removes every droppable packet waiting, keeping the order of the rest; how many went.
    size_t drop_droppable();
    size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    // The wire documents' bytes of what waits.
    uint64_t bytes() const { return _bytes; }

private:
    std::deque<packet> _items;
    uint64_t _bytes = 0;
    uint64_t _taken = 0; // packets removed so far: positions below are absolute
    std::unordered_map<std::string, uint64_t> _droppable_at;
};

} // namespace vantel
