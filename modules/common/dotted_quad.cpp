#include "dotted_quad.h"

namespace tarvix::frame {

std::optional<uint32_t> parse_dotted_quad(const char* text) {
    if (text == nullptr) return std::nullopt;
    uint32_t address = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.') return std::nullopt;
        const char* start = p;
        uint32_t value = 0;
        while (*p >= '0' && *p <= '9' && p - start < 4) value = value * 10 + static_cast<uint32_t>(*p++ - '0');
        // The loop stops after four digits, so an overlong part shows up here and `value` cannot
        // overflow.
        long digits = p - start;
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && *start == '0')) return std::nullopt;
        address = address << 8 | value;
    }
    if (*p != '\0') return std::nullopt;
    return address;
}

}  // namespace tarvix::frame
