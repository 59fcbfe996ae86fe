// The three input modules: a range register, channels that read live values, a disable mask.
#pragma once

#include <vector>

#include "../model.h"

namespace tarvix::sim {

struct InputRange {
    uint8_t code;
    double counts_per_unit;  // a reading is value x this, as a signed 16-bit count
    double typical;          // what a channel on this range reads, in its units
    double swing;            // slow variation around it
};

struct HoldingSpan {
    int first;
    int last;
    bool writable;
};

struct InputModelTable {
    uint16_t model_code;
    int channels;
    int disable_register;
    uint8_t power_on_range;
    std::vector<InputRange> ranges;
    std::vector<HoldingSpan> holding;  // besides the shared, range and trap registers
    int trap_count, trap_first_slot, trap_reset;
    std::vector<RegisterRule> rules = {};  // command registers besides the shared ones and the trap reset
};

class InputModel : public ModuleModel {
public:
    explicit InputModel(InputModelTable table);
    void install(RegisterBank& bank) override;
    uint8_t check_write(const RegisterBank& bank, Area area, int number, uint16_t value) const override;
    void refresh(RegisterBank& bank, double seconds) override;

protected:
    const InputRange* range(uint16_t code) const;

private:
    InputModelTable table_;
};

}  // namespace tarvix::sim
