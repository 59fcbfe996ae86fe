// Input counters, pulse settings, pulse output counts and pulse timing values.
#include <cstddef>
#include <iterator>

#include "channels.h"
#include "dio_registers.h"
#include "record_walk.h"
#include "register_io.h"
#include "tarvix/Tarvix7386r.h"

using namespace tarvix;
using namespace tarvix::dio;
using namespace tarvix::frame;

namespace {

// Counter setting words (dio_registers.h): register 12 (the DI mode word) lies between words 3 and 4.
constexpr int kCounterSettingWords = 6;
// The loops use kCounterSettingWords as their bound while indexing kCounterSettingRegisters, so
// the two must agree.
static_assert(std::size(kCounterSettingRegisters) == kCounterSettingWords);

// Pulse info field i+1: where it lies in the record, its register, and whether a
// write sends the command instead of the field.
struct PulseField {
    size_t offset;
    int32_t reg;
    bool command;
};
// clang-format off
constexpr PulseField kPulseFields[] = {
    {.offset = offsetof(TarvixPulseInfo, settings[0]), .reg = kPulseSettings + 0, .command = false},
    {.offset = offsetof(TarvixPulseInfo, settings[1]), .reg = kPulseSettings + 1, .command = false},
    {.offset = offsetof(TarvixPulseInfo, settings[2]), .reg = kPulseSettings + 2, .command = false},
    {.offset = offsetof(TarvixPulseInfo, power_on), .reg = kPowerOn, .command = true},
    {.offset = offsetof(TarvixPulseInfo, safety), .reg = kSafety, .command = true},
};
// clang-format on
constexpr int kPulseFieldCount = 5;
// As a request this value selects the block reads in get_pulse_info; set_pulse_info passes it to
// walk_record like any other request.
constexpr uint8_t kAllPulseFields = 255;

// Reaches a field through its table offset, so each table entry must name a 16-bit member of the
// record.
uint16_t& field(TarvixPulseInfo* info, int i) {
    return *reinterpret_cast<uint16_t*>(reinterpret_cast<unsigned char*>(info) + kPulseFields[i].offset);
}

// Two registers, high word first.
uint32_t high_first(const uint16_t* words) { return static_cast<uint32_t>(words[0]) << 16 | words[1]; }

uint8_t get_counter_info(uint32_t handle, TarvixCounterInfo* info) {
    if (info == nullptr) return kInvalidArgument;
    uint16_t words[kCounterSettingSpan] = {};
    if (uint8_t status = read_holding(handle, kCounterSettings, words, kCounterSettingSpan); status != kOk)
        return status;
    // Picks the setting words out of the block: register 13 is words[4], and words[3], the DI mode
    // word, is passed over.
    for (int i = 0; i < kCounterSettingWords; ++i)
        info->settings[i] = words[kCounterSettingRegisters[i] - kCounterSettings];
    return kOk;
}

uint8_t set_counter_info(uint32_t handle, TarvixCounterInfo* info) {
    if (info == nullptr) return kInvalidArgument;
    // The callback writes one word per index and returns its status; bits 14 and 15 of a setting
    // are masked off before the write.
    return walk_record(info->request, &info->result, kCounterSettingWords, [&](int i) {
        return write_holding(handle, kCounterSettingRegisters[i], info->settings[i] & kCounterSettingBits);
    });
}

// `last` channels exist; `all` registers hold them, two each, high word first.
uint8_t read_pairs(uint32_t handle, int32_t area, int32_t first, int last, uint32_t channel, uint32_t* values) {
    uint8_t c = channel_of(channel);
    // For all channels `values` must have room for `last` entries; for a single channel one is
    // enough.
    if (values == nullptr || (c >= last && c != kAllChannels)) return kInvalidArgument;
    // Sized for the inputs, the larger of the two groups read here; a caller with a `last` above
    // kInputs would need a bigger buffer.
    uint16_t words[2 * kInputs] = {};
    int pairs = c == kAllChannels ? last : 1;
    // Each channel takes two registers: counter 3 starts at 1 + 6 = 7, pulse count 3 at 19 + 6 =
    // 25.
    int32_t start = first + (c == kAllChannels ? 0 : 2 * c);
    if (uint8_t status = read_registers(handle, area, start, words, 2 * pairs, 2 * pairs); status != kOk) return status;
    for (int i = 0; i < pairs; ++i) values[i] = high_first(words + 2 * i);
    return kOk;
}

uint8_t get_pulse_info(uint32_t handle, TarvixPulseInfo* info) {
    if (info == nullptr) return kInvalidArgument;
    if (info->request != kAllPulseFields)
        return walk_record(info->request, &info->result, kPulseFieldCount, [&](int i) {
            uint16_t word = 0;
            uint8_t status = read_holding(handle, kPulseFields[i].reg, &word);
            // A field whose read fails keeps the value the caller had in it.
            if (status == kOk) field(info, i) = word;
            return status;
        });
    // All five in two block reads; this form leaves the result mask 0.
    info->result = 0;
    // Reading into a local array keeps the record's settings unchanged when this read fails.
    uint16_t settings[3] = {};
    if (read_holding(handle, kPulseFields[0].reg, settings, 3) != kOk) return kItemsFailed;
    for (int i = 0; i < 3; ++i) info->settings[i] = settings[i];
    uint16_t patterns[2] = {};
    // One read covers both patterns because kSafety directly follows kPowerOn. If it fails, the
    // three settings above have already been stored.
    if (read_holding(handle, kPowerOn, patterns, 2) != kOk) return kItemsFailed;
    info->power_on = patterns[0];
    info->safety = patterns[1];
    return kOk;
}

uint8_t set_pulse_info(uint32_t handle, TarvixPulseInfo* info) {
    if (info == nullptr) return kInvalidArgument;
    return walk_record(info->request, &info->result, kPulseFieldCount, [&](int i) {
        // Settings are cut to their low byte. For power_on and safety the record's value is
        // ignored and the command word is sent, so a pattern read by get_pulse_info cannot be
        // written back this way.
        uint16_t value = kPulseFields[i].command ? kCommand : static_cast<uint16_t>(field(info, i) & 0xFF);
        return write_holding(handle, kPulseFields[i].reg, value);
    });
}

uint8_t set_pulse_count(uint32_t handle, uint32_t channel, uint32_t count) {
    uint8_t c = channel_of(channel);
    // There is no all-channels form here: 255 is refused along with every other number above 7.
    if (c >= kOutputs) return kInvalidArgument;
    int32_t reg = kPulseCounts + 2 * c;
    // High half first, in two separate writes: count 0x00012345 on channel 2 puts 1 in register 23
    // and 0x2345 in register 24. If the first write fails, the second is not tried.
    if (uint8_t status = write_holding(handle, reg, static_cast<uint16_t>(count >> 16)); status != kOk) return status;
    return write_holding(handle, reg + 1, static_cast<uint16_t>(count & 0xFFFF));
}

uint8_t get_pulse_timing(uint32_t handle, uint32_t* values) {
    if (values == nullptr) return kInvalidArgument;
    uint16_t words[2 * kOutputs] = {};  // low halves of DO0-DO7, then their high halves
    if (uint8_t status = read_holding(handle, kPulseTimingLow, words, 2 * kOutputs); status != kOk) return status;
    // One read spans both blocks because the high halves start right after the eight low ones. DO2
    // combines words[2], register 37, with words[10], register 45.
    for (int k = 0; k < kOutputs; ++k) values[k] = static_cast<uint32_t>(words[kOutputs + k]) << 16 | words[k];
    return kOk;
}

// Which registers set_pulse_timing writes; the numbers are what callers pass as `half`.
enum class Half : uint32_t { Low = 0, High = 1, Both = 2 };

uint8_t set_pulse_timing(uint32_t handle, uint32_t channel, uint32_t half, uint32_t value) {
    uint8_t c = channel_of(channel);
    // This check comes before the channel check, so a call wrong in both answers kNothingChosen.
    if (half > static_cast<uint32_t>(Half::Both)) return kNothingChosen;
    if (c >= kOutputs) return kInvalidArgument;
    auto low = static_cast<uint16_t>(value & 0xFFFF);
    // When the high half is written alone, it comes from the low 16 bits of `value`, not from the
    // upper ones.
    if (static_cast<Half>(half) == Half::High) return write_holding(handle, kPulseTimingHigh + c, low);
    uint8_t status = write_holding(handle, kPulseTimingLow + c, low);
    // For Both, a value of 0x00020001 has put 1 in the low register by now and puts 2 in the high
    // one next; a failed low write stops before that.
    if (status != kOk || static_cast<Half>(half) == Half::Low) return status;
    return write_holding(handle, kPulseTimingHigh + c, static_cast<uint16_t>(value >> 16));
}

}  // namespace

extern "C" {

TARVIX_API uint32_t DIO_GetCounterInfo(uint32_t h, TarvixCounterInfo* info) {
    return kBase + get_counter_info(h, info);
}
TARVIX_API uint32_t DIO_SetCounterInfo(uint32_t h, TarvixCounterInfo* info) {
    return kBase + set_counter_info(h, info);
}
// Passing 255 as `c` fills 14 entries of `counts`.
TARVIX_API uint32_t DIO_GetCounterValue(uint32_t h, uint32_t c, uint32_t* counts) {
    return kBase + read_pairs(h, ORVAM_AREA_INPUT_REGISTERS, kFirstCounter, kInputs, c, counts);
}
TARVIX_API uint32_t DIO_GetPulseInfo(uint32_t h, TarvixPulseInfo* info) { return kBase + get_pulse_info(h, info); }
TARVIX_API uint32_t DIO_SetPulseInfo(uint32_t h, TarvixPulseInfo* info) { return kBase + set_pulse_info(h, info); }
// Same reader as the input counters, but over holding registers and eight channels.
TARVIX_API uint32_t DIO_GetPulseOutputCount(uint32_t h, uint32_t c, uint32_t* counts) {
    return kBase + read_pairs(h, ORVAM_AREA_HOLDING_REGISTERS, kPulseCounts, kOutputs, c, counts);
}
TARVIX_API uint32_t DIO_SetPulseOutputCount(uint32_t h, uint32_t c, uint32_t count) {
    return kBase + set_pulse_count(h, c, count);
}
// The channel argument is ignored: `values` receives all eight outputs and must have room for
// them.
TARVIX_API uint32_t DIO_GetPulseFreq(uint32_t h, uint32_t, uint32_t* values) {
    return kBase + get_pulse_timing(h, values);
}
TARVIX_API uint32_t DIO_SetPulseFreq(uint32_t h, uint32_t c, uint32_t half, uint32_t value) {
    return kBase + set_pulse_timing(h, c, half, value);
}

}  // extern "C"
