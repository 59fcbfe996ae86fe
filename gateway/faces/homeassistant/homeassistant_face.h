// The Home Assistant face: MQTT discovery configs for every channel of every module, retained
// beside the JSON topics they point at. It publishes configs, never readings or commands:
// Home Assistant reads the JSON state and status topics and writes the JSON set topic.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/face.h"
#include "core/topics.h"
#include "faces/face_context.h"
#include "faces/homeassistant/discovery.h"

namespace tarvix::gateway {

// The face for `context`, or nullptr when [homeassistant] is off (or there is no JSON link,
// which the configuration already refuses). It subscribes to Home Assistant's birth topic
// and hears each new link through `context.link`: make it before the link starts.
std::unique_ptr<Face> make_homeassistant_face(const FaceContext& context);

// How the face reaches the broker.
struct DiscoveryLink {
    // A retained message; an empty payload clears the topic's retained config.
    std::function<void(const std::string& topic, const std::string& payload, bool retain)> publish;
    std::function<bool()> connected;  // empty: the face does not say
};

class HomeAssistantFace : public Face {
public:
    // Home Assistant's birth and last will are "online" and "offline": anything longer is not one.
    static constexpr size_t kMaxBirthBytes = 64;

    // `topics` are the JSON face's, whose state, status and set topics the configs name.
    HomeAssistantFace(const Config& config, Topics topics, DiscoveryLink link);

    // Each module's address and channel list; a module whose list changed gets its configs again.
    void set_modules(const std::vector<ModuleConfig>& modules) override;
    void take_reading(const Reading&) override {}
    void take_status(const ModuleStatus&) override {}
    // A module's configs, when they differ from those it has; configs its former layout had
    // and this one has not are cleared. A module set_modules() has not named yet waits for it.
    void take_layout(const ModuleLayout& layout) override;
    // Every config the module had is cleared (an empty retained payload on each topic).
    void forget(const std::string& module) override;
    FaceFigures figures() const override;

    // Where Home Assistant announces itself.
    const std::string& birth_topic() const;
    // For the link's subscription to the birth topic: "online" brings every config again,
    // anything else is ignored. Safe to call on the link's thread after the face is gone.
    std::function<void(const std::string& topic, const std::string& payload)> birth_handler() const;
    // For the link's each new connection: every config again.
    std::function<void()> link_up_handler() const;

private:
    class State;
    std::shared_ptr<State> state_;  // shared with the link's handlers
};

}  // namespace tarvix::gateway
