/*
 * Converts between BSON and JSON without losing the number types that JSON cannot express.
 * `json_schema_of` walks a document and records each element's type under "bsonType" beside the
 * usual JSON Schema "type"; `bson_of` parses JSON and uses such a schema to restore the types.
 * Both directions recurse: `describe` with `describe_document` on the way out, `copy_typed` with
 * `append_typed` on the way back. The two halves must agree on the keys "properties", "items" and
 * "bsonType" and on the type names.
 */
#include "mcap_json.hpp"

#include <json/document_json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vantel_tool {

namespace {

// Null for types without a JSON counterpart in this list; `describe` then leaves "type" out and
// writes "bsonType" alone.
const char* json_type(bson_type_t type) {
    switch (type) {
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64: return "integer";
    case BSON_TYPE_DOUBLE: return "number";
    case BSON_TYPE_BOOL: return "boolean";
    case BSON_TYPE_UTF8: return "string";
    case BSON_TYPE_DOCUMENT: return "object";
    case BSON_TYPE_ARRAY: return "array";
    default: return nullptr;
    }
}

// The names "int", "long" and "double" are the ones `append_typed` compares with, so a change here
// has to be made there too.
const char* bson_type_name(bson_type_t type) {
    switch (type) {
    case BSON_TYPE_INT32: return "int";
    case BSON_TYPE_INT64: return "long";
    case BSON_TYPE_DOUBLE: return "double";
    case BSON_TYPE_BOOL: return "bool";
    case BSON_TYPE_UTF8: return "string";
    case BSON_TYPE_DOCUMENT: return "object";
    case BSON_TYPE_ARRAY: return "array";
    case BSON_TYPE_BINARY: return "binData";
    default: return "other";
    }
}

void describe_document(bson_t* schema, const bson_t* document);

// The schema of one element into `schema`.
void describe(bson_t* schema, const bson_iter_t* element) {
    const bson_type_t type = bson_iter_type(element);
    if (const char* t = json_type(type)) BSON_APPEND_UTF8(schema, "type", t);
    BSON_APPEND_UTF8(schema, "bsonType", bson_type_name(type));
    if (type != BSON_TYPE_DOCUMENT && type != BSON_TYPE_ARRAY) return;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    if (type == BSON_TYPE_ARRAY)
        bson_iter_array(element, &length, &data);
    else
        bson_iter_document(element, &length, &data);
    // A view onto the element's own bytes, without a copy; it is valid as long as the document
    // being described.
    bson_t child;
    if (!bson_init_static(&child, data, length)) return;
    if (type == BSON_TYPE_DOCUMENT) {
        describe_document(schema, &child);
        return;
    }
    bson_iter_t first;
    bson_t items;
    BSON_APPEND_DOCUMENT_BEGIN(schema, "items", &items);
    // The first element stands for the whole array: [1, 2.5] is described as holding "int". An
    // empty array leaves "items" empty, so nothing is known about its elements.
    if (bson_iter_init(&first, &child) && bson_iter_next(&first)) describe(&items, &first);
    bson_append_document_end(schema, &items);
}

void describe_document(bson_t* schema, const bson_t* document) {
    bson_t properties;
    BSON_APPEND_DOCUMENT_BEGIN(schema, "properties", &properties);
    bson_iter_t it;
    if (bson_iter_init(&it, document)) {
        while (bson_iter_next(&it)) {
            bson_t property;
            // Between begin and end the parent must not be written to directly, so each property
            // is closed before the next one opens, and `properties` itself last.
            bson_append_document_begin(&properties, bson_iter_key(&it), -1, &property);
            describe(&property, &it);
            bson_append_document_end(&properties, &property);
        }
    }
    bson_append_document_end(schema, &properties);
}

std::string json_text(const bson_t* document) { return document ? vantel_json::to_json(document) : "{}"; }

// The "bsonType" a schema entry names, and the schema entry for a child.
std::string wanted_type(const bson_t* schema) {
    bson_iter_t it;
    if (schema && bson_iter_init_find(&it, schema, "bsonType") && BSON_ITER_HOLDS_UTF8(&it))
        return bson_iter_utf8(&it, nullptr);
    return "";
}

// `out` becomes a view into the bytes of `schema`, so it needs no destroy but must not outlive
// `schema`. False also covers an entry that is not a document.
bool child_schema(const bson_t* schema, const char* path, bson_t* out) {
    bson_iter_t it;
    if (!schema || !bson_iter_init(&it, schema) || !bson_iter_find_descendant(&it, path, &it)
        || !BSON_ITER_HOLDS_DOCUMENT(&it))
        return false;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&it, &length, &data);
    return bson_init_static(out, data, length);
}

void append_typed(bson_t* out, const char* key, const bson_iter_t* value, const bson_t* schema);

// Copies `in` into `out`, each element typed by its property (a document) or by "items" (an array).
void copy_typed(bson_t* out, const bson_t* in, const bson_t* schema, bool array) {
    bson_iter_t it;
    if (!bson_iter_init(&it, in)) return;
    bson_t items;
    // Looked up once before the loop, because the elements of an array share one schema.
    const bool has_items = array && child_schema(schema, "items", &items);
    while (bson_iter_next(&it)) {
        const char* key = bson_iter_key(&it);
        bson_t property;
        // Stays null when the schema says nothing about this element; `append_typed` then copies
        // it with the type the JSON parser gave it.
        const bson_t* element_schema = nullptr;
        if (array) {
            element_schema = has_items ? &items : nullptr;
        } else if (bson_iter_t p;
                   schema && bson_iter_init_find(&p, schema, "properties") && BSON_ITER_HOLDS_DOCUMENT(&p)) {
            uint32_t length = 0;
            const uint8_t* data = nullptr;
            bson_iter_document(&p, &length, &data);
            bson_t properties;
            if (bson_init_static(&properties, data, length) && child_schema(&properties, key, &property))
                element_schema = &property;
        }
        append_typed(out, key, &it, element_schema);
    }
}

bool integral(const bson_iter_t* value, int64_t* out) {
    if (BSON_ITER_HOLDS_INT32(value) || BSON_ITER_HOLDS_INT64(value)) {
        *out = bson_iter_as_int64(value);
        return true;
    }
    if (BSON_ITER_HOLDS_DOUBLE(value)) {
        const double d = bson_iter_double(value);
        if (std::trunc(d) == d && std::fabs(d) < 9.2e18) {
            *out = static_cast<int64_t>(d);
            return true;
        }
    }
    return false;
}

// The schema guides but does not force. A small value that was a long comes back from JSON as an
// int32, so 5 with "long" is written as int64 5. A value that does not fit, such as 1.5 with "int"
// or 3000000000 with "int", falls through to the last branch and keeps its parsed type.
void append_typed(bson_t* out, const char* key, const bson_iter_t* value, const bson_t* schema) {
    const std::string want = wanted_type(schema);
    int64_t whole = 0;
    const bool number = BSON_ITER_HOLDS_NUMBER(value);
    if (want == "long" && integral(value, &whole)) {
        bson_append_int64(out, key, -1, whole);
    } else if (want == "int" && integral(value, &whole) && whole >= INT32_MIN && whole <= INT32_MAX) {
        bson_append_int32(out, key, -1, static_cast<int32_t>(whole));
    } else if (want == "double" && number) {
        bson_append_double(out, key, -1, bson_iter_as_double(value));
    } else if (BSON_ITER_HOLDS_DOCUMENT(value) || BSON_ITER_HOLDS_ARRAY(value)) {
        const bool array = BSON_ITER_HOLDS_ARRAY(value);
        uint32_t length = 0;
        const uint8_t* data = nullptr;
        if (array)
            bson_iter_array(value, &length, &data);
        else
            bson_iter_document(value, &length, &data);
        bson_t in, child;
        // Checked before the child is begun, so leaving here cannot leave `out` with an open
        // child.
        if (!bson_init_static(&in, data, length)) return;
        if (array)
            bson_append_array_begin(out, key, -1, &child);
        else
            bson_append_document_begin(out, key, -1, &child);
        // `schema` is passed on whole: the recursive call picks "properties" or "items" from it,
        // depending on `array`.
        copy_typed(&child, &in, schema, array);
        if (array)
            bson_append_array_end(out, &child);
        else
            bson_append_document_end(out, &child);
    } else {
        bson_append_iter(out, key, -1, value);
    }
}

} // namespace

std::string json_schema_of(const bson_t* document) {
    bson_t schema;
    bson_init(&schema);
    // The top level gets "type" but no "bsonType"; `bson_of` does not look for one there, since it
    // starts with the document's properties.
    BSON_APPEND_UTF8(&schema, "type", "object");
    describe_document(&schema, document);
    std::string out = json_text(&schema);
    bson_destroy(&schema);
    return out;
}

std::string json_of(const bson_t* document) { return json_text(document); }

// The caller owns the result and must release it with `bson_destroy`; null means the JSON could
// not be parsed.
bson_t* bson_of(const std::string& json, const std::string& schema) {
    bson_error_t error;
    bson_t* parsed =
        bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()), static_cast<ssize_t>(json.size()), &error);
    if (parsed == nullptr) return nullptr;
    // An empty or unreadable schema is no error: `schema_doc` is then null, and the document is
    // copied with the types the parser chose.
    bson_t* schema_doc = schema.empty() ? nullptr
                                        : bson_new_from_json(reinterpret_cast<const uint8_t*>(schema.data()),
                                                             static_cast<ssize_t>(schema.size()), &error);
    bson_t* out = bson_new();
    copy_typed(out, parsed, schema_doc, false);
    // Can be released here because the views into it were used just inside `copy_typed`, and `out`
    // holds its own copies.
    if (schema_doc) bson_destroy(schema_doc);
    bson_destroy(parsed);
    return out;
}

} // namespace vantel_tool
