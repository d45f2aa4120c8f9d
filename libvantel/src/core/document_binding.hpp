#pragma once
// Strict reading of received routing documents: each key is looked up from the start of its
// document, so key order does not matter and unknown keys are ignored. The first problem
// throws std::invalid_argument with the bus's fixed texts:
//   "required key <key> not found in bson document" / "key <key> has the wrong type".

#include <bson/bson.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantel {
namespace binding {

// Moves `it` forward to the element named exactly `key`; false when none follows.
bool find_forward(bson_iter_t* it, const char* key);

// Calls `visit` with an iterator on the element of `array` under "0", then "1" and so on,
// stopping at the first missing index; each is the first element with that key, as a look-up
// from the start of the array finds it. One pass over the array however its keys are ordered,
// so a received array of a million elements costs no more than its bytes.
void for_each_index(const bson_t* array, const std::function<void(bson_iter_t*)>& visit);

// Positions `it` on `key` of `doc` and checks its type; throws as above.
void require(const bson_t* doc, const char* key, bson_type_t type, bson_iter_t* it);

// Typed look-ups; each throws as above. Strings keep their stored length.
std::string require_utf8(const bson_t* doc, const char* key);
int32_t require_int32(const bson_t* doc, const char* key);
// An int32 element read back as the unsigned number with the same bit pattern.
uint32_t require_uint32(const bson_t* doc, const char* key);
bool require_bool(const bson_t* doc, const char* key);
// `out` is a static view into `doc`'s bytes: valid while `doc` lives, needs no destroy.
void require_document(const bson_t* doc, const char* key, bson_t* out);
// Array of int32 ids under "0", "1", ... up to the first missing index. A non-int32 element
// throws "key <key> child has the wrong type".
std::vector<uint32_t> require_id_array(const bson_t* doc, const char* key);

} // namespace binding
} // namespace vantel
