/*
 * Holds the table that ties each channel family to its name stem, former stem, unit and count in a
 * model, and turns names into indices and back. Lookup walks the table by current stems, then by
 * former ones, and bounds the index by the model's own count, so a family the model lacks matches
 * nothing. Naming and describing take a row and an index without checking that index against a
 * model. Row order matters: it is the listing order, and the first row is the fallback of the id
 * lookup.
 */
#include "families.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace tarvix::catalog {
namespace {

// clang-format off
const Family kFamilies[] = {
    {.id = TARVIX_FAMILY_INPUT, .stem = "ch", .former_stem = nullptr, .count = &Model::inputs,
     .writable = false, .unit = nullptr},
    // An analog output module read its outputs as "ch0".. (it has no inputs to clash with).
    {.id = TARVIX_FAMILY_ANALOG_OUTPUT, .stem = "ao", .former_stem = "ch", .count = &Model::outputs,
     .writable = true, .unit = nullptr},
    {.id = TARVIX_FAMILY_DIGITAL_INPUT, .stem = "di", .former_stem = "DI", .count = &Model::digital_inputs,
     .writable = false, .unit = ""},
    {.id = TARVIX_FAMILY_DIGITAL_OUTPUT, .stem = "do", .former_stem = "DO", .count = &Model::digital_outputs,
     .writable = true, .unit = ""},
    {.id = TARVIX_FAMILY_COUNTER, .stem = "counter", .former_stem = "counter ", .count = &Model::counters,
     .writable = false, .unit = "counts"},
};
// clang-format on

// The index after `stem` in `name`: decimal digits only, no leading zero, below `count`.
std::optional<int32_t> index_after(std::string_view name, std::string_view stem, int32_t count) {
    if (name.substr(0, stem.size()) != stem) return std::nullopt;
    std::string_view digits = name.substr(stem.size());
    // Refusing a leading zero leaves one spelling per channel: "di0" and "di3" pass, "di03" and a
    // bare "di" do not.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    int32_t index = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // from_chars accepts a minus sign and stops at the first character that is no digit, so "di-1"
    // is caught by the sign test and "di3x" by the end test. A number too large for int32_t comes
    // back as an error.
    if (error != std::errc() || end != digits.data() + digits.size() || index < 0 || index >= count)
        return std::nullopt;
    return index;
}

}  // namespace

std::span<const Family> families() { return kFamilies; }

// An id that is not in the table yields the first row, the inputs, so the reference is valid for
// whatever id is passed.
const Family& family(uint32_t id) {
    for (const Family& f : kFamilies)
        if (f.id == id) return f;
    return kFamilies[0];
}

void name_channel(const Family& f, int32_t index, char (&field)[16]) {
    std::snprintf(field, sizeof field, "%s%d", f.stem, static_cast<int>(index));
}

std::optional<FoundChannel> find_channel(const Model& m, std::string_view name) {
    // Names first: an input module's "ch0" is its input, never a former output name.
    for (const Family& f : kFamilies)
        if (auto index = index_after(name, f.stem, m.*f.count))
            return FoundChannel{.family = &f, .index = *index, .deprecated = false};
    // On the 7319 "ch2" fails the first pass, as the model has 0 inputs, and is found here as
    // analog output 2, marked deprecated.
    for (const Family& f : kFamilies)
        if (f.former_stem != nullptr)
            if (auto index = index_after(name, f.former_stem, m.*f.count))
                return FoundChannel{.family = &f, .index = *index, .deprecated = true};
    return std::nullopt;
}

void describe_channel(const Family& f, int32_t index, TarvixChannelInfo* info) {
    // The assignment below resets the whole record, so the caller's size has to be carried across
    // it.
    uint32_t size = info->size;
    *info = TarvixChannelInfo{};
    info->size = size;
    name_channel(f, index, info->name);
    info->family = f.id;
    info->index = index;
    info->writable = f.writable ? 1 : 0;
    copy_text(info->unit, f.unit != nullptr ? f.unit : "");
    info->has_span = 0;
    // NaN keeps an unknown span from being taken for a real range of 0 to 0.
    info->low = std::nan("");
    info->high = std::nan("");
}

}  // namespace tarvix::catalog
