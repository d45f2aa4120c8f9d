#pragma once
// The line `vantel echo` prints for a document: JSON (the document, a field, or several
// fields as an array),
// a template in the manner of mosquitto_sub -F, or CSV.

#include <bson/bson.h>

#include <optional>
#include <string>
#include <vector>

namespace vantel_tool {

struct echo_layout {
    std::vector<std::string> fields; // dotted paths; all of the document when none
    std::string template_text;       // empty: not a template
    bool csv = false;
    bool tagged = false; // JSON lines carry the topic: { "topic" : ..., "msg" : ... }
};

// Throws usage_error for a template with an unknown or unclosed placeholder.
void check_template(const std::string& text);

// The CSV header line, or empty when the layout is no CSV.
std::string csv_header(const echo_layout& layout);

// The line for `document` of `topic` arrived at `arrival` (seconds since the epoch); empty
// when a field asked for is missing (a template prints an empty text for it instead).
std::optional<std::string> echo_line(const echo_layout& layout, const std::string& topic, const bson_t* document,
                                     double arrival);

} // namespace vantel_tool
