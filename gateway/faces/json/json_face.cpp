/*
 * Publishes readings and statuses as JSON on the shared link, and turns requests on the command
 * topics into commands for submit_. Readings go straight to the link, or through the forwarder
 * once hold_in has made one. A request runs through command(): a refusal is answered at once, a
 * queued command later by its callback, and both end in answer(). The handlers given to the link
 * and the callbacks given to submit_ keep a plain pointer to this face, so it has to exist for as
 * long as they can run.
 */
#include "faces/json/json_face.h"

#include "core/bounded_json.h"
#include "core/log.h"
#include "faces/json/json_command.h"
#include "faces/json/payload.h"

namespace tarvix::gateway {

JsonFace::JsonFace(const Config& config, Broker& link, Submit submit, std::function<bool(const std::string&)> owns)
    : config_(config), link_(link), submit_(std::move(submit)), owns_(std::move(owns)) {
    link_.subscribe_held(link_.topics().commands(), kMaxJsonBytes, [this](HeldMessage message) {
        command(std::move(message));
    });
    // Acknowledgements of stored readings go to the forwarder once there is one.
    link_.set_acknowledgement_handler([this](int mid, bool accepted) {
        // Runs on the network thread, perhaps while hold_in is still at work, so it reads the
        // atomic pointer and not the unique_ptr. Null means no store, and the answer is false.
        Forwarder* forwarder = forwarding_.load();
        return forwarder != nullptr && forwarder->acknowledged(mid, accepted);
    });
}

JsonFace::~JsonFace() { stop(); }

void JsonFace::hold_in(Store* store) {
    // A second call changes nothing, so the pointer held in forwarding_ is not replaced under the
    // network thread.
    if (store == nullptr || forwarder_) return;
    forwarder_ = std::make_unique<Forwarder>(*store, link_, config_);
    // Set last: from here on acknowledgements reach the forwarder, which must be fully built.
    forwarding_ = forwarder_.get();
}

void JsonFace::stop() {
    // The link's network thread hands acknowledgements to the forwarder until the link is
    // gone: the forwarder's replay ends here, the forwarder itself with the face.
    if (forwarder_) forwarder_->stop();
}

void JsonFace::take_reading(const Reading& reading) {
    link_.publish(link_.topics().state(reading.module), state_payload(reading), false);
}

void JsonFace::take_stored(const Reading& reading, Store::Id id) {
    if (forwarder_) forwarder_->take_stored(reading, id);
    else take_reading(reading);
}

void JsonFace::take_status(const ModuleStatus& status) {
    link_.publish_held(link_.topics().status(status.module), status_payload(status));
}

void JsonFace::forget(const std::string& module) {
    link_.drop_pending(link_.topics().state(module));
    // Its retained status is cleared.
    link_.publish_held(link_.topics().status(module), "");
}

// Refused counts both the requests turned down here and the errors that come back for queued
// commands.
FaceFigures JsonFace::figures() const { return {.sent = 0, .refused = refused_.load(), .connected = link_.connected()}; }

void JsonFace::command(HeldMessage message) {
    auto module = link_.topics().command_module(message.topic);
    // Without a module there is no reply topic to answer on.
    if (!module) return;
    std::string response_topic;
    if (!message.response_topic.empty()) {
        if (link_.topics().response_topic_allowed(message.response_topic)) {
            response_topic = message.response_topic;
        } else {
            log(LogLevel::Info, "command for " + *module + ": response topic " + message.response_topic +
                                    " refused (under the gateway's prefix or with a wildcard); answered on " +
                                    link_.topics().reply(*module) + " only");
            message.correlation.clear();
        }
    }
    JsonCommand parsed = parse_json_command(message.payload);
    // Holds the locals by reference, so it may only run before command() returns; the callback
    // below outlives the call and takes copies.
    auto refuse = [&](const std::string& error) {
        refused_.fetch_add(1);
        log(LogLevel::Info, "command for " + *module + " refused: " + error);
        answer(*module, reply_payload(parsed.id, error), response_topic, message.correlation);
    };
    if (!parsed.error.empty()) return refuse(parsed.error);
    // The outcome comes back on a command thread, to this face alone.
    CommandDone done = [this, name = *module, id = parsed.id, response_topic, correlation = message.correlation](
                      const std::string& error) {
        if (!error.empty()) {
            refused_.fetch_add(1);
            log(LogLevel::Info, "command for " + name + " refused: " + error);
        }
        answer(name, reply_payload(id, error), response_topic, correlation);
    };
    // Only the command and the callback are moved away; parsed.id stays whole because refuse still
    // echoes it for Busy and Unknown.
    switch (submit_(*module, std::move(parsed.command), std::move(done))) {
        case Submitted::Queued:
        case Submitted::Idle: return;
        case Submitted::Busy: return refuse("busy: too many commands waiting");
        case Submitted::Unknown:
            // A name this instance would own but does not serve is nobody's: say so.
            if (owns_(*module)) refuse("unknown module " + *module);
            return;
    }
}

void JsonFace::answer(const std::string& module, const std::string& payload, const std::string& response_topic,
                      const std::vector<uint8_t>& correlation) {
    // The module's reply topic gets the answer without the correlation data, which goes only to
    // the requester's own topic.
    link_.publish_answer(link_.topics().reply(module), payload);
    if (!response_topic.empty()) link_.publish_answer(response_topic, payload, correlation);
}

std::unique_ptr<Face> make_json_face(const FaceContext& context) {
    if (context.link == nullptr) return nullptr;
    return std::make_unique<JsonFace>(context.config, *context.link, context.submit, context.owns);
}

}  // namespace tarvix::gateway
