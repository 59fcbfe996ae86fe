// Every topic the gateway publishes to or takes commands from, built in one place.
#pragma once

#include <optional>
#include <string>

namespace tarvix::gateway {

// The version of the topic contract every JSON payload carries as "v" (the man page lists them).
constexpr int kPayloadVersion = 2;

class Topics {
public:
    Topics(std::string prefix, const std::string& instance)
        : prefix_(std::move(prefix)), gateway_(prefix_ + "/_gateway/" + instance) {}

    std::string state(const std::string& module) const { return module_topic(module, "state"); }
    std::string status(const std::string& module) const { return module_topic(module, "status"); }
    std::string reply(const std::string& module) const { return module_topic(module, "reply"); }
    std::string backlog(const std::string& module) const { return module_topic(module, "backlog"); }
    std::string set(const std::string& module) const { return module_topic(module, "set"); }
    // The subscription that brings every module's commands.
    std::string commands() const { return prefix_ + "/+/set"; }
    const std::string& prefix() const { return prefix_; }
    const std::string& gateway() const { return gateway_; }
    std::string metrics() const { return gateway_ + "/metrics"; }
    // A standby's own status topic.
    std::string standby(const std::string& token) const { return gateway_ + "/standby/" + token; }
    // The token a standby's status topic names, or nothing for any other topic.
    std::optional<std::string> standby_token(const std::string& topic) const {
        std::string head = standby("");
        if (topic.size() <= head.size() || topic.compare(0, head.size(), head) != 0) return std::nullopt;
        std::string token = topic.substr(head.size());
        if (token.find('/') != std::string::npos) return std::nullopt;
        return token;
    }

    // The module a command topic names, or nothing for any other topic (nor for a name no
    // module may have).
    std::optional<std::string> command_module(const std::string& topic) const {
        const std::string tail = "/set";
        size_t head = prefix_.size() + 1;
        if (!own(topic) || topic.size() <= head + tail.size() ||
            topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
            return std::nullopt;
        std::string module = topic.substr(head, topic.size() - head - tail.size());
        // Names starting with '_' are the gateway's own levels (_gateway), never a module's.
        if (module.find('/') != std::string::npos || module.front() == '_') return std::nullopt;
        return module;
    }

    // Whether `topic` lies under this gateway's prefix (the prefix itself included), where
    // only the gateway itself publishes.
    bool own(const std::string& topic) const {
        return topic == prefix_ || (topic.size() > prefix_.size() && topic.compare(0, prefix_.size(), prefix_) == 0 &&
                                    topic[prefix_.size()] == '/');
    }

    // Whether a requester's response topic may be answered on: everything under the prefix is
    // the gateway's own to publish (states, statuses, replies, commands, _gateway), and a topic
    // to publish on holds no wildcard.
    bool response_topic_allowed(const std::string& topic) const {
        return !topic.empty() && !own(topic) && topic.find_first_of("+#") == std::string::npos;
    }

private:
    std::string module_topic(const std::string& module, const char* leaf) const {
        return prefix_ + "/" + module + "/" + leaf;
    }

    std::string prefix_;
    std::string gateway_;
};

}  // namespace tarvix::gateway
