// MOD_ListChannels, MOD_FindChannel, MOD_ReadChannelInfo: a model's channels by name.
#include <cstring>
#include <string_view>

#include "families.h"
#include "guard.h"

using namespace tarvix;
using namespace tarvix::catalog;

namespace {

// A name of 15 characters is accepted and one of 16 refused.
constexpr size_t kLongestName = 15;  // TarvixChannelInfo.name holds 15 bytes and the NUL

// Only the first record's size is looked at, so the caller must set that one. A capacity of 0 may
// come with a null array, which lets a caller ask for the count alone.
bool list_fits(const TarvixChannelInfo* out, int32_t capacity, const int32_t* count) {
    if (count == nullptr || capacity < 0) return false;
    return capacity == 0 || (out != nullptr && out[0].size >= sizeof(TarvixChannelInfo));
}

// Fills out[] from the model alone; kBufferTooSmall when it does not hold them all.
uint8_t list(const Model& m, TarvixChannelInfo* out, int32_t capacity, int32_t* count) {
    *count = channel_count(m);
    // The count is already stored, so the caller can allocate and call again. For a model with
    // four channels and a capacity of 2, *count is 4 and no record is written.
    if (capacity < *count) return kBufferTooSmall;
    int32_t at = 0;
    for (const Family& f : families())
        for (int32_t n = 0; n < m.*f.count; ++n) {
            // Callers need to set the size of the first record only; the rest get theirs here.
            out[at].size = sizeof(TarvixChannelInfo);
            // `n` restarts at 0 for each family while `at` runs on, so the records lie family by
            // family in the order of families().
            describe_channel(f, n, &out[at++]);
        }
    return kOk;
}

// The unit and span of range `code` into a channel record.
void apply_range(const Model& m, uint32_t code, TarvixChannelInfo& info) {
    // A model without a unit lookup, or a code without a unit, gives an empty text rather than a
    // null one.
    const char* unit = m.range_unit != nullptr ? m.range_unit(code) : nullptr;
    copy_text(info.unit, unit != nullptr ? unit : "");
    // For a code without a span, has_span, low and high stay as describe_channel left them.
    if (const RangeSpan* s = span_of(m, code)) {
        info.has_span = 1;
        info.low = s->low;
        info.high = s->high;
    }
}

}  // namespace

extern "C" {

// Works from the model table alone, so no handle or connected module is needed.
TARVIX_API uint32_t MOD_ListChannels(const char* code, TarvixChannelInfo* out, int32_t capacity, int32_t* count) {
    return exported([&]() -> uint8_t {
        if (code == nullptr || !list_fits(out, capacity, count)) return kInvalidArgument;
        const Model* m = find_model(code);
        if (m == nullptr) return kUnknownModel;
        return list(*m, out, capacity, count);
    });
}

TARVIX_API uint32_t MOD_FindChannel(const char* code, const char* name, TarvixChannelInfo* info, int32_t* deprecated) {
    return exported([&]() -> uint8_t {
        // The caller sets info->size beforehand; a smaller record is refused before anything is
        // written to it.
        if (code == nullptr || name == nullptr || info == nullptr || info->size < sizeof(TarvixChannelInfo))
            return kInvalidArgument;
        const Model* m = find_model(code);
        if (m == nullptr) return kUnknownModel;
        // Looks at 16 bytes at most, so a text with no NUL among them is not read further. A
        // length of 16 then means the name is too long.
        std::string_view text(name, strnlen(name, kLongestName + 1));
        if (text.size() > kLongestName) return kInvalidArgument;
        auto found = find_channel(*m, text);
        if (!found) return kInvalidArgument;
        describe_channel(*found->family, found->index, info);
        if (deprecated != nullptr) *deprecated = found->deprecated ? 1 : 0;
        return kOk;
    });
}

// First lists the channels from the model, then asks the module for the ranges and adds unit and
// span. If a range cannot be read, that record keeps what the list gave it and the loop goes on.
TARVIX_API uint32_t MOD_ReadChannelInfo(uint32_t handle, TarvixChannelInfo* out, int32_t capacity, int32_t* count) {
    return exported([&]() -> uint8_t {
        if (!list_fits(out, capacity, count)) return kInvalidArgument;
        const Model* m = nullptr;
        if (uint8_t status = detect(handle, &m, nullptr, 0); status != kOk) return status;
        if (uint8_t status = list(*m, out, capacity, count); status != kOk) return status;
        uint8_t first_failure = kOk;
        // An input module has one range for all its inputs: read it once.
        bool input_read = false;
        // Means something only once input_read is true.
        uint32_t input_code = 0;
        for (int32_t c = 0; c < *count; ++c) {
            TarvixChannelInfo& info = out[c];
            // A family with a unit of its own does not depend on a range, so no transfer is made
            // for it.
            if (family(info.family).unit != nullptr || m->ops->get_range == nullptr) continue;
            uint32_t code = 0;
            uint8_t status = kOk;
            if (info.family == TARVIX_FAMILY_INPUT && input_read) {
                code = input_code;
            } else {
                status = m->ops->get_range(*m, handle, info.index, &code);
                // Remembered only after a success: eight inputs then cost one read, while a failed
                // read is tried again at the next input.
                if (info.family == TARVIX_FAMILY_INPUT && status == kOk) input_read = true, input_code = code;
            }
            if (status == kOk) apply_range(*m, code, info);
            else if (first_failure == kOk) first_failure = status;
        }
        // Later failures do not replace the first one. Even when this is not kOk, the records and
        // the count are filled.
        return first_failure;
    });
}

}  // extern "C"
