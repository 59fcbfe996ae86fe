#include "faces/homeassistant/homeassistant_face.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "core/log.h"
#include "link/broker.h"

namespace tarvix::gateway {

// What the face knows of each module and has published for it. Workers, the reload and
// the link's thread all reach it, hence the one mutex; the link never calls back into it
// while publishing, so publishing under the mutex keeps the broker's order that of the calls.
class HomeAssistantFace::State {
public:
    State(const Config& config, Topics topics, DiscoveryLink link)
        : topics_(std::move(topics)),
          discovery_prefix_(config.homeassistant.discovery_prefix),
          birth_(tarvix::gateway::birth_topic(discovery_prefix_)),
          node_id_(discovery_id(config.instance)),
          link_(std::move(link)) {}

    void set_modules(const std::vector<ModuleConfig>& modules) {
        std::lock_guard lock(mutex_);
        for (const ModuleConfig& config : modules) {
            Known& known = modules_[config.name];
            if (known.served && known.address == config.address && known.channels == config.channels) continue;
            known.served = true;
            known.address = config.address;
            known.channels = config.channels;
            if (known.layout) publish_locked(config.name, known);
        }
    }

    void take_layout(const ModuleLayout& layout) {
        std::lock_guard lock(mutex_);
        Known& known = modules_[layout.module];
        if (known.layout && *known.layout == layout) return;
        known.layout = layout;
        if (known.served) publish_locked(layout.module, known);
    }

    void forget(const std::string& module) {
        std::lock_guard lock(mutex_);
        auto found = modules_.find(module);
        if (found == modules_.end()) return;
        for (const std::string& topic : found->second.topics) send(topic, "");
        modules_.erase(found);
        told_.erase(module);
    }

    void announce() {
        std::lock_guard lock(mutex_);
        for (auto& [name, known] : modules_)
            if (known.served && known.layout) publish_locked(name, known);
    }

    void heard_birth(const std::string& payload) {
        // Cut at kMaxBirthBytes + 1 by the link: a longer payload is no "online".
        if (payload == "online") announce();
    }

    FaceFigures figures() const {
        return {.sent = sent_.load(), .refused = 0, .connected = link_.connected && link_.connected()};
    }

    const std::string& birth_topic() const { return birth_; }

private:
    struct Known {
        // Named by set_modules(): a worker may detect its module before the face hears the
        // module's channel list, and a config for a channel left out must not flash by.
        bool served = false;
        std::optional<ModuleLayout> layout;
        std::string address;
        std::vector<std::string> channels;
        std::set<std::string> topics;  // configs published and not cleared
    };

    void send(const std::string& topic, const std::string& payload) {
        link_.publish(topic, payload, true);
        sent_.fetch_add(1);
    }

    void publish_locked(const std::string& module, Known& known) {
        std::vector<Undiscovered> skipped;
        DiscoveryNames names{.discovery_prefix = discovery_prefix_, .node_id = node_id_, .topics = topics_};
        auto configs = discovery_configs(names, {*known.layout, known.address, known.channels}, &skipped);
        // Once a channel: a layout comes again at each range change and each link to the module.
        for (const Undiscovered& channel : skipped)
            if (told_[module].insert(channel.channel).second)
                log(LogLevel::Info, "Home Assistant: " + module + " " + channel.channel + " not discovered: " +
                                        channel.reason);
        std::set<std::string> fresh;
        for (const DiscoveryConfig& config : configs) fresh.insert(config.topic);
        // A channel the module no longer shows this way (another model answered, a span lost,
        // the configuration's list changed) leaves no config behind.
        for (const std::string& topic : known.topics)
            if (fresh.count(topic) == 0) send(topic, "");
        for (const DiscoveryConfig& config : configs)
            // Firmware texts come from the module and are not trusted to be UTF-8.
            send(config.topic, config.payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        known.topics = std::move(fresh);
    }

    const Topics topics_;
    const std::string discovery_prefix_;
    const std::string birth_;
    const std::string node_id_;
    const DiscoveryLink link_;
    std::atomic<uint64_t> sent_{0};
    std::mutex mutex_;
    std::map<std::string, Known> modules_;
    std::map<std::string, std::set<std::string>> told_;  // by module: channels logged as not discovered
};

HomeAssistantFace::HomeAssistantFace(const Config& config, Topics topics, DiscoveryLink link)
    : state_(std::make_shared<State>(config, std::move(topics), std::move(link))) {}

void HomeAssistantFace::set_modules(const std::vector<ModuleConfig>& modules) { state_->set_modules(modules); }

void HomeAssistantFace::take_layout(const ModuleLayout& layout) { state_->take_layout(layout); }

void HomeAssistantFace::forget(const std::string& module) { state_->forget(module); }

FaceFigures HomeAssistantFace::figures() const { return state_->figures(); }

const std::string& HomeAssistantFace::birth_topic() const { return state_->birth_topic(); }

std::function<void(const std::string&, const std::string&)> HomeAssistantFace::birth_handler() const {
    return [state = state_](const std::string&, const std::string& payload) { state->heard_birth(payload); };
}

std::function<void()> HomeAssistantFace::link_up_handler() const {
    return [state = state_] { state->announce(); };
}

std::unique_ptr<Face> make_homeassistant_face(const FaceContext& context) {
    if (!context.config.homeassistant.enabled || context.link == nullptr) return nullptr;
    Broker* link = context.link;
    auto face = std::make_unique<HomeAssistantFace>(
        context.config, link->topics(),
        DiscoveryLink{.publish = [link](const std::string& topic, const std::string& payload,
                                        bool retain) { link->publish(topic, payload, retain); },
                      .connected = [link] { return link->connected(); }});
    link->subscribe(face->birth_topic(), HomeAssistantFace::kMaxBirthBytes, face->birth_handler());
    link->on_link_up(face->link_up_handler());
    return face;
}

}  // namespace tarvix::gateway
