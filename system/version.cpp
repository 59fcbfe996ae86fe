/*
 * Returns the kit's version as one string literal, joined at compile time from three macros.
 */
#include "tarvix/TarvixAPIr.h"

#define TARVIX_TEXT(x) #x
// This outer level expands the version macros first; # applied directly would give their names.
#define TARVIX_VERSION_TEXT(major, minor, patch) TARVIX_TEXT(major) "." TARVIX_TEXT(minor) "." TARVIX_TEXT(patch)

extern "C" TARVIX_API const char* SYS_GetKitVersion(void) {
    return TARVIX_VERSION_TEXT(TARVIX_VERSION_MAJOR, TARVIX_VERSION_MINOR, TARVIX_VERSION_PATCH);
}
