#pragma once
// How the tools show a bus document as text: relaxed extended JSON on one line. `vantel echo`
// prints it and vantel-mqtt publishes it, so a document reads the same wherever it is seen.

#include <bson/bson.h>

#include <string>

namespace vantel_json {

// "null" for no document.
std::string to_json(const bson_t* document);

} // namespace vantel_json
