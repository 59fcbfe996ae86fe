// Hands everything a worker says to each face of the gateway in turn, in the order given.
#pragma once

#include <vector>

#include "core/publisher.h"

namespace tarvix::gateway {

class Fanout : public Publisher {
public:
    explicit Fanout(std::vector<Publisher*> faces) : faces_(std::move(faces)) {}

    void publish_reading(const Reading& reading) override {
        for (Publisher* face : faces_) face->publish_reading(reading);
    }
    void publish_status(const ModuleStatus& status) override {
        for (Publisher* face : faces_) face->publish_status(status);
    }
    void publish_reply(const std::string& module, const std::string& payload, const ReplyRoute& route) override {
        for (Publisher* face : faces_) face->publish_reply(module, payload, route);
    }
    void forget(const std::string& module) override {
        for (Publisher* face : faces_) face->forget(module);
    }
    void publish_spans(const std::string& module, const std::vector<ChannelSpan>& spans) override {
        for (Publisher* face : faces_) face->publish_spans(module, spans);
    }

private:
    std::vector<Publisher*> faces_;
};

}  // namespace tarvix::gateway
