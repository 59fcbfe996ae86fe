// The Modbus function codes a module serves: which area each reaches, whether it
// writes, and the protocol's limit on items per request.
#pragma once

#include "register_bank.h"

namespace tarvix::sim {

struct FunctionInfo {
    int function;
    Area area;
    bool write;
    bool bits;      // coils or discrete inputs, one bit per item
    int max_count;  // protocol limit per request
};

// clang-format off
constexpr FunctionInfo kFunctions[] = {
    {.function = 1, .area = Area::Coils, .write = false, .bits = true, .max_count = 2000},
    {.function = 2, .area = Area::DiscreteInputs, .write = false, .bits = true, .max_count = 2000},
    {.function = 3, .area = Area::HoldingRegisters, .write = false, .bits = false, .max_count = 125},
    {.function = 4, .area = Area::InputRegisters, .write = false, .bits = false, .max_count = 125},
    {.function = 5, .area = Area::Coils, .write = true, .bits = true, .max_count = 1},
    {.function = 6, .area = Area::HoldingRegisters, .write = true, .bits = false, .max_count = 1},
    {.function = 15, .area = Area::Coils, .write = true, .bits = true, .max_count = 1968},
    {.function = 16, .area = Area::HoldingRegisters, .write = true, .bits = false, .max_count = 123},
};
// clang-format on

// The entry of `function`, or null for a code no module serves.
constexpr const FunctionInfo* function_info(int function) {
    for (const FunctionInfo& f : kFunctions)
        if (f.function == function) return &f;
    return nullptr;
}

}  // namespace tarvix::sim
