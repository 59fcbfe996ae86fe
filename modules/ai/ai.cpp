// Voltage and current input module 7362: eight channels, alarm limits and alarm info.
#include "input_module.h"
#include "input_range.h"
#include "snmp_traps.h"
#include "tarvix/Tarvix7362r.h"

namespace {
// Disable mask in register 30, alarm info in register 31.
constexpr tarvix::frame::InputModule kModule{TARVIX_BASE_AI, 8, 30, 0xFF, 31, 0xFF};
constexpr tarvix::frame::TrapRegisters kTraps{TARVIX_BASE_AI, 32, 33, 41};
}  // namespace

TARVIX_DEFINE_INPUT_FUNCTIONS(AI, kModule)
TARVIX_DEFINE_ALARM_FUNCTIONS(AI, kModule)
TARVIX_DEFINE_TRAP_FUNCTIONS(AI, kTraps)
