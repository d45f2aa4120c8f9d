// BSON documents to script objects and back.

#include "nodejs_vantel_node.hpp"

#include "runtime_call.hpp"

#include <vantel/log.hpp>

#include <cmath>
#include <cstdint>

namespace nodejs_vantel_node {

namespace {

// Bounds the recursion, so a cyclic object or a hostile document cannot exhaust the stack.
constexpr int max_depth = 100;

// What the runtime itself stores as a 32-bit integer: integral, in range, and not minus zero.
bool is_int32(double value) {
    // NaN fails the comparisons and so stays a double. The range test also keeps the cast to
    // int32_t in append_value defined. 2147483647 passes; 2147483648, 2.5 and -0.0 do not.
    return value >= INT32_MIN && value <= INT32_MAX && std::trunc(value) == value
        && !(value == 0 && std::signbit(value));
}

// A boxed number (`new Number(6)`): the one way a script can send a whole value as a double,
// which some commands require (a voltage threshold of 6 V).
bool is_number_object(napi_env env, napi_value value, double& number) {
    napi_value global = nullptr;
    napi_value constructor = nullptr;
    bool boxed = false;
    if (napi_get_global(env, &global) != napi_ok
        || napi_get_named_property(env, global, "Number", &constructor) != napi_ok
        || napi_instanceof(env, value, constructor, &boxed) != napi_ok || !boxed)
        return false;
    napi_value primitive = nullptr;
    // Coercion follows script rules and may run an overridden valueOf, so the bus lock must not be
    // held here.
    return napi_coerce_to_number(env, value, &primitive) == napi_ok
        && napi_get_value_double(env, primitive, &number) == napi_ok;
}

} // namespace

napi_value NodeJSVantelNode::process_bson(napi_env env, const vantel::bson& msg) const {
    return bson_object(env, msg.raw(), 0);
}

// Converts one level; bson_value calls back here for a nested document with depth raised by one. A
// null or unreadable document gives an empty object, while a null return means the runtime refused
// and ends the whole conversion.
napi_value NodeJSVantelNode::bson_object(napi_env env, const bson_t* doc, int depth) const {
    napi_value object = nullptr;
    if (!runtime_ok(env, napi_create_object(env, &object))) return nullptr;
    bson_iter_t it;
    if (doc == nullptr || !bson_iter_init(&it, doc)) return object;
    while (bson_iter_next(&it)) {
        napi_value value = nullptr;
        if (!bson_value(env, it, depth, value)) return nullptr;
        if (value == nullptr) continue;
        // Defined rather than assigned, so a key such as "__proto__" stays plain data.
        const napi_property_descriptor property = {bson_iter_key(&it),      nullptr, nullptr, nullptr, nullptr, value,
                                                   napi_default_jsproperty, nullptr};
        if (!runtime_ok(env, napi_define_properties(env, object, 1, &property))) return nullptr;
    }
    return object;
}

// True with value still null tells bson_object to leave the key out and go on. The caller must
// pass value in as null, since the skipping branches do not touch it.
bool NodeJSVantelNode::bson_value(napi_env env, const bson_iter_t& element, int depth, napi_value& value) const {
    const bson_iter_t* it = &element;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    switch (bson_iter_type(it)) {
    case BSON_TYPE_DOUBLE: return runtime_ok(env, napi_create_double(env, bson_iter_double(it), &value));
    case BSON_TYPE_UTF8: {
        const char* text = bson_iter_utf8(it, &length);
        return runtime_ok(env, napi_create_string_utf8(env, text, length, &value));
    }
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
        // The outermost document has depth 0, so the deepest one converted has depth 99. A
        // document inside that one gives 99 + 1 = 100 and is left out with a warning, not an
        // exception.
        if (depth + 1 >= max_depth) {
            vantel::log::warning("Document nested too deeply");
            return true;
        }
        // Both kinds hold bytes of the same layout, so one path serves them: an array becomes a
        // plain object with the keys "0", "1" and so on.
        if (BSON_ITER_HOLDS_ARRAY(it))
            bson_iter_array(it, &length, &data);
        else
            bson_iter_document(it, &length, &data);
        // bson_new_from_data copies the bytes and returns null when their length does not fit a
        // document; the element is then skipped.
        vantel::bson sub(bson_new_from_data(data, length), true);
        if (sub.raw() == nullptr) return true;
        value = bson_object(env, sub.raw(), depth + 1);
        return value != nullptr;
    }
    case BSON_TYPE_BINARY: {
        bson_subtype_t subtype;
        bson_iter_binary(it, &subtype, &length, &data);
        void* copy = nullptr;
        // The script gets its own copy, because data points into the document, which the buffer
        // may outlive. The subtype is not passed on.
        return runtime_ok(env, napi_create_buffer_copy(env, length, data, &copy, &value));
    }
    case BSON_TYPE_BOOL: return runtime_ok(env, napi_get_boolean(env, bson_iter_bool(it), &value));
    case BSON_TYPE_INT32: return runtime_ok(env, napi_create_int32(env, bson_iter_int32(it), &value));
    case BSON_TYPE_INT64:
        // A script number: exact up to 2^53.
        return runtime_ok(env, napi_create_int64(env, bson_iter_int64(it), &value));
    default: vantel::log::warning("Value type not implemented"); return true;
    }
}

vantel::bson NodeJSVantelNode::process_obj(napi_env env, napi_value obj) const {
    vantel::bson document(bson_new(), true);
    // The returned bool is not needed: a failure leaves an exception pending, which the caller has
    // to check before using the document.
    append_object(env, document.raw(), obj, 0);
    return document;
}

bool NodeJSVantelNode::append_object(napi_env env, bson_t* doc, napi_value obj, int depth) const {
    // A cyclic object ends here after depths 0 to 99. Unlike the other direction, which skips what
    // is too deep, this gives up the whole conversion.
    if (depth >= max_depth) {
        napi_throw_range_error(env, nullptr, "Object nesting too deep");
        return false;
    }
    napi_value names = nullptr;
    uint32_t count = 0;
    // Inherited and symbol keys stay out, and index keys come as strings. The array [7, 8] gives
    // "0" and "1"; its length is not enumerable.
    const auto own_enumerable = static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols);
    if (!runtime_ok(env,
                    napi_get_all_property_names(env, obj, napi_key_own_only, own_enumerable,
                                                napi_key_numbers_to_strings, &names))
        || !runtime_ok(env, napi_get_array_length(env, names, &count)))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        napi_value key = nullptr;
        napi_value value = nullptr;
        std::string key_text;
        if (!runtime_ok(env, napi_get_element(env, names, i, &key)) || !utf8_text(env, key, key_text)
            || !runtime_ok(env, napi_get_property(env, obj, key, &value))
            || !append_value(env, doc, key_text, value, depth))
            return false;
    }
    return true;
}

bool NodeJSVantelNode::append_value(napi_env env, bson_t* doc, const std::string& key, napi_value value,
                                    int depth) const {
    // A BSON key ends at its first NUL byte; such a property cannot be placed.
    if (key.find('\0') != std::string::npos) return true;
    const char* k = key.data();
    const int k_len = static_cast<int>(key.size());
    napi_valuetype type = napi_undefined;
    if (!runtime_ok(env, napi_typeof(env, value, &type))) return false;
    switch (type) {
    case napi_string: {
        std::string text;
        if (!utf8_text(env, value, text)) return false;
        bson_append_utf8(doc, k, k_len, text.data(), static_cast<int>(text.size()));
        return true;
    }
    case napi_boolean: {
        bool flag = false;
        if (!runtime_ok(env, napi_get_value_bool(env, value, &flag))) return false;
        bson_append_bool(doc, k, k_len, flag);
        return true;
    }
    case napi_number: {
        double number = 0;
        if (!runtime_ok(env, napi_get_value_double(env, value, &number))) return false;
        // 6 is stored as int32; 6.5 and 3000000000 become doubles, as no branch here writes a
        // 64-bit integer.
        if (is_int32(number))
            bson_append_int32(doc, k, k_len, static_cast<int32_t>(number));
        else
            bson_append_double(doc, k, k_len, number);
        return true;
    }
    case napi_object:
    case napi_function: {
        double number = 0;
        // Must come before the recursion: new Number(6) has no enumerable properties of its own
        // and would otherwise turn into an empty document.
        if (type == napi_object && is_number_object(env, value, number)) {
            bson_append_double(doc, k, k_len, number);
            return true;
        }
        // Built apart and copied into doc only when complete, so a failed child adds nothing; it
        // is destroyed on both paths.
        bson_t child;
        bson_init(&child);
        bool converted = append_object(env, &child, value, depth + 1);
        if (converted) bson_append_document(doc, k, k_len, &child);
        bson_destroy(&child);
        return converted;
    }
    default:
        // undefined, null, symbols and anything newer than these rules.
        return true;
    }
}

} // namespace nodejs_vantel_node
