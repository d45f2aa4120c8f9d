// Reading node information from a received document: either a binding error with its
// fixed text, or a record that bind() writes back to a document reading as the same record.

#include "bson_input.hpp"
#include "fuzz_check.hpp"

#include "node/node_info.hpp"

#include <cstring>
#include <stdexcept>

namespace {

// Presence of the port is compared before its value, so get() runs only when both sides hold one;
// a missing port and port 0 count as different.
bool same_host(const vantel::network_interface& a, const vantel::network_interface& b) {
    if (a.name != b.name || a.address != b.address || a.netmask != b.netmask) return false;
    if (a.port.has_value() != b.port.has_value()) return false;
    return !a.port || a.port.get() == b.port.get();
}

bool same_splat(const vantel::splat_info& a, const vantel::splat_info& b) {
    return a.node_id == b.node_id && a.topic == b.topic && a.size == b.size;
}

// Order matters: element i is compared only with element i, and the size check first keeps b[i] in
// range.
template <typename T, typename Same>
bool same_list(const std::vector<T>& a, const std::vector<T>& b, Same same) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vantel::bson doc = vantel_fuzz::received_document(data, size);
    if (doc.raw() == nullptr) return 0;
    vantel::node_info info;
    try {
        info = vantel::unbind(doc);
    } catch (const std::invalid_argument& error) {
        const char* text = error.what();
        // Only the prefix is compared, 13 or 4 characters with the trailing space, so the rest of
        // the message may vary. Other exception types are not caught and end the run as a crash.
        FUZZ_CHECK(std::strncmp(text, "required key ", 13) == 0 || std::strncmp(text, "key ", 4) == 0);
        return 0;
    }
    // Outside the try block on purpose: a record that was read once must be readable after bind(),
    // so a binding error here counts as a crash.
    vantel::node_info again = vantel::unbind(vantel::bind(info));
    FUZZ_CHECK(again.name == info.name);
    FUZZ_CHECK(again.alive == info.alive);
    FUZZ_CHECK(again.id == info.id);
    FUZZ_CHECK(same_list(again.hosts, info.hosts, same_host));
    FUZZ_CHECK(again.in_topics == info.in_topics);
    FUZZ_CHECK(same_list(again.splats, info.splats, same_splat));
    FUZZ_CHECK(again.out_topics == info.out_topics);
    return 0;
}
