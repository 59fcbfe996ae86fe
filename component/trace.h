// The opt-in transfer trace: a handler set by the application, or lines on
// standard error when TARVIX_TRACE=1. Off, it costs one atomic load a transfer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tarvix/OrvamApisR.h"

namespace tarvix::component {

// The address text a connection's records carry, kept from open to close.
void name_connection(uint32_t id, const std::string& module);
void forget_connection(uint32_t id);

// Times one transfer of connection `id` and reports it when tracing: `transfer()`
// returns its status byte; `values` are read after it (reads) or before (writes).
// Bits travel one byte per bit.
template <typename Values, typename Transfer>
uint8_t traced(uint32_t id, uint8_t function, int32_t first, int32_t count, const Values* values, Transfer&& transfer);

// True when a record would go anywhere; transfers time themselves only then.
bool tracing();
// Hands one record to the handler or to standard error.
void trace(const OrvamTransfer& transfer);

// Reports something that is no transfer (function 0) once per process and `key`.
void notice_once(const std::string& key, const std::string& text);

// Fills in the module text and the values, then traces.
void report(uint32_t id, OrvamTransfer& transfer, const uint16_t* words, const uint8_t* bits);

template <typename Values, typename Transfer>
uint8_t traced(uint32_t id, uint8_t function, int32_t first, int32_t count, const Values* values, Transfer&& transfer) {
    if (!tracing()) return transfer();
    auto start = std::chrono::steady_clock::now();
    uint8_t status = transfer();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    bool reads = function <= 4;
    bool moved = !reads || status == ORVAM_OK;
    OrvamTransfer t{.module = nullptr,
                    .function = function,
                    .first = first,
                    .count = count,
                    .values = nullptr,
                    .result = status,
                    .microseconds = static_cast<uint32_t>(us.count()),
                    .note = nullptr};
    if constexpr (sizeof(Values) == 2) report(id, t, moved ? values : nullptr, nullptr);
    else report(id, t, nullptr, moved ? values : nullptr);
    return status;
}

}  // namespace tarvix::component
