// RTD input module 7341: four channels, alarm limits and alarm info.
#include "input_module.h"
#include "input_range.h"
#include "snmp_traps.h"
#include "tarvix/Tarvix7341r.h"

namespace {
// Disable mask in register 22 (bits 4-7 belong to no channel), alarm info in the
// low four bits of register 23.
constexpr tarvix::frame::InputModule kModule{TARVIX_BASE_RTD, 4, 22, 0x0F, 23, 0x0F};
constexpr tarvix::frame::TrapRegisters kTraps{TARVIX_BASE_RTD, 35, 36, 44};
}  // namespace

TARVIX_DEFINE_INPUT_FUNCTIONS(RTD, kModule)
TARVIX_DEFINE_ALARM_FUNCTIONS(RTD, kModule)
TARVIX_DEFINE_TRAP_FUNCTIONS(RTD, kTraps)
