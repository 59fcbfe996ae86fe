// Registers every model shares: watchdog, identity, reset status, password, traps.
#include "../model.h"

namespace tarvix::sim {
namespace {

constexpr int kWatchdogSwitch = 1;
constexpr int kWatchdogTimeout = 2;
constexpr int kWatchdogReset = 3;
constexpr int kFirmware = 4;
constexpr int kModelCode = 5;
constexpr int kResetStatus = 6;
constexpr int kPasswordFlag = 1000;
constexpr int kPasswordLast = 1003;

constexpr uint16_t kFirmwareVersion = 0x0312;
constexpr uint16_t kRestoreCoefficients = 0x0F0F;
constexpr uint16_t kPowerOnResetStatus = 1;  // "came up from power-on"

}  // namespace

void ModuleModel::install(RegisterBank& bank) {
    constexpr auto H = Area::HoldingRegisters;
    bank.map(H, kWatchdogSwitch, kWatchdogReset, true);
    bank.map(H, kFirmware, kFirmware, false);
    bank.map(H, kModelCode, kModelCode, true);
    bank.map(H, kResetStatus, kResetStatus, false);
    bank.map(H, kPasswordFlag, kPasswordLast, true);
    bank.set(H, kFirmware, kFirmwareVersion);
    bank.set(H, kModelCode, model_code_);
    bank.set(H, kResetStatus, kPowerOnResetStatus);
}

void ModuleModel::install_traps(RegisterBank& bank, const TrapMap& traps) {
    set_traps(traps);
    constexpr auto H = Area::HoldingRegisters;
    bank.map(H, traps.count, traps.count, true);
    bank.map(H, traps.first_slot, traps.first_slot + 7, true);
    if (traps.reset != 0) bank.map(H, traps.reset, traps.reset, true);
}

uint8_t ModuleModel::check_write(const RegisterBank&, Area area, int number, uint16_t value) const {
    if (area != Area::HoldingRegisters) return 0;
    bool command_register = number == kWatchdogReset || (traps_.reset != 0 && number == traps_.reset);
    if (command_register && value != kCommand) return kIllegalValue;
    if (number == kWatchdogSwitch && value != kCommand && value != 0) return kIllegalValue;
    if (number == kModelCode && value != kRestoreCoefficients) return kIllegalValue;
    if (number == kPasswordFlag && value > 1) return kIllegalValue;
    return 0;
}

void ModuleModel::after_write(RegisterBank& bank, Area area, int number, uint16_t) {
    if (area != Area::HoldingRegisters) return;
    if (number == kModelCode) {
        // The restore command leaves the model code readable.
        ++coefficient_restores_;
        bank.set(area, kModelCode, model_code_);
    }
    // Command registers do not keep the command.
    if (number == kWatchdogReset || (traps_.reset != 0 && number == traps_.reset)) bank.set(area, number, 0);
}

}  // namespace tarvix::sim
