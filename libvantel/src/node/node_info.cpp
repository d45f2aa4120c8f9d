#include "node/node_info.hpp"

#include "core/document_binding.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vantel {

namespace {

int32_t wire(uint32_t value) { return static_cast<int32_t>(value); }

void append_host(bson_t* out, const char* key, const network_interface& host) {
    bson_t doc;
    bson_append_document_begin(out, key, -1, &doc);
    bson_append_utf8(&doc, "name", -1, host.name.c_str(), static_cast<int>(host.name.size()));
    bson_append_utf8(&doc, "address", -1, host.address.c_str(), static_cast<int>(host.address.size()));
    bson_append_utf8(&doc, "netmask", -1, host.netmask.c_str(), static_cast<int>(host.netmask.size()));
    if (host.port) bson_append_int32(&doc, "port", -1, host.port.get());
    bson_append_document_end(out, &doc);
}

void append_splat(bson_t* out, const char* key, const splat_info& splat) {
    bson_t doc;
    bson_append_document_begin(out, key, -1, &doc);
    bson_append_int32(&doc, "node_id", -1, wire(splat.node_id));
    bson_append_utf8(&doc, "topic", -1, splat.topic.c_str(), static_cast<int>(splat.topic.size()));
    bson_append_int32(&doc, "size", -1, wire(splat.size));
    bson_append_document_end(out, &doc);
}

void append_string(bson_t* out, const char* key, const std::string& text) {
    bson_append_utf8(out, key, -1, text.c_str(), static_cast<int>(text.size()));
}

template <typename T, typename Append>
void append_array(bson_t* out, const char* key, const std::vector<T>& items, Append append) {
    bson_t array;
    bson_append_array_begin(out, key, -1, &array);
    for (size_t i = 0; i < items.size(); ++i) append(&array, std::to_string(i).c_str(), items[i]);
    bson_append_array_end(out, &array);
}

// Calls `read(element, doc)` for "0", "1", ... until an index is missing; elements after a
// gap are not read. `child_type` is the type every element must have.
template <typename Read>
void for_each_element(const bson_t* doc, const char* key, bson_type_t child_type, Read read) {
    bson_iter_t it;
    binding::require(doc, key, BSON_TYPE_ARRAY, &it);
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_array(&it, &length, &data);
    bson_t array;
    if (data == nullptr || !bson_init_static(&array, data, length)) {
        throw std::invalid_argument(std::string("key ") + key + " has the wrong type");
    }
    binding::for_each_index(&array, [&](bson_iter_t* element) {
        if (bson_iter_type(element) != child_type) {
            throw std::invalid_argument(std::string("key ") + key + " child has the wrong type");
        }
        read(element);
    });
}

std::vector<std::string> read_strings(const bson_t* doc, const char* key) {
    std::vector<std::string> items;
    for_each_element(doc, key, BSON_TYPE_UTF8, [&](bson_iter_t* element) {
        uint32_t length = 0;
        const char* text = bson_iter_utf8(element, &length);
        items.emplace_back(text, length);
    });
    return items;
}

// Views the embedded document under `element`; valid while the outer document lives.
void child_document(bson_iter_t* element, const char* key, bson_t* out) {
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(element, &length, &data);
    if (data == nullptr || !bson_init_static(out, data, length)) {
        throw std::invalid_argument(std::string("key ") + key + " child has the wrong type");
    }
}

network_interface read_host(const bson_t* doc) {
    network_interface host;
    host.name = binding::require_utf8(doc, "name");
    host.address = binding::require_utf8(doc, "address");
    host.netmask = binding::require_utf8(doc, "netmask");
    bson_iter_t it;
    if (bson_iter_init(&it, doc) && binding::find_forward(&it, "port")) {
        if (bson_iter_type(&it) != BSON_TYPE_INT32) throw std::invalid_argument("key port has the wrong type");
        host.port = option<uint16_t>(static_cast<uint16_t>(bson_iter_int32(&it)));
    }
    return host;
}

splat_info read_splat(const bson_t* doc) {
    splat_info splat;
    splat.node_id = binding::require_uint32(doc, "node_id");
    splat.topic = binding::require_utf8(doc, "topic");
    splat.size = binding::require_uint32(doc, "size");
    return splat;
}

bool same_host(const network_interface& a, const network_interface& b) {
    if (a.name != b.name || a.address != b.address || a.netmask != b.netmask) return false;
    if (a.port.has_value() != b.port.has_value()) return false;
    return !a.port || a.port.get() == b.port.get();
}

bool same_splat(const splat_info& a, const splat_info& b) {
    return a.node_id == b.node_id && a.topic == b.topic && a.size == b.size;
}

} // namespace

bool operator==(const node_info& a, const node_info& b) {
    return a.name == b.name && a.alive == b.alive && a.id == b.id && a.in_topics == b.in_topics
        && a.out_topics == b.out_topics
        && std::equal(a.hosts.begin(), a.hosts.end(), b.hosts.begin(), b.hosts.end(), same_host)
        && std::equal(a.splats.begin(), a.splats.end(), b.splats.begin(), b.splats.end(), same_splat);
}

bson bind(const node_info& info) {
    bson_t* doc = bson_new();
    append_string(doc, "name", info.name);
    bson_append_bool(doc, "alive", -1, info.alive);
    bson_append_int32(doc, "id", -1, wire(info.id));
    append_array(doc, "hosts", info.hosts, append_host);
    append_array(doc, "in_topics", info.in_topics, append_string);
    append_array(doc, "splats", info.splats, append_splat);
    append_array(doc, "out_topics", info.out_topics, append_string);
    return bson(doc, true);
}

node_info unbind(const bson& document) {
    const bson_t* doc = document.raw();
    if (doc == nullptr) throw std::invalid_argument("required key name not found in bson document");
    node_info info;
    info.name = binding::require_utf8(doc, "name");
    info.alive = binding::require_bool(doc, "alive");
    info.id = binding::require_uint32(doc, "id");
    for_each_element(doc, "hosts", BSON_TYPE_DOCUMENT, [&](bson_iter_t* element) {
        bson_t host;
        child_document(element, "hosts", &host);
        info.hosts.push_back(read_host(&host));
    });
    info.in_topics = read_strings(doc, "in_topics");
    for_each_element(doc, "splats", BSON_TYPE_DOCUMENT, [&](bson_iter_t* element) {
        bson_t splat;
        child_document(element, "splats", &splat);
        info.splats.push_back(read_splat(&splat));
    });
    info.out_topics = read_strings(doc, "out_topics");
    return info;
}

} // namespace vantel
