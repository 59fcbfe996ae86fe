/* Reads all eight channels of a thermocouple module 7373 in degrees Celsius.
 * Usage: read_temperatures a.b.c.d[:port] */
#include <stdio.h>
#include <tarvix/Tarvix7373r.h>
#include <tarvix/TarvixAPIr.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s a.b.c.d[:port]\n", argv[0]);
        return 2;
    }
    uint32_t handle = 0;
    uint32_t status = SYS_Install(&handle, argv[1]);
    if (status != 0) {
        fprintf(stderr, "cannot open %s: %s\n", argv[1], SYS_GetStatusText(status));
        return 1;
    }
    uint8_t range = 0;
    double celsius[8];
    status = TC_GetInputRange(handle, &range);
    if (status == TARVIX_BASE_INPUT_RANGE) status = TC_GetAI(handle, 255, celsius); /* 255: all channels */
    if (status != TARVIX_BASE_TC && status != TARVIX_BASE_INPUT_RANGE) {
        fprintf(stderr, "read failed: %s\n", SYS_GetStatusText(status));
        SYS_Release(handle);
        return 1;
    }
    const char *name = TC_GetRangeName(range);
    printf("range %u: %s\n", range, name != NULL ? name : "(not offered by this module)");
    for (int c = 0; c < 8; ++c) printf("channel %d: %.1f %s\n", c, celsius[c], TC_GetRangeUnit(range));
    SYS_Release(handle);
    return 0;
}
