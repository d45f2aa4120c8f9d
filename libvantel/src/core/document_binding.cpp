/*
 * Reads typed values out of a BSON document and throws at the first one that is absent or of
 * another type. The typed look-ups share require(), which walks from the first element on every
 * call, so they hold no state between them and may come in any order. Id arrays go on to
 * for_each_index(), which puts the elements in index order before they are converted.
 */
#include "core/document_binding.hpp"

#include <cstring>
#include <stdexcept>

namespace vantel {
namespace binding {

namespace {

[[noreturn]] void missing(const char* key) {
    throw std::invalid_argument(std::string("required key ") + key + " not found in bson document");
}

[[noreturn]] void wrong_type(const std::string& key) {
    throw std::invalid_argument("key " + key + " has the wrong type");
}

// Starts from the first element of `doc`; false when `key` is absent or `doc` is unreadable.
bool find_from_start(const bson_t* doc, const char* key, bson_iter_t* it) {
    return bson_iter_init(it, doc) && find_forward(it, key);
}

// The index that `key` names, when it is one written as an array key is ("0", "1", ... without
// leading zeros) and below `limit`.
bool array_index(const char* key, uint32_t key_length, size_t limit, size_t* index) {
    // Ten digits are enough for any 32-bit index and cannot overflow the 64-bit value below.
    if (key_length == 0 || key_length > 10 || (key[0] == '0' && key_length > 1)) return false;
    uint64_t value = 0;
    for (uint32_t i = 0; i < key_length; ++i) {
        if (key[i] < '0' || key[i] > '9') return false;
        value = value * 10 + static_cast<uint64_t>(key[i] - '0');
    }
    if (value >= limit) return false;
    *index = static_cast<size_t>(value);
    return true;
}

} // namespace

void for_each_index(const bson_t* array, const std::function<void(bson_iter_t*)>& visit) {
    bson_iter_t it;
    size_t count = 0;
    if (!bson_iter_init(&it, array)) return;
    while (bson_iter_next(&it)) ++count;
    // Index k can only be reached when all of 0..k-1 exist, so k < count.
    const uint32_t absent = UINT32_MAX;
    // Sized by the number of elements, not by the keys, so a huge index in a short array costs no
    // memory.
    std::vector<uint32_t> offsets(count, absent);
    std::vector<uint32_t> key_lengths(count, 0);
    bson_iter_init(&it, array);
    while (bson_iter_next(&it)) {
        size_t index = 0;
        const uint32_t key_length = bson_iter_key_len(&it);
        // The absent check makes the first of several equal keys win.
        if (array_index(bson_iter_key(&it), key_length, count, &index) && offsets[index] == absent) {
            offsets[index] = bson_iter_offset(&it);
            key_lengths[index] = key_length;
        }
    }
    // For keys "1", "0", "3" the count is 3: "3" is refused as out of range, slot 2 stays absent,
    // and the visits are 0, then 1.
    for (size_t index = 0; index < count && offsets[index] != absent; ++index) {
        bson_iter_t element;
        // Rebuilds the iterator straight from the saved offset and key length, which avoids
        // walking the array again for each index.
        if (!bson_iter_init_from_data_at_offset(&element, bson_get_data(array), array->len, offsets[index],
                                                key_lengths[index])) {
            return;
        }
        visit(&element);
    }
}

bool find_forward(bson_iter_t* it, const char* key) {
    // Advances before comparing, so the element the iterator already stands on is not considered;
    // after a false return the iterator is used up.
    while (bson_iter_next(it)) {
        if (std::strcmp(bson_iter_key(it), key) == 0) return true;
    }
    return false;
}

void require(const bson_t* doc, const char* key, bson_type_t type, bson_iter_t* it) {
    if (!find_from_start(doc, key, it)) missing(key);
    // Only the first element with this key counts: if its type is wrong, a later duplicate of the
    // right type does not help.
    if (bson_iter_type(it) != type) wrong_type(key);
}

std::string require_utf8(const bson_t* doc, const char* key) {
    bson_iter_t it;
    require(doc, key, BSON_TYPE_UTF8, &it);
    uint32_t length = 0;
    const char* text = bson_iter_utf8(&it, &length);
    return std::string(text, length);
}

int32_t require_int32(const bson_t* doc, const char* key) {
    bson_iter_t it;
    require(doc, key, BSON_TYPE_INT32, &it);
    return bson_iter_int32(&it);
}

// A stored -1 comes back as 4294967295.
uint32_t require_uint32(const bson_t* doc, const char* key) { return static_cast<uint32_t>(require_int32(doc, key)); }

bool require_bool(const bson_t* doc, const char* key) {
    bson_iter_t it;
    require(doc, key, BSON_TYPE_BOOL, &it);
    return bson_iter_bool(&it);
}

void require_document(const bson_t* doc, const char* key, bson_t* out) {
    bson_iter_t it;
    require(doc, key, BSON_TYPE_DOCUMENT, &it);
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&it, &length, &data);
    if (data == nullptr || !bson_init_static(out, data, length)) wrong_type(key);
}

std::vector<uint32_t> require_id_array(const bson_t* doc, const char* key) {
    bson_iter_t it;
    require(doc, key, BSON_TYPE_ARRAY, &it);
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_array(&it, &length, &data);
    bson_t array;
    if (data == nullptr || !bson_init_static(&array, data, length)) wrong_type(key);

    std::vector<uint32_t> ids;
    // Stops at the first missing index, so an array that skips a number ends at the gap.
    for_each_index(&array, [&](bson_iter_t* element) {
        // The exception leaves through for_each_index(), so the caller never gets a partly filled
        // list.
        if (bson_iter_type(element) != BSON_TYPE_INT32) wrong_type(std::string(key) + " child");
        ids.push_back(static_cast<uint32_t>(bson_iter_int32(element)));
    });
    return ids;
}

} // namespace binding
} // namespace vantel
