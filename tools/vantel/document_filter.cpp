/*
 * Parses one `FIELD OP VALUE` expression into a path, an operator and a typed value, then tests
 * BSON documents against it. The constructor does the parsing and rejects malformed text by
 * throwing, so `passes` works from fields that are already consistent. `passes` finds the field,
 * turns its relation to the value into an order of -1, 0 or 1 (or a string comparison's sign), and
 * leaves the operator to `compare`.
 */
#include "document_filter.hpp"

#include "cli.hpp"

#include <cstdlib>

namespace vantel_tool {

namespace {

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The whole text must be consumed, so "11.5" is a number while "11.5V" is not and ends up compared
// as a string. `*out` is written even when the answer is false.
bool read_number(const std::string& text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

// A number, a boolean or a numeric BSON value as a double.
bool numeric(const bson_iter_t& it, double* out) {
    switch (bson_iter_type(&it)) {
    case BSON_TYPE_DOUBLE: *out = bson_iter_double(&it); return true;
    case BSON_TYPE_INT32: *out = bson_iter_int32(&it); return true;
    case BSON_TYPE_INT64: *out = static_cast<double>(bson_iter_int64(&it)); return true;
    default: return false;
    }
}

} // namespace

document_filter::document_filter(const std::string& text) {
    static const char* const operators[] = {"==", "!=", "<=", ">=", "<", ">"};
    size_t at = std::string::npos;
    // The leftmost operator in the text wins, whatever its rank in the list: in `x < a==b` the
    // "==" is found first at 5, then "<" at 2 replaces it, leaving the value `a==b`.
    for (const char* op : operators) {
        const size_t found = text.find(op);
        // The two-character operators come first, so "<=" wins over "<" at the same place.
        if (found != std::string::npos && (at == std::string::npos || found < at)) {
            at = found;
            _operator = op;
        }
    }
    if (at == std::string::npos)
        throw usage_error("--filter '" + text + "': needs FIELD OP VALUE with OP one of == != < <= > >=");
    _path = trimmed(text.substr(0, at));
    const std::string value = trimmed(text.substr(at + _operator.size()));
    if (_path.empty()) throw usage_error("--filter '" + text + "': needs a field before " + _operator);
    if (value.empty()) throw usage_error("--filter '" + text + "': needs a value after " + _operator);
    // The unquoted words true and false are taken before numbers and strings; writing "true" in
    // quotes makes it a string.
    if (value == "true" || value == "false") {
        _kind = kind::boolean;
        _boolean = value == "true";
    } else if (read_number(value, &_number)) {
        _kind = kind::number;
    } else {
        _kind = kind::text;
        // One matching pair of quotes is removed. This lets a value such as "12" be compared as a
        // string, or keep leading and trailing blanks.
        const bool quoted =
            value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
        _text = quoted ? value.substr(1, value.size() - 2) : value;
    }
    if (_kind == kind::boolean && _operator != "==" && _operator != "!=")
        throw usage_error("--filter '" + text + "': true and false compare only with == and !=");
}

bool document_filter::compare(int order) const {
    if (_operator == "==") return order == 0;
    if (_operator == "!=") return order != 0;
    if (_operator == "<") return order < 0;
    if (_operator == "<=") return order <= 0;
    if (_operator == ">") return order > 0;
    return order >= 0;
}

bool document_filter::passes(const bson_t* document) const {
    bson_iter_t it;
    if (document == nullptr || !bson_iter_init(&it, document) || !bson_iter_find_descendant(&it, _path.c_str(), &it))
        return false;
    double number = 0;
    switch (_kind) {
    case kind::number:
        if (!numeric(it, &number)) return _operator == "!=";
        return compare(number < _number ? -1 : number > _number ? 1 : 0);
    case kind::boolean:
        if (!BSON_ITER_HOLDS_BOOL(&it)) return _operator == "!=";
        // Booleans have no order here, just equal (0) or different (1); the constructor admits
        // nothing but == and != for them.
        return compare(bson_iter_bool(&it) == _boolean ? 0 : 1);
    case kind::text:
        if (!BSON_ITER_HOLDS_UTF8(&it)) return _operator == "!=";
        uint32_t length = 0;
        const char* data = bson_iter_utf8(&it, &length);
        return compare(std::string(data, length).compare(_text));
    }
    return false;
}

} // namespace vantel_tool
