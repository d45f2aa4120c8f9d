#pragma once
// Documents for tests, written as canonical extended JSON so every key, type and order is
// visible in the test itself.

#include <vantel/bson.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vantel_test {

inline vantel::bson from_json(const std::string& json) {
    bson_error_t error;
    bson_t* doc =
        bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()), static_cast<ssize_t>(json.size()), &error);
    EXPECT_NE(doc, nullptr) << error.message << " in " << json;
    return vantel::bson(doc, true);
}

inline std::string to_json(const bson_t* doc) {
    if (doc == nullptr) return "(none)";
    char* text = bson_as_canonical_extended_json(doc, nullptr);
    std::string json(text);
    bson_free(text);
    return json;
}

// Byte-for-byte equality, with both documents shown on failure.
inline ::testing::AssertionResult same_bytes(const bson_t* actual, const bson_t* expected) {
    if (actual == nullptr || expected == nullptr) {
        return ::testing::AssertionFailure() << "missing document: " << to_json(actual);
    }
    if (actual->len == expected->len && std::memcmp(bson_get_data(actual), bson_get_data(expected), actual->len) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "\n  actual:   " << to_json(actual)
                                         << "\n  expected: " << to_json(expected);
}

} // namespace vantel_test
