// Logic rules: eight 96-byte records to and from holding registers 52-131, by the
// field layout table.
#include <cstring>

#include "bit_fields.h"
#include "channels.h"
#include "dio_registers.h"
#include "register_io.h"
#include "rule_layout.h"

using namespace tarvix;
using namespace tarvix::dio;
using namespace tarvix::frame;

namespace {

constexpr int kRules = TARVIX_LOGIC_RULES;
constexpr int kSecondCodeTwo = 2;
constexpr int kBlock = kRulesFirstBlockEnd - kRulesFirst + 1;  // 36 registers in each read

// The register values of all eight rules, indexed by register - 52.
using RuleRegisters = uint16_t[kRuleRegisterSpan];

// One 16-bit piece of a field: the register, where the piece starts in it, and
// where it starts in the field.
struct Piece {
    int32_t reg;
    int shift;
    int width;
    int field_shift;
};

// Calls `each(piece)` for the one or two registers that field f of rule i, term j occupies.
template <typename Each>
void for_each_piece(const RuleField& f, int i, int j, Each&& each) {
    int bit = f.rule_bit_step * i + f.term_bit_step * j;
    for (int done = 0; done < f.width;) {
        int at = bit + done;
        int width = f.width - done < 16 - at % 16 ? f.width - done : 16 - at % 16;
        each(Piece{
            .reg = f.first + f.rule_reg_step * i + at / 16, .shift = at % 16, .width = width, .field_shift = done});
        done += width;
    }
}

uint32_t load(const TarvixLogicRule& rule, size_t offset, int size) {
    const auto* p = reinterpret_cast<const unsigned char*>(&rule) + offset;
    uint8_t b = 0;
    uint16_t w = 0;
    uint32_t d = 0;
    switch (size) {
        case 1: std::memcpy(&b, p, 1); return b;
        case 2: std::memcpy(&w, p, 2); return w;
        default: std::memcpy(&d, p, 4); return d;
    }
}

void store(TarvixLogicRule& rule, size_t offset, int size, uint32_t value) {
    auto* p = reinterpret_cast<unsigned char*>(&rule) + offset;
    auto b = static_cast<uint8_t>(value);
    auto w = static_cast<uint16_t>(value);
    switch (size) {
        case 1: std::memcpy(p, &b, 1); break;
        case 2: std::memcpy(p, &w, 2); break;
        default: std::memcpy(p, &value, 4); break;
    }
}

size_t term_offset(const RuleField& f, int j) { return f.offset + static_cast<size_t>(f.term_stride) * j; }

// The value field f of term j sends: a flag as 0 or 1, codes cut by with_bits.
uint32_t value_to_send(const RuleField& f, const TarvixLogicRule& rule, int j) {
    uint32_t value = load(rule, term_offset(f, j), f.size);
    if (f.kind == RuleFieldKind::SecondCodeTwo && load(rule, term_offset(f, j) + 1, 1) != kSecondCodeTwo) return 0;
    return f.width == 1 ? (value != 0 ? 1u : 0u) : value;
}

int terms_written(const RuleField& f) { return f.kind == RuleFieldKind::SharedValue ? 1 : f.terms; }

void build_registers(const TarvixLogicRule* rules, RuleRegisters regs) {
    for (int k = 0; k < kRuleRegisterSpan; ++k) regs[k] = 0;
    for (const RuleField& f : kRuleFields)
        for (int i = 0; i < kRules; ++i)
            for (int j = 0; j < terms_written(f); ++j) {
                uint32_t value = value_to_send(f, rules[i], j);
                for_each_piece(f, i, j, [&](const Piece& p) {
                    uint16_t& word = regs[p.reg - kRuleRegisterFirst];
                    word = with_bits(word, p.shift, p.width, value >> p.field_shift);
                });
            }
}

// The registers to write for `selector`, in table order, each once. Returns their number.
int write_list(uint8_t selector, int32_t* list) {
    bool listed[kRuleRegisterSpan] = {};
    int n = 0;
    auto add = [&](int32_t reg) {
        if (!listed[reg - kRuleRegisterFirst]) list[n++] = reg;
        listed[reg - kRuleRegisterFirst] = true;
    };
    for (const RuleField& f : kRuleFields) {
        if (f.kind == RuleFieldKind::RuleFlags) {
            add(f.first);
            continue;
        }
        for (int i = 0; i < kRules; ++i) {
            if (selector != kAllChannels && selector != i) continue;
            for (int j = 0; j < f.terms; ++j) for_each_piece(f, i, j, [&](const Piece& p) { add(p.reg); });
        }
    }
    return n;
}

void unpack_registers(const RuleRegisters regs, TarvixLogicRule* rules) {
    for (const RuleField& f : kRuleFields)
        for (int i = 0; i < kRules; ++i)
            for (int j = 0; j < f.terms; ++j) {
                uint32_t value = 0;
                for_each_piece(f, i, j, [&](const Piece& p) {
                    value |= static_cast<uint32_t>(bits_of(regs[p.reg - kRuleRegisterFirst], p.shift, p.width))
                             << p.field_shift;
                });
                // Runs after the B-terms' second codes were stored (table order).
                if (f.kind == RuleFieldKind::SecondCodeTwo &&
                    load(rules[i], term_offset(f, j) + 1, 1) != kSecondCodeTwo)
                    continue;
                store(rules[i], term_offset(f, j), f.size, value);
            }
}

uint8_t get_rules(uint32_t handle, TarvixLogicRule* rules) {
    if (rules == nullptr) return kInvalidArgument;
    RuleRegisters regs = {};
    if (uint8_t status = read_holding(handle, kRulesFirst, regs, kBlock); status != kOk) return status;
    if (uint8_t status = read_holding(handle, kRulesSecondBlock, regs + (kRulesSecondBlock - kRulesFirst), kBlock);
        status != kOk)
        return status;
    unpack_registers(regs, rules);
    return kOk;
}

uint8_t set_rules(uint32_t handle, uint32_t selector, const TarvixLogicRule* rules) {
    if (rules == nullptr) return kInvalidArgument;
    RuleRegisters regs;
    build_registers(rules, regs);
    int32_t list[kMostRuleWrites];
    int n = write_list(channel_of(selector), list);
    for (int k = 0; k < n; ++k)
        if (uint8_t status = write_holding(handle, list[k], regs[list[k] - kRuleRegisterFirst]); status != kOk)
            return status;
    return kOk;
}

}  // namespace

extern "C" {

TARVIX_API uint32_t DIO_GetLogicRules(uint32_t h, uint32_t, TarvixLogicRule* rules) {
    return kBase + get_rules(h, rules);
}
TARVIX_API uint32_t DIO_SetLogicRules(uint32_t h, uint32_t selector, TarvixLogicRule* rules) {
    return kBase + set_rules(h, selector, rules);
}

}  // extern "C"
