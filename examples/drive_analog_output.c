/* Sets channel 0 of an analog output module 7319 to the 0 to +10 V range and
 * drives it to the given voltage, then reads the output back.
 * Usage: drive_analog_output a.b.c.d[:port] VOLTS */
#include <stdio.h>
#include <stdlib.h>
#include <tarvix/Tarvix7319r.h>
#include <tarvix/TarvixAPIr.h>

static int fail(const char *what, uint32_t status, uint32_t handle) {
    fprintf(stderr, "%s: %s\n", what, SYS_GetStatusText(status));
    if (handle != 0) SYS_Release(handle);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s a.b.c.d[:port] VOLTS\n", argv[0]);
        return 2;
    }
    double volts = strtod(argv[2], NULL);
    uint32_t handle = 0;
    uint32_t status = SYS_Install(&handle, argv[1]);
    if (status != 0) return fail("open", status, 0);

    /* Read the configuration first so that the other channels keep theirs. */
    TarvixOutputConfig config;
    status = AO_GetConfig(handle, &config);
    if (status != TARVIX_BASE_AO) return fail("read configuration", status, handle);
    config.range[0] = 0;     /* 0 to +10 V */
    config.slew_rate[0] = 0; /* immediate change */
    config.request = 0x03;   /* write both registers */
    status = AO_SetConfig(handle, &config);
    if (status != TARVIX_BASE_AO) return fail("write configuration", status, handle);

    status = AO_SetAO(handle, 0, volts); /* refuses values that do not fit the register */
    if (status != TARVIX_BASE_AO) return fail("set output", status, handle);
    double back = 0;
    status = AO_GetAO(handle, 0, &back);
    if (status != TARVIX_BASE_AO) return fail("read output", status, handle);
    printf("channel 0 (%s): %.3f %s\n", AO_GetRangeName(0), back, AO_GetRangeUnit(0));
    SYS_Release(handle);
    return 0;
}
