// tarvix read: every channel in its unit, once or at an interval.
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "tarvix/Tarvix7319r.h"
#include "tarvix/Tarvix7386r.h"

namespace tarvix::tool {
namespace {

constexpr int kMaxChannels = 8;

struct Reading {
    std::string channel;
    bool present;  // false: the channel is off
    double value;
    int decimals;
    std::string unit;
    std::string range;
};

Row reading_row(const Output& out, const Reading& r) {
    Row row;
    std::string value = r.present ? format_number(r.value, r.decimals) : "off";
    row.fields = {str("channel", r.channel), r.present ? num("value", r.value, r.decimals) : null("value"),
                  str("unit", r.unit), str("range", r.range)};
    row.text = out.time().substr(11, 12) + "  " + r.channel + "  " + value;
    if (r.present && !r.unit.empty()) row.text += " " + r.unit;
    if (!r.range.empty()) row.text += "  (" + r.range + ")";
    return row;
}

// The channels to show: the one asked for, or all of them.
std::vector<int> chosen(const Session& s, int channels) {
    if (s.line.channel) return {*s.line.channel};
    std::vector<int> all(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) all[static_cast<size_t>(c)] = c;
    return all;
}

void read_inputs(Session& s, std::vector<Reading>& readings) {
    uint8_t code = 0;
    uint8_t enabled = 0;
    double values[kMaxChannels] = {};
    check(s.model->get_range(s.handle, &code), "input range");
    check(s.model->get_enabled(s.handle, &enabled), "channel states");
    check(s.model->get_values(s.handle, 255, values), "readings");
    const char* unit = s.model->range_unit(code);
    const char* name = s.model->range_name(code);
    for (int c : chosen(s, s.model->channels))
        readings.push_back({.channel = "ch" + std::to_string(c), .present = ((enabled >> c) & 1) != 0,
                            .value = values[c], .decimals = decimals_of(unit != nullptr ? unit : ""),
                            .unit = unit != nullptr ? unit : "", .range = name != nullptr ? name : ""});
}

void read_outputs(Session& s, std::vector<Reading>& readings) {
    TarvixOutputConfig config{};
    double values[kMaxChannels] = {};
    check(AO_GetConfig(s.handle, &config), "output configuration");
    check(AO_GetAO(s.handle, 255, values), "outputs");
    for (int c : chosen(s, s.model->channels)) {
        const char* unit = s.model->range_unit(config.range[c]);
        const char* name = s.model->range_name(config.range[c]);
        readings.push_back({.channel = "ch" + std::to_string(c), .present = true, .value = values[c],
                            .decimals = decimals_of(unit != nullptr ? unit : ""), .unit = unit != nullptr ? unit : "",
                            .range = name != nullptr ? name : ""});
    }
}

void read_digital(Session& s, std::vector<Reading>& readings) {
    uint8_t inputs[2] = {};
    uint8_t outputs = 0;
    uint32_t counts[14] = {};
    check(DIO_GetDIO(s.handle, inputs, &outputs), "inputs and outputs");
    check(DIO_GetCounterValue(s.handle, 255, counts), "counters");
    auto add = [&](const std::string& name, double value) {
        readings.push_back({.channel = name, .present = true, .value = value, .decimals = 0, .unit = "", .range = ""});
    };
    std::vector<int> in = chosen(s, s.model->inputs);
    for (int n : in) add("DI" + std::to_string(n), (inputs[n / 8] >> (n % 8)) & 1);
    for (int n : in)
        if (n < s.model->channels) add("DO" + std::to_string(n), (outputs >> n) & 1);
    for (int n : in) add("counter" + std::to_string(n), counts[n]);
}

struct Reader {
    Feature feature;
    int (*channels)(const Model& m);  // how many a --channel may choose from
    void (*read)(Session& s, std::vector<Reading>& readings);
};

constexpr Reader kReaders[] = {
    {.feature = kInputs, .channels = [](const Model& m) { return m.channels; }, .read = read_inputs},
    {.feature = kAnalogOutputs, .channels = [](const Model& m) { return m.channels; }, .read = read_outputs},
    {.feature = kDigital, .channels = [](const Model& m) { return m.inputs; }, .read = read_digital},
};

}  // namespace

void run_read(Session& s) {
    const Reader* reader = nullptr;
    for (const Reader& r : kReaders)
        if (s.model->features & r.feature) reader = &r;
    int channels = reader->channels(*s.model);
    if (s.line.channel && *s.line.channel >= channels)
        throw UsageError{std::to_string(*s.line.channel),
                         "not a channel of the " + s.model_code + " (0 to " + std::to_string(channels - 1) + ")"};
    long count = s.line.count.value_or(s.line.interval ? LONG_MAX : 1);
    auto interval = std::chrono::duration<double>(s.line.interval.value_or(0.0));
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        // Paced from the start, so that slow answers do not add up to drift.
        if (i > 0) {
            auto due = std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval * double(i));
            std::this_thread::sleep_until(start + due);
        }
        s.out.stamp();
        std::vector<Reading> readings;
        reader->read(s, readings);
        for (const Reading& r : readings) s.out.print(reading_row(s.out, r));
        s.out.flush();
    }
}

}  // namespace tarvix::tool
