// The analog output section: per output its range, slew rate, power-on value and value.
//
// The module stores an output's power-on value from the output as it stands, so a
// power-on value is loaded by driving the output to it (slew rate 0 meanwhile, so
// that it stands there at once), storing it, and driving the output on to its value.
#include "ao_registers.h"
#include "channels.h"
#include "config.h"
#include "tarvix/Tarvix7319r.h"

namespace tarvix::catalog {
namespace {

using frame::kAllChannels;
// Fixed by the library's arrays, not by the model row, so loops over a model's outputs have to
// respect both numbers.
constexpr int kOutputs = 4;  // TarvixOutputConfig and the all-channels reads hold four
// These two are request bits for AO_SetConfig and can be combined; they must match the order of
// the items there.
constexpr uint8_t kRanges = 1;
constexpr uint8_t kSlewRates = 2;

// The array references make the compiler insist on four entries. `request` decides which of the
// two registers is written, so codes passed for the other one have no effect.
uint8_t write_config(uint32_t handle, const uint8_t (&range)[kOutputs], const uint8_t (&slew)[kOutputs],
                     uint8_t request) {
    TarvixOutputConfig config{};
    for (int c = 0; c < kOutputs; ++c) {
        config.range[c] = range[c];
        config.slew_rate[c] = slew[c];
    }
    config.request = request;
    return status_of(AO_SetConfig(handle, &config));
}

}  // namespace

// The three reads come first and `out` is assigned only after all succeeded, so a failure leaves
// the caller's document untouched.
uint8_t save_outputs(const Module& m, Json& out) {
    TarvixOutputConfig config{};
    if (uint8_t status = status_of(AO_GetConfig(m.handle, &config)); status != kOk) return status;
    double values[kOutputs] = {};
    if (uint8_t status = status_of(AO_GetAO(m.handle, kAllChannels, values)); status != kOk) return status;
    uint16_t power_on[kOutputs] = {};
    if (uint8_t status = status_of(AO_GetPowerOnValue(m.handle, kAllChannels, power_on)); status != kOk) return status;
    out = Json::array();
    for (int c = 0; c < m.model.outputs && c < kOutputs; ++c)
        out.push_back(Json{{"range", config.range[c]},
                           {"slew_rate", config.slew_rate[c]},
                           {"power_on", ao::power_on_value(power_on[c])},
                           {"value", values[c]}});
    return kOk;
}

// `held` is the module's present state. A power-on value or value that is unchanged, under an
// unchanged range, is let through even outside the span. A held 10.2 under code 0 passes as it is,
// but is refused once the range becomes code 1, which ends at 10.
bool check_outputs(const Module& m, const Json& v, const Json& held, const Json&, Refusal& r) {
    if (!expect_array(v, "outputs", static_cast<size_t>(m.model.outputs), r)) return false;
    for (size_t c = 0; c < v.size(); ++c) {
        std::string key = at("outputs", c);
        const Json& o = v[c];
        if (!expect_object(o, key, {"range", "slew_rate", "power_on", "value"}, r)) return false;
        const Json& range = o["range"];
        // The type test comes before the number is read. The limit of 0xFF matters later:
        // apply_outputs reads the code as a uint8_t, where 256 would become 0.
        if (!range.is_number_integer() || range.get<int64_t>() < 0 || range.get<int64_t>() > 0xFF ||
            span_of(m.model, range.get<uint32_t>()) == nullptr)
            return refuse(r, at(key, "range"),
                          "output range " + range.dump() + " is not offered by the " + m.model.code +
                              "; codes: " + offered_ranges(m.model));
        if (!expect_integer(o["slew_rate"], at(key, "slew_rate"), 0, ao::kHighestSlewCode, r)) return false;
        // The dereference relies on the check above, which has already refused codes without a
        // span.
        const RangeSpan& s = *span_of(m.model, range.get<uint32_t>());
        const char* unit = m.model.range_unit(s.code);
        for (const char* name : {"power_on", "value"})
            if (!(same(o["range"], held[c]["range"]) && same(o[name], held[c][name])) &&
                !expect_number(o[name], at(key, name), s.low, s.high, unit != nullptr ? unit : "", r))
                return false;
    }
    return true;
}

// Works in three steps: write ranges and temporary slew rates, drive and store output by output,
// then put the real slew rates back. It writes only what differs from `held` and expects a
// document that check_outputs accepted.
uint8_t apply_outputs(const Module& m, const Json& v, const Json& held) {
    uint8_t range[kOutputs] = {}, slew[kOutputs] = {}, still[kOutputs] = {};
    bool configured = false, storing = false;
    for (int c = 0; c < kOutputs; ++c) {
        range[c] = v[c]["range"].get<uint8_t>();
        slew[c] = v[c]["slew_rate"].get<uint8_t>();
        bool power_on = !same(v[c]["power_on"], held[c]["power_on"]);
        // Only outputs about to store a power-on value are set to 0. With slew codes 1, 1, 1, 1
        // and a new power-on value for output 2, `still` is 1, 1, 0, 1.
        still[c] = power_on ? 0 : slew[c];
        storing = storing || power_on;
        configured =
            configured || range[c] != held[c]["range"].get<uint8_t>() || slew[c] != held[c]["slew_rate"].get<uint8_t>();
    }
    // This comes before any output is driven, because a value is meant in the unit of the new
    // range. Storing alone is reason enough to write, since the slew rate has to drop to 0 first.
    if (configured || storing)
        if (uint8_t status = write_config(m.handle, range, still, kRanges | kSlewRates); status != kOk) return status;
    for (int c = 0; c < kOutputs; ++c) {
        auto channel = static_cast<uint32_t>(c);
        bool power_on = !same(v[c]["power_on"], held[c]["power_on"]);
        if (power_on) {
            // The output must stand at the power-on value before the store call below, which takes
            // no value of its own.
            if (uint8_t status = status_of(AO_SetAO(m.handle, channel, v[c]["power_on"].get<double>())); status != kOk)
                return status;
            if (uint8_t status = status_of(AO_SetPowerOnValue(m.handle, channel)); status != kOk) return status;
        }
        // After a power-on value was stored the output goes back to its value, wherever the document left it.
        if (power_on || !same(v[c]["value"], held[c]["value"]))
            if (uint8_t status = status_of(AO_SetAO(m.handle, channel, v[c]["value"].get<double>())); status != kOk)
                return status;
    }
    // Comes last, so an output that stored a power-on value also returns to its value at slew rate
    // 0. The ranges are already in place, so only the slew rates are written.
    if (storing) return write_config(m.handle, range, slew, kSlewRates);
    return kOk;
}

}  // namespace tarvix::catalog
