// Fields of a 16-bit register: `width` bits from bit `shift`. The 4-bit codes
// that several registers pack four to a word (code j in bits 4j to 4j+3) are
// the most common case.
#pragma once

#include <cstdint>

namespace tarvix::frame {

constexpr uint16_t field_mask(int width) { return static_cast<uint16_t>(width >= 16 ? 0xFFFFu : (1u << width) - 1u); }

constexpr uint16_t bits_of(uint16_t word, int shift, int width) {
    return static_cast<uint16_t>(word >> shift & field_mask(width));
}

// Only the low `width` bits of `value` are placed; the other bits of the word stay.
constexpr uint16_t with_bits(uint16_t word, int shift, int width, uint32_t value) {
    uint32_t mask = static_cast<uint32_t>(field_mask(width)) << shift;
    return static_cast<uint16_t>((word & ~mask) | (value << shift & mask));
}

constexpr int kNibblesPerWord = 4;
constexpr int kNibbleWidth = 4;

constexpr uint8_t nibble_of(uint16_t word, int j) {
    return static_cast<uint8_t>(bits_of(word, kNibbleWidth * j, kNibbleWidth));
}

// codes[0..3], each cut to its low four bits, packed into one word.
constexpr uint16_t pack_nibbles(const uint8_t* codes) {
    uint16_t word = 0;
    for (int j = 0; j < kNibblesPerWord; ++j) word = with_bits(word, kNibbleWidth * j, kNibbleWidth, codes[j]);
    return word;
}

constexpr void unpack_nibbles(uint16_t word, uint8_t* codes) {
    for (int j = 0; j < kNibblesPerWord; ++j) codes[j] = nibble_of(word, j);
}

}  // namespace tarvix::frame
