// MOD_SaveConfig: every section the model offers, as one JSON document.
#include <cstring>

#include "config.h"
#include "guard.h"

namespace tarvix::catalog {
namespace {

// Hands a document's text out as MOD_SaveConfig does.
uint8_t hand_out(const Json& value, int indent, char* json, size_t capacity, size_t* needed) {
    // An indent of -1 gives compact text on one line, 2 gives indented lines. The size is reported
    // before the capacity test, so a caller whose buffer is too small learns what to allocate; it
    // counts the terminator, so the text 255 needs 4 bytes.
    std::string text = value.dump(indent);
    *needed = text.size() + 1;
    if (capacity < *needed) return kBufferTooSmall;
    std::memcpy(json, text.c_str(), text.size() + 1);
    return kOk;
}

// Reads just the section asked for, without the document's "v" and "model" wrapper. An unknown key
// and a section the model does not offer end alike, in kInvalidArgument.
uint8_t save_one(uint32_t handle, const char* key, char* json, size_t capacity, size_t* needed) {
    const Model* model = nullptr;
    if (uint8_t status = detect(handle, &model, nullptr, 0); status != kOk) return status;
    Module m{.model = *model, .handle = handle};
    for (const Section& s : sections()) {
        if (std::strcmp(s.key, key) != 0 || !offers(*model, s)) continue;
        Json value;
        if (uint8_t status = s.save(m, value); status != kOk) return status;
        return hand_out(value, -1, json, capacity, needed);
    }
    return kInvalidArgument;
}

// Builds the document in memory before handing out any text, so when one section cannot be read
// the call returns its status and leaves json and *needed untouched.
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
    return hand_out(doc, 2, json, capacity, needed);
}

}  // namespace
}  // namespace tarvix::catalog

using namespace tarvix;
using namespace tarvix::catalog;

extern "C" TARVIX_API uint32_t MOD_SaveConfig(uint32_t handle, char* json, size_t capacity, size_t* needed) {
    return exported([&]() -> uint8_t {
        // A capacity of 0 asks for the size alone.
        if (needed == nullptr || (json == nullptr && capacity > 0)) return kInvalidArgument;
        return save(handle, json, capacity, needed);
    });
}

extern "C" TARVIX_API uint32_t MOD_GetSetting(uint32_t handle, const char* key, char* json, size_t capacity,
                                              size_t* needed) {
    return exported([&]() -> uint8_t {
        // A null json passes only with capacity 0, the size query; hand_out then stops before its
        // memcpy.
        if (key == nullptr || needed == nullptr || (json == nullptr && capacity > 0)) return kInvalidArgument;
        return save_one(handle, key, json, capacity, needed);
    });
}
