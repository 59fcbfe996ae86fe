// Analog output module 7319: shared registers, output settings and SNMP traps.
#include "../model.h"

namespace tarvix::sim {
namespace {

class AnalogOutputModel : public ModuleModel {
public:
    AnalogOutputModel() : ModuleModel(0x7319) {}
    void install(RegisterBank& bank) override {
        ModuleModel::install(bank);
        // Slew rates and output ranges (9, 10), power-on values (11-14), output counts (23-26).
        bank.map(Area::HoldingRegisters, 9, 14, true);
        bank.map(Area::HoldingRegisters, 15, 22, false);  // read with the power-on values of the higher channels
        bank.map(Area::HoldingRegisters, 23, 26, true);
        install_traps(bank, {29, 30, 0});
    }
};

}  // namespace

std::unique_ptr<ModuleModel> make_ao7319() { return std::make_unique<AnalogOutputModel>(); }

}  // namespace tarvix::sim
