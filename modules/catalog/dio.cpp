// The digital I/O family: inputs and outputs as 0/1, a counter per input.
#include "channels.h"
#include "families.h"
#include "outputs_family.h"
#include "tarvix/Tarvix7386r.h"

namespace tarvix::catalog {
namespace {

using frame::kAllChannels;
constexpr int kMostCounters = 14;  // one 28-register read
constexpr int kMostInputs = 16;    // DIO_GetDIO fills two bytes of inputs
constexpr int kMostOutputs = 8;    // and one of outputs

// Guards the shifts and the cast to unsigned that follow in the output ops: a negative channel is
// refused here, before it can become a huge number or a bad shift count.
bool has_output(const Model& m, int32_t channel) { return channel >= 0 && channel < m.digital_outputs; }

// Fills everything in a record but its size, which MOD_ReadChannels has set beforehand. A failed
// read gives the value 0.0 together with the status, so the status tells it from a real zero.
void fill(TarvixReading& r, uint32_t id, int32_t n, double value, uint8_t status) {
    const Family& f = family(id);
    name_channel(f, n, r.channel);
    r.value = status == kOk ? value : 0.0;
    copy_text(r.unit, f.unit);
    copy_text(r.range, "");
    r.enabled = 1;
    r.status = status;
}

uint8_t read_channels(const Model& m, uint32_t handle, TarvixReading* out) {
    // The counts come from the model table while the buffers below have fixed sizes, so a row that
    // is too large must stop here. The 7386, with 14 inputs, 8 outputs and 14 counters, just fits
    // the counter limit.
    if (m.counters > kMostCounters || m.digital_inputs > kMostInputs || m.digital_outputs > kMostOutputs)
        return kInvalidArgument;
    uint8_t inputs[2] = {};
    uint8_t outputs = 0;
    // One call reads inputs then outputs; a failed input read skips the output read.
    uint8_t io = status_of(DIO_GetDIO(handle, inputs, &outputs));
    uint32_t counts[kMostCounters] = {};
    // The counters are read even when the inputs and outputs failed, so their records can still
    // carry good values under a status of their own.
    uint8_t counted = status_of(DIO_GetCounterValue(handle, kAllChannels, counts));
    TarvixReading* r = out;
    // Inputs are packed eight to a byte, lowest bit first: input 11 is bit 3 of inputs[1]. The
    // three loops share one cursor and must keep the order of the family table.
    for (int32_t n = 0; n < m.digital_inputs; ++n)
        fill(*r++, TARVIX_FAMILY_DIGITAL_INPUT, n, (inputs[n / 8] >> (n % 8)) & 1, io);
    for (int32_t n = 0; n < m.digital_outputs; ++n) fill(*r++, TARVIX_FAMILY_DIGITAL_OUTPUT, n, (outputs >> n) & 1, io);
    for (int32_t n = 0; n < m.counters; ++n) fill(*r++, TARVIX_FAMILY_COUNTER, n, counts[n], counted);
    // When both reads fail, the input and output status is the one returned.
    return io != kOk ? io : counted;
}

uint8_t set_output(const Model& m, uint32_t handle, int32_t channel, double value) {
    // NaN equals neither number, so it is refused along with values such as 0.5.
    if (!has_output(m, channel) || !(value == 0.0 || value == 1.0)) return kInvalidArgument;
    return status_of(DIO_SetDO(handle, static_cast<uint32_t>(channel), value == 1.0 ? 1 : 0));
}

uint8_t get_output(const Model& m, uint32_t handle, int32_t channel, double* value) {
    if (!has_output(m, channel) || value == nullptr) return kInvalidArgument;
    uint8_t outputs = 0;
    uint8_t status = status_of(DIO_GetDIO(handle, nullptr, &outputs));
    // An output byte of 0x20 gives 1 for channel 5 and 0 for the others; *value is left alone when
    // the read fails.
    if (status == kOk) *value = (outputs >> channel) & 1;
    return status;
}

// Either pointer may be null, which skips that read. If the second read fails, *di_mode has
// already been written.
uint8_t get_modes(const Model&, uint32_t handle, uint32_t* di_mode, uint32_t* do_mode) {
    uint16_t word = 0;
    if (di_mode != nullptr) {
        if (uint8_t status = status_of(DIO_GetDIMode(handle, &word)); status != kOk) return status;
        *di_mode = word;
    }
    if (do_mode != nullptr) {
        if (uint8_t status = status_of(DIO_GetDOMode(handle, &word)); status != kOk) return status;
        *do_mode = word;
    }
    return kOk;
}

}  // namespace

// clang-format off
const Ops kDigitalOps{
    .read_channels = read_channels, .set_output = set_output, .get_output = get_output,
    .get_range = nullptr, .set_range = nullptr, .get_enabled = nullptr, .set_enabled = nullptr,
    .get_slew_rate = nullptr, .set_slew_rate = nullptr, .get_modes = get_modes,
    .get_limits = nullptr, .set_limits = nullptr,
};
// clang-format on

}  // namespace tarvix::catalog
