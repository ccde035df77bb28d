/* The plain computation of the four check values, for the scan benchmark. */
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The four check values of size bytes at data, chunk by chunk as the release
 * ZIP is read. */
void PlainChecks(const unsigned char* data, size_t size, unsigned short out[4]);

#ifdef __cplusplus
}
#endif
