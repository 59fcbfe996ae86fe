// The module's four Modbus areas: which numbers exist, which may be written, and their values.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tarvix::sim {

enum class Area { Coils = 0, DiscreteInputs = 1, InputRegisters = 3, HoldingRegisters = 4 };

class RegisterBank {
public:
    RegisterBank();

    // Numbers first..last (1-based, as a client names them) exist; `writable` lets clients write them.
    void map(Area area, int first, int last, bool writable);
    bool exists(Area area, int first, int count) const;
    bool writable(Area area, int first, int count) const;

    uint16_t get(Area area, int number) const;
    void set(Area area, int number, uint16_t value);

private:
    // Each grows to the highest number mapped or set, no further: a module uses about a
    // thousand numbers, and one process plays thousands of modules. A number beyond reads 0.
    struct Bank {
        std::vector<uint16_t> values;
        std::vector<uint8_t> flags;  // bit 0 exists, bit 1 writable
    };
    Bank& bank(Area area);
    const Bank& bank(Area area) const;
    std::array<Bank, 4> banks_;
};

}  // namespace tarvix::sim
