#pragma once
// How the tools show a bus document as text: relaxed extended JSON on one line. `vantel echo`
// prints it and vantel-mqtt publishes it, so a document reads the same wherever it is seen.
// A double is written as the shortest text that reads back as the same double.

#include <bson/bson.h>

#include <string>

namespace vantel_json {

// "null" for no document.
std::string to_json(const bson_t* document);
// One element's value as JSON (a document or an array included).
std::string value_json(const bson_iter_t& value);
// A JSON string literal of `text`.
std::string string_json(const std::string& text);
// The shortest text that reads back as `value`, with a ".0" when it would read as an integer;
// non-finite values as { "$numberDouble" : ... }.
std::string double_json(double value);

} // namespace vantel_json
