// One status idiom for every library: internal helpers return a status byte
// (0 = success; the component's own bytes, or TARVIX_STATUS_*), and each
// exported function adds its error base once, at the export.
#pragma once

#include <cstdint>

#include "tarvix/status.h"

namespace tarvix {

// A component result is its status byte: the component keeps its upper 24 bits 0,
// so a function that passes "the component result unchanged" returns this byte.
constexpr uint8_t status_of(uint32_t result) { return static_cast<uint8_t>(result & 0xFFu); }

constexpr uint8_t kOk = TARVIX_STATUS_OK;
constexpr uint8_t kInvalidArgument = TARVIX_STATUS_INVALID_ARGUMENT;
constexpr uint8_t kBufferTooSmall = TARVIX_STATUS_BUFFER_TOO_SMALL;
constexpr uint8_t kReadbackDiffers = TARVIX_STATUS_READBACK_DIFFERS;
constexpr uint8_t kItemsFailed = TARVIX_STATUS_ITEMS_FAILED;
constexpr uint8_t kUnknownModel = TARVIX_STATUS_UNKNOWN_MODEL;
constexpr uint8_t kWrongModel = TARVIX_STATUS_WRONG_MODEL;
constexpr uint8_t kNotWritable = TARVIX_STATUS_NOT_WRITABLE;
constexpr uint8_t kNothingChosen = TARVIX_STATUS_NOTHING_CHOSEN;

}  // namespace tarvix
