// The 7386 module's register map as the digital I/O library uses it. Numbers are
// as passed to the register access component (the first of each area is 1).
#pragma once

#include <cstdint>

#include "register_io.h"
#include "snmp_traps.h"
#include "tarvix/status.h"

namespace tarvix::dio {

constexpr uint32_t kBase = TARVIX_BASE_DIO;

// Register 5 of every 7386 reads this.
constexpr uint16_t kModelCode = 0x7386;

// Discrete inputs and coils.
constexpr int32_t kFirstInput = 1;  // DI0-DI13
constexpr int32_t kInputs = 14;
constexpr int32_t kFirstCoil = 1;  // DO0-DO7
constexpr int32_t kOutputs = 8;

// Input registers: the counter of DIn, high word at 2n+1, low word at 2n+2.
constexpr int32_t kFirstCounter = 1;

// Holding registers.
constexpr int32_t kDefaultCommand = 6;
constexpr int32_t kPowerOn = 7;          // power-on command; reads back the stored pattern
constexpr int32_t kSafety = 8;           // safety command; reads back the stored pattern
constexpr int32_t kCounterSettings = 9;  // words 1-3 at 9-11, words 4-6 at 13-15
inline constexpr int32_t kCounterSettingRegisters[] = {9, 10, 11, 13, 14, 15};  // word i+1 at [i]
constexpr int32_t kCounterSettingSpan = 7;                                      // registers 9-15 in one read
constexpr int32_t kDIMode = 12;                                                 // bit n for DIn
constexpr int32_t kPulseSettings = 16;                                          // words 1-3 at 16-18
constexpr int32_t kPulseCounts = 19;      // DOn: high word at 19+2n, low word at 20+2n
constexpr int32_t kPulseTimingLow = 35;   // DOn: low half at 35+n
constexpr int32_t kPulseTimingHigh = 43;  // DOn: high half at 43+n
constexpr int32_t kDOMode = 51;           // bit n for DOn
constexpr int32_t kRulesFirst = 52;       // first block 52-87, second block 96-131
constexpr int32_t kRulesFirstBlockEnd = 87;
constexpr int32_t kRulesSecondBlock = 96;
constexpr int32_t kRulesLast = 131;
constexpr int32_t kPpioValues = 90;  // 90-95: kind 3 values, kind 2 values, peer flags
constexpr int32_t kPpioRegisters = 6;
constexpr int32_t kKind3First = 90;  // kinds 2 and 3 place their two values in opposite orders
constexpr int32_t kKind3Second = 91;
constexpr int32_t kKind2Second = 92;
constexpr int32_t kKind2First = 93;
constexpr int32_t kPeerEnable = 94;
constexpr int32_t kPeerSecondFlag = 95;

constexpr uint16_t kDIModeBits = 0x3FFF;
constexpr uint16_t kDOModeBits = 0x00FF;
constexpr uint16_t kCounterSettingBits = 0x3FFF;

constexpr frame::TrapRegisters kTraps{.count = 98, .first_slot = 99, .reset = 107};
constexpr uint32_t kPeerSlot = 4;  // the PPIO peer address is trap address 4
constexpr int32_t kPeerAddress =
    kTraps.first_slot + 2 * (static_cast<int32_t>(kPeerSlot) - 1);  // 105 low half, 106 high half

// The peer's second flag on its own (DIO_SetPPIO writes it only along with "enabled"):
// the write's status byte, through the calling library's model check.
inline uint8_t write_peer_second_flag(uint32_t handle, bool on) {
    return write_holding(handle, kPeerSecondFlag, on ? 1 : 0);
}

}  // namespace tarvix::dio
