// The store as one face of the fan-out: each reading is appended once, whatever faces run,
// and handed with its id to the faces that keep an outlet of their own (the JSON forwarder,
// the Sparkplug face), so each can mark what its consumer has had.
#pragma once

#include <vector>

#include "core/publisher.h"
#include "store/store.h"

namespace tarvix::gateway {

// A face that hears readings after the store has them.
class StoredPublisher : public Publisher {
public:
    // The reading, already appended to the store as `id`.
    virtual void publish_stored(const Reading& reading, Store::Id id) = 0;
};

class StoreFace : public Publisher {
public:
    // The faces hear everything through this one, in the order given.
    StoreFace(Store& store, std::vector<StoredPublisher*> faces) : store_(store), faces_(std::move(faces)) {}

    void publish_reading(const Reading& reading) override {
        Store::Id id = store_.append(reading);
        for (StoredPublisher* face : faces_) face->publish_stored(reading, id);
    }
    void publish_status(const ModuleStatus& status) override {
        for (StoredPublisher* face : faces_) face->publish_status(status);
    }
    void publish_reply(const std::string& module, const std::string& payload, const ReplyRoute& route) override {
        for (StoredPublisher* face : faces_) face->publish_reply(module, payload, route);
    }
    void forget(const std::string& module) override {
        for (StoredPublisher* face : faces_) face->forget(module);
    }
    void publish_spans(const std::string& module, const std::vector<ChannelSpan>& spans) override {
        for (StoredPublisher* face : faces_) face->publish_spans(module, spans);
    }

private:
    Store& store_;
    std::vector<StoredPublisher*> faces_;
};

}  // namespace tarvix::gateway
