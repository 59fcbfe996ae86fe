// Where a module's worker sends what it has to say. The broker link's JSON topics are one
// face; a fan-out hands the same to every face the gateway runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/reading.h"

namespace tarvix::gateway {

// Where a command's answer goes besides `<prefix>/<module>/reply`: an MQTT v5 response
// topic with its correlation data, when the request carried one. A Sparkplug device
// command's answer concerns that face alone: it has no JSON route.
struct ReplyRoute {
    std::string response_topic;
    std::vector<uint8_t> correlation;
    bool sparkplug = false;
};

class Publisher {
public:
    virtual ~Publisher() = default;
    // A poll's readings; while the broker is away only the latest per module is kept.
    virtual void publish_reading(const Reading& reading) = 0;
    // The module's status; kept and published again after each reconnect.
    virtual void publish_status(const ModuleStatus& status) = 0;
    virtual void publish_reply(const std::string& module, const std::string& payload, const ReplyRoute& route) = 0;
    // The module is no longer served here: its retained status is cleared.
    virtual void forget(const std::string& module) = 0;
    // The module's channels' units and spans when they are first read or have changed; sent
    // before the reading they concern. Faces that do not describe channels ignore them.
    virtual void publish_spans(const std::string& module, const std::vector<ChannelSpan>& spans) {
        (void)module;
        (void)spans;
    }
};

}  // namespace tarvix::gateway
