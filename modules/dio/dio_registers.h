// The 7386 module's register map as the digital I/O library uses it. Numbers are
// as passed to the register access component (the first of each area is 1).
#pragma once

#include <cstdint>

#include "snmp_traps.h"
#include "tarvix/status.h"

namespace tarvix::dio {

constexpr uint32_t kBase = TARVIX_BASE_DIO;

// Discrete inputs and coils.
constexpr int32_t kFirstInput = 1;  // DI0-DI13
constexpr int32_t kInputs = 14;
constexpr int32_t kFirstCoil = 1;  // DO0-DO7
constexpr int32_t kOutputs = 8;

// Input registers: the counter of DIn, high word at 2n+1, low word at 2n+2.
constexpr int32_t kFirstCounter = 1;

// Holding registers.
constexpr int32_t kDefaultCommand = 6;
constexpr int32_t kPowerOn = 7;           // power-on command; reads back the stored pattern
constexpr int32_t kSafety = 8;            // safety command; reads back the stored pattern
constexpr int32_t kCounterSettings = 9;   // words 1-3 at 9-11, words 4-6 at 13-15
constexpr int32_t kDIMode = 12;           // bit n for DIn
constexpr int32_t kPulseSettings = 16;    // words 1-3 at 16-18
constexpr int32_t kPulseCounts = 19;      // DOn: high word at 19+2n, low word at 20+2n
constexpr int32_t kPulseTimingLow = 35;   // DOn: low half at 35+n
constexpr int32_t kPulseTimingHigh = 43;  // DOn: high half at 43+n
constexpr int32_t kDOMode = 51;           // bit n for DOn
constexpr int32_t kRulesFirst = 52;       // first block 52-87, second block 96-131
constexpr int32_t kRulesFirstBlockEnd = 87;
constexpr int32_t kRulesSecondBlock = 96;
constexpr int32_t kRulesLast = 131;
constexpr int32_t kPpioValues = 90;  // 90-95: kind 3 values, kind 2 values, peer flags
constexpr int32_t kPeerEnable = 94;
constexpr int32_t kPeerSecondFlag = 95;

constexpr uint16_t kDIModeBits = 0x3FFF;
constexpr uint16_t kDOModeBits = 0x00FF;
constexpr uint16_t kCounterSettingBits = 0x3FFF;

constexpr frame::TrapRegisters kTraps{.count = 98, .first_slot = 99, .reset = 107};
constexpr uint32_t kPeerSlot = 4;  // the PPIO peer address is trap address 4 (registers 105, 106)

}  // namespace tarvix::dio
