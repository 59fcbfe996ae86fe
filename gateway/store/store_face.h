// The store as one face of the fan-out: each reading is appended once, whatever faces run,
// and handed with its id to the faces that keep an outlet of their own (the JSON forwarder,
// the Sparkplug face), so each can mark what its consumer has had.
#pragma once

#include <vector>

#include "core/face.h"
#include "store/store.h"

namespace tarvix::gateway {

// A face that hears readings after the store has them.
class StoredFace : public Face {
public:
    // Where the face keeps what its consumer has not had yet: an outlet of `store`, or, when
    // null, its own bounded memory. Once, before the first reading.
    virtual void hold_in(Store* store) = 0;
    // The reading, already appended to the store as `id`.
    virtual void take_stored(const Reading& reading, Store::Id id) = 0;
};

class StoreFace : public Face {
public:
    // The faces hear everything through this one, in the order given.
    StoreFace(Store& store, std::vector<StoredFace*> faces) : store_(store), faces_(std::move(faces)) {}

    void take_reading(const Reading& reading) override {
        Store::Id id = store_.append(reading);
        for (StoredFace* face : faces_) face->take_stored(reading, id);
    }
    void take_status(const ModuleStatus& status) override {
        for (StoredFace* face : faces_) face->take_status(status);
    }
    void take_layout(const ModuleLayout& layout) override {
        for (StoredFace* face : faces_) face->take_layout(layout);
    }
    void forget(const std::string& module) override {
        for (StoredFace* face : faces_) face->forget(module);
    }

private:
    Store& store_;
    std::vector<StoredFace*> faces_;
};

}  // namespace tarvix::gateway
