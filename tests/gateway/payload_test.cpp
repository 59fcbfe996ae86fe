// The JSON face's payloads, written straight into a buffer, against the documents they were
// built from before: the same bytes for every quality and alarm, awkward numbers, texts that
// need escapes, non-ASCII units and bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "faces/json/payload.h"

namespace tarvix::gateway {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono;

// The reference: the payloads as documents, dumped the way the face dumped them.
std::string dump(const ordered_json& doc) { return doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

ordered_json state_document(const Reading& reading) {
    ordered_json channels = ordered_json::array();
    for (const ChannelReading& r : reading.channels) {
        ordered_json channel = {{"channel", r.name},   {"value", nullptr}, {"quality", quality_name(r.quality)},
                                {"unit", r.unit},      {"range", r.range}, {"status", r.status},
                                {"enabled", r.enabled}};
        if (r.quality == Quality::Good) channel["value"] = r.value;
        if (r.alarm != Alarm::None) channel["alarm"] = alarm_name(r.alarm);
        channels.push_back(std::move(channel));
    }
    return {{"v", kPayloadVersion},
            {"time", utc_text(reading.time)},
            {"model", reading.model},
            {"channels", std::move(channels)}};
}

std::string reference_state(const Reading& reading) { return dump(state_document(reading)); }

std::string reference_backlog(const Reading& reading) {
    ordered_json doc = state_document(reading);
    doc["backlog"] = true;
    return dump(doc);
}

std::string reference_status(const ModuleStatus& status) {
    ordered_json doc = {{"v", kPayloadVersion}, {"state", state_name(status.state)}};
    if (status.state != ModuleState::Online) {
        doc["reason"] = status.reason;
        doc["since"] = utc_text(status.since);
    }
    return dump(doc);
}

const system_clock::time_point kTime = system_clock::time_point(milliseconds(1781604000123));

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Numbers at every edge of the printed forms: whole, fixed, 0.000x, exponents of one, two
// and three digits, subnormals, the largest, signed zero, and what is no number at all.
// clang-format off
const std::vector<double> kValues = {
    0.0, -0.0, 1.0, -1.0, 20.25, 0.1, 1.0 / 3, -273.15, 1e-4, 1.5e-4, 1e-5, -1e-5, 1e15, 1e16, 1e17, 1e21,
    -1e22, 123456789012345678.0, 999999999999999.9, 4.35, 1e100, 1e-100, 1.5e300, DBL_MAX, -DBL_MAX, DBL_MIN,
    5e-324, 2.2250738585072009e-308, 65535.0, 4294967295.0, 1273754924070648.2, 7505137845210312.0,
    kNaN, -kNaN, kInf, -kInf,
};
// clang-format on

// Texts as a module, a configuration or the catalog may give them.
const std::vector<std::string> kTexts = {
    "",
    "ch0",
    "\xC2\xB0"
    "C",         // °C
    "\xCE\xA9",  // Ω
    "\xC2\xB5"
    "A",                              // µA
    "\xE2\x82\xAC \xF0\x9F\x98\x80",  // three and four bytes
    "quote \" back\\slash /",
    "tab\tnew\nline\rform\fback\b",
    std::string("nul\0one\x01unit\x1f\x7f", 15),
    "\xFF",              // never a lead byte
    "\xC0\xAF",          // overlong
    "\xE0\x80\x80",      // overlong, three bytes
    "\xED\xA0\x80",      // a surrogate
    "\xF4\x90\x80\x80",  // above U+10FFFF
    "\xF5\x80",          // no lead byte either
    "\xC3",              // cut short by the end
    "\xE2\x82",          // the same, two of three
    "\xE2\x82"
    "A",                     // cut short by ASCII, which stays
    "\xE2\x82\xE2\x82\xAC",  // cut short by a good sequence, which stays
    "\xF0\x9F\x98"
    "\"",            // cut short by a byte that needs an escape
    "\x80\x80\xBF",  // continuation bytes alone
    "ok \xC3\xA9 then \xC3 broken",
};

Reading reading_with(std::vector<ChannelReading> channels, std::string model = "7373") {
    return {"m1", kTime, std::move(model), std::move(channels)};
}

ChannelReading channel(std::string name, double value, Quality quality, Alarm alarm = Alarm::None) {
    ChannelReading c;
    c.name = std::move(name);
    c.value = value;
    c.unit = "V";
    c.range = "+/-10 V";
    c.status = quality == Quality::Bad ? 0x21 : 0;
    c.enabled = quality != Quality::Disabled;
    c.quality = quality;
    c.alarm = alarm;
    return c;
}

void expect_all_same(const Reading& reading) {
    EXPECT_EQ(state_payload(reading), reference_state(reading));
    EXPECT_EQ(backlog_payload(reading), reference_backlog(reading));
}

TEST(Payload, EveryQualityAndAlarm) {
    for (Quality quality : {Quality::Good, Quality::Disabled, Quality::Bad})
        for (Alarm alarm : {Alarm::None, Alarm::High, Alarm::Low}) {
            SCOPED_TRACE(std::string(quality_name(quality)) + " " + alarm_name(alarm));
            expect_all_same(reading_with({channel("ch0", 12.5, quality, alarm), channel("ch1", -3.0, quality)}));
        }
}

TEST(Payload, AwkwardNumbersAsTheyWerePrinted) {
    for (double value : kValues)
        for (Quality quality : {Quality::Good, Quality::Bad}) {
            SCOPED_TRACE(value);
            expect_all_same(reading_with({channel("ch0", value, quality)}));
        }
}

TEST(Payload, TextsEscapedAsTheyWere) {
    for (const std::string& text : kTexts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        ChannelReading c = channel(text, 1.0, Quality::Good, Alarm::High);
        c.unit = text;
        c.range = text + "|" + text;
        expect_all_same(reading_with({c}, text));
        ModuleStatus status{"m1", ModuleState::Offline, "read failed: " + text, kTime, 0, "", ""};
        EXPECT_EQ(status_payload(status), reference_status(status));
    }
}

TEST(Payload, NoChannelsAndManyChannels) {
    expect_all_same(reading_with({}));
    std::vector<ChannelReading> many;
    for (int i = 0; i < 64; ++i) {
        ChannelReading c =
            channel("ch" + std::to_string(i), i * 0.37, static_cast<Quality>(i % 3), static_cast<Alarm>((i / 3) % 3));
        c.status = i % 3 == 2 ? 0xFFFFFFFFu : 0;
        many.push_back(c);
    }
    expect_all_same(reading_with(many));
}

TEST(Payload, EveryModuleState) {
    for (ModuleState state :
         {ModuleState::Unknown, ModuleState::Online, ModuleState::Offline, ModuleState::WrongModel}) {
        ModuleStatus status{"m1", state, "model 7319 answered, 7373 configured", kTime, 0, "", ""};
        SCOPED_TRACE(state_name(state));
        EXPECT_EQ(status_payload(status), reference_status(status));
    }
    ModuleStatus never{"m1", ModuleState::Offline, "", {}, 0, "", ""};  // no time yet: the epoch
    EXPECT_EQ(status_payload(never), reference_status(never));
}

// Beyond the tables: random doubles (any bit pattern) and random byte strings weighted to the
// bytes that matter (controls, quotes, lead and continuation bytes), against the library's dump.
TEST(JsonText, RandomNumbersAndBytesMatchTheLibrary) {
    std::mt19937_64 random(31);
    for (int i = 0; i < 200000; ++i) {
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (i % 2 == 1) value = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(random() % 120) - 80);
        std::string ours;
        append_json_number(ours, value);
        ASSERT_EQ(ours, ordered_json(value).dump()) << bits;
    }
    const std::string alphabet("\x00\x1f\"\\/aZ\x7f\x80\x9f\xa0\xbf\xc0\xc2\xdf\xe0\xe1\xed\xef\xf0\xf4\xf5\xff", 23);
    for (int i = 0; i < 100000; ++i) {
        std::string text(random() % 12, ' ');
        for (char& c : text) c = random() % 3 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
        std::string ours;
        append_json_string(ours, text);
        ASSERT_EQ(ours, dump(ordered_json(text))) << ::testing::PrintToString(text);
    }
}

TEST(JsonText, WholeNumbersAndFlags) {
    struct Case {
        int64_t value;
        const char* text;
    };
    for (Case c : {Case{0, "0"}, Case{-1, "-1"}, Case{INT64_MIN, "-9223372036854775808"},
                   Case{INT64_MAX, "9223372036854775807"}}) {
        std::string out;
        append_json_whole(out, c.value);
        EXPECT_EQ(out, c.text);
    }
    std::string out;
    append_json_whole(out, UINT64_MAX);
    append_json_bool(out, true);
    append_json_bool(out, false);
    EXPECT_EQ(out, "18446744073709551615truefalse");
}

}  // namespace
}  // namespace tarvix::gateway
