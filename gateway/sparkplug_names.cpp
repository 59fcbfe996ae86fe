/*
 * Translates channel names between the catalog's spelling and the Sparkplug metric's, in both
 * directions through the one table kFamilies. find() picks the row whose prefix and index fit the
 * text and builds the metric's name, type, code and output from it.
 */
#include "sparkplug_names.h"

#include <charconv>

#include <tarvix/TarvixModr.h>

namespace tarvix::gateway::sparkplug {

namespace {

// A family of channels: the catalog's spelling, the metric's, its datatype and aliases.
struct Family {
    const char* catalog;  // name before the index, as MOD_ReadChannels spells it
    const char* metric;   // name before the index, as the metric is named
    DataType type;
    uint32_t first_code;
    bool writable;
    bool analog_output_module;  // "ch" on an analog output module
};

// Each family owns a block of this many codes, so DO 5 gets 3 * 128 + 5 = 389. index_after()
// refuses larger indexes, which keeps a code from running into the next block.
constexpr uint32_t kPerFamily = 128;

// clang-format off
const Family kFamilies[] = {
    {.catalog = "ch", .metric = "ch", .type = DataType::Double, .first_code = 0, .writable = false, .analog_output_module = false},
    {.catalog = "ch", .metric = "ao", .type = DataType::Double, .first_code = kPerFamily, .writable = true, .analog_output_module = true},
    {.catalog = "DI", .metric = "di", .type = DataType::Boolean, .first_code = 2 * kPerFamily, .writable = false, .analog_output_module = false},
    {.catalog = "DO", .metric = "do", .type = DataType::Boolean, .first_code = 3 * kPerFamily, .writable = true, .analog_output_module = false},
    {.catalog = "counter ", .metric = "counter", .type = DataType::UInt32, .first_code = 4 * kPerFamily, .writable = false, .analog_output_module = false},
};
// clang-format on

// An analog output module: outputs in a unit and no input channels.
bool analog_output_module(const std::string& model) {
    TarvixModelInfo info{};
    info.size = sizeof info;
    // A model that is not found counts as no analog output module, so its "ch" channels are plain
    // inputs.
    if (TARVIX_STATUS_BYTE(MOD_FindModel(model.c_str(), &info)) != 0) return false;
    return info.outputs > 0 && (info.features & TARVIX_MOD_INPUTS) == 0;
}

// The rest of the text must be a number and nothing else: "di", "di-1", "di12x" and "di128" all
// give no index.
std::optional<uint32_t> index_after(const std::string& text, size_t at) {
    uint32_t index = 0;
    const char* begin = text.data() + at;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(begin, end, index);
    if (begin == end || error != std::errc() || stop != end || index >= kPerFamily) return std::nullopt;
    return index;
}

std::optional<ChannelMetric> find(const std::string& model, const std::string& text, bool by_metric) {
    bool ao_module = analog_output_module(model);
    for (const Family& f : kFamilies) {
        // Two rows share the catalog name "ch" and the module decides between them: "ch0" becomes
        // "ao0" with code 128 on an analog output module, else "ch0" with code 0.
        if (f.catalog == std::string("ch") && f.analog_output_module != ao_module) continue;
        // The prefix includes any space, so the catalog's "counter 3" matches the metric
        // "counter3".
        std::string prefix = by_metric ? f.metric : f.catalog;
        if (text.compare(0, prefix.size(), prefix) != 0) continue;
        auto index = index_after(text, prefix.size());
        if (!index) continue;
        return ChannelMetric{.name = std::string(f.metric) + std::to_string(*index),
                             .type = f.type,
                             .code = f.first_code + *index,
                             .output = f.writable ? static_cast<int>(*index) : -1};
    }
    return std::nullopt;
}

}  // namespace

std::optional<ChannelMetric> channel_metric(const std::string& model, const std::string& channel) {
    return find(model, channel, false);
}

std::optional<ChannelMetric> metric_by_name(const std::string& model, const std::string& name) {
    return find(model, name, true);
}

}  // namespace tarvix::gateway::sparkplug
