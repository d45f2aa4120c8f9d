#include "core/utf8_rules.hpp"

#include <cstring>

namespace vantel {

namespace {

bool utf8(const char* text, size_t length, bool allow_nul) {
    return text != nullptr && bson_utf8_validate(text, length, allow_nul);
}

bool cstring(const char* text) { return text != nullptr && utf8(text, std::strlen(text), false); }

// The text the element at `it` carries, if any; false when it is not UTF-8.
bool value_is_utf8(const bson_iter_t* it) {
    uint32_t length = 0;
    switch (bson_iter_type(it)) {
    case BSON_TYPE_UTF8: {
        const char* text = bson_iter_utf8(it, &length);
        return utf8(text, length, true);
    }
    case BSON_TYPE_SYMBOL: {
        const char* text = bson_iter_symbol(it, &length);
        return utf8(text, length, true);
    }
    case BSON_TYPE_CODE: {
        const char* text = bson_iter_code(it, &length);
        return utf8(text, length, true);
    }
    case BSON_TYPE_CODEWSCOPE: {
        uint32_t scope_length = 0;
        const uint8_t* scope = nullptr;
        const char* text = bson_iter_codewscope(it, &length, &scope_length, &scope);
        return utf8(text, length, true);
    }
    case BSON_TYPE_REGEX: {
        const char* options = nullptr;
        const char* pattern = bson_iter_regex(it, &options);
        return cstring(pattern) && cstring(options);
    }
    case BSON_TYPE_DBPOINTER: {
        const char* collection = nullptr;
        const bson_oid_t* oid = nullptr;
        bson_iter_dbpointer(it, &length, &collection, &oid);
        return utf8(collection, length, true);
    }
    default: return true;
    }
}

// Steps into the document, array or scope at `it`; false when it holds none or is malformed.
bool enter(const bson_iter_t* it, bson_iter_t* child) {
    const bson_type_t type = bson_iter_type(it);
    if (type == BSON_TYPE_DOCUMENT || type == BSON_TYPE_ARRAY) return bson_iter_recurse(it, child);
    if (type != BSON_TYPE_CODEWSCOPE) return false;
    uint32_t code_length = 0, scope_length = 0;
    const uint8_t* scope = nullptr;
    bson_iter_codewscope(it, &code_length, &scope_length, &scope);
    return scope != nullptr && bson_iter_init_from_data(child, scope, scope_length);
}

bool holds_document(const bson_iter_t* it) {
    const bson_type_t type = bson_iter_type(it);
    return type == BSON_TYPE_DOCUMENT || type == BSON_TYPE_ARRAY || type == BSON_TYPE_CODEWSCOPE;
}

// Deeper than any document the channel lets through (100 levels); a bound for every caller.
constexpr int DeepestLevel = 128;

// Recursive, so that each level's iterator lives on the stack with the 128-byte alignment
// libbson gives bson_iter_t; a vector of them is not allocated that aligned.
bool level_is_utf8(bson_iter_t* it, int depth) {
    if (depth > DeepestLevel) return false;
    while (bson_iter_next(it)) {
        if (!utf8(bson_iter_key(it), bson_iter_key_len(it), false) || !value_is_utf8(it)) return false;
        if (!holds_document(it)) continue;
        bson_iter_t child;
        if (!enter(it, &child) || !level_is_utf8(&child, depth + 1)) return false;
    }
    return true;
}

} // namespace

bool utf8_throughout(const bson_t* doc) {
    bson_iter_t top;
    return bson_iter_init(&top, doc) && level_is_utf8(&top, 0);
}

} // namespace vantel
