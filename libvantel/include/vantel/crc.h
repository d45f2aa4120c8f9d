#ifndef VANTEL_CRC_H
#define VANTEL_CRC_H
/* Reflected CRC-32 (polynomial 0xEDB88320) building blocks; no initial value or final XOR. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t crc_update(uint32_t crc, const void* data, size_t length);
/* The low `count` bits of `value` in reverse order. */
uint32_t crc_reflect(uint32_t value, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
