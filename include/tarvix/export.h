/* Shared macros of the kit's public C headers. */
#ifndef TARVIX_EXPORT_H
#define TARVIX_EXPORT_H

#include <stddef.h>
#include <stdint.h>

#if defined(TARVIX_BUILDING)
/* Keeps a marked function exported even when the library is compiled with hidden default
   visibility. */
#define TARVIX_API __attribute__((visibility("default")))
#else
#define TARVIX_API
#endif

#ifdef __cplusplus
/* C linkage leaves names unmangled, so C and C++ callers link to the same symbols. */
#define TARVIX_BEGIN_DECLS extern "C" {
#define TARVIX_END_DECLS }
#define TARVIX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TARVIX_BEGIN_DECLS
#define TARVIX_END_DECLS
/* The C11 keyword works without including assert.h. */
#define TARVIX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#endif
