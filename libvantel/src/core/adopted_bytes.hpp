#pragma once
// Documents the library writes or copies itself live in bytes from block_pool, so that making
// one costs no heap call while documents keep coming, and freeing it on another thread takes
// no lock.

#include <vantel/bson.hpp>

#include <cstdint>

namespace vantel {

// Room for a document of `length` bytes, to be handed to adopt_document_bytes(); throws
// std::bad_alloc.
uint8_t* new_document_bytes(uint32_t length);

// The document in `bytes` (from new_document_bytes(`length`)), which it frees when its last
// handle goes. No document when the bytes are not one; they are freed then too.
bson adopt_document_bytes(uint8_t* bytes, uint32_t length);

} // namespace vantel
