#pragma once
// Bus documents in MCAP files: JSON messages (as Foxglove and other viewers read them) with a
// JSON Schema per channel inferred from the first document. Each schema entry also names the
// element's BSON type ("bsonType": "int", "long", "double", ...), which JSON alone loses, so
// playing a file back gives the documents with their original element types.

#include <bson/bson.h>

#include <string>

namespace vantel_tool {

// The JSON Schema of `document`: every key with its type.
std::string json_schema_of(const bson_t* document);
// `document` as JSON (relaxed extended JSON: plain numbers, arrays as arrays).
std::string json_of(const bson_t* document);
// The document `json` stands for, typed as `schema` says where it says; null when `json` is
// not a JSON object. The caller destroys the result.
bson_t* bson_of(const std::string& json, const std::string& schema);

} // namespace vantel_tool
