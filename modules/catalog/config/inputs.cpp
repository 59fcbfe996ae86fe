// Sections of the input modules: range, channels, alarm settings, CJC offset.
#include <cmath>

#include "channels.h"
#include "cjc.h"
#include "config.h"
#include "inputs.h"
#include "tarvix/Tarvix7373r.h"

namespace tarvix::catalog {
namespace {

using frame::kAllChannels;
constexpr uint32_t kBothLimits = 3;

// The range the limits will be read in: the document's where it sets one, else the one in force.
uint8_t range_for_limits(const Module& m, const Json& doc, uint8_t* code) {
    // A new range counts here even though it has not been written yet: checks run before any
    // write, so the module would still report the old one.
    if (doc.contains("range")) {
        *code = doc["range"].get<uint8_t>();
        return kOk;
    }
    return input_range(m.model, m.handle, code);
}

}  // namespace

uint8_t save_range(const Module& m, Json& out) {
    uint8_t code = 0;
    if (uint8_t status = status_of(m.model.input->get_range(m.handle, &code)); status != kOk) return status;
    out = code;
    return kOk;
}

// The type and the 0 to 255 bounds are tested before the code is converted for range_name, so -1
// or 256 is refused without a lookup. A null name means that the model does not offer the code.
bool check_range(const Module& m, const Json& v, const Json&, const Json&, Refusal& r) {
    if (v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= 0xFF &&
        m.model.range_name(v.get<uint32_t>()) != nullptr)
        return true;
    return refuse(
        r, "range",
        "range " + v.dump() + " is not offered by the " + m.model.code + "; codes: " + offered_ranges(m.model));
}

uint8_t apply_range(const Module& m, const Json& v, const Json&) {
    return status_of(m.model.input->set_range(m.handle, v.get<uint32_t>()));
}

uint8_t save_channels(const Module& m, Json& out) {
    uint8_t mask = 0;
    if (uint8_t status = status_of(m.model.input->get_mask(m.handle, &mask)); status != kOk) return status;
    out = Json::array();
    // Bit c of the mask is channel c, set when the channel is enabled: a mask of 5 gives true,
    // false, true, then false for the rest.
    for (int32_t c = 0; c < m.model.inputs; ++c) out.push_back(((mask >> c) & 1) != 0);
    return kOk;
}

bool check_channels(const Module& m, const Json& v, const Json&, const Json&, Refusal& r) {
    if (!expect_array(v, "channels", static_cast<size_t>(m.model.inputs), r)) return false;
    for (size_t c = 0; c < v.size(); ++c)
        if (!expect_boolean(v[c], at("channels", c), r)) return false;
    return true;
}

uint8_t apply_channels(const Module& m, const Json& v, const Json&) {
    // The write takes the opposite sense to save_channels: a set bit disables. With four channels
    // [true,false,true,false], bits 1 and 3 are set and the value is 10.
    uint32_t disabled = 0;
    for (int32_t c = 0; c < m.model.inputs; ++c)
        if (!v[c].get<bool>()) disabled |= 1u << c;
    // One write of the whole disable mask.
    return status_of(m.model.input->set_channel(m.handle, kAllChannels, disabled));
}

uint8_t save_alarm_info(const Module& m, Json& out) {
    uint8_t value = 0;
    if (uint8_t status = status_of(m.model.input->get_alarm_info(m.handle, &value)); status != kOk) return status;
    out = value;
    return kOk;
}

// The upper bound comes from the model's own input table, so it can differ between models.
bool check_alarm_info(const Module& m, const Json& v, const Json&, const Json&, Refusal& r) {
    return expect_integer(v, "alarm_info", 0, m.model.input->alarm_info_max, r);
}

uint8_t apply_alarm_info(const Module& m, const Json& v, const Json&) {
    TarvixAlarmInfo info{};
    info.value = v.get<uint8_t>();
    info.request = 1;
    return status_of(m.model.input->set_alarm_info(m.handle, &info));
}

// Produces one [first, second] pair per input, the shape that check_alarm_limits and
// apply_alarm_limits index.
uint8_t save_alarm_limits(const Module& m, Json& out) {
    out = Json::array();
    for (int32_t c = 0; c < m.model.inputs; ++c) {
        double first = 0, second = 0;
        if (uint8_t status = status_of(m.model.input->get_limits(m.handle, static_cast<uint32_t>(c), &first, &second));
            status != kOk)
            return status;
        out.push_back(Json::array({first, second}));
    }
    return kOk;
}

// Judges each limit against the span of the range that will apply after the load. A limit equal to
// the held one passes without a span check as long as the range stays the same, so a saved
// document loads back even if the module holds a value outside the span. Once the range changes,
// every limit is checked against the new one.
bool check_alarm_limits(const Module& m, const Json& v, const Json& held, const Json& doc, Refusal& r) {
    if (!expect_array(v, "alarm_limits", static_cast<size_t>(m.model.inputs), r)) return false;
    // `code` is the range after the load and `in_force` the range now. Both are needed to tell
    // whether the held limits still have the same meaning.
    uint8_t code = 0, in_force = 0;
    if (range_for_limits(m, doc, &code) != kOk || input_range(m.model, m.handle, &in_force) != kOk)
        return refuse(r, "alarm_limits", "alarm_limits: the range in force could not be read");
    const RangeSpan* s = span_of(m.model, code);
    const char* unit = m.model.range_unit(code);
    for (size_t c = 0; c < v.size(); ++c) {
        if (!expect_array(v[c], at("alarm_limits", c), 2, r)) return false;
        for (size_t k = 0; k < 2; ++k) {
            std::string key = at(at("alarm_limits", c), k);
            if (code == in_force && same(v[c][k], held[c][k])) continue;
            // The missing span is refused only here, after the unchanged limits were passed over,
            // so a range without a span still accepts the limits already held.
            if (s == nullptr) return refuse(r, key, key + ": range " + std::to_string(code) + " has no span");
            if (!expect_number(v[c][k], key, s->low, s->high, unit != nullptr ? unit : "", r)) return false;
        }
    }
    return true;
}

uint8_t apply_alarm_limits(const Module& m, const Json& v, const Json& held) {
    for (int32_t c = 0; c < m.model.inputs; ++c) {
        // The pair is compared as a whole with the tolerance of same(); if either limit changed,
        // both are written in one call.
        if (same(v[c], held[c])) continue;
        uint32_t result = m.model.input->set_limits(m.handle, static_cast<uint32_t>(c), v[c][0].get<double>(),
                                                    v[c][1].get<double>(), kBothLimits);
        if (uint8_t status = status_of(result); status != kOk) return status;
    }
    return kOk;
}

uint8_t save_cjc_offset(const Module& m, Json& out) {
    double celsius = 0;
    if (uint8_t status = read_cjc_offset(m.handle, &celsius); status != kOk) return status;
    out = celsius;
    return kOk;
}

// The bounds are the shared CJC constants, and a refusal quotes them with the unit.
bool check_cjc_offset(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    return expect_number(v, "cjc_offset", kCjcOffsetLowest, kCjcOffsetHighest, "°C", r);
}

uint8_t apply_cjc_offset(const Module& m, const Json& v, const Json&) {
    return status_of(TC_SetCJCOffset(m.handle, v.get<double>()));
}

}  // namespace tarvix::catalog
