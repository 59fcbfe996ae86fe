// Catalog library against the simulator for every model: channel readings as
// the model libraries make them, outputs, and configuration documents.
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "rig.h"
#include "tarvix/Tarvix7319r.h"
#include "tarvix/Tarvix7341r.h"
#include "tarvix/Tarvix7362r.h"
#include "tarvix/Tarvix7373r.h"
#include "tarvix/Tarvix7386r.h"
#include "tarvix/TarvixModr.h"

namespace tarvix::test {
namespace {

using Json = nlohmann::json;

// Catalog calls return this base plus a status number, so the bare base means success and a
// refusal is kBase plus its status.
constexpr uint32_t kBase = TARVIX_BASE_MOD;
constexpr uint32_t kInvalid = kBase + TARVIX_STATUS_INVALID_ARGUMENT;
// In the catalog's own order: KnowsEveryModelAndRefusesOthers compares entry i with what
// MOD_GetModelInfo returns for index i, so reordering this list breaks that test.
constexpr int kModels[] = {7373, 7362, 7341, 7319, 7386};
constexpr int kLastHolding = 140;  // past every model's highest holding register

// Modbus has two write functions for coils, 5 for one and 15 for several, and two for holding
// registers, 6 and 16. The other functions seen in these logs, 1 to 4, only read.
bool is_write(const Request& r) { return r.function == 5 || r.function == 6 || r.function == 15 || r.function == 16; }

// Tests of refusals use this rather than an empty log where the library may first have to read the
// model code or the range in force before it can judge a value.
bool has_write(const std::vector<Request>& log) {
    for (const Request& r : log)
        if (is_write(r)) return true;
    return false;
}

// The catalog takes the record's length from its size field, so a record must carry it before the
// call. The rest starts as zero.
TarvixModelInfo model_info() {
    TarvixModelInfo info{};
    info.size = sizeof info;
    return info;
}

// Takes the registers from the simulator itself, not through the libraries under test. Registers
// are numbered from 1, and two of these maps can be compared whole.
std::map<int, uint16_t> holding_registers(const Rig& rig) {
    std::map<int, uint16_t> out;
    for (int n = 1; n <= kLastHolding; ++n) out[n] = rig.holding(n);
    return out;
}

// Asks twice: a null buffer of size 0 is answered with BUFFER_TOO_SMALL and the length needed,
// then the text is fetched.
std::string save(uint32_t handle) {
    size_t needed = 0;
    EXPECT_EQ(MOD_SaveConfig(handle, nullptr, 0, &needed), kBase + TARVIX_STATUS_BUFFER_TOO_SMALL);
    // The extra 4096 bytes let the second text be longer than the first call measured. The second
    // call sets needed again.
    std::string text(needed + 4096, '\0');
    EXPECT_EQ(MOD_SaveConfig(handle, text.data(), text.size(), &needed), kBase);
    // needed counts the closing zero byte, which a std::string must not keep as part of its text:
    // for needed = 101 the document is 100 characters.
    text.resize(needed - 1);
    return text;
}

// Returns the status unchecked, since many tests expect a refusal. The report is handed over on
// success and on failure alike, and stays an empty string if the call writes none.
uint32_t load(uint32_t handle, const std::string& doc, std::string* report = nullptr, uint32_t flags = 0) {
    char text[8192] = {};
    uint32_t result = MOD_LoadConfig(handle, doc.c_str(), flags, text, sizeof text);
    if (report != nullptr) *report = text;
    return result;
}

TEST(Catalog, KnowsEveryModelAndRefusesOthers) {
    ASSERT_EQ(MOD_GetModelCount(), 5);
    for (int i = 0; i < MOD_GetModelCount(); ++i) {
        TarvixModelInfo info = model_info();
        ASSERT_EQ(MOD_GetModelInfo(i, &info), kBase);
        EXPECT_EQ(std::to_string(kModels[i]), info.code);
        EXPECT_EQ(info.trap_slots, 4);
    }
    TarvixModelInfo info = model_info();
    EXPECT_EQ(MOD_FindModel("7999", &info), kBase + TARVIX_STATUS_UNKNOWN_MODEL);
    EXPECT_EQ(MOD_GetModelInfo(5, &info), kInvalid);
    // Too short for even the oldest record, so the call is refused although the model code itself
    // is known.
    info.size = 4;
    EXPECT_EQ(MOD_FindModel("7373", &info), kInvalid);
    EXPECT_STREQ(MOD_GetRangeName("7373", 16), TC_GetRangeName(16));
    EXPECT_STREQ(MOD_GetRangeUnit("7319", 2), "mA");
    // The 7386 is a known model but has no ranges. The answer is null, the same as for an unknown
    // model in the next check.
    EXPECT_EQ(MOD_GetRangeName("7386", 0), nullptr);
    EXPECT_EQ(MOD_GetRangeName("7999", 0), nullptr);
    EXPECT_STREQ(SYS_GetStatusText(kBase + TARVIX_STATUS_UNKNOWN_MODEL),
                 "catalog library: the module answered a model code the kit does not know");
}

// A caller built against the first published record: its 92 bytes are filled, nothing past them.
TEST(Catalog, ARecordOfTheFirstSizeIsFilledAndNothingPastIt) {
    // Any byte the call writes past the stated size would replace this pattern, unless it happened
    // to write the same value.
    constexpr unsigned char kUntouched = 0xA5;
    struct Call {
        const char* name;
        // A std::function, because two of the calls capture the rig while the others need no
        // module.
        std::function<uint32_t(TarvixModelInfo*)> fill;
        const char* code;  // what the record then holds
        uint32_t result;
    };
    Rig rig(7341);
    const Call calls[] = {
        {.name = "MOD_GetModelInfo",
         .fill = [](TarvixModelInfo* i) { return MOD_GetModelInfo(1, i); },
         .code = "7362",
         .result = kBase},
        {.name = "MOD_FindModel",
         .fill = [](TarvixModelInfo* i) { return MOD_FindModel("7319", i); },
         .code = "7319",
         .result = kBase},
        {.name = "MOD_Detect",
         .fill = [&](TarvixModelInfo* i) { return MOD_Detect(rig.handle, i); },
         .code = "7341",
         .result = kBase},
        {.name = "MOD_Detect of an unknown model",
         .fill =
             [&](TarvixModelInfo* i) {
                 // Register 5 holds the model code as hexadecimal digits, so 0x7999 reads as
                 // "7999". This changes the rig that the previous case also uses, so this case has
                 // to stay last.
                 rig.set_holding(5, 0x7999);
                 return MOD_Detect(rig.handle, i);
             },
         .code = "7999",
         .result = kBase + TARVIX_STATUS_UNKNOWN_MODEL},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        unsigned char bytes[sizeof(TarvixModelInfo)];
        // The whole buffer gets the pattern first and only then the size field is written over it,
        // so fields the call should set start out as rubbish rather than as zero.
        std::memset(bytes, kUntouched, sizeof bytes);
        auto* info = reinterpret_cast<TarvixModelInfo*>(bytes);
        // Claims the shorter record although the buffer is longer, which leaves room to see a
        // write beyond the claim.
        info->size = TARVIX_MODEL_INFO_FIRST_SIZE;
        ASSERT_EQ(call.fill(info), call.result);
        EXPECT_EQ(info->size, TARVIX_MODEL_INFO_FIRST_SIZE);
        EXPECT_STREQ(info->code, call.code);
        // An unknown model still gets a filled record: its code is set and trap_slots becomes 0,
        // instead of keeping the pattern.
        EXPECT_EQ(info->trap_slots, call.result == kBase ? 4 : 0);
        for (size_t n = TARVIX_MODEL_INFO_FIRST_SIZE; n < sizeof bytes; ++n) ASSERT_EQ(bytes[n], kUntouched) << n;
    }
    TarvixModelInfo info = model_info();
    // One byte below the first size is the longest record that must still be refused.
    info.size = TARVIX_MODEL_INFO_FIRST_SIZE - 1;
    EXPECT_EQ(MOD_GetModelInfo(0, &info), kInvalid);
}

// Each model's record names a library that is loaded under that name, exports functions under that
// prefix, and returns that error base: a program can bind a model's own functions from the record alone.
TEST(Catalog, NamesEachModelsLibraryPrefixAndErrorBase) {
    for (int i = 0; i < MOD_GetModelCount(); ++i) {
        TarvixModelInfo info = model_info();
        ASSERT_EQ(MOD_GetModelInfo(i, &info), kBase);
        SCOPED_TRACE(info.code);
        // The record gives the bare name. The file is that name between "lib" and ".so.1", which
        // is also the text looked for in the path below.
        std::string file = "lib" + std::string(info.library) + ".so.1";
        // RTLD_NOLOAD returns a handle only for a library already in the process and null
        // otherwise, so a wrong name cannot pass by loading some other file from disk.
        void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);  // linked here, so already loaded
        ASSERT_NE(library, nullptr) << file;
        // Every model library has the trap functions (the catalog's TARVIX_MOD_TRAPS models all do).
        ASSERT_TRUE(info.features & TARVIX_MOD_TRAPS);
        // A prefix of TC, for example, gives TC_SetSnmpTrapIP.
        std::string name = std::string(info.prefix) + "_SetSnmpTrapIP";
        using SetTrap = uint32_t (*)(uint32_t, uint32_t, const char*);
        auto set_trap = reinterpret_cast<SetTrap>(dlsym(library, name.c_str()));
        ASSERT_NE(set_trap, nullptr) << name;
        // dlsym on a handle also searches the libraries that one depends on, so finding the symbol
        // does not prove where it lives. dladdr names the file that really holds the address.
        Dl_info where{};
        ASSERT_NE(dladdr(reinterpret_cast<void*>(set_trap), &where), 0);
        EXPECT_NE(std::strstr(where.dli_fname, file.c_str()), nullptr) << where.dli_fname;
        // Slot 9 is refused before anything is sent: the model library's base plus 8.
        EXPECT_EQ(set_trap(0, 9, "10.0.0.1"), info.error_base + TARVIX_STATUS_INVALID_ARGUMENT);
        // dlopen with RTLD_NOLOAD still takes a reference, which is given back here. The library
        // stays loaded because the program is linked to it.
        dlclose(library);
    }
}

// What MOD_Detect must report for one model. The counts are compared exactly, while features lists
// only flags that must be present.
struct DetectCase {
    int model;
    uint32_t features;
    int32_t inputs, outputs, digital_inputs, digital_outputs, counters;
};

// Each model gets its own simulated module, and the record is filled from that module's answer
// rather than from a code the caller passes in.
TEST(Catalog, DetectsEachModelFromItsModule) {
    // clang-format off
    const DetectCase cases[] = {
        {.model = 7373, .features = TARVIX_MOD_INPUTS | TARVIX_MOD_CJC, .inputs = 8, .outputs = 0,
         .digital_inputs = 0, .digital_outputs = 0, .counters = 0},
        {.model = 7362, .features = TARVIX_MOD_INPUTS | TARVIX_MOD_ALARM_LIMITS, .inputs = 8, .outputs = 0,
         .digital_inputs = 0, .digital_outputs = 0, .counters = 0},
        {.model = 7341, .features = TARVIX_MOD_INPUTS | TARVIX_MOD_ALARM_LIMITS, .inputs = 4, .outputs = 0,
         .digital_inputs = 0, .digital_outputs = 0, .counters = 0},
        {.model = 7319, .features = TARVIX_MOD_ANALOG_OUTPUTS, .inputs = 0, .outputs = 4, .digital_inputs = 0,
         .digital_outputs = 0, .counters = 0},
        {.model = 7386, .features = TARVIX_MOD_DIGITAL_INPUTS | TARVIX_MOD_COUNTERS | TARVIX_MOD_LOGIC_RULES,
         .inputs = 0, .outputs = 0, .digital_inputs = 14, .digital_outputs = 8, .counters = 14},
    };
    // clang-format on
    for (const DetectCase& c : cases) {
        Rig rig(c.model);
        TarvixModelInfo info = model_info();
        ASSERT_EQ(MOD_Detect(rig.handle, &info), kBase) << c.model;
        EXPECT_EQ(std::to_string(c.model), info.code);
        // Masked with the expected flags, so that further ones, such as TARVIX_MOD_TRAPS which the
        // models share, do not fail the check.
        EXPECT_EQ(info.features & c.features, c.features) << c.model;
        EXPECT_EQ(info.inputs, c.inputs);
        EXPECT_EQ(info.outputs, c.outputs);
        EXPECT_EQ(info.digital_inputs, c.digital_inputs);
        EXPECT_EQ(info.digital_outputs, c.digital_outputs);
        EXPECT_EQ(info.counters, c.counters);
        // One transfer and no more: function 3, register 5, one register. Everything else in the
        // record has to come from the catalog.
        EXPECT_EQ(rig.log(), std::vector<Request>{req(3, 5, 1)}) << c.model;
    }
}

// The record reports the code the module gave but claims no features, and a later reading is
// refused instead of being made as if for some known model.
TEST(Catalog, AnUnknownModelCodeIsToldNotGuessed) {
    Rig rig(7373);
    rig.set_holding(5, 0x7999);
    TarvixModelInfo info = model_info();
    EXPECT_EQ(MOD_Detect(rig.handle, &info), kBase + TARVIX_STATUS_UNKNOWN_MODEL);
    EXPECT_STREQ(info.code, "7999");
    EXPECT_EQ(info.features, 0u);
    TarvixReading out[40] = {};
    // Only the first element carries the size, and it speaks for the whole array. The other
    // elements stay zero.
    out[0].size = sizeof(TarvixReading);
    int32_t count = 0;
    EXPECT_EQ(MOD_ReadChannels(rig.handle, out, 40, &count), kBase + TARVIX_STATUS_UNKNOWN_MODEL);
}

// The model library's own calls for the same readings, and its values in channel order.
struct LibraryReading {
    std::vector<double> values;
    std::vector<int> enabled;
};

// The order of the calls in each case matters as much as the values: the test compares the
// requests they cause, one by one, with those of MOD_ReadChannels.
LibraryReading read_with_library(int model, uint32_t handle) {
    LibraryReading r;
    // One body for the three input libraries, which offer the same pair of calls under different
    // prefixes and error bases. n is the model's channel count, and only that many of the eight
    // values are used.
    auto inputs = [&](auto get_ai, auto get_mask, int n) {
        double v[8] = {};
        uint8_t mask = 0;
        // Channel 255 asks for all channels at once. The status sits in the low byte of the
        // result, so masking it gives 0 for success whichever library's base is above it.
        EXPECT_EQ(get_ai(handle, 255, v) & 0xFF, 0u);
        EXPECT_EQ(get_mask(handle, &mask) & 0xFF, 0u);
        // A set bit in the library's mask means the channel is on. That is the reverse of the
        // register, where a set bit turns the channel off: with 0x05 in the register, bits 0 and 2
        // of the mask come back clear.
        for (int c = 0; c < n; ++c) r.values.push_back(v[c]), r.enabled.push_back((mask >> c) & 1);
    };
    switch (model) {
        case 7373: inputs(TC_GetAI, TC_GetChannelStatus, 8); break;
        case 7362: inputs(AI_GetAI, AI_GetChannelStatus, 8); break;
        case 7341: inputs(RTD_GetAI, RTD_GetChannelStatus, 4); break;
        case 7319: {
            // The configuration is not used here, but it must be read, and read first, because the
            // catalog's transfers begin with registers 9 and 10 before the outputs at 23.
            TarvixOutputConfig config{};
            double v[4] = {};
            EXPECT_EQ(AO_GetConfig(handle, &config), TARVIX_BASE_AO);
            EXPECT_EQ(AO_GetAO(handle, 255, v), TARVIX_BASE_AO);
            // An analog output has no channel mask in these transfers, so each one counts as
            // enabled.
            for (double x : v) r.values.push_back(x), r.enabled.push_back(1);
            break;
        }
        case 7386: {
            // Fourteen inputs need two bytes, lowest bit first: input 13 is bit 5 of in[1]. The
            // eight outputs fit into one byte.
            uint8_t in[2] = {}, out = 0;
            uint32_t counts[14] = {};
            EXPECT_EQ(DIO_GetDIO(handle, in, &out), TARVIX_BASE_DIO);
            EXPECT_EQ(DIO_GetCounterValue(handle, 255, counts), TARVIX_BASE_DIO);
            // Inputs, then outputs, then counters, 14 + 8 + 14 = 36 values, which is the channel
            // order of the catalog's readings.
            for (int n = 0; n < 14; ++n) r.values.push_back((in[n / 8] >> (n % 8)) & 1);
            for (int n = 0; n < 8; ++n) r.values.push_back((out >> n) & 1);
            for (uint32_t c : counts) r.values.push_back(c);
            // Sized from the finished values, so this has to follow all the loops above.
            r.enabled.assign(r.values.size(), 1);
            break;
        }
    }
    return r;
}

// Distinct values on every channel, so that a channel read from the wrong place shows.
void set_distinct_state(Rig& rig, int model) {
    // Called straight after the rig is made, before the library has read and cached a range or a
    // mask.
    switch (model) {
        case 7373:
        case 7362:
        case 7341:
            // Gives -250 for register 1 up to 450 for register 8. The first three are negative,
            // -250 being stored as 65286, so a reading that dropped the sign would show. The 7341
            // reads only the first four.
            for (int c = 1; c <= 8; ++c) rig.set_input(c, static_cast<uint16_t>(100 * c - 350));
            rig.set_holding(model == 7341 ? 22 : 30, 0x05);  // channels 0 and 2 off
            break;
        case 7319:
            // Four bits per channel, the lowest four for channel 0.
            rig.set_holding(10, 0x0210);  // ranges 0, 1, 2, 0
            // 1250, 2500, 3750 and 5000 in registers 23 to 26. The registers count thousandths, so
            // channel 2 reads as 3.75.
            for (int c = 0; c < 4; ++c) rig.set_holding(23 + c, static_cast<uint16_t>(1250 * (c + 1)));
            break;
        case 7386:
            // The simulator numbers bits from 1 and channels count from 0: inputs 1, 4 and 13 are
            // di0, di3 and di12, and coils 2 and 8 below are do1 and do7.
            for (int n : {1, 4, 13}) rig.sim.set(Area::DiscreteInputs, n, 1);
            for (int n : {2, 8}) rig.sim.set(Area::Coils, n, 1);
            break;
    }
}

// Reads each module twice, once through the catalog and once through the model's own library on a
// second connection, and demands the same requests in the same order and the same values.
TEST(CatalogReadings, EqualTheModelLibrarysWithTheSameTransfers) {
    // The transfers, from the register tables: range, all channels, mask; output
    // configuration and outputs; inputs, coils, counters.
    const std::map<int, std::vector<Request>> transfers = {
        {7373, {req(3, 11, 1), req(4, 1, 8), req(3, 30, 1)}}, {7362, {req(3, 11, 1), req(4, 1, 8), req(3, 30, 1)}},
        {7341, {req(3, 11, 1), req(4, 1, 4), req(3, 22, 1)}}, {7319, {req(3, 9, 2), req(3, 23, 4)}},
        {7386, {req(2, 1, 14), req(1, 1, 8), req(4, 1, 28)}},
    };
    // Only the first and last names are checked here, which is enough to catch a shifted order.
    // The full list of names is checked under CatalogChannels.
    const std::map<int, std::vector<std::string>> names = {
        {7373, {"ch0", "ch7"}}, {7362, {"ch0", "ch7"}},       {7341, {"ch0", "ch3"}},
        {7319, {"ao0", "ao3"}}, {7386, {"di0", "counter13"}},
    };
    for (int model : kModels) {
        Rig rig(model);
        set_distinct_state(rig, model);
        TarvixModelInfo info = model_info();
        ASSERT_EQ(MOD_Detect(rig.handle, &info), kBase);  // the model code is read once and cached
        // Drops the read of the model code, which is not part of the transfers being compared.
        rig.sim.clear_log();
        TarvixReading out[40] = {};
        out[0].size = sizeof(TarvixReading);
        int32_t count = 0;
        ASSERT_EQ(MOD_ReadChannels(rig.handle, out, 40, &count), kBase) << model;
        // Copied out now, because the simulator's log is shared by both connections and is cleared
        // again before the second reading.
        std::vector<Request> ours = rig.log();
        // In the 7386 row the 28 input registers serve 14 counters, two registers to each 32-bit
        // count.
        EXPECT_EQ(ours, transfers.at(model)) << model;

        // A second connection with an empty cache, as the first one had, but for the
        // model code, which the library reads once per link as MOD_Detect did above.
        uint32_t other = 0;
        ASSERT_EQ(SYS_Install(&other, rig.address.c_str()), 0u);
        char code[8] = {};
        ASSERT_EQ(SYS_GetModuleName(other, code, sizeof code), 0u);
        rig.sim.clear_log();
        LibraryReading theirs = read_with_library(model, other);
        EXPECT_EQ(ours, rig.log()) << model;
        SYS_Release(other);

        // Must stop the test on a mismatch, since the loop below indexes the library's values by
        // the catalog's count.
        ASSERT_EQ(static_cast<size_t>(count), theirs.values.size()) << model;
        for (int32_t c = 0; c < count; ++c) {
            EXPECT_DOUBLE_EQ(out[c].value, theirs.values[c]) << model << " " << out[c].channel;
            EXPECT_EQ(out[c].enabled, theirs.enabled[c]) << model << " " << out[c].channel;
            EXPECT_EQ(out[c].status, 0u);
        }
        EXPECT_EQ(names.at(model).front(), out[0].channel);
        EXPECT_EQ(names.at(model).back(), out[count - 1].channel);

        // With the range cached the range is not read again.
        rig.sim.clear_log();
        ASSERT_EQ(MOD_ReadChannels(rig.handle, out, 40, &count), kBase);
        // Register 11 holds the one range code of the three input models. The 7319 is exempt, as
        // its range codes are in register 10, four bits to a channel.
        for (const Request& r : rig.log()) EXPECT_FALSE(r.function == 3 && r.first == 11 && model != 7319) << model;
    }
}

// The state sets range codes 0, 1, 2, 0, so neighbouring channels differ in unit: a unit taken
// from the model or from the first channel would be wrong for channel 2.
TEST(CatalogReadings, UnitsAndRangesComeFromTheRangeInForce) {
    Rig rig(7319);
    set_distinct_state(rig, 7319);
    TarvixReading out[4] = {};
    out[0].size = sizeof(TarvixReading);
    int32_t count = 0;
    ASSERT_EQ(MOD_ReadChannels(rig.handle, out, 4, &count), kBase);
    EXPECT_STREQ(out[1].unit, "V");
    EXPECT_STREQ(out[1].range, AO_GetRangeName(1));
    EXPECT_STREQ(out[2].unit, "mA");
    EXPECT_DOUBLE_EQ(out[2].value, 3.75);

    // The model code was read by the call above, so from here even a single read in the log would
    // come from one of the refused calls.
    rig.sim.clear_log();
    EXPECT_EQ(MOD_ReadChannels(rig.handle, out, 3, &count), kBase + TARVIX_STATUS_BUFFER_TOO_SMALL);
    // A refusal for lack of room still tells the count needed, so the caller can make an array of
    // that size and ask again.
    EXPECT_EQ(count, 4);
    // The size is judged on its own: there is room for all four readings now, and the call is
    // still refused.
    out[0].size = 8;
    EXPECT_EQ(MOD_ReadChannels(rig.handle, out, 4, &count), kInvalid);
    EXPECT_TRUE(rig.log().empty());
}

// Each model's channels as its register table has them: family stem, family, count, writable.
struct FamilyRow {
    // One run of channels with numbers from 0: stem "ao" and count 4 stand for ao0 to ao3.
    const char* stem;
    uint32_t family;
    int count;
    bool writable;
};

// The rows of a model stand in listing order. For the 7386 that makes di0 to di13 the entries 0 to
// 13, do0 to do7 the entries 14 to 21, and counter0 to counter13 the entries 22 to 35.
const std::map<int, std::vector<FamilyRow>> kChannelFamilies = {
    {7373, {{"ch", TARVIX_FAMILY_INPUT, 8, false}}},
    {7362, {{"ch", TARVIX_FAMILY_INPUT, 8, false}}},
    {7341, {{"ch", TARVIX_FAMILY_INPUT, 4, false}}},
    {7319, {{"ao", TARVIX_FAMILY_ANALOG_OUTPUT, 4, true}}},
    {7386,
     {{"di", TARVIX_FAMILY_DIGITAL_INPUT, 14, false},
      {"do", TARVIX_FAMILY_DIGITAL_OUTPUT, 8, true},
      {"counter", TARVIX_FAMILY_COUNTER, 14, false}}},
};

// The listing by model code alone, without a module. If the call fails the count stays 0, so the
// caller gets an empty vector and its own size check fails.
std::vector<TarvixChannelInfo> listed(const char* code) {
    // Forty is more than the longest listing, the 36 channels of the 7386.
    std::vector<TarvixChannelInfo> out(40);
    out[0].size = sizeof(TarvixChannelInfo);
    int32_t count = 0;
    EXPECT_EQ(MOD_ListChannels(code, out.data(), 40, &count), kBase) << code;
    out.resize(static_cast<size_t>(count));
    return out;
}

// Builds the expected channels from the family table and holds three sources against it: the
// readings, the listing made from a module, and the listing made from a code alone.
TEST(CatalogChannels, ReadingsListingAndModuleListingNameEveryChannelAlike) {
    for (int model : kModels) {
        std::string code = std::to_string(model);
        std::vector<TarvixChannelInfo> expected;
        for (const FamilyRow& f : kChannelFamilies.at(model))
            for (int n = 0; n < f.count; ++n) {
                TarvixChannelInfo e{};
                std::snprintf(e.name, sizeof e.name, "%s%d", f.stem, n);
                e.family = f.family;
                // The index starts again at 0 in each family, so counter0 has index 0 although it
                // is entry 22 of the listing.
                e.index = n;
                e.writable = f.writable ? 1 : 0;
                expected.push_back(e);
            }
        Rig rig(model);
        TarvixReading readings[40] = {};
        readings[0].size = sizeof(TarvixReading);
        int32_t count = 0;
        ASSERT_EQ(MOD_ReadChannels(rig.handle, readings, 40, &count), kBase) << model;
        TarvixChannelInfo read[40] = {};
        read[0].size = sizeof(TarvixChannelInfo);
        int32_t read_count = 0;
        ASSERT_EQ(MOD_ReadChannelInfo(rig.handle, read, 40, &read_count), kBase) << model;
        std::vector<TarvixChannelInfo> by_code = listed(code.c_str());
        // All three lengths are settled before the loop, which uses one index for all of them.
        ASSERT_EQ(static_cast<size_t>(count), expected.size()) << model;
        ASSERT_EQ(static_cast<size_t>(read_count), expected.size()) << model;
        ASSERT_EQ(by_code.size(), expected.size()) << model;
        for (size_t i = 0; i < expected.size(); ++i) {
            const TarvixChannelInfo& e = expected[i];
            EXPECT_STREQ(readings[i].channel, e.name) << model;
            for (const TarvixChannelInfo* got : {&read[i], &by_code[i]}) {
                EXPECT_STREQ(got->name, e.name) << model;
                EXPECT_EQ(got->family, e.family) << e.name;
                EXPECT_EQ(got->index, e.index) << e.name;
                EXPECT_EQ(got->writable, e.writable) << e.name;
            }
            // Without a module no range is known: no span, and a unit only where no range gives it.
            EXPECT_EQ(by_code[i].has_span, 0) << e.name;
            // NaN is not equal even to itself, so a missing bound has to be tested with isnan and
            // not by comparison.
            EXPECT_TRUE(std::isnan(by_code[i].low) && std::isnan(by_code[i].high)) << e.name;
            // A reading and the listing from the same module must give the same unit, as both
            // follow the range that module has in force.
            EXPECT_STREQ(read[i].unit, readings[i].unit) << e.name;
        }
    }
}

// Puts a range code into the module and expects its unit and bounds for the channels. The 7319 has
// a code for each channel in one word, while the two input models have one code for all channels.
TEST(CatalogChannels, TheModuleListingGivesTheUnitAndSpanOfTheRangeInForce) {
    struct Case {
        int model;
        int range_register;
        uint16_t range_word;
        std::vector<std::tuple<std::string, std::string, double, double>> channels;  // name, unit, low, high
    };
    // Spans as the register tables give them.
    const Case cases[] = {
        {7319, 10, 0x0210, {{"ao0", "V", 0, 10}, {"ao1", "V", -10, 10}, {"ao2", "mA", 0, 20}, {"ao3", "V", 0, 10}}},
        {7362, 11, 13, {{"ch0", "mA", -20, 20}, {"ch7", "mA", -20, 20}}},
        {7341, 11, 34, {{"ch0", "°C", 0, 200}, {"ch3", "°C", 0, 200}}},
    };
    for (const Case& c : cases) {
        Rig rig(c.model);
        // Has to come before the first call on this rig, because a range once read is cached and a
        // later change in the simulator could go unseen.
        rig.set_holding(c.range_register, c.range_word);
        TarvixChannelInfo out[8] = {};
        out[0].size = sizeof(TarvixChannelInfo);
        int32_t count = 0;
        ASSERT_EQ(MOD_ReadChannelInfo(rig.handle, out, 8, &count), kBase) << c.model;
        for (const auto& [name, unit, low, high] : c.channels) {
            // Looked up by name, since a case lists only some of the model's channels. A null here
            // after the loop means the name was not listed at all.
            const TarvixChannelInfo* got = nullptr;
            for (int32_t i = 0; i < count; ++i)
                if (name == out[i].name) got = &out[i];
            ASSERT_NE(got, nullptr) << name;
            EXPECT_EQ(got->unit, unit) << c.model << " " << name;
            EXPECT_EQ(got->has_span, 1) << c.model << " " << name;
            EXPECT_DOUBLE_EQ(got->low, low) << c.model << " " << name;
            EXPECT_DOUBLE_EQ(got->high, high) << c.model << " " << name;
        }
    }
    // A thermocouple range names a unit; the kit holds no span for it.
    Rig tc(7373);
    TarvixChannelInfo out[8] = {};
    out[0].size = sizeof(TarvixChannelInfo);
    int32_t count = 0;
    ASSERT_EQ(MOD_ReadChannelInfo(tc.handle, out, 8, &count), kBase);
    EXPECT_STREQ(out[0].unit, "°C");
    // A range may be known by unit without its bounds being known, so a caller must test has_span
    // before using low and high, which are then NaN.
    EXPECT_EQ(out[0].has_span, 0);
    EXPECT_TRUE(std::isnan(out[0].low));
    // Digital channels have no range: counters count, the others have no unit.
    for (const TarvixChannelInfo& c : listed("7386")) {
        EXPECT_STREQ(c.unit, c.family == TARVIX_FAMILY_COUNTER ? "counts" : "") << c.name;
        EXPECT_EQ(c.has_span, 0) << c.name;
    }
}

// Current names are matched exactly, and a few older spellings lead to the same channel with the
// deprecated flag set. The result always carries the current name: "counter 2" comes back as
// "counter2".
TEST(CatalogChannels, AChannelIsFoundByItsNameOrAFormerSpelling) {
    struct Case {
        const char* model;
        const char* name;
        const char* found;  // null: refused
        int deprecated;
    };
    // Older spellings are as strict as the current ones: "DI3" is taken but "Di3" and "DI 3" are
    // not, and the space belongs only to the counters. Signs, leading zeros and trailing spaces
    // are refused, and a number too large for the index must not wrap round to a valid channel.
    const Case cases[] = {
        {"7373", "ch0", "ch0", 0},
        {"7373", "ch7", "ch7", 0},
        {"7341", "ch3", "ch3", 0},
        {"7319", "ao3", "ao3", 0},
        {"7386", "di13", "di13", 0},
        {"7386", "do7", "do7", 0},
        {"7386", "counter0", "counter0", 0},
        // Former spellings.
        {"7386", "DI3", "di3", 1},
        {"7386", "DO5", "do5", 1},
        {"7386", "counter 2", "counter2", 1},
        {"7386", "counter 13", "counter13", 1},
        {"7319", "ch1", "ao1", 1},
        // Channels the model lacks, and near misses.
        {"7341", "ch4", nullptr, 0},
        {"7373", "ao0", nullptr, 0},
        {"7319", "ch4", nullptr, 0},
        {"7386", "di14", nullptr, 0},
        {"7386", "do8", nullptr, 0},
        {"7386", "counter14", nullptr, 0},
        {"7386", "counter 14", nullptr, 0},
        {"7386", "di01", nullptr, 0},
        {"7386", "Di3", nullptr, 0},
        {"7386", "di", nullptr, 0},
        {"7386", "di-1", nullptr, 0},
        {"7386", "di+1", nullptr, 0},
        {"7386", "di 3", nullptr, 0},
        {"7386", "DI 3", nullptr, 0},
        {"7386", "do3 ", nullptr, 0},
        {"7386", "", nullptr, 0},
        {"7386", "counter1000000000000", nullptr, 0},
        {"7362", "ch0ch0ch0ch0ch0ch0", nullptr, 0},
    };
    for (const Case& c : cases) {
        TarvixChannelInfo info{};
        info.size = sizeof info;
        // Starts at a value that is neither 0 nor 1, so a call that left the flag unset would fail
        // the comparison.
        int32_t deprecated = -1;
        uint32_t status = MOD_FindChannel(c.model, c.name, &info, &deprecated);
        if (c.found == nullptr) {
            // A name the model lacks is an invalid argument, not an unknown model. That status is
            // kept for the model code, as the check with 7999 below shows.
            EXPECT_EQ(status, kInvalid) << c.model << " '" << c.name << "'";
            continue;
        }
        ASSERT_EQ(status, kBase) << c.model << " '" << c.name << "'";
        EXPECT_STREQ(info.name, c.found) << c.model << " '" << c.name << "'";
        EXPECT_EQ(deprecated, c.deprecated) << c.model << " '" << c.name << "'";
    }
    TarvixChannelInfo info{};
    info.size = sizeof info;
    EXPECT_EQ(MOD_FindChannel("7999", "ch0", &info, nullptr), kBase + TARVIX_STATUS_UNKNOWN_MODEL);
    EXPECT_EQ(MOD_FindChannel("7386", "DO1", &info, nullptr), kBase);  // the flag may be left out
    EXPECT_EQ(MOD_FindChannel(nullptr, "ch0", &info, nullptr), kInvalid);
    EXPECT_EQ(MOD_FindChannel("7373", nullptr, &info, nullptr), kInvalid);
    EXPECT_EQ(MOD_FindChannel("7373", "ch0", nullptr, nullptr), kInvalid);
    info.size = sizeof info - 1;
    EXPECT_EQ(MOD_FindChannel("7373", "ch0", &info, nullptr), kInvalid);
}

// The listing calls follow the conventions of MOD_ReadChannels: the count is given even when room
// is short, and the size in the first element is checked.
TEST(CatalogChannels, ListingsCountAndRefuseAsReadingsDo) {
    int32_t count = -1;
    // A null array with room for 0 is a valid question for the count, here 14 + 8 + 14 = 36. A
    // null array that claims room for 36 is refused as invalid further down.
    EXPECT_EQ(MOD_ListChannels("7386", nullptr, 0, &count), kBase + TARVIX_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 36);
    TarvixChannelInfo out[36] = {};
    out[0].size = sizeof(TarvixChannelInfo);
    // One element short: the call does not fill the 35 that would fit.
    EXPECT_EQ(MOD_ListChannels("7386", out, 35, &count), kBase + TARVIX_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(out[0].name[0], '\0');  // nothing filled
    EXPECT_EQ(MOD_ListChannels("7999", out, 36, &count), kBase + TARVIX_STATUS_UNKNOWN_MODEL);
    EXPECT_EQ(MOD_ListChannels(nullptr, out, 36, &count), kInvalid);
    EXPECT_EQ(MOD_ListChannels("7386", out, 36, nullptr), kInvalid);
    EXPECT_EQ(MOD_ListChannels("7386", out, -1, &count), kInvalid);
    EXPECT_EQ(MOD_ListChannels("7386", nullptr, 36, &count), kInvalid);
    out[0].size = sizeof(TarvixChannelInfo) - 8;
    EXPECT_EQ(MOD_ListChannels("7386", out, 36, &count), kInvalid);

    Rig rig(7341);
    rig.sim.clear_log();
    // Refused because the size in out[0] is still the shortened one set above. It is put right
    // before the next call.
    EXPECT_EQ(MOD_ReadChannelInfo(rig.handle, out, 36, &count), kInvalid);
    out[0].size = sizeof(TarvixChannelInfo);
    EXPECT_EQ(MOD_ReadChannelInfo(rig.handle, out, 3, &count), kBase + TARVIX_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(MOD_ReadChannelInfo(rig.handle, out, 4, nullptr), kInvalid);
    // Refusals send nothing but the model code read; an input module's range is read once.
    for (const Request& r : rig.log()) EXPECT_FALSE(r.function == 3 && r.first == 11);
    rig.sim.clear_log();
    ASSERT_EQ(MOD_ReadChannelInfo(rig.handle, out, 4, &count), kBase);
    int range_reads = 0;
    for (const Request& r : rig.log()) range_reads += r.function == 3 && r.first == 11;
    // All four channels share one range register, so reading it once per channel would give 4
    // here.
    EXPECT_LE(range_reads, 1);
}

// A value is judged against the range the module holds for that channel, so the library may read
// before it refuses. That is why only writes are ruled out.
TEST(CatalogOutputs, ValuesOutsideTheRangeInForceAreRefusedWithNothingSent) {
    Rig rig(7319);
    rig.set_holding(10, 0x0210);  // channel 0: 0 to +10 V, 1: +/-10 V, 2: 0 to 20 mA
    // Values just outside each range, then the two channel numbers next to the valid 0 to 3. NaN
    // needs a case of its own: both value < low and value > high are false for it, so a check
    // written that way would let it through.
    for (auto [channel, value] : std::vector<std::pair<int32_t, double>>{
             {0, 10.5}, {0, -0.1}, {1, -10.01}, {2, 20.5}, {4, 1.0}, {-1, 1.0}, {0, std::nan("")}}) {
        rig.sim.clear_log();
        EXPECT_EQ(MOD_SetOutput(rig.handle, channel, value), kInvalid) << channel << " " << value;
        EXPECT_FALSE(has_write(rig.log())) << channel << " " << value;
    }
    EXPECT_EQ(MOD_SetOutput(rig.handle, 1, -7.5), kBase);
    // Channel 1 is register 23 + 1, and -7.5 V in thousandths is -7500, held as its 16-bit two's
    // complement 58036.
    EXPECT_EQ(rig.holding(24), static_cast<uint16_t>(-7500));
    double value = 0;
    EXPECT_EQ(MOD_GetOutput(rig.handle, 1, &value), kBase);
    EXPECT_DOUBLE_EQ(value, -7.5);

    Rig dio(7386);
    // A digital output takes a number like the analog ones, but fractions and numbers other than 0
    // and 1 are refused, not rounded or read as "on".
    for (double v : {2.0, 0.5, -1.0}) EXPECT_EQ(MOD_SetOutput(dio.handle, 3, v), kInvalid) << v;
    EXPECT_EQ(MOD_SetOutput(dio.handle, 8, 1.0), kInvalid);
    EXPECT_FALSE(has_write(dio.log()));
    EXPECT_EQ(MOD_SetOutput(dio.handle, 3, 1.0), kBase);
    // Channel 3 is coil 4, as coils are numbered from 1.
    EXPECT_EQ(dio.sim.get(Area::Coils, 4), 1);

    Rig tc(7373);
    // An input model has no outputs at all, so even channel 0 is refused.
    EXPECT_EQ(MOD_SetOutput(tc.handle, 0, 1.0), kInvalid);
    EXPECT_FALSE(has_write(tc.log()));
}

// Follows each setting to the register it lands in or back through its getter, and checks that a
// refused value causes no write.
TEST(CatalogSettings, RangesChannelsLimitsCjcAndTrapSlots) {
    Rig rig(7362);
    EXPECT_EQ(MOD_SetRange(rig.handle, 0, 99), kInvalid);
    EXPECT_EQ(MOD_SetRange(rig.handle, 0, 9), kBase);
    EXPECT_EQ(rig.holding(11), 9);
    uint32_t code = 0;
    EXPECT_EQ(MOD_GetRange(rig.handle, 0, &code), kBase);
    EXPECT_EQ(code, 9u);
    EXPECT_EQ(MOD_SetChannelEnabled(rig.handle, 3, 0), kBase);
    // A set bit turns the channel off, so switching off channel 3 alone gives 1 << 3 = 0x08.
    EXPECT_EQ(rig.holding(30), 0x08);
    EXPECT_EQ(MOD_SetChannelEnabled(rig.handle, 8, 0), kInvalid);
    rig.sim.clear_log();
    // Both limits lie outside the +/-5 V of range code 9, which was set above. Under another range
    // the same limits could be valid.
    EXPECT_EQ(MOD_SetAlarmLimits(rig.handle, 2, -5.5, 6.0), kInvalid);  // +/-5 V
    EXPECT_FALSE(has_write(rig.log()));
    EXPECT_EQ(MOD_SetAlarmLimits(rig.handle, 2, -4.5, 4.0), kBase);
    double low = 0, high = 0;
    EXPECT_EQ(MOD_GetAlarmLimits(rig.handle, 2, &low, &high), kBase);
    EXPECT_DOUBLE_EQ(low, -4.5);
    EXPECT_DOUBLE_EQ(high, 4.0);
    EXPECT_EQ(MOD_SetCjcOffset(rig.handle, 1.0), kInvalid);  // no CJC on this model

    EXPECT_EQ(MOD_SetTrapAddress(rig.handle, 3, "10.1.2.3"), kBase);
    // Sixteen bytes hold the longest dotted address, 15 characters, and its closing zero.
    char text[16] = {};
    EXPECT_EQ(MOD_GetTrapAddress(rig.handle, 1, text, sizeof text), kBase);
    EXPECT_STREQ(text, "");  // an empty slot before a filled one
    EXPECT_EQ(MOD_GetTrapAddress(rig.handle, 3, text, sizeof text), kBase);
    EXPECT_STREQ(text, "10.1.2.3");
    rig.sim.clear_log();
    // In turn a leading zero, too few parts, a part above 255, the broadcast address, too many
    // parts and a leading space. The address must have exactly the accepted form and is not tidied
    // up first.
    for (const char* bad : {"10.01.2.3", "1.2.3", "256.1.1.1", "255.255.255.255", "1.2.3.4.5", " 1.2.3.4"})
        EXPECT_EQ(MOD_SetTrapAddress(rig.handle, 1, bad), kInvalid) << bad;
    EXPECT_EQ(MOD_SetTrapAddress(rig.handle, 5, "1.2.3.4"), kInvalid);
    // Stricter than the checks above: addresses and slot numbers can be judged without the module,
    // so not even a read may be sent.
    EXPECT_TRUE(rig.log().empty());

    Rig tc(7373);
    EXPECT_EQ(MOD_SetCjcOffset(tc.handle, -12.5), kBase);
    double offset = 0;
    EXPECT_EQ(MOD_GetCjcOffset(tc.handle, &offset), kBase);
    EXPECT_DOUBLE_EQ(offset, -12.5);
    EXPECT_EQ(MOD_SetCjcOffset(tc.handle, 400.0), kInvalid);
}

// Covers settings packed several to a word, where changing one channel must leave its neighbours
// alone, and the reading of a single setting as JSON.
TEST(CatalogSettings, SlewRatesModesChannelStatesAndOneKey) {
    Rig ao(7319);
    ao.set_holding(9, 0x3050);  // slew codes 0, 5, 0, 3
    uint32_t code = 0;
    EXPECT_EQ(MOD_GetSlewRate(ao.handle, 1, &code), kBase);
    EXPECT_EQ(code, 5u);
    EXPECT_EQ(MOD_SetSlewRate(ao.handle, 2, 11), kBase);
    // Channel 2 owns the third group of four bits from the right: 11 is 0xB, so 0x3050 becomes
    // 0x3B50, and the 5 of channel 1 and the 3 of channel 3 stay.
    EXPECT_EQ(ao.holding(9), 0x3B50);
    ao.sim.clear_log();
    // The highest slew code is 11. Code 12 would still fit into four bits, so the width of the
    // field alone does not stop it.
    EXPECT_EQ(MOD_SetSlewRate(ao.handle, 2, 12), kInvalid);
    EXPECT_EQ(MOD_SetSlewRate(ao.handle, 4, 1), kInvalid);
    EXPECT_FALSE(has_write(ao.log()));
    char json[512] = {};
    size_t needed = 0;
    EXPECT_EQ(MOD_GetSetting(ao.handle, "outputs", json, sizeof json, &needed), kBase);
    Json outputs = Json::parse(json);
    ASSERT_EQ(outputs.size(), 4u);
    EXPECT_EQ(outputs[2]["slew_rate"], 11);
    // The input models have the key "range", while the 7319 keeps its ranges inside "outputs", so
    // here the key is refused.
    EXPECT_EQ(MOD_GetSetting(ao.handle, "range", json, sizeof json, &needed), kInvalid);
    EXPECT_EQ(MOD_GetSetting(ao.handle, "outputs", json, 8, &needed), kBase + TARVIX_STATUS_BUFFER_TOO_SMALL);

    Rig dio(7386);
    dio.set_holding(12, 0x1234);
    dio.set_holding(51, 0x56);
    uint32_t di_mode = 0, do_mode = 0;
    EXPECT_EQ(MOD_GetDigitalModes(dio.handle, &di_mode, &do_mode), kBase);
    EXPECT_EQ(di_mode, 0x1234u);
    EXPECT_EQ(do_mode, 0x56u);
    // Asked of the analog output model, which has no digital modes.
    EXPECT_EQ(MOD_GetDigitalModes(ao.handle, &di_mode, &do_mode), kInvalid);

    Rig rtd(7341);
    rtd.set_holding(22, 0x02);  // channel 1 off
    int32_t on = -1;
    EXPECT_EQ(MOD_GetChannelEnabled(rtd.handle, 1, &on), kBase);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(MOD_GetChannelEnabled(rtd.handle, 2, &on), kBase);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(MOD_GetChannelEnabled(rtd.handle, 4, &on), kInvalid);
}

// Changes every setting of a model through its own library, away from the defaults.
void change_everything(int model, uint32_t h) {
    // The settings shared by all models. Trap slots 2 and 4 are filled and 1 and 3 left empty, so
    // a loader that closed the gaps would be noticed.
    auto common = [h](auto set_trap, auto set_count) {
        EXPECT_EQ(set_trap(h, 2, "10.0.0.2") & 0xFF, 0u);
        EXPECT_EQ(set_trap(h, 4, "192.168.7.9") & 0xFF, 0u);
        EXPECT_EQ(set_count(h, 3) & 0xFF, 0u);
        EXPECT_EQ(SYS_SetWatchDogConfig(h, 1, 300.5), 0u);
    };
    switch (model) {
        case 7373:
            EXPECT_EQ(TC_SetInputRange(h, 15), TARVIX_BASE_INPUT_RANGE);
            EXPECT_EQ(TC_SetChannelStatus(h, 255, 0x0F), TARVIX_BASE_TC);
            EXPECT_EQ(TC_SetCJCOffset(h, 1.5), TARVIX_BASE_TC);
            common(TC_SetSnmpTrapIP, TC_SetSnmpTrapCount);
            break;
        case 7362: {
            // The range comes first, and the alarm limits below lie within the +/-5 V of code 9.
            EXPECT_EQ(AI_SetInputRange(h, 9), TARVIX_BASE_INPUT_RANGE);
            EXPECT_EQ(AI_SetChannelStatus(h, 255, 0x81), TARVIX_BASE_AI);
            EXPECT_EQ(AI_SetAlarmLimits(h, 3, 2.5, -1.25, 3), TARVIX_BASE_AI);
            EXPECT_EQ(AI_SetAlarmLimits(h, 7, -4.0, 4.0, 3), TARVIX_BASE_AI);
            TarvixAlarmInfo info{.value = 5, .unused = {}, .request = 1, .result = 0};
            EXPECT_EQ(AI_SetAlarmInfo(h, &info), TARVIX_BASE_AI);
            common(AI_SetSnmpTrapIP, AI_SetSnmpTrapCount);
            break;
        }
        case 7341: {
            EXPECT_EQ(RTD_SetInputRange(h, 35), TARVIX_BASE_INPUT_RANGE);
            EXPECT_EQ(RTD_SetChannelStatus(h, 255, 0x06), TARVIX_BASE_RTD);
            EXPECT_EQ(RTD_SetAlarmLimits(h, 1, 550, 10, 3), TARVIX_BASE_RTD);
            TarvixAlarmInfo info{.value = 9, .unused = {}, .request = 1, .result = 0};
            EXPECT_EQ(RTD_SetAlarmInfo(h, &info), TARVIX_BASE_RTD);
            common(RTD_SetSnmpTrapIP, RTD_SetSnmpTrapCount);
            break;
        }
        case 7319: {
            // Channel 0 gets range 1, +/-10 V, and channel 1 gets range 2, 0 to 20 mA. The outputs
            // set below must fit these ranges, so the configuration goes first.
            TarvixOutputConfig config{.range = {1, 2, 0, 1}, .slew_rate = {3, 0, 5, 11}, .request = 3, .result = 0};
            EXPECT_EQ(AO_SetConfig(h, &config), TARVIX_BASE_AO);
            EXPECT_EQ(AO_SetAO(h, 1, 12.5), TARVIX_BASE_AO);
            // The call takes no value, so what it stores depends on the output set just before.
            // Channel 1 is at 12.5 here and moves to 4.0 at the end, so its power-on value and its
            // present output differ.
            EXPECT_EQ(AO_SetPowerOnValue(h, 1), TARVIX_BASE_AO);
            EXPECT_EQ(AO_SetAO(h, 0, -6.25), TARVIX_BASE_AO);
            EXPECT_EQ(AO_SetAO(h, 3, 9.0), TARVIX_BASE_AO);
            EXPECT_EQ(AO_SetPowerOnValue(h, 3), TARVIX_BASE_AO);
            EXPECT_EQ(AO_SetAO(h, 1, 4.0), TARVIX_BASE_AO);
            common(AO_SetSnmpTrapIP, AO_SetSnmpTrapCount);
            break;
        }
        case 7386: {
            // Fourteen inputs allow modes up to 0x3FFF. 0x1555 sets every second bit, which would
            // show a shifted or swapped word.
            EXPECT_EQ(DIO_SetDIMode(h, 0x1555), TARVIX_BASE_DIO);
            EXPECT_EQ(DIO_SetDOMode(h, 0x0F), TARVIX_BASE_DIO);
            // The request has six bits set for the six settings given, and the pulse request below
            // has three bits for its three.
            TarvixCounterInfo counters{.settings = {1, 2, 0x3FFF, 4, 5, 6}, .request = 0x3F, .result = 0};
            EXPECT_EQ(DIO_SetCounterInfo(h, &counters), TARVIX_BASE_DIO);
            TarvixPulseInfo pulses{.settings = {7, 8, 9}, .power_on = 0, .safety = 0, .request = 7, .result = 0};
            EXPECT_EQ(DIO_SetPulseInfo(h, &pulses), TARVIX_BASE_DIO);
            // Needs more than 16 bits, with the halves 1 and 0x2345, so lost or exchanged halves
            // would be seen. The frequency word below, with 3 and 4, does the same.
            EXPECT_EQ(DIO_SetPulseOutputCount(h, 2, 0x00012345), TARVIX_BASE_DIO);
            EXPECT_EQ(DIO_SetPulseFreq(h, 5, 2, 0x00030004), TARVIX_BASE_DIO);
            // Only rules 1 and 6 are filled, and in different places of their a and b parts, so a
            // rule or a part stored under the wrong index changes the result.
            TarvixLogicRule rules[TARVIX_LOGIC_RULES] = {};
            rules[1].flag = 1;
            rules[1].a[0].value = 0xABCD1234;
            rules[1].a[2].first_code = 7;
            rules[1].a[2].flag = 1;
            rules[1].b[3].first_code = 9;
            rules[1].b[3].second_code = 2;
            rules[6].word_flag = 1;
            rules[6].b[0].second_code = 5;
            rules[6].b[0].flag = 1;
            EXPECT_EQ(DIO_SetLogicRules(h, 255, rules), TARVIX_BASE_DIO);
            EXPECT_EQ(DIO_SetDOs(h, 0xA5), TARVIX_BASE_DIO);
            // Like the analog power-on call this takes no value, and neither does DIO_SetSafetyDO
            // below. With the outputs set in between, 0xA5 goes with the first and 0x3C with the
            // second, so the order of these four calls must stay.
            EXPECT_EQ(DIO_SetPowerOnDO(h), 0u);
            EXPECT_EQ(DIO_SetDOs(h, 0x3C), TARVIX_BASE_DIO);
            EXPECT_EQ(DIO_SetSafetyDO(h), 0u);
            common(DIO_SetSnmpTrapIP, DIO_SetSnmpTrapCount);
            // The same address as trap slot 4 in the shared settings. A document in which the peer
            // address differs from the fourth trap is refused, so a different address here could
            // make the saved document unloadable.
            char peer_address[] = "192.168.7.9";
            TarvixPpioPeer peer{.size = sizeof peer, .flags = 3, .address = peer_address};
            EXPECT_EQ(DIO_SetPPIO(h, TARVIX_PPIO_PEER, &peer), TARVIX_BASE_DIO);
            break;
        }
    }
}

// Saves the fresh module, changes everything, saves again, then loads each document in turn and
// compares all the holding registers with the copy taken at the time of its save.
TEST(CatalogConfig, SaveChangeLoadRestoresEveryHoldingRegister) {
    for (int model : kModels) {
        Rig rig(model);
        std::map<int, uint16_t> before = holding_registers(rig);
        std::string saved = save(rig.handle);
        change_everything(model, rig.handle);
        std::map<int, uint16_t> changed = holding_registers(rig);
        // If nothing had changed, the comparisons after loading would prove nothing.
        EXPECT_NE(before, changed) << model;
        std::string changed_doc = save(rig.handle);

        std::string report;
        EXPECT_EQ(load(rig.handle, saved, &report), kBase) << model << " " << report;
        EXPECT_EQ(holding_registers(rig), before) << model << " " << report;
        // And back: the changed settings, none of them a default, return as well.
        EXPECT_EQ(load(rig.handle, changed_doc, &report), kBase) << model << " " << report;
        EXPECT_EQ(holding_registers(rig), changed) << model << " " << report;
        // The second load has switched the watchdog on again with its 300.5 s, so it is switched
        // off before the connection goes.
        SYS_SetWatchDogConfig(rig.handle, 0, 0);
    }
}

// The key is written as a path with indexes from 0: "alarm_limits[3][1]" is the second limit of
// channel 3.
struct Refused {
    int model;
    std::string doc;
    uint32_t status;
    std::string key;  // as the report names it
};

// The whole document is checked before the first write: where a valid range stands beside a wrong
// key, the range is not written either. Limits are judged by the range in the document itself,
// which is why 1.5 is refused next to range 10 although the module's own range would allow it.
TEST(CatalogConfig, RefusedDocumentsWriteNothing) {
    // clang-format off
    const Refused cases[] = {
        {.model = 7373, .doc = "{\"range\": 15,", .status = kInvalid, .key = ""},
        {.model = 7373, .doc = "[1, 2]", .status = kInvalid, .key = ""},
        {.model = 7373, .doc = R"({"range": 15, "alarm_limits": []})", .status = kInvalid, .key = "alarm_limits"},
        {.model = 7373, .doc = R"({"range": 99})", .status = kInvalid, .key = "range"},
        {.model = 7373, .doc = R"({"range": "15"})", .status = kInvalid, .key = "range"},
        {.model = 7373, .doc = R"({"model": "7362", "range": 8})", .status = kBase + TARVIX_STATUS_WRONG_MODEL,
         .key = "model"},
        {.model = 7373, .doc = R"({"range": 15, "cjc_offset": 400})", .status = kInvalid, .key = "cjc_offset"},
        {.model = 7362, .doc = R"({"range": 10, "alarm_limits": [[0,0],[0,0],[0,0],[0,1.5],[0,0],[0,0],[0,0],[0,0]]})",
         .status = kInvalid, .key = "alarm_limits[3][1]"},
        {.model = 7362, .doc = R"({"channels": [true, false]})", .status = kInvalid, .key = "channels"},
        {.model = 7341, .doc = R"({"alarm_info": 16})", .status = kInvalid, .key = "alarm_info"},
        {.model = 7319, .doc = R"({"outputs": [{}, {"range": 0, "value": 10.5}, {}, {}]})", .status = kInvalid,
         .key = "outputs[1].value"},
        {.model = 7319, .doc = R"({"outputs": [{"slew_rate": 12}, {}, {}, {}]})", .status = kInvalid,
         .key = "outputs[0].slew_rate"},
        {.model = 7319, .doc = R"({"outputs": [{"colour": 1}, {}, {}, {}]})", .status = kInvalid,
         .key = "outputs[0].colour"},
        {.model = 7386, .doc = R"({"di_mode": 16384})", .status = kInvalid, .key = "di_mode"},
        {.model = 7386, .doc = R"({"watchdog": {"enabled": true, "timeout": 6553.6}})", .status = kInvalid,
         .key = "watchdog.timeout"},
        {.model = 7386, .doc = R"({"traps": ["1.2.3.4", "", "", "010.1.1.1"]})", .status = kInvalid,
         .key = "traps[3]"},
        {.model = 7386, .doc = R"({"traps": ["", "", "", "1.2.3.4"], "peer": {"address": "1.2.3.5"}})",
         .status = kInvalid, .key = "peer.address"},
        {.model = 7386, .doc = R"({"password": "secret"})", .status = kInvalid, .key = "password"},
        {.model = 7386, .doc = R"({"v": 2})", .status = kInvalid, .key = "v"},
    };
    // clang-format on
    for (const Refused& c : cases) {
        Rig rig(c.model);
        std::string report;
        EXPECT_EQ(load(rig.handle, c.doc, &report), c.status) << c.model << " " << c.doc;
        EXPECT_FALSE(has_write(rig.log())) << c.model << " " << c.doc;
        // The last argument turns exceptions off: text that is not JSON gives a discarded value,
        // which the next line reports together with the text.
        Json parsed = Json::parse(report, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << report;
        EXPECT_EQ(parsed["ok"], false);
        // The key is empty when the document as a whole is at fault, as with malformed JSON or an
        // array at the top.
        EXPECT_EQ(parsed["error"]["key"], c.key) << c.doc << " " << report;
        EXPECT_FALSE(parsed["error"]["reason"].get<std::string>().empty());
    }
}

// Builds the text in a loop, since the levels can run to 600000. nested('[', ']', 2) gives [[1]],
// and nested('{', '}', 2) gives {"a":{"a":1}}. The key makes each object level longer than an
// array level.
std::string nested(char open, char close, int levels, const std::string& inside = "1") {
    std::string opening, closing;
    for (int i = 0; i < levels; ++i) {
        opening += open == '{' ? std::string("{\"a\":") : std::string(1, open);
        closing += close;
    }
    return opening + inside + closing;
}

// Each limit is tried from both sides: 64 levels and 1048576 bytes pass, one more of either is
// refused. The 600000 levels make 1200001 bytes and so meet the size limit first, while 500000
// unclosed brackets are within the size and meet the depth limit.
TEST(CatalogConfig, DocumentsBeyondTheSizeOrDepthLimitAreRefusedBeforeAnythingIsSent) {
    const std::string depth = "nested deeper than 64 levels";
    const std::string size = "larger than 1048576 bytes";
    struct Case {
        const char* what;
        std::string doc;
        std::string reason;  // the limit the refusal names; empty: within both limits
    };
    // Thirteen characters. The cases pad it with spaces, which JSON ignores, so only the length
    // differs between the document that is taken and the one that is refused.
    const std::string fits = R"({"range": 15})";
    const Case cases[] = {
        // 1.2 MB of brackets: once enough to exhaust the stack of a recursive walk.
        {"600000 levels of arrays", nested('[', ']', 600000), size},
        {"500000 opening brackets, never closed", std::string(500000, '['), depth},
        {"65 levels of arrays under a key", "{\"range\": " + nested('[', ']', 64) + "}", depth},
        {"65 levels of objects", nested('{', '}', 65), depth},
        {"a megabyte and a byte", fits + std::string((1 << 20) + 1 - fits.size(), ' '), size},
        // Within the limits, refused (or taken) for what they hold.
        {"64 levels under a key", "{\"range\": " + nested('[', ']', 63) + "}", ""},
        {"brackets inside a string", "{\"name\": \"" + std::string(100, '[') + "\\\"{{\"}", ""},
        {"exactly a megabyte", fits + std::string((1 << 20) - fits.size(), ' '), ""},
        // Stray closing brackets first: they must not buy room for deeper nesting.
        {"10 closers, then 65 levels of arrays", std::string(10, ']') + nested('[', ']', 65), depth},
    };
    Rig rig(7373);
    // Index 7 is the document of exactly a megabyte. It must really load, not just avoid a size
    // message, so this index has to follow if cases are added or moved before it.
    EXPECT_EQ(load(rig.handle, cases[7].doc, nullptr, TARVIX_LOAD_DRY_RUN), kBase);
    for (const Case& c : cases) {
        rig.sim.clear_log();
        std::string report;
        uint32_t status = load(rig.handle, c.doc, &report, TARVIX_LOAD_DRY_RUN);
        Json parsed = Json::parse(report, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << c.what << ": " << report;
        // A successful report has no error object, and then the reason stays empty.
        std::string reason = parsed["error"].is_object() ? parsed["error"]["reason"].get<std::string>() : "";
        if (!c.reason.empty()) {
            EXPECT_EQ(status, kInvalid) << c.what;
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
            EXPECT_TRUE(rig.log().empty()) << c.what;  // refused before the model is even asked
        } else {
            // These documents may still be refused for their content, so the status is left open
            // and only the words of the two limit messages are ruled out.
            EXPECT_EQ(reason.find("levels"), std::string::npos) << c.what << ": " << reason;
            EXPECT_EQ(reason.find("bytes"), std::string::npos) << c.what << ": " << reason;
        }
        EXPECT_FALSE(has_write(rig.log())) << c.what;
    }
}

TEST(CatalogConfig, AnotherModelsDocumentIsRefusedByEveryModel) {
    for (int model : kModels) {
        Rig rig(model);
        std::string other = save(rig.handle);
        // Any model but the one in the rig will do: the 7386 is told it has a 7373 document, and
        // the others that they have a 7386 one.
        int foreign = model == 7386 ? 7373 : 7386;
        // The watchdog part is a setting common to all the models, so the model name is the only
        // ground for a refusal.
        std::string doc = R"({"model": ")" + std::to_string(foreign) + R"(", "watchdog": {"enabled": true}})";
        rig.sim.clear_log();
        std::string report;
        EXPECT_EQ(load(rig.handle, doc, &report), kBase + TARVIX_STATUS_WRONG_MODEL) << model;
        EXPECT_FALSE(has_write(rig.log())) << model;
        EXPECT_NE(report.find("\"key\":\"model\""), std::string::npos) << report;
        // Its own saved document names it and loads.
        EXPECT_EQ(load(rig.handle, other, &report), kBase) << model << " " << report;
    }
}

// Compares the message text as well as the status, so rewording these messages in the library
// breaks this test.
TEST(CatalogConfig, RefusalsNameTheLimitOrTheAcceptedForm) {
    Rig rig(7373);
    std::string report;
    EXPECT_EQ(load(rig.handle, R"({"range": 99})", &report), kInvalid);
    EXPECT_NE(report.find("range 99 is not offered by the 7373; codes: 0 (+/-15 mV)"), std::string::npos) << report;
    EXPECT_EQ(load(rig.handle, R"({"watchdog": {"timeout": -1}})", &report), kInvalid);
    EXPECT_NE(report.find("watchdog.timeout must be 0 to 6553.5 s"), std::string::npos) << report;
}

// A value the module already holds is accepted even if it would be refused as a new one, because
// otherwise a document saved from such a module could not be loaded back.
TEST(CatalogConfig, ASavedDocumentLoadsBackWhateverTheModuleHeld) {
    Rig rig(7362);
    rig.set_holding(15, 30000);  // channel 0's first limit: 30 V, outside +/-10 V
    std::string doc = save(rig.handle);
    std::string report;
    EXPECT_EQ(load(rig.handle, doc, &report), kBase) << report;
    EXPECT_FALSE(has_write(rig.log()));  // nothing differs, so nothing is written
    // Changes only the second limit of channel 0. The 30 is still outside the range but equals
    // what the module holds, so it passes, and the 1 arrives as 1000 in register 14.
    EXPECT_EQ(load(rig.handle, R"({"alarm_limits": [[30,1],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0]]})", &report),
              kBase)
        << report;
    EXPECT_EQ(rig.holding(14), 1000);
    // Here 11 is a new value and outside the range, so the tolerance shown for the 30 beside it
    // does not apply.
    EXPECT_EQ(load(rig.handle, R"({"alarm_limits": [[30,11],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0]]})", &report),
              kInvalid);
    EXPECT_NE(report.find("alarm_limits[0][1] must be -10 to 10 V"), std::string::npos) << report;
    EXPECT_EQ(load(rig.handle, "{\"range\": 9,}", &report), kInvalid);
    // The text is {"range": 9,} and column 13 is the closing brace, where the parser expected
    // another key after the comma.
    EXPECT_NE(report.find("malformed JSON: parse error at line 1, column 13"), std::string::npos) << report;
}

// The report must list just the settings that differ from the module. Seven of the eight channel
// flags match what it holds, so only channels[2] appears beside the range.
TEST(CatalogConfig, DryRunReportsChangesAndWritesNothing) {
    Rig rig(7362);
    std::string report;
    EXPECT_EQ(load(rig.handle, R"({"range": 9, "channels": [true, true, false, true, true, true, true, true]})",
                   &report, TARVIX_LOAD_DRY_RUN),
              kBase);
    EXPECT_FALSE(has_write(rig.log()));
    Json parsed = Json::parse(report);
    EXPECT_EQ(parsed["ok"], true);
    ASSERT_EQ(parsed["changes"].size(), 2u) << report;
    EXPECT_EQ(parsed["changes"][0]["key"], "range");
    EXPECT_EQ(parsed["changes"][0]["from"], 8);
    EXPECT_EQ(parsed["changes"][0]["to"], 9);
    EXPECT_EQ(parsed["changes"][1]["key"], "channels[2]");
}

// Keys left out of a document leave their settings alone, and after writing the loader reads back
// what the module kept.
TEST(CatalogConfig, APartialDocumentWritesOnlyItsKeysAndReportsReadBackDifferences) {
    Rig rig(7362);
    EXPECT_EQ(load(rig.handle, R"({"range": 9})"), kBase);
    EXPECT_EQ(rig.holding(11), 9);
    std::vector<Request> writes;
    for (const Request& r : rig.log())
        if (is_write(r)) writes.push_back(r);
    // The log is filtered down to its writes, since the loader also reads. What remains is a
    // single write of 9 to register 11.
    EXPECT_EQ(writes, std::vector<Request>{req(6, 11, 1, {9})});

    // A limit the register cannot hold exactly reads back otherwise.
    std::string report;
    EXPECT_EQ(load(rig.handle, R"({"alarm_limits": [[1.00001,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0]]})", &report),
              kBase + TARVIX_STATUS_READBACK_DIFFERS);
    Json parsed = Json::parse(report);
    // The status alone does not say which value differs. The report names it, and the seven other
    // channels with their zero limits must not be listed.
    ASSERT_EQ(parsed["differs"].size(), 1u) << report;
    EXPECT_EQ(parsed["differs"][0]["key"], "alarm_limits[0][0]");
}

// A password is set first, so its absence from the document means it was left out and not that
// there was none.
TEST(CatalogConfig, NoPasswordIsSaved) {
    Rig rig(7373);
    TarvixPassword password{.enabled = 1, .text = "abcdef"};
    ASSERT_EQ(SYS_SetPassword(rig.handle, &password), TARVIX_BASE_SYSTEM);
    rig.sim.clear_log();
    std::string doc = save(rig.handle);
    EXPECT_EQ(doc.find("abcdef"), std::string::npos);
    EXPECT_EQ(doc.find("password"), std::string::npos);
    // Bounds what a save asks of the module as well as what it writes down: no request may start
    // at register 1000 or above.
    for (const Request& r : rig.log()) EXPECT_LT(r.first, 1000);
}

}  // namespace
}  // namespace tarvix::test
