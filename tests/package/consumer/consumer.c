/* Reads a module's identity and one channel; plain C, as an integrator would. */
#include <stdio.h>
#include <tarvix/Tarvix7373r.h>
#include <tarvix/TarvixAPIr.h>

int main(int argc, char **argv) {
    uint32_t handle = 0;
    char name[8];
    double value = 0;
    if (argc < 2 || SYS_Install(&handle, argv[1]) != 0) return 1;
    if (SYS_GetModuleName(handle, name, sizeof name) != 0) return 2;
    if (TC_GetAI(handle, 0, &value) != TARVIX_BASE_TC) return 3;
    printf("module %s channel 0 %.1f\n", name, value);
    return SYS_Release(handle) == 0 ? 0 : 4;
}
