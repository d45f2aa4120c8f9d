#include "document_json.hpp"

namespace vantel_json {

std::string to_json(const bson_t* document) {
    if (document == nullptr) return "null";
    size_t length = 0;
    char* text = bson_as_relaxed_extended_json(document, &length);
    std::string out = text != nullptr ? std::string(text, length) : "null";
    bson_free(text);
    return out;
}

} // namespace vantel_json
