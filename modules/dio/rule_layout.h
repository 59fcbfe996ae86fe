// Where each field of a logic rule record lies in holding registers 52-131.
//
// For rule i (0-7) and term j (0-3), a field occupies `width` bits from bit
//     b = rule_bit_step * i + term_bit_step * j
// of the words that start at register  first + rule_reg_step * i,  that is
// register first + rule_reg_step * i + b / 16 from bit b % 16 up; a 32-bit
// field continues into the next register (low word first).
//
// The rows are in the order the registers are written, so the same table gives
// the register values and the write list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dio_registers.h"
#include "tarvix/Tarvix7386r.h"

namespace tarvix::dio {

enum class RuleFieldKind : uint8_t {
    Plain,
    RuleFlags,      // registers 52 and 53 carry every rule's bit and are written whatever the selector
    SharedValue,    // one term value per rule: written from A-term 1, read into all four A-terms
    SecondCodeTwo,  // the B-term's first code again, kept only while its second code byte is 2
};

struct RuleField {
    size_t offset;        // of term 0 in the rule record
    uint8_t size;         // bytes of the record field
    uint8_t terms;        // 1: a field of the rule; 4: one per term
    uint8_t term_stride;  // record bytes from one term to the next
    int32_t first;        // register of rule 0
    uint8_t rule_reg_step;
    uint8_t rule_bit_step;
    uint8_t term_bit_step;
    uint8_t width;  // 1: a flag (nonzero is set), 4: a code, 32: the term value
    RuleFieldKind kind = RuleFieldKind::Plain;
};

constexpr uint8_t kATermStride = sizeof(TarvixRuleATerm);
constexpr uint8_t kBTermStride = sizeof(TarvixRuleBTerm);

// clang-format off
constexpr RuleField kRuleFields[] = {
    // 52, 53: bit i of every rule's flags.
    {.offset = offsetof(TarvixLogicRule, flag), .size = 1, .terms = 1, .term_stride = 0, .first = 52,
     .rule_reg_step = 0, .rule_bit_step = 1, .term_bit_step = 0, .width = 1, .kind = RuleFieldKind::RuleFlags},
    {.offset = offsetof(TarvixLogicRule, word_flag), .size = 2, .terms = 1, .term_stride = 0, .first = 53,
     .rule_reg_step = 0, .rule_bit_step = 1, .term_bit_step = 0, .width = 1, .kind = RuleFieldKind::RuleFlags},
    // 54+i, 62+i, 70+i, 78+i: the codes of term j in bits 4j to 4j+3.
    {.offset = offsetof(TarvixLogicRule, a[0].first_code), .size = 1, .terms = 4, .term_stride = kATermStride,
     .first = 54, .rule_reg_step = 1, .rule_bit_step = 0, .term_bit_step = 4, .width = 4},
    {.offset = offsetof(TarvixLogicRule, a[0].second_code), .size = 1, .terms = 4, .term_stride = kATermStride,
     .first = 62, .rule_reg_step = 1, .rule_bit_step = 0, .term_bit_step = 4, .width = 4},
    {.offset = offsetof(TarvixLogicRule, b[0].first_code), .size = 1, .terms = 4, .term_stride = kBTermStride,
     .first = 70, .rule_reg_step = 1, .rule_bit_step = 0, .term_bit_step = 4, .width = 4},
    {.offset = offsetof(TarvixLogicRule, b[0].second_code), .size = 1, .terms = 4, .term_stride = kBTermStride,
     .first = 78, .rule_reg_step = 1, .rule_bit_step = 0, .term_bit_step = 4, .width = 4},
    // 86-87 (A-terms), 96-97 (B-terms): bit 4i+j of the 32-bit value, low register first.
    {.offset = offsetof(TarvixLogicRule, a[0].flag), .size = 1, .terms = 4, .term_stride = kATermStride,
     .first = 86, .rule_reg_step = 0, .rule_bit_step = 4, .term_bit_step = 1, .width = 1},
    {.offset = offsetof(TarvixLogicRule, b[0].flag), .size = 1, .terms = 4, .term_stride = kBTermStride,
     .first = 96, .rule_reg_step = 0, .rule_bit_step = 4, .term_bit_step = 1, .width = 1},
    // 108+i: B-term j's first code in bits 4j to 4j+3 when its second code is 2, else 0.
    {.offset = offsetof(TarvixLogicRule, b[0].first_code), .size = 1, .terms = 4, .term_stride = kBTermStride,
     .first = 108, .rule_reg_step = 1, .rule_bit_step = 0, .term_bit_step = 4, .width = 4,
     .kind = RuleFieldKind::SecondCodeTwo},
    // 116+2i low word, 117+2i high word of the rule's term value.
    {.offset = offsetof(TarvixLogicRule, a[0].value), .size = 4, .terms = 4, .term_stride = kATermStride,
     .first = 116, .rule_reg_step = 2, .rule_bit_step = 0, .term_bit_step = 0, .width = 32,
     .kind = RuleFieldKind::SharedValue},
};
// clang-format on

// The registers the rules occupy, 52 to 131; 88-95 and 98-107 in between are not theirs.
constexpr int32_t kRuleRegisterFirst = kRulesFirst;
constexpr int kRuleRegisterSpan = kRulesLast - kRulesFirst + 1;
constexpr int kMostRuleWrites = 62;

}  // namespace tarvix::dio
