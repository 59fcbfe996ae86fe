// The page's words and downloads: CSV cells a spreadsheet cannot take for formulas, and
// module reasons that never carry a library's name or a hex byte, whatever the code.
#include <gtest/gtest.h>

#include <tarvix/OrvamApisR.h>
#include <tarvix/status.h>

#include <string>

#include "core/status_names.h"
#include "page/history_csv.h"

namespace tarvix::gateway {
namespace {

// Two separate rules meet here. A cell that starts with a formula character or a tab or carriage
// return gets an apostrophe and quotes; a comma, quote or newline elsewhere gets quotes alone.
// Inner quotes are doubled, so ="x",y becomes "'=""x"",y". In a=b the sign is not first, and the
// text stays bare.
TEST(CsvText, QuotesWhatASpreadsheetWouldSplitOrRun) {
    struct Case {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        {.text = "line1", .written = "line1"},
        {.text = "", .written = ""},
        {.text = "=cmd", .written = "\"'=cmd\""},
        {.text = "+1+2", .written = "\"'+1+2\""},
        {.text = "-2+3", .written = "\"'-2+3\""},
        {.text = "@SUM(A1)", .written = "\"'@SUM(A1)\""},
        {.text = "\tx", .written = "\"'\tx\""},
        {.text = "\rx", .written = "\"'\rx\""},
        {.text = "a,b", .written = "\"a,b\""},
        {.text = "say \"hi\"", .written = "\"say \"\"hi\"\"\""},
        {.text = "two\nlines", .written = "\"two\nlines\""},
        {.text = "=\"x\",y", .written = "\"'=\"\"x\"\",y\""},
        {.text = "a=b", .written = "a=b"},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_text(c.text), c.written) << c.text;
}

// The value -12.5 starts with a minus sign yet is written bare, since the formula guard is for
// texts; the module name =cmd is guarded in both rows.
TEST(ReadingsCsv, NumbersStayNumbersAndOnlyGoodValuesAreWritten) {
    Reading reading{"=cmd", std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123)), "7373", {}};
    reading.channels.push_back({"ch0", -12.5, "°C", "", 0, true, Quality::Good, Alarm::Low});
    // The stored 0 is not a measurement here, so its cell stays empty, as does the alarm cell; the
    // row still keeps all eight columns.
    reading.channels.push_back({"ch1", 0, "°C", "", 0, false, Quality::Disabled, Alarm::None});
    std::string text = readings_csv("=cmd", {reading});
    EXPECT_EQ(text,
              "time,unix_ms,module,channel,value,unit,quality,alarm\r\n"
              "2023-11-14T22:13:20.123Z,1700000000123,\"'=cmd\",ch0,-12.5,°C,good,low\r\n"
              "2023-11-14T22:13:20.123Z,1700000000123,\"'=cmd\",ch1,,°C,disabled,\r\n");
}

TEST(OperatorReason, NoLibraryNameNoHexWhateverTheCode) {
    const uint32_t bases[] = {0, TARVIX_BASE_SYSTEM, TARVIX_BASE_MOD, TARVIX_BASE_TC, TARVIX_BASE_DIO, 0x7F000000u};
    for (uint32_t base : bases)
        for (uint32_t byte = 1; byte <= 0xFF; ++byte) {
            // The text holds both things the reason must not show, so returning it as it stands
            // would fail the checks below.
            ModuleStatus status{"m", ModuleState::Offline, "catalog library: internal words 0x14", {}, base + byte,
                                "7319", "7373"};
            std::string reason = operator_reason(status);
            // Without this check an empty reason would pass the two searches.
            EXPECT_FALSE(reason.empty()) << byte;
            EXPECT_EQ(reason.find("library"), std::string::npos) << reason;
            EXPECT_EQ(reason.find("0x"), std::string::npos) << reason;
        }
}

TEST(OperatorReason, NamesTheModelsWhereBothAreKnown) {
    struct Case {
        uint32_t code;
        const char* found;
        const char* expected;
        const char* words;
    };
    const Case cases[] = {
        {.code = TARVIX_BASE_SYSTEM + TARVIX_STATUS_WRONG_MODEL, .found = "7319", .expected = "7373",
         .words = "module is a 7319, configured as 7373"},
        {.code = TARVIX_BASE_MOD + TARVIX_STATUS_UNKNOWN_MODEL, .found = "9999", .expected = "",
         .words = "the module answers model code 9999, not known here"},
        {.code = TARVIX_BASE_MOD + ORVAM_TIMEOUT, .found = "", .expected = "", .words = "no answer from the module"},
        {.code = ORVAM_CONNECT_REFUSED, .found = "", .expected = "", .words = "connection refused"},
    };
    for (const auto& c : cases) {
        // The state is WrongModel for all rows, even the timeout and the refused connection, so
        // the expected words have to come from the code and the models, not from the state or the
        // text "internal".
        ModuleStatus status{"m", ModuleState::WrongModel, "internal", {}, c.code, c.found, c.expected};
        EXPECT_EQ(operator_reason(status), c.words);
    }
    // The gateway's own words (no code) stand; an online module has no reason.
    EXPECT_EQ(operator_reason({"m", ModuleState::Offline, "gateway stopped", {}, 0, "", ""}), "gateway stopped");
    // The state wins over both the text and the code: ORVAM_TIMEOUT alone would otherwise give a
    // reason.
    EXPECT_EQ(operator_reason({"m", ModuleState::Online, "x", {}, ORVAM_TIMEOUT, "", ""}), "");
}

}  // namespace
}  // namespace tarvix::gateway
