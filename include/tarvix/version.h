/* The kit's version. The build (CMake, the installed Python package's
 * metadata) and the Python package run from the source tree read these three
 * lines, so they are the only place the version is written. */
#ifndef TARVIX_VERSION_H
#define TARVIX_VERSION_H

#define TARVIX_VERSION_MAJOR 1
#define TARVIX_VERSION_MINOR 1
#define TARVIX_VERSION_PATCH 0

#endif
