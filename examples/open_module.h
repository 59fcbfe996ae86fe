/* Shared by the examples: opens a module and makes sure it is the model the
 * example is written for, before anything is read or written. */
#ifndef TARVIX_EXAMPLE_OPEN_MODULE_H
#define TARVIX_EXAMPLE_OPEN_MODULE_H

#include <stdio.h>
#include <string.h>
#include <tarvix/TarvixAPIr.h>

/* Opens `address` into *handle and checks that the module answers model code
 * `model` ("7373"). Prints the reason and returns 0 on failure (nothing
 * left open), 1 on success. */
static int open_module(const char *address, const char *model, uint32_t *handle) {
    uint32_t status = SYS_Install(handle, address);
    if (status != 0) {
        fprintf(stderr, "cannot open %s: %s\n", address, SYS_GetStatusText(status));
        return 0;
    }
    char code[16] = "";
    status = SYS_GetModuleName(*handle, code, sizeof code);
    if (status != 0) {
        fprintf(stderr, "cannot read the model code of %s: %s\n", address, SYS_GetStatusText(status));
    } else if (strcmp(code, model) != 0) {
        fprintf(stderr, "%s is a %s module; this example is for the %s\n", address, code, model);
    } else {
        return 1;
    }
    SYS_Release(*handle);
    *handle = 0;
    return 0;
}

#endif
