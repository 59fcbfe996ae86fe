/*
 * Links the gateway to an MQTT broker through libmosquitto: readings, statuses and replies go out,
 * and commands come in through a handler. The library's callbacks run on its network thread, so
 * mutex_ guards the stored statuses and the waiting payloads against the publishing methods. A
 * state or status that cannot go out now waits as the latest per topic and is sent on reconnect or
 * by a later offer, while replies and metrics are dropped. A standby has its own client id and
 * status topic until become_active makes the link again in the active role.
 */
#include "broker.h"

#include <fstream>
#include <random>
#include <stdexcept>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include "payload.h"

namespace tarvix::gateway {

namespace {

// Messages the client may hold unwritten (about 6 MB of states) before states and
// statuses wait as the latest per topic instead.
constexpr long kMaxInFlight = 4096;

void check(int rc, const std::string& what) {
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error(what + ": " + mosquitto_strerror(rc));
}

// The first line of the password file; its content is never printed.
std::string read_password(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) throw std::runtime_error("cannot read the password file " + path);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Sixteen hex digits telling this process apart from others of the same instance name.
std::string random_token() {
    std::random_device device;
    std::uniform_int_distribution<uint64_t> draw;
    uint64_t value = (uint64_t(device()) << 32) ^ device() ^ draw(device);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The static object in Broker's constructor runs this once per process, however many brokers are
// made.
struct LibraryUse {
    LibraryUse() { mosquitto_lib_init(); }
};

}  // namespace

// Prepares the client but does not connect; start does. Protocol version, login, TLS files and
// last will have to be set before that, as they apply when the link is made.
Broker::Broker(const Config& config, Metrics& metrics, CommandHandler on_command)
    : prefix_(config.prefix),
      instance_(config.instance),
      gateway_topic_(config.prefix + "/_gateway/" + config.instance),
      metrics_(metrics),
      on_command_(std::move(on_command)),
      host_(config.broker.host),
      port_(config.broker.port),
      keepalive_(config.broker.keepalive),
      token_(random_token()),
      active_(!config.standby) {
    static LibraryUse library;
    const BrokerConfig& b = config.broker;
    // With instance "west" and no configured id, a standby becomes "tarvix-gateway-west-standby-"
    // and eight token digits.
    std::string id = b.client_id.empty() ? "tarvix-gateway-" + config.instance : b.client_id;
    // Two clients of one id throw each other off: a standby's is its own.
    if (config.standby) id += "-standby-" + token_.substr(0, 8);
    // The client asks for a clean session, so connected_now subscribes anew on each connection.
    // The callbacks get this object back as self.
    client_ = mosquitto_new(id.c_str(), true, this);
    if (client_ == nullptr) throw std::runtime_error("cannot create the MQTT client");
    check(mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5), "MQTT v5");
    if (!b.username.empty()) {
        std::string password = b.password_file.empty() ? "" : read_password(b.password_file);
        check(mosquitto_username_pw_set(client_, b.username.c_str(), b.password_file.empty() ? nullptr : password.c_str()),
              "broker user name");
    }
    if (!b.ca_file.empty())
        check(mosquitto_tls_set(client_, b.ca_file.c_str(), nullptr, b.cert_file.empty() ? nullptr : b.cert_file.c_str(),
                                b.key_file.empty() ? nullptr : b.key_file.c_str(), nullptr),
              "TLS files");
    // The broker publishes this itself if the link is lost without a proper disconnect. Role and
    // topic are fixed as they are now.
    std::string will = gateway_payload("offline", instance_, "", {}, role(), token_);
    check(mosquitto_will_set_v5(client_, status_topic().c_str(), static_cast<int>(will.size()), will.data(), 1, true,
                                nullptr),
          "last will");
    // Waits between attempts grow from 1 second up to 30.
    mosquitto_reconnect_delay_set(client_, 1, 30, true);
    mosquitto_connect_v5_callback_set(client_, &Broker::on_connect);
    mosquitto_disconnect_v5_callback_set(client_, &Broker::on_disconnect);
    mosquitto_message_v5_callback_set(client_, &Broker::on_message);
    mosquitto_publish_v5_callback_set(client_, &Broker::on_publish);
}

// After a normal disconnect the broker discards the last will, so the offline status is published
// by hand first.
Broker::~Broker() {
    if (connected_) {
        std::string payload = gateway_payload("offline", instance_, "", {}, role(), token_);
        mosquitto_publish_v5(client_, nullptr, status_topic().c_str(), static_cast<int>(payload.size()), payload.data(),
                             1, true, nullptr);
    }
    mosquitto_disconnect_v5(client_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
    // Joins the network thread, so that no callback uses the client or this object while they are
    // taken down.
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

// Handlers belong in place before this call: callbacks may run as soon as the loop starts, and
// connected_now subscribes to the gateway topic only if on_status_ is set.
void Broker::start() {
    // A broker not there yet is tried again by the loop with its back-off.
    mosquitto_connect_async(client_, host_.c_str(), port_, keepalive_);
    check(mosquitto_loop_start(client_), "MQTT network thread");
}

void Broker::on_connect(struct mosquitto*, void* self, int rc, int, const mqtt5__property*) {
    if (rc == 0) static_cast<Broker*>(self)->connected_now();
}

void Broker::on_disconnect(struct mosquitto*, void* self, int, const mqtt5__property*) {
    static_cast<Broker*>(self)->connected_ = false;
}

void Broker::on_publish(struct mosquitto*, void* self, int mid, int reason, const mqtt5__property*) {
    auto* broker = static_cast<Broker*>(self);
    // Messages from publish_acknowledged are not counted in in_flight_, so a message id claimed by
    // the handler leaves the count alone. Reason codes from 0x80 up are failures in MQTT v5. For
    // QoS 0 the callback comes once the message is written, which frees its place.
    if (broker->on_acknowledged_ && broker->on_acknowledged_(mid, reason < 0x80)) return;
    broker->in_flight_.fetch_sub(1);
}

void Broker::connected_now() {
    // What was waiting when the link went down is gone with it.
    in_flight_ = 0;
    if (ever_connected_) metrics_.reconnected();
    ever_connected_ = true;
    connected_ = true;
    std::string subscription = prefix_ + "/+/set";
    // A standby does not subscribe to commands; it does so when become_active connects again.
    if (active_) mosquitto_subscribe_v5(client_, nullptr, subscription.c_str(), 1, 0, nullptr);
    if (on_status_) mosquitto_subscribe_v5(client_, nullptr, gateway_topic_.c_str(), 1, 0, nullptr);
    std::lock_guard lock(mutex_);
    if (!gateway_status_.empty()) send(status_topic(), gateway_status_, true);
    for (const auto& [module, payload] : statuses_) send(prefix_ + "/" + module + "/status", payload, true);
    // The stored statuses were just sent, so waiting copies would only repeat them. An empty
    // payload queued by forget stays, because its module is no longer in statuses_.
    for (const auto& [module, payload] : statuses_) pending_.erase(prefix_ + "/" + module + "/status");
    flush_locked();
}

// The caller holds mutex_. An entry is erased only after the client took it, so a failed send or a
// full client leaves the rest for the next call.
void Broker::flush_locked() {
    for (auto it = pending_.begin(); it != pending_.end() && in_flight_ < kMaxInFlight;) {
        if (!send(it->first, it->second.payload, it->second.retain)) return;
        it = pending_.erase(it);
    }
}

// Sends at once only when nothing waits, so a newer payload cannot be overtaken by an older one of
// its topic. Otherwise it replaces the waiting one: 20.1, 20.2 and 20.3 offered for one topic
// during an outage leave just 20.3.
void Broker::offer(const std::string& topic, const std::string& payload, bool retain) {
    std::lock_guard lock(mutex_);
    if (!pending_.empty()) flush_locked();
    if (pending_.empty() && in_flight_ < kMaxInFlight && send(topic, payload, retain)) return;
    pending_[topic] = {payload, retain};
}

void Broker::on_message(struct mosquitto*, void* self, const mosquitto_message* message, const mqtt5__property* props) {
    auto* broker = static_cast<Broker*>(self);
    std::string topic = message->topic;
    // Checked before the role, since a standby has to see the gateway status too.
    if (broker->on_status_ && topic == broker->gateway_topic_) {
        broker->on_status_(std::string(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen)));
        return;
    }
    if (!broker->active_) return;
    std::string head = broker->prefix_ + "/";
    const std::string tail = "/set";
    // With prefix "plant", "plant/m1/set" gives module "m1". "plant//set" is just as long as head
    // and tail together and is refused, so the module name is never empty.
    if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
        return;
    std::string module = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    ReplyRoute route;
    char* response_topic = nullptr;
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &response_topic, false) != nullptr &&
        response_topic != nullptr) {
        // A response topic is answered only where it cannot be taken for a command or a
        // subscription: never under this gateway's own "/set" topics, never with wildcards.
        std::string wanted = response_topic;
        // The library allocates this string for the caller, who frees it once it is copied.
        free(response_topic);
        bool command_topic = wanted.compare(0, head.size(), head) == 0 && wanted.size() >= tail.size() &&
                             wanted.compare(wanted.size() - tail.size(), tail.size(), tail) == 0;
        if (!command_topic && wanted.find_first_of("+#") == std::string::npos) route.response_topic = wanted;
        void* data = nullptr;
        uint16_t length = 0;
        if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false) != nullptr &&
            data != nullptr) {
            route.correlation.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
            free(data);
        }
    }
    // The length is passed along because a payload may contain null bytes.
    std::string body(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
    broker->on_command_(module, std::move(body), std::move(route));
}

// Returns false when the client did not take the message, which tells offer to keep it. The count
// goes up before the publish because on_publish may run on the network thread before that call
// returns.
bool Broker::send(const std::string& topic, const std::string& payload, bool retain) {
    if (!connected_) return false;
    // QoS 0: nothing waits in the client for an acknowledgement once written.
    in_flight_.fetch_add(1);
    if (mosquitto_publish_v5(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                             retain, nullptr) == MOSQ_ERR_SUCCESS)
        return true;
    in_flight_.fetch_sub(1);
    return false;
}

// Returns the message id that on_publish later hands to the acknowledgement handler, or -1 if
// nothing was sent. The acknowledgement can arrive before the caller has the id. Nothing is kept
// for another try.
int Broker::publish_acknowledged(const std::string& topic, const std::string& payload) {
    if (!connected_) return -1;
    int mid = 0;
    if (mosquitto_publish_v5(client_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false,
                             nullptr) != MOSQ_ERR_SUCCESS)
        return -1;
    return mid;
}

void Broker::set_gateway_status(const std::string& shard, std::vector<std::string> modules) {
    std::lock_guard lock(mutex_);
    shard_ = shard;
    modules_ = modules;
    gateway_status_ = gateway_payload("online", instance_, shard, modules, role(), token_);
    // Without a connection this sends nothing, and connected_now publishes the stored text later.
    send(status_topic(), gateway_status_, true);
}

void Broker::publish_metrics(const std::string& payload) {
    std::lock_guard lock(mutex_);
    send(status_topic() + "/metrics", payload, true);
}

// The token keeps the retained statuses of several standbys of one instance apart. The result
// changes with active_, so become_active takes the old topic before it switches.
std::string Broker::status_topic() const {
    return active_ ? gateway_topic_ : gateway_topic_ + "/standby/" + token_;
}

// Writes this process's token to the instance's shared topic with the role "active", even while it
// is still a standby.
void Broker::publish_claim() {
    std::lock_guard lock(mutex_);
    send(gateway_topic_, gateway_payload("online", instance_, shard_, {}, "active", token_), true);
}

// Must run on a thread other than the client's network thread, which it joins.
void Broker::become_active() {
    std::string standby_topic = status_topic();
    {
        std::lock_guard lock(mutex_);
        send(standby_topic, "", true);  // the standby's own status is cleared
        active_ = true;
        gateway_status_ = gateway_payload("online", instance_, shard_, modules_, role(), token_);
    }
    // The last will is fixed at connect: the link is made again to carry the active one.
    // The network thread is joined without holding mutex_, which its callbacks take.
    std::string will = gateway_payload("offline", instance_, "", {}, role(), token_);
    // A normal disconnect keeps the broker from publishing the old will on the standby topic.
    mosquitto_disconnect_v5(client_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
    mosquitto_loop_stop(client_, false);
    mosquitto_will_set_v5(client_, gateway_topic_.c_str(), static_cast<int>(will.size()), will.data(), 1, true, nullptr);
    // Once connected, connected_now subscribes to the commands and sends the gateway status stored
    // above, as active_ is now set.
    mosquitto_connect_async(client_, host_.c_str(), port_, keepalive_);
    mosquitto_loop_start(client_);
}

void Broker::publish_reading(const Reading& reading) {
    // States are not retained, so a new subscriber sees nothing until the next reading.
    offer(prefix_ + "/" + reading.module + "/state", state_payload(reading), false);
}

void Broker::publish_status(const ModuleStatus& status) {
    std::string payload = status_payload(status);
    {
        std::lock_guard lock(mutex_);
        // Stored before it is offered, so a connection made in between already sends the new
        // status. The lock ends first because offer takes mutex_ itself.
        statuses_[status.module] = payload;
    }
    offer(prefix_ + "/" + status.module + "/status", payload, true);
}

// The reply goes to the module's reply topic and, if the command named a usable response topic,
// there as well with its correlation data.
void Broker::publish_reply(const std::string& module, const std::string& payload, const ReplyRoute& route) {
    send(prefix_ + "/" + module + "/reply", payload, false);
    if (route.response_topic.empty() || !connected_) return;
    mosquitto_property* properties = nullptr;
    if (!route.correlation.empty())
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, route.correlation.data(),
                                      static_cast<uint16_t>(route.correlation.size()));
    in_flight_.fetch_add(1);
    if (mosquitto_publish_v5(client_, nullptr, route.response_topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 0, false, properties) != MOSQ_ERR_SUCCESS)
        in_flight_.fetch_sub(1);
    // The list still belongs to this method after the publish, so it is freed whether or not that
    // worked.
    mosquitto_property_free_all(&properties);
}

// An empty retained payload makes the broker drop the module's old status. It passes through
// pending_, so it waits if there is no connection. The module leaves statuses_ too, or the next
// connection would publish its status again.
void Broker::forget(const std::string& module) {
    std::lock_guard lock(mutex_);
    statuses_.erase(module);
    pending_.erase(prefix_ + "/" + module + "/state");
    pending_[prefix_ + "/" + module + "/status"] = {"", true};
    flush_locked();
}

}  // namespace tarvix::gateway
