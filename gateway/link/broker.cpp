#include "link/broker.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include "core/bounded_json.h"
#include "core/log.h"
#include "link/mqtt_settings.h"
#include "link/role_status.h"

namespace tarvix::gateway {

namespace {

// Messages the client may hold unwritten (about 6 MB of states) before states and
// statuses wait as the latest per topic instead.
constexpr long kMaxInFlight = 4096;

void check(int rc, const std::string& what) {
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error(what + ": " + mosquitto_strerror(rc));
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

struct LibraryUse {
    LibraryUse() { mosquitto_lib_init(); }
};

}  // namespace

namespace {

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A link shorter than this counts towards a fight over the client id.
constexpr int64_t kShortLinkMs = 10000;

std::string without_full_stop(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

Broker::Broker(const Config& config, Metrics& metrics)
    : topics_(config.prefix, config.instance),
      instance_(config.instance),
      metrics_(metrics),
      host_(config.broker.host),
      port_(config.broker.port),
      keepalive_(config.broker.keepalive),
      reconnect_max_(config.broker.reconnect_max),
      token_(random_token()),
      active_(!config.standby) {
    static LibraryUse library;
    const BrokerConfig& b = config.broker;
    client_id_ = b.client_id.empty() ? "tarvix-gateway-" + config.instance : b.client_id;
    // Two clients of one id throw each other off: a standby's is its own.
    if (config.standby) client_id_ += "-standby-" + token_.substr(0, 8);
    client_ = mosquitto_new(client_id_.c_str(), true, this);
    if (client_ == nullptr) throw std::runtime_error("cannot create the MQTT client");
    apply_broker_settings(client_, b);
    // Its network loop runs on a thread of the gateway's (network()), others publish.
    check(mosquitto_threaded_set(client_, true), "MQTT client threads");
    std::string will = status_text("offline");
    check(mosquitto_will_set_v5(client_, status_topic().c_str(), static_cast<int>(will.size()), will.data(), 1, true,
                                nullptr),
          "last will");
    mosquitto_reconnect_delay_set(client_, 1, static_cast<unsigned>(b.reconnect_max), true);
    mosquitto_connect_v5_callback_set(client_, &Broker::on_connect);
    mosquitto_disconnect_v5_callback_set(client_, &Broker::on_disconnect);
    mosquitto_message_v5_callback_set(client_, &Broker::on_message);
    mosquitto_publish_v5_callback_set(client_, &Broker::on_publish);
    mosquitto_subscribe_v5_callback_set(client_, &Broker::on_subscribe);
}

Broker::~Broker() {
    if (connected_) {
        std::string payload;
        {
            std::lock_guard lock(mutex_);
            payload = status_text("offline");
        }
        mosquitto_publish_v5(client_, nullptr, status_topic().c_str(), static_cast<int>(payload.size()), payload.data(),
                             1, true, nullptr);
    }
    {
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
    }
    stop_wake_.notify_all();
    mosquitto_disconnect_v5(client_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
    if (network_.joinable()) network_.join();
    mosquitto_destroy(client_);
}

void Broker::start() {
    // A broker not there yet is tried again by the loop with its back-off.
    down_since_ms_ = steady_ms();
    mosquitto_connect_async(client_, host_.c_str(), port_, keepalive_);
    network_ = std::thread([this] { network(); });
}

void Broker::subscribe(const std::string& filter, size_t max_bytes, MessageHandler handler) {
    subscriptions_.push_back({filter, max_bytes, std::move(handler)});
}

void Broker::report_outage() {
    if (connected_ || outage_told_) return;
    int64_t down_ms = steady_ms() - down_since_ms_.load();
    if (down_ms < 5000) return;
    outage_told_ = true;
    log(LogLevel::Error, "broker " + host_ + ":" + std::to_string(port_) + " not reached for " +
                             std::to_string(down_ms / 1000) + " s; still trying");
}

void Broker::network() {
    int delay = 1;
    for (;;) {
        // Returns only when the library gives up: stopping, or a refusal it takes as final.
        mosquitto_loop_forever(client_, 1000, 1);
        std::unique_lock lock(stop_mutex_);
        if (link_made_.exchange(false)) delay = 1;  // a link was made meanwhile: the back-off starts again
        if (stop_wake_.wait_for(lock, std::chrono::seconds(delay), [&] { return stopping_; })) return;
        delay = std::min(delay * 2, reconnect_max_);
        lock.unlock();
        mosquitto_reconnect_async(client_);
    }
}

void Broker::on_connect(struct mosquitto*, void* self, int rc, int, const mqtt5__property*) {
    auto* broker = static_cast<Broker*>(self);
    if (rc == 0) {
        // While two clients take the link in turn, each turn is logged at debug only.
        log(broker->short_links_ < kFightingAfter ? LogLevel::Info : LogLevel::Debug,
            "broker connected: " + broker->host_ + ":" + std::to_string(broker->port_) + " as client " +
                broker->client_id_);
        broker->last_failure_ = -1;
        broker->link_made_ = true;
        broker->outage_told_ = false;
        broker->connected_at_ms_ = steady_ms();
        broker->connected_now();
        return;
    }
    // One line per change of reason; the retries that follow log at debug.
    bool fresh = broker->last_failure_.exchange(rc) != rc;
    log(fresh ? LogLevel::Error : LogLevel::Debug,
        "broker refused the connection: " + without_full_stop(mosquitto_reason_string(rc)) + " (reason code " +
            std::to_string(rc) + "); retrying");
}

void Broker::on_disconnect(struct mosquitto*, void* self, int rc, const mqtt5__property*) {
    auto* broker = static_cast<Broker*>(self);
    bool was = broker->connected_.exchange(false);
    if (was) broker->down_since_ms_ = steady_ms();
    if (!was || rc == MQTT_RC_NORMAL_DISCONNECTION) return;
    broker->last_failure_ = rc;
    int streak = steady_ms() - broker->connected_at_ms_.load() < kShortLinkMs ? broker->short_links_ + 1 : 0;
    broker->short_links_ = streak;
    if (rc == MQTT_RC_SESSION_TAKEN_OVER) {
        log(LogLevel::Error, "broker link taken over by another client with the same client id " + broker->client_id_ +
                                 " (session taken over): two gateways sharing one client id take the link in turn");
        return;
    }
    if (streak == kFightingAfter) {
        log(LogLevel::Error,
            "broker link dropped " + std::to_string(streak) +
                " times in a row within seconds of connecting: another client with the same client id " +
                broker->client_id_ + " (a second gateway?) may be taking it in turn");
        return;
    }
    // Below 128 libmosquitto gives its own error numbers (a dropped socket), above a broker's reason.
    std::string reason = rc >= 128 ? mosquitto_reason_string(rc) : mosquitto_strerror(rc);
    log(streak >= kFightingAfter ? LogLevel::Debug : LogLevel::Warn,
        "broker link lost: " + without_full_stop(reason) + "; reconnecting");
}

void Broker::on_publish(struct mosquitto*, void* self, int mid, int reason, const mqtt5__property*) {
    auto* broker = static_cast<Broker*>(self);
    if (broker->on_acknowledged_ && broker->on_acknowledged_(mid, reason < 0x80)) return;
    broker->in_flight_.fetch_sub(1);
}

void Broker::connected_now() {
    // What was waiting when the link went down is gone with it.
    in_flight_ = 0;
    if (ever_connected_) metrics_.reconnected();
    ever_connected_ = true;
    // Nothing of the role is taken or said on a new link until the lease has heard who
    // holds it: no commands, no online status, no module statuses (hold() brings them).
    holding_ = false;
    if (watch_ != nullptr) watch_->link_up();
    connected_ = true;
    watch_statuses();
    for (const Subscription& subscription : subscriptions_)
        mosquitto_subscribe_v5(client_, nullptr, subscription.filter.c_str(), 1, 0, nullptr);
    for (const auto& handler : link_up_handlers_) handler();
    std::lock_guard lock(mutex_);
    for (const auto& [topic, payload] : held_) pending_.erase(topic);
    if (status_set_ && !active_) send(status_topic(), status_text("online"), true);
    flush_locked();
}

void Broker::watch_statuses() {
    mosquitto_subscribe_v5(client_, nullptr, topics_.gateway().c_str(), 1, 0, nullptr);
    int mid = 0;
    std::string standbys = topics_.standby("+");
    if (mosquitto_subscribe_v5(client_, &mid, standbys.c_str(), 1, 0, nullptr) == MOSQ_ERR_SUCCESS) retained_mid_ = mid;
}

void Broker::on_subscribe(struct mosquitto*, void* self, int mid, int, const int*, const mqtt5__property*) {
    auto* broker = static_cast<Broker*>(self);
    if (mid == broker->retained_mid_ && broker->watch_ != nullptr) broker->watch_->retained_heard();
}

void Broker::flush_locked() {
    for (auto it = pending_.begin(); it != pending_.end() && in_flight_ < kMaxInFlight;) {
        if (!send(it->first, it->second.payload, it->second.retain)) return;
        it = pending_.erase(it);
    }
}

void Broker::offer(const std::string& topic, const std::string& payload, bool retain) {
    std::lock_guard lock(mutex_);
    if (!pending_.empty()) flush_locked();
    if (pending_.empty() && in_flight_ < kMaxInFlight && send(topic, payload, retain)) return;
    pending_[topic] = {payload, retain};
}

void Broker::on_message(struct mosquitto*, void* self, const mosquitto_message* message, const mqtt5__property* props) {
    auto* broker = static_cast<Broker*>(self);
    std::string topic = message->topic;
    if (topic == broker->topics_.gateway() || broker->topics_.standby_token(topic)) {
        // A status bigger than any gateway writes is handed on cut short, to be refused as unreadable.
        size_t length = std::min(static_cast<size_t>(std::max(message->payloadlen, 0)), kMaxJsonBytes + 1);
        if (broker->watch_ != nullptr)
            broker->watch_->heard(topic, std::string(static_cast<const char*>(message->payload), length));
        return;
    }
    for (const Subscription& subscription : broker->subscriptions_) {
        bool matches = false;
        mosquitto_topic_matches_sub(subscription.filter.c_str(), message->topic, &matches);
        if (!matches) continue;
        size_t length = std::min(static_cast<size_t>(std::max(message->payloadlen, 0)), subscription.max_bytes + 1);
        subscription.handler(topic, std::string(static_cast<const char*>(message->payload), length));
        return;
    }
    for (const HeldSubscription& subscription : broker->held_subscriptions_) {
        bool matches = false;
        mosquitto_topic_matches_sub(subscription.filter.c_str(), message->topic, &matches);
        if (!matches) continue;
        // Only the holder of the role's current term takes these; one still on its way when
        // the role went elsewhere is left to the new holder's subscription.
        if (!broker->holding_ || (broker->watch_ != nullptr && !broker->watch_->may_command())) {
            log(LogLevel::Debug, "message on " + topic + " not taken: this instance does not hold the active role");
            return;
        }
        HeldMessage held{topic, {}, {}, {}};
        char* response_topic = nullptr;
        if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &response_topic, false) != nullptr &&
            response_topic != nullptr) {
            held.response_topic = response_topic;
            free(response_topic);
            void* data = nullptr;
            uint16_t length = 0;
            if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false) != nullptr &&
                data != nullptr) {
                held.correlation.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
                free(data);
            }
        }
        // Past the limit the message is handed on cut short: one byte more than the limit is
        // enough to refuse it, and a huge message is not copied or queued.
        size_t length = std::min(static_cast<size_t>(std::max(message->payloadlen, 0)), subscription.max_bytes + 1);
        held.payload.assign(static_cast<const char*>(message->payload), length);
        subscription.handler(std::move(held));
        return;
    }
}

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
    modules_ = std::move(modules);
    status_set_ = true;
    // The gateway's topic carries "online" only from the holder of the role.
    if (holding_ || !active_) send(status_topic(), status_text("online"), true);
}

std::string Broker::status_text(const std::string& state) const {
    bool online = state == "online";
    return gateway_payload(state, instance_, online ? shard_ : "", online ? modules_ : std::vector<std::string>{},
                           role(), token_, active_ ? term_ : 0);
}

void Broker::set_will() {
    std::string will = status_text("offline");
    mosquitto_will_set_v5(client_, status_topic().c_str(), static_cast<int>(will.size()), will.data(), 1, true,
                          nullptr);
}

void Broker::publish_metrics(const std::string& payload) {
    std::lock_guard lock(mutex_);
    send(status_topic() + "/metrics", payload, true);
}

std::string Broker::status_topic() const { return active_ ? topics_.gateway() : topics_.standby(token_); }

void Broker::publish_claim(int64_t term) {
    std::lock_guard lock(mutex_);
    send(topics_.gateway(), gateway_payload("online", instance_, shard_, {}, "active", token_, term), true);
}

void Broker::hold(int64_t term) {
    {
        std::lock_guard lock(mutex_);
        term_ = term;
        active_ = true;
        holding_ = true;
        send(topics_.gateway(), status_text("online"), true);
        for (const auto& [topic, payload] : held_) send(topic, payload, true);
        for (const auto& [topic, payload] : held_) pending_.erase(topic);
        // The will names the term held; it takes effect at the next connect.
        set_will();
    }
    for (const HeldSubscription& subscription : held_subscriptions_)
        mosquitto_subscribe_v5(client_, nullptr, subscription.filter.c_str(), 1, 0, nullptr);
}

void Broker::renew() {
    std::lock_guard lock(mutex_);
    if (holding_) send(topics_.gateway(), status_text("online"), true);
}

void Broker::become_active(int64_t term) {
    {
        std::lock_guard lock(mutex_);
        send(status_topic(), "", true);  // the standby's own status is cleared
        active_ = true;
        term_ = term;
        set_will();
    }
    // The last will is fixed at connect: the link is made again to carry the active one.
    // The network thread (network()) makes it again after the requested disconnect.
    mosquitto_disconnect_v5(client_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
}

void Broker::become_standby() {
    holding_ = false;
    for (const HeldSubscription& subscription : held_subscriptions_)
        mosquitto_unsubscribe_v5(client_, nullptr, subscription.filter.c_str(), nullptr);
    {
        std::lock_guard lock(mutex_);
        active_ = false;
        term_ = 0;
        set_will();
    }
    mosquitto_disconnect_v5(client_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
}

void Broker::check_role() { watch_statuses(); }

void Broker::forget_held() {
    std::lock_guard lock(mutex_);
    for (const auto& [topic, payload] : held_) pending_.erase(topic);
    held_.clear();
}

void Broker::subscribe_held(const std::string& filter, size_t max_bytes, HeldHandler handler) {
    held_subscriptions_.push_back({filter, max_bytes, std::move(handler)});
}

void Broker::publish_held(const std::string& topic, const std::string& payload) {
    std::lock_guard lock(mutex_);
    if (payload.empty()) held_.erase(topic);
    else held_[topic] = payload;
    // Kept for hold() while another instance may hold the role.
    if (!holding_) return;
    if (!pending_.empty()) flush_locked();
    if (pending_.empty() && in_flight_ < kMaxInFlight && send(topic, payload, true)) return;
    pending_[topic] = {payload, true};
}

bool Broker::publish_answer(const std::string& topic, const std::string& payload,
                            const std::vector<uint8_t>& correlation) {
    if (!connected_) return false;
    mosquitto_property* properties = nullptr;
    if (!correlation.empty())
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                      static_cast<uint16_t>(correlation.size()));
    in_flight_.fetch_add(1);
    bool sent = mosquitto_publish_v5(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), 0, false, properties) == MOSQ_ERR_SUCCESS;
    if (!sent) in_flight_.fetch_sub(1);
    mosquitto_property_free_all(&properties);
    return sent;
}

void Broker::drop_pending(const std::string& topic) {
    std::lock_guard lock(mutex_);
    pending_.erase(topic);
}

}  // namespace tarvix::gateway
