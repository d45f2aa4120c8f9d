#pragma once
// Whether every key and every text of a document is UTF-8. libbson's validation does not
// look into string values (1.23 passes "caf\xc3"), so received documents are walked here.

#include <bson/bson.h>

namespace vantel {

// Keys, strings, symbols, code, regular expressions and DBPointer collections; a string may
// hold a NUL, since its length is given. A document nested deeper than 128 levels is refused.
bool utf8_throughout(const bson_t* doc);

} // namespace vantel
