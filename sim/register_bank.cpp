/*
 * Stores flags and values per area in vectors that grow on demand. Mapping and values are
 * independent: set() stores into unmapped numbers too, and callers ask exists() and writable()
 * before serving a client.
 */
#include "register_bank.h"

#include <cstddef>

namespace tarvix::sim {
namespace {
constexpr uint8_t kExists = 1;
constexpr uint8_t kWritable = 2;
constexpr int kHighestNumber = 65536;

// The Area values skip 2 and run to 4, so they cannot index the four banks directly.
std::size_t index_of(Area area) {
    switch (area) {
        case Area::Coils: return 0;
        case Area::DiscreteInputs: return 1;
        case Area::InputRegisters: return 2;
        case Area::HoldingRegisters: return 3;
    }
    return 0;
}

bool in_bounds(int number) { return number >= 1 && number <= kHighestNumber; }

// Reads past the end give 0 without growing the vector.
template <typename T>
T at(const std::vector<T>& cells, int number) {
    auto n = static_cast<std::size_t>(number);
    return n < cells.size() ? cells[n] : T{0};
}

// Cell 0 stays unused, as numbers start at 1: number 16 needs 17 cells. A later growth invalidates
// the returned reference.
template <typename T>
T& grown_to(std::vector<T>& cells, int number) {
    auto n = static_cast<std::size_t>(number);
    if (n >= cells.size()) cells.resize(n + 1, T{0});
    return cells[n];
}
}  // namespace

RegisterBank::RegisterBank() = default;

RegisterBank::Bank& RegisterBank::bank(Area area) { return banks_[index_of(area)]; }
const RegisterBank::Bank& RegisterBank::bank(Area area) const { return banks_[index_of(area)]; }

// Replaces earlier flags, so the last mapping of a number wins; its value is untouched.
void RegisterBank::map(Area area, int first, int last, bool writable) {
    for (int n = first; n <= last; ++n)
        if (in_bounds(n)) grown_to(bank(area).flags, n) = kExists | (writable ? kWritable : 0);
}

bool RegisterBank::exists(Area area, int first, int count) const {
    for (int n = first; n < first + count; ++n)
        if (!in_bounds(n) || !(at(bank(area).flags, n) & kExists)) return false;
    return true;
}

bool RegisterBank::writable(Area area, int first, int count) const {
    for (int n = first; n < first + count; ++n)
        if (!in_bounds(n) || !(at(bank(area).flags, n) & kWritable)) return false;
    return true;
}

uint16_t RegisterBank::get(Area area, int number) const {
    return in_bounds(number) ? at(bank(area).values, number) : 0;
}

// A number outside 1 to 65536 is ignored.
void RegisterBank::set(Area area, int number, uint16_t value) {
    if (in_bounds(number)) grown_to(bank(area).values, number) = value;
}

}  // namespace tarvix::sim
