/* Switches outputs do0 and do2 of a digital I/O module 7386 on, reads all inputs
 * and outputs, and prints the fourteen input counters.
 * Usage: switch_outputs_read_counters a.b.c.d[:port] */
#include <stdio.h>
#include <tarvix/Tarvix7386r.h>
#include <tarvix/TarvixAPIr.h>

#include "open_module.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s a.b.c.d[:port]\n", argv[0]);
        return 2;
    }
    uint32_t handle = 0;
    if (!open_module(argv[1], "7386", &handle)) return 1;
    uint32_t status;
    uint8_t inputs[2] = {0, 0}, outputs = 0;
    uint32_t counts[14];
    if ((status = DIO_SetDO(handle, 0, 1)) != TARVIX_BASE_DIO ||
        (status = DIO_SetDO(handle, 2, 1)) != TARVIX_BASE_DIO ||
        (status = DIO_GetDIO(handle, inputs, &outputs)) != TARVIX_BASE_DIO ||
        (status = DIO_GetCounterValue(handle, 255, counts)) != TARVIX_BASE_DIO) {
        fprintf(stderr, "transfer failed: %s\n", SYS_GetStatusText(status));
        SYS_Release(handle);
        return 1;
    }
    printf("outputs 0x%02X, inputs 0x%02X%02X\n", outputs, inputs[1], inputs[0]);
    for (int n = 0; n < 14; ++n) printf("counter%d: %u\n", n, counts[n]);
    SYS_Release(handle);
    return 0;
}
