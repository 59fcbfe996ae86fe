// MOD_SaveConfig: every section the model offers, as one JSON document.
#include <cstring>

#include "config.h"
#include "guard.h"

namespace tarvix::catalog {
namespace {

// Detects the model first, then lets each section it offers fill its own JSON value, stored under
// that section's key. The first section that fails ends the save, before *needed or the caller's
// buffer is written, so there is never a partial document.
uint8_t save(uint32_t handle, char* json, size_t capacity, size_t* needed) {
    const Model* model = nullptr;
    if (uint8_t status = detect(handle, &model, nullptr, 0); status != kOk) return status;
    Module m{.model = *model, .handle = handle};
    Json doc{{"v", kDocumentVersion}, {"model", model->code}};
    for (const Section& s : sections()) {
        if (!offers(*model, s)) continue;
        Json value;
        if (uint8_t status = s.save(m, value); status != kOk) return status;
        doc[s.key] = std::move(value);
    }
    std::string text = doc.dump(2);
    *needed = text.size() + 1;
    // *needed is already set here and counts the closing null, so a caller whose buffer is too
    // small learns the size to bring to the next call; json stays untouched.
    if (capacity < *needed) return kTooSmall;
    std::memcpy(json, text.c_str(), text.size() + 1);
    return kOk;
}

}  // namespace
}  // namespace tarvix::catalog

using namespace tarvix::catalog;

extern "C" TARVIX_API uint32_t MOD_SaveConfig(uint32_t handle, char* json, size_t capacity, size_t* needed) {
    return exported([&]() -> uint8_t {
        // A capacity of 0 asks for the size alone.
        if (needed == nullptr || (json == nullptr && capacity > 0)) return kInvalid;
        return save(handle, json, capacity, needed);
    });
}
