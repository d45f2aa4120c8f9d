#include "node/hop_stamp.hpp"

namespace vantel {

const packet& hop_stamp::of(const packet& p) {
    if (p.wire_document.raw() != nullptr && _source.raw() == p.wire_document.raw()) return _hop;
    _source = p.wire_document;
    _hop = p.next_hop(_id);
    return _hop;
}

} // namespace vantel
