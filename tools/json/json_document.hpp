#pragma once
// Reads a document written as JSON (extended JSON's "$numberDouble" and the like included).
// A syntax error is reported as what was expected, where, and what was found there, as in
// "expected ':' after a key at line 1, column 6, found '1'".

#include <bson/bson.h>

#include <string>

namespace vantel_json {

// The document `text` holds (an object, or an array read as a document keyed "0", "1", ...);
// null after setting `error` when it holds none. The caller destroys the result.
bson_t* parse_document(const std::string& text, std::string* error);

} // namespace vantel_json
