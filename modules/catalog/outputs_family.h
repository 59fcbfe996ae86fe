// The ops of the analog output (ao.cpp) and digital I/O (dio.cpp) families.
#pragma once

#include "catalog.h"

namespace tarvix::catalog {

extern const Ops kAnalogOutputOps;
extern const Ops kDigitalOps;

}  // namespace tarvix::catalog
