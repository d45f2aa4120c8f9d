#pragma once
// Documents the library writes or copies itself live in bytes from malloc(), so that making one
// costs a malloc and not libbson's aligned heap document.

#include <vantel/bson.hpp>

#include <cstdint>

namespace vantel {

// The document in `bytes` (from malloc(), `length` long), which it frees when its last handle
// goes. No document when the bytes are not one; they are freed then too.
bson adopt_document_bytes(uint8_t* bytes, uint32_t length);

} // namespace vantel
