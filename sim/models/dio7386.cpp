// Digital I/O module 7386: 14 inputs, 8 outputs, its settings registers and SNMP traps.
#include "../model.h"

namespace tarvix::sim {
namespace {

class DigitalModel : public ModuleModel {
public:
    DigitalModel() : ModuleModel(0x7386) {}
    void install(RegisterBank& bank) override {
        ModuleModel::install(bank);
        bank.map(Area::DiscreteInputs, 1, 14, false);
        bank.map(Area::Coils, 1, 8, true);
        bank.map(Area::InputRegisters, 1, 28, false);  // counter values
        // Command registers 6-8 and the settings blocks up to the logic rules' second block.
        bank.map(Area::HoldingRegisters, 7, 97, true);
        bank.map(Area::HoldingRegisters, 108, 131, true);
        install_traps(bank, {98, 99, 107});
    }
};

}  // namespace

std::unique_ptr<ModuleModel> make_dio7386() { return std::make_unique<DigitalModel>(); }

}  // namespace tarvix::sim
