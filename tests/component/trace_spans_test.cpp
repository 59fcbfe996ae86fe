// The trace's withheld register spans, named by the libraries above the
// component, and the one line format every front end prints.
#include <string>
#include <vector>

#include "rig.h"

namespace tarvix::test {
namespace {

struct Seen {
    int first;
    bool has_values;
};

void collect(const OrvamTransfer* t, void* context) {
    static_cast<std::vector<Seen>*>(context)->push_back({t->first, t->values != nullptr});
}

TEST(TraceSpans, ASpanNamedByALibraryIsTracedWithoutValuesAndOthersWithThem) {
    ASSERT_EQ(Orvam_WithholdTraceValues(2001, 3), ORVAM_OK);
    // clang-format off
    const struct {
        int32_t first, count;
    } refused[] = {{0, 1}, {1, 0}, {65536, 2}, {1, 65537}, {-5, 10}};
    for (const auto& r : refused)
        EXPECT_EQ(Orvam_WithholdTraceValues(r.first, r.count), ORVAM_INVALID_ARGUMENT) << r.first << " x" << r.count;
    Rig rig(7386);
    std::vector<Seen> seen;
    ASSERT_EQ(SYS_SetTraceHandler(collect, &seen), 0u);
    uint16_t words[4] = {};
    const struct {
        int first, count;
        bool values;
    } cases[] = {
        {.first = 1998, .count = 3, .values = true},   // ends just before the span
        {.first = 1999, .count = 3, .values = false},  // reaches into it
        {.first = 2003, .count = 1, .values = false},  // its last register
        {.first = 2004, .count = 2, .values = true},   // just after it
        {.first = 1000, .count = 4, .values = false},  // the password, named by the system library
    };
    // clang-format on
    for (const auto& c : cases) {
        seen.clear();
        Orvam_ReadModuleValues(rig.handle, ORVAM_AREA_HOLDING_REGISTERS, c.first, words, 4, c.count);
        Orvam_WriteModuleValues(rig.handle, c.first, words, 4, c.count, 0);
        ASSERT_EQ(seen.size(), 2u) << c.first;
        // A refused read moves nothing either way; the write always has its values to show.
        EXPECT_EQ(seen[1].has_values, c.values) << c.first;
    }
    SYS_SetTraceHandler(nullptr, nullptr);
}

TEST(TraceSpans, TheKitFormatsTheLineItPrints) {
    const uint16_t values[] = {16, 0};
    OrvamTransfer t{.module = "127.0.0.1:502",
                    .function = 3,
                    .first = 11,
                    .count = 2,
                    .values = values,
                    .result = 0,
                    .microseconds = 412,
                    .note = nullptr};
    char line[128];
    const std::string expected = "tarvix: 127.0.0.1:502 fc3 #11 x2 = 16 0 -> 0x00 412us";
    EXPECT_EQ(Orvam_FormatTransfer(&t, line, sizeof line), expected.size());
    EXPECT_EQ(std::string(line), expected);
    // Cut short, still terminated; the whole length is returned.
    char small[10];
    EXPECT_EQ(Orvam_FormatTransfer(&t, small, sizeof small), expected.size());
    EXPECT_EQ(std::string(small), expected.substr(0, 9));
    t.values = nullptr;
    t.result = 0x13;
    Orvam_FormatTransfer(&t, line, sizeof line);
    EXPECT_EQ(std::string(line), "tarvix: 127.0.0.1:502 fc3 #11 x2 -> 0x13 412us");
    OrvamTransfer note{.module = "",
                       .function = 0,
                       .first = 0,
                       .count = 0,
                       .values = nullptr,
                       .result = 0,
                       .microseconds = 0,
                       .note = "TARVIX_TIMEOUT_MS ignored"};
    Orvam_FormatTransfer(&note, line, sizeof line);
    EXPECT_EQ(std::string(line), "tarvix: TARVIX_TIMEOUT_MS ignored");
    EXPECT_EQ(Orvam_FormatTransfer(nullptr, line, sizeof line), 0u);
    EXPECT_EQ(Orvam_FormatTransfer(&t, nullptr, 0),
              std::string("tarvix: 127.0.0.1:502 fc3 #11 x2 -> 0x13 412us").size());
}

}  // namespace
}  // namespace tarvix::test
