/* Reads all eight channels of a thermocouple module 7373 in degrees Celsius.
 * Usage: read_temperatures a.b.c.d[:port] */
#include <stdio.h>
#include <tarvix/Tarvix7373r.h>
#include <tarvix/TarvixAPIr.h>

#include "open_module.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s a.b.c.d[:port]\n", argv[0]);
        return 2;
    }
    uint32_t handle = 0;
    /* A failed open has already released the handle; after this line each way out must release it. */
    if (!open_module(argv[1], "7373", &handle)) return 1;
    uint8_t range = 0;
    /* Channel 255 fills all eight elements in one call, so the array must not be shorter. */
    double celsius[8];
    uint32_t status = TC_GetInputRange(handle, &range);
    /* Success is the call's own base code rather than zero, so the channels are read only once the
       range is known. */
    if (status == TARVIX_BASE_INPUT_RANGE) status = TC_GetAI(handle, 255, celsius); /* 255: all channels */
    if (status != TARVIX_BASE_TC && status != TARVIX_BASE_INPUT_RANGE) {
        fprintf(stderr, "read failed: %s\n", SYS_GetStatusText(status));
        SYS_Release(handle);
        return 1;
    }
    const char *name = TC_GetRangeName(range);
    const char *unit = TC_GetRangeUnit(range);
    /* Values are printed in the unit of the module's range, so without a unit nothing is printed. */
    if (name == NULL || unit == NULL) {
        fprintf(stderr, "the module is set to range %u, which the kit does not know\n", range);
        SYS_Release(handle);
        return 1;
    }
    printf("range %u: %s\n", range, name);
    for (int c = 0; c < 8; ++c) printf("channel %d: %.1f %s\n", c, celsius[c], unit);
    SYS_Release(handle);
    return 0;
}
