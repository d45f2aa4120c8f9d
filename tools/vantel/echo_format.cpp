/*
 * Turns one document into the line to print, as a filled template, a CSV row or JSON. `echo_line`
 * picks the form in that order, and its helpers look up fields and quote them as the form
 * requires. `walk_template` is the one parser of templates: `check_template` runs it with an
 * action that does nothing, and `filled_template` runs it with one that appends text, so both
 * accept the same templates. The functions keep no state between calls.
 */
#include "echo_format.hpp"

#include "cli.hpp"

#include <json/document_json.hpp>

#include <cstdio>
#include <ctime>

namespace vantel_tool {

using vantel_json::string_json;
using vantel_json::to_json;
using vantel_json::value_json;

namespace {

// The JSON of the field at `path`; empty when the document has none.
std::optional<std::string> field_json(const bson_t* document, const std::string& path) {
    bson_iter_t it;
    if (document == nullptr || !bson_iter_init(&it, document) || !bson_iter_find_descendant(&it, path.c_str(), &it))
        return std::nullopt;
    return value_json(it);
}

// A field's text in a template or a CSV cell: strings without their JSON quotes.
std::optional<std::string> field_text(const bson_t* document, const std::string& path) {
    bson_iter_t it;
    if (document == nullptr || !bson_iter_init(&it, document) || !bson_iter_find_descendant(&it, path.c_str(), &it))
        return std::nullopt;
    if (BSON_ITER_HOLDS_UTF8(&it)) {
        uint32_t length = 0;
        const char* data = bson_iter_utf8(&it, &length);
        return std::string(data, length);
    }
    return value_json(it);
}

// Quotes a cell just when it holds a comma, a quote or a line break, and doubles the quotes
// inside: `a"b` becomes `"a""b"`, while `ab` stays as it is.
std::string csv_cell(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string unix_time(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

// Formats in two steps because `strftime` has no fraction of a second: the whole seconds go
// through it, and the microseconds are appended at the offset it returns.
std::string iso_time(double seconds) {
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[48];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // The cast truncates, so a fraction of .9999998 gives 999999 and not a seven-digit 1000000.
    std::snprintf(text + n, sizeof text - n, ".%06dZ", static_cast<int>((seconds - static_cast<double>(whole)) * 1e6));
    return text;
}

// Walks a template; `put` gets each literal piece or placeholder ("t", "j", "{path}", ...).
template <typename Put>
void walk_template(const std::string& text, Put put) {
    // For `%{a.b}x`, the '%' moves `i` to the '{', the piece `{a.b}` is handed over with its
    // braces, `i` jumps to the '}', and the loop goes on at the literal x.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            put(std::string(1, text[i]), false);
            continue;
        }
        if (i + 1 >= text.size()) throw usage_error("--format: a '%' ends the template (write %% for a '%')");
        const char c = text[++i];
        if (c == '{') {
            const size_t close = text.find('}', i);
            if (close == std::string::npos || close == i + 1)
                throw usage_error("--format: '%{' needs a field path and a closing '}'");
            // The opening brace stays in the piece as its first character, which tells a field
            // named t apart from the placeholder %t.
            put(text.substr(i, close - i + 1), true);
            i = close;
        } else if (std::string("tjUIl%").find(c) != std::string::npos) {
            put(std::string(1, c), true);
        } else {
            throw usage_error(std::string("--format: unknown placeholder '%") + c
                              + "' (%t topic, %j JSON, %U Unix time, %I ISO time, %l bytes, %{field}, %%)");
        }
    }
}

// Expects a template that `check_template` has accepted; a malformed one would throw `usage_error`
// from here, while a document is being printed.
std::string filled_template(const std::string& text, const std::string& topic, const bson_t* document, double arrival) {
    std::string out;
    walk_template(text, [&](const std::string& piece, bool placeholder) {
        if (!placeholder) return void(out += piece);
        switch (piece[0]) {
        case 't': out += topic; break;
        case 'j': out += to_json(document); break;
        case 'U': out += unix_time(arrival); break;
        case 'I': out += iso_time(arrival); break;
        case 'l': out += std::to_string(document != nullptr ? document->len : 0); break;
        case '%': out += '%'; break;
        // What remains is a field piece: `{a.b}` has 5 characters, so `substr(1, 3)` gives the
        // path a.b. A missing field adds nothing, and the rest of the line is still printed.
        default: out += field_text(document, piece.substr(1, piece.size() - 2)).value_or(""); break;
        }
    });
    return out;
}

} // namespace

void check_template(const std::string& text) {
    walk_template(text, [](const std::string&, bool) {});
}

// The columns must stay in step with the CSV branch of `echo_line`: time, topic, then the fields
// in order, or one document column.
std::string csv_header(const echo_layout& layout) {
    if (!layout.csv) return "";
    std::string out = "time,topic";
    if (layout.fields.empty()) return out + ",document";
    for (const auto& f : layout.fields) out += "," + csv_cell(f);
    return out;
}

// A non-empty template takes precedence over CSV, and CSV over JSON; `tagged` matters for JSON
// alone, since CSV has its own topic column and a template has %t.
std::optional<std::string> echo_line(const echo_layout& layout, const std::string& topic, const bson_t* document,
                                     double arrival) {
    if (!layout.template_text.empty()) return filled_template(layout.template_text, topic, document, arrival);
    if (layout.csv) {
        std::string out = unix_time(arrival) + "," + csv_cell(topic);
        if (layout.fields.empty()) return out + "," + csv_cell(to_json(document));
        for (const auto& f : layout.fields) {
            const auto text = field_text(document, f);
            // One missing field discards the whole row, so a row never comes out with its later
            // cells shifted.
            if (!text) return std::nullopt;
            out += "," + csv_cell(*text);
        }
        return out;
    }
    std::string shown;
    if (layout.fields.empty()) {
        shown = to_json(document);
    } else {
        for (const auto& f : layout.fields) {
            const auto text = field_json(document, f);
            if (!text) return std::nullopt;
            shown += (shown.empty() ? "" : ", ") + *text;
        }
        // A single field is printed bare, as `11.5`; two come out as an array in the order asked
        // for, as `[ 11.5, 2 ]`.
        if (layout.fields.size() > 1) shown = "[ " + shown + " ]";
    }
    if (!layout.tagged) return shown;
    return "{ \"topic\" : " + string_json(topic) + ", \"msg\" : " + shown + " }";
}

} // namespace vantel_tool
