// Lookups in the model table and the exports that need no module.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "before_transfer.h"  // system/: this library's transfers (made by the frame) ask it first
#include "catalog.h"
#include "families.h"
#include "guard.h"
#include "model_check.h"
#include "tarvix/OrvamApisR.h"
#include "tarvix/TarvixAPIr.h"

namespace tarvix::catalog {
namespace {

// The model each handle has served: a module swapped behind the same address
// answers another code after a reconnect, and is refused rather than written to.
struct ServedModels {
    // Guards both the map and prune_at. prune_locked takes no lock itself and relies on its caller
    // holding this one.
    std::mutex mutex;
    std::unordered_map<uint32_t, const Model*> by_handle;
    size_t prune_at = 256;
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe, so transfers on several threads can share it.
ServedModels& served() {
    static ServedModels instance;
    return instance;
}

// Forgets released handles (ids are never reused) once the table has doubled.
void prune_locked(ServedModels& s) {
    // Most insertions stop here, which spreads the cost of a full sweep over many new handles.
    if (s.by_handle.size() < s.prune_at) return;
    std::erase_if(s.by_handle, [](const auto& entry) {
        uint32_t value = 0;
        return frame::cached_model_code(entry.first, &value) == ORVAM_INVALID_HANDLE;
    });
    // The next sweep waits until the table has twice the survivors, but at least 256 entries. With
    // 300 left it comes at 600; with 100 left it comes at 256.
    s.prune_at = std::max<size_t>(256, 2 * s.by_handle.size());
}
}  // namespace

}  // namespace tarvix::catalog

namespace tarvix {

// The frame's transfers made for the catalog go to the model the handle served.
uint8_t before_transfer(uint32_t handle) {
    // detect needs somewhere to put the row, but only its status matters here. The null code
    // buffer of size 0 tells it not to copy the code text out.
    const catalog::Model* model = nullptr;
    return catalog::detect(handle, &model, nullptr, 0);
}

}  // namespace tarvix

namespace tarvix::catalog {

// Rows are compared by address, so `found` must be a row that stays in place, as the ones
// find_model returns from models(). On a mismatch without `adopt` the old entry stays, and later
// calls keep being refused.
uint8_t served_model(uint32_t handle, const Model& found, bool adopt) {
    ServedModels& s = served();
    std::lock_guard lock(s.mutex);
    // try_emplace leaves an existing entry as it is, so one lookup both finds a known handle and
    // records a new one.
    auto [it, first] = s.by_handle.try_emplace(handle, &found);
    // Pruning may erase entries, so the iterator must not be used after this branch.
    if (first) prune_locked(s);
    else if (adopt) it->second = &found;
    else if (it->second != &found) return kWrongModel;
    return kOk;
}

// The match is exact, letter case included, and compares the text rather than the pointers.
const Model* find_model(std::string_view code) {
    for (const Model& m : models())
        if (code == m.code) return &m;
    return nullptr;
}

// Each family names the Model field that holds its count through a member pointer, so a family
// added to the table is counted without a change here.
int32_t channel_count(const Model& m) {
    int32_t count = 0;
    for (const Family& f : families()) count += m.*f.count;
    return count;
}

// The pointer leads into the model's own span table, so the caller must not free it.
const RangeSpan* span_of(const Model& m, uint32_t code) {
    for (const RangeSpan& s : m.spans)
        if (s.code == code) return &s;
    return nullptr;
}

std::string offered_ranges(const Model& m) {
    std::string text;
    if (m.range_name == nullptr) return text;
    // A model gives only a lookup function, not a list of its codes, so each byte value is tried
    // and those without a name are skipped.
    for (uint32_t code = 0; code <= 0xFF; ++code) {
        const char* name = m.range_name(code);
        if (name == nullptr) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(code) + " (" + name + ")";
    }
    return text;
}

void copy_text(char* field, size_t size, std::string_view text) {
    // Without this return, size - 1 would wrap around to a huge number and the copy would not be
    // cut.
    if (size == 0) return;
    // One byte is kept for the NUL: a ten-character text in an eight-byte field keeps seven
    // characters and ends at index 7.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The caller must have set info->size to at least TARVIX_MODEL_INFO_FIRST_SIZE; record_fits checks
// this in the exports. A size between the two known ones gets only the first published fields.
void store_info(const TarvixModelInfo& full, TarvixModelInfo* info) {
    // A caller built against the first published record owns only its bytes.
    size_t bytes = info->size >= sizeof(TarvixModelInfo) ? sizeof(TarvixModelInfo) : TARVIX_MODEL_INFO_FIRST_SIZE;
    // The copy would put the size from `full` over the caller's, and fill_info leaves that one at
    // zero, so the caller's is kept aside and put back.
    uint32_t size = info->size;
    std::memcpy(info, &full, bytes);
    info->size = size;
}

void fill_info(const Model& m, TarvixModelInfo* info) {
    // Starts from zeros, so bytes after a short text carry no leftover memory to the caller.
    TarvixModelInfo full{};
    copy_text(full.code, m.code);
    copy_text(full.title, m.title);
    full.features = m.features;
    full.inputs = m.inputs;
    full.outputs = m.outputs;
    full.digital_inputs = m.digital_inputs;
    full.digital_outputs = m.digital_outputs;
    full.counters = m.counters;
    full.pulse_outputs = m.pulse_outputs;
    // Model has no slot count of its own; the feature bit decides between kTrapSlots and none.
    full.trap_slots = (m.features & TARVIX_MOD_TRAPS) ? kTrapSlots : 0;
    copy_text(full.library, m.library);
    copy_text(full.prefix, m.prefix);
    full.error_base = m.error_base;
    store_info(full, info);
}

// Gets the code as text, from the cache or the module, finds its row, then checks the row against
// what the handle served before. If reading the code fails, *model is not touched, so callers
// start it at null.
uint8_t detect(uint32_t handle, const Model** model, char* code, size_t size, bool fresh) {
    char text[8] = {};
    // Stays empty when `fresh` skips the cache or the lookup finds nothing, and either case leads
    // to asking the module. That is why the lookup's own status can be dropped.
    uint32_t cached = ORVAM_CACHE_EMPTY;
    // SYS_GetModuleName keeps the code it read on the connection; a reconnect empties the cache.
    if (!fresh) (void)frame::cached_model_code(handle, &cached);
    if (cached != ORVAM_CACHE_EMPTY) {
        // The code is held as hexadecimal digits, so 0x7319 prints as "7319". The mask keeps it to
        // four digits, which fit the buffer.
        std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(cached & 0xFFFF));
    } else if (uint8_t status = status_of(SYS_GetModuleName(handle, text, sizeof text)); status != kOk) {
        return status;
    }
    // Copied before the lookup, so the caller can report the code of a module the table does not
    // know.
    if (code != nullptr) copy_text(code, size, text);
    *model = find_model(text);
    if (*model == nullptr) return kUnknownModel;
    if (uint8_t status = served_model(handle, **model, fresh); status != kOk) {
        *model = nullptr;
        return status;
    }
    return kOk;
}

namespace {
// The null test must come first, since the size is read through the pointer.
bool record_fits(const TarvixModelInfo* info) { return info != nullptr && info->size >= TARVIX_MODEL_INFO_FIRST_SIZE; }
}  // namespace

}  // namespace tarvix::catalog

using namespace tarvix;
using namespace tarvix::catalog;

extern "C" {

TARVIX_API int32_t MOD_GetModelCount(void) { return static_cast<int32_t>(models().size()); }

TARVIX_API uint32_t MOD_GetModelInfo(int32_t index, TarvixModelInfo* info) {
    return exported([&]() -> uint8_t {
        // The index is tested while still signed; after the cast below, a negative one would be a
        // huge position.
        if (!record_fits(info) || index < 0 || index >= MOD_GetModelCount()) return kInvalidArgument;
        fill_info(models()[static_cast<size_t>(index)], info);
        return kOk;
    });
}

TARVIX_API uint32_t MOD_FindModel(const char* code, TarvixModelInfo* info) {
    return exported([&]() -> uint8_t {
        if (code == nullptr || !record_fits(info)) return kInvalidArgument;
        const Model* m = find_model(code);
        if (m == nullptr) return kUnknownModel;
        fill_info(*m, info);
        return kOk;
    });
}

// Null covers several cases: no code given, an unknown model, a model without ranges, or whatever
// the model's own lookup answers for a code it lacks.
TARVIX_API const char* MOD_GetRangeName(const char* code, uint32_t range) {
    const Model* m = code != nullptr ? find_model(code) : nullptr;
    return m != nullptr && m->range_name != nullptr ? m->range_name(range) : nullptr;
}

TARVIX_API const char* MOD_GetRangeUnit(const char* code, uint32_t range) {
    const Model* m = code != nullptr ? find_model(code) : nullptr;
    return m != nullptr && m->range_unit != nullptr ? m->range_unit(range) : nullptr;
}

TARVIX_API uint32_t MOD_Detect(uint32_t handle, TarvixModelInfo* info) {
    return exported([&]() -> uint8_t {
        if (!record_fits(info)) return kInvalidArgument;
        const Model* m = nullptr;
        // Detection fills this even when no row matches, which is what the unknown-model branch
        // below passes on.
        char code[8] = {};
        // Detection always asks the module (and refreshes the cached code).
        uint8_t status = detect(handle, &m, code, sizeof code, true);
        if (m != nullptr) {
            fill_info(*m, info);
        } else if (status == kUnknownModel) {
            // The caller gets the code the module answered, with the other fields zero and its own
            // size kept. On other failures the record is left as it was.
            TarvixModelInfo unknown{};
            copy_text(unknown.code, code);
            store_info(unknown, info);
        }
        return status;
    });
}

}  // extern "C"
