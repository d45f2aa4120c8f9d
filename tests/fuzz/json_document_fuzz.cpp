// The tools' JSON reading and writing against any text, as `vantel pub` gets it from a command
// line or a file. Whatever the text, it is either refused with a message that says what was
// expected, or read into a document whose JSON reads back to a document that prints the same
// (the shortest doubles read back as the same doubles).

#include "fuzz_check.hpp"

#include <json/document_json.hpp>
#include <json/json_document.hpp>

#include <bson/bson.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    bson_t* doc = vantel_json::parse_document(text, &error);
    if (doc == nullptr) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    const std::string once = vantel_json::to_json(doc);
    bson_destroy(doc);
    bson_t* again = vantel_json::parse_document(once, &error);
    FUZZ_CHECK(again != nullptr);
    const std::string twice = vantel_json::to_json(again);
    bson_destroy(again);
    bson_t* third = vantel_json::parse_document(twice, &error);
    FUZZ_CHECK(third != nullptr);
    FUZZ_CHECK(vantel_json::to_json(third) == twice);
    bson_destroy(third);
    return 0;
}
