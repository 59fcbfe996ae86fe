// The JSON topics (version 2 of the topic contract): each module's state, its retained status
// and its commands on `<prefix>/<module>/...`, on the link it shares with the role's lease.
// With a store, live states go out with QoS 1 and the readings the broker did not take are
// forwarded later on the backlog topic.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/command.h"
#include "faces/face_context.h"
#include "faces/json/forward.h"
#include "link/broker.h"
#include "store/store_face.h"

namespace tarvix::gateway {

class JsonFace : public StoredFace {
public:
    // Takes the commands of `<prefix>/+/set` on `link` (subscribed while the role is held);
    // `owns` tells whether a module's name is this instance's to serve, so that a command
    // for a name it owns but does not serve is answered, and others' are left to them.
    JsonFace(const Config& config, Broker& link, Submit submit, std::function<bool(const std::string&)> owns);
    ~JsonFace() override;

    // With a store, states are tracked in its outlet "json" and forwarded (once, before the
    // first reading; null: no store).
    void hold_in(Store* store);
    void stop() override;

    void take_reading(const Reading& reading) override;
    void take_stored(const Reading& reading, Store::Id id) override;
    void take_status(const ModuleStatus& status) override;
    void forget(const std::string& module) override;
    FaceFigures figures() const override;

private:
    void command(HeldMessage message);
    // The reply on `<prefix>/<module>/reply`, and on the requester's response topic if any.
    void answer(const std::string& module, const std::string& payload, const std::string& response_topic,
                const std::vector<uint8_t>& correlation);

    const Config& config_;
    Broker& link_;
    Submit submit_;
    std::function<bool(const std::string&)> owns_;
    std::unique_ptr<Forwarder> forwarder_;
    std::atomic<Forwarder*> forwarding_{nullptr};  // read by the link's network thread
    std::atomic<uint64_t> refused_{0};
};

// The JSON face, when the configuration's payload has JSON topics (nullptr otherwise).
std::unique_ptr<Face> make_json_face(const FaceContext& context);

}  // namespace tarvix::gateway
