/* Sets channel 0 of an analog output module 7319 to the 0 to +10 V range and
 * drives it to the given voltage, then reads the output back.
 * Usage: drive_analog_output a.b.c.d[:port] VOLTS */
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <tarvix/Tarvix7319r.h>
#include <tarvix/TarvixAPIr.h>

#include "open_module.h"

#define RANGE 0 /* 0 to +10 V */
#define LOWEST 0.0
#define HIGHEST 10.0

static int fail(const char *what, uint32_t status, uint32_t handle) {
    fprintf(stderr, "%s: %s\n", what, SYS_GetStatusText(status));
    SYS_Release(handle);
    return 1;
}

/* The whole text as a number ("abc", "1,5" and "" are refused), or NAN. */
static double strict_number(const char *text) {
    char *end = NULL;
    errno = 0;
    double value = strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !isfinite(value)) return NAN;
    return value;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s a.b.c.d[:port] VOLTS\n", argv[0]);
        return 2;
    }
    /* Checked before anything is written: a typo must not drive the output. */
    double volts = strict_number(argv[2]);
    if (isnan(volts) || volts < LOWEST || volts > HIGHEST) {
        fprintf(stderr, "'%s': not a voltage from %.0f to %.0f V (use '.' as the decimal point)\n", argv[2], LOWEST,
                HIGHEST);
        return 2;
    }
    uint32_t handle = 0;
    if (!open_module(argv[1], "7319", &handle)) return 1;

    /* Read the configuration first so that the other channels keep theirs. */
    TarvixOutputConfig config;
    uint32_t status = AO_GetConfig(handle, &config);
    if (status != TARVIX_BASE_AO) return fail("read configuration", status, handle);
    config.range[0] = RANGE;
    config.slew_rate[0] = 0; /* immediate change */
    config.request = 0x03;   /* write both registers */
    status = AO_SetConfig(handle, &config);
    if (status != TARVIX_BASE_AO) return fail("write configuration", status, handle);

    status = AO_SetAO(handle, 0, volts);
    if (status != TARVIX_BASE_AO) return fail("set output", status, handle);
    double back = 0;
    status = AO_GetAO(handle, 0, &back);
    if (status != TARVIX_BASE_AO) return fail("read output", status, handle);
    printf("channel 0 (%s): %.3f %s\n", AO_GetRangeName(RANGE), back, AO_GetRangeUnit(RANGE));
    SYS_Release(handle);
    return 0;
}
