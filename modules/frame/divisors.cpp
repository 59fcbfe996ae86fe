#include "divisors.h"

#include <array>

namespace tarvix::frame {
namespace {

struct DivisorSpan {
    uint8_t first;
    uint8_t last;
    double reading;
    double limit;
};

// Codes no module offers still get a divisor; 1 yields the raw count.
// Thermocouple types (14-22) and RTD sensors (32-40) send limits as whole values.
constexpr std::array kSpans{
    DivisorSpan{0, 3, 10, 10},      DivisorSpan{4, 6, 1000, 1000}, DivisorSpan{7, 7, 1, 1},
    DivisorSpan{8, 10, 1000, 1000}, DivisorSpan{11, 12, 10, 10},   DivisorSpan{13, 13, 1000, 1000},
    DivisorSpan{14, 22, 10, 1},     DivisorSpan{23, 31, 1, 1},     DivisorSpan{32, 40, 10, 1},
    DivisorSpan{41, 255, 1, 1},
};

const DivisorSpan& span_of(uint8_t code) {
    for (const DivisorSpan& s : kSpans)
        if (code >= s.first && code <= s.last) return s;
    return kSpans.back();  // unreachable: the spans cover 0-255
}

}  // namespace

double reading_divisor(uint8_t code) { return span_of(code).reading; }
double limit_divisor(uint8_t code) { return span_of(code).limit; }

}  // namespace tarvix::frame
