// The link to the MQTT broker (libmosquitto, MQTT v5) of the JSON topics and the faces sharing
// it: last will, reconnect with back-off, the gateway's own retained status and the role's
// lease, messages held for the holder of the role published again at each hold, and while the
// broker is away nothing queued but the latest message of each topic.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/metrics.h"
#include "link/role_watch.h"
#include "core/topics.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace tarvix::gateway {

// A message taken for the holder of the role, with the MQTT v5 response topic and correlation
// data its sender asked to be answered on ("" and empty when none).
struct HeldMessage {
    std::string topic;
    std::string payload;
    std::string response_topic;
    std::vector<uint8_t> correlation;
};

class Broker {
public:
    // Throws std::runtime_error (with the reason, never the password) when the client
    // cannot be set up: unreadable password file, TLS files.
    Broker(const Config& config, Metrics& metrics);
    ~Broker();  // publishes the gateway offline and disconnects

    // Connects in the background; reconnects on its own with back-off.
    void start();

    // The gateway's retained status lists the modules it serves.
    void set_gateway_status(const std::string& shard, std::vector<std::string> modules);
    void publish_metrics(const std::string& payload);

    // A retained message that goes out only from the holder of the role: kept, and published
    // again at each hold(). An empty payload clears the topic (at once while holding) and
    // forgets it.
    void publish_held(const std::string& topic, const std::string& payload);
    // A message for `filter`'s topics, taken only while this instance holds the role (and the
    // lease lets it command): subscribed at hold(), unsubscribed when the role goes; the
    // payload is cut at `max_bytes` + 1 so that a handler can refuse what is longer. Set
    // before start().
    using HeldHandler = std::function<void(HeldMessage message)>;
    void subscribe_held(const std::string& filter, size_t max_bytes, HeldHandler handler);
    // An answer: sent at once (never folded with another on its topic), with `correlation`
    // when there is one. False when the link could not take it.
    bool publish_answer(const std::string& topic, const std::string& payload,
                        const std::vector<uint8_t>& correlation = {});
    // A topic's waiting message is dropped (a module no longer served).
    void drop_pending(const std::string& topic);

    bool connected() const { return connected_.load(); }

    // Other faces on this link. A message for `filter`'s topics goes to `handler` on the network
    // thread, payload cut at `max_bytes` (+1, so that a handler can refuse what is longer);
    // the subscription is made again on every connect. Set before start().
    using MessageHandler = std::function<void(const std::string& topic, const std::string& payload)>;
    void subscribe(const std::string& filter, size_t max_bytes, MessageHandler handler);
    // Called on the network thread each time the link is made. Set before start().
    void on_link_up(std::function<void()> handler) { link_up_handlers_.push_back(std::move(handler)); }
    // A message another face publishes: while the link is away or backed up only the latest per
    // topic waits, as with states. An empty retained payload clears the topic's retained message.
    void publish(const std::string& topic, const std::string& payload, bool retain) { offer(topic, payload, retain); }
    // Logs once per outage that the broker has not been reached for a while (a broker
    // that is not there gives no refusal to log); called from the main thread's ticks.
    void report_outage();

    // QoS 1 for a reading the store tracks: the message id, or -1 when the link cannot take it.
    int publish_acknowledged(const std::string& topic, const std::string& payload);
    // Called on the network thread with each message id the link is done with and whether
    // the broker took it (a reason code below 0x80); true when the id was one of
    // publish_acknowledged()'s. Set before start().
    void set_acknowledgement_handler(std::function<bool(int mid, bool accepted)> handler) {
        on_acknowledged_ = std::move(handler);
    }
    const std::string& prefix() const { return topics_.prefix(); }

    // The role lease (set before start()) hears every payload on the gateway's status topic
    // and on the standbys' own, and is asked before each command. Commands are subscribed
    // only while this instance holds the role (hold()); module statuses go out only then.
    // A standby (config.standby) keeps its status and last will on
    // `<prefix>/_gateway/<instance>/standby/<token>`.
    void set_role_watch(RoleWatch* watch) { watch_ = watch; }
    // This instance's claim to the role under `term`, retained on the gateway's status topic.
    void publish_claim(int64_t term);
    // Holds the role under `term`: the status online on the gateway's topic, the module
    // statuses, then the commands subscribed (in that order on the link: whoever hears the
    // status hears it before any command this instance takes).
    void hold(int64_t term);
    // The held status again with a fresh time (the lease's renewal).
    void renew();
    // A standby that won its claim: status and last will move to the gateway's topic (the
    // link reconnects once to carry the new will); hold() follows once the role is checked.
    void become_active(int64_t term);
    // The role is another's: commands unsubscribed, status and last will back on the
    // standby's own topic (the link reconnects once to carry the will).
    void become_standby();
    // Asks the broker for the retained status again (RoleWatch::retained_heard() follows).
    void check_role();
    // Drops the messages kept for hold(): the modules stopped while another holds the role.
    void forget_held();
    bool holding() const { return holding_.load(); }
    const std::string& token() const { return token_; }
    const Topics& topics() const { return topics_; }

private:
    static void on_connect(struct mosquitto*, void* self, int rc, int flags, const mqtt5__property* props);
    static void on_disconnect(struct mosquitto*, void* self, int rc, const mqtt5__property* props);
    static void on_publish(struct mosquitto*, void* self, int mid, int reason, const mqtt5__property* props);
    static void on_subscribe(struct mosquitto*, void* self, int mid, int count, const int* granted,
                             const mqtt5__property* props);
    static void on_message(struct mosquitto*, void* self, const mosquitto_message* message,
                           const mqtt5__property* props);
    void connected_now();
    // The network thread: libmosquitto's loop, started again after a refusal or another
    // error on which the library's own loop gives up, with the same back-off.
    void network();
    // The gateway's status topic while active, the standby's own while not.
    std::string status_topic() const;
    std::string role() const { return active_ ? "active" : "standby"; }
    // This instance's status ("online" or "offline") as its topic carries it; under mutex_.
    std::string status_text(const std::string& state) const;
    // The last will for the current role, taking effect at the next connect; under mutex_.
    void set_will();
    // Subscribes to the statuses; the second subscription's acknowledgement follows every
    // retained status of the first.
    void watch_statuses();
    // False when the message could not be handed to the link.
    bool send(const std::string& topic, const std::string& payload, bool retain);
    // States and statuses: sent while fewer than kMaxInFlight messages wait in the client
    // to be written, else kept as the latest for their topic until they drain: a stalled
    // broker never grows a queue.
    void offer(const std::string& topic, const std::string& payload, bool retain);
    void flush_locked();

    Topics topics_;
    std::string instance_;
    std::string client_id_;
    Metrics& metrics_;
    std::function<bool(int mid, bool accepted)> on_acknowledged_;
    RoleWatch* watch_ = nullptr;
    std::atomic<int> retained_mid_{-1};  // the subscription whose acknowledgement ends the retained statuses
    struct mosquitto* client_ = nullptr;
    std::string host_;
    int port_;
    int keepalive_;
    std::atomic<bool> connected_{false};
    std::atomic<long> in_flight_{0};  // handed to the client, not yet written
    bool ever_connected_ = false;
    // The reason of the last refusal or loss logged, so that a broker refusing every
    // retry fills the log with one line per change, not one per attempt.
    std::atomic<int> last_failure_{-1};
    // Links lost soon after they were made, in a row: another client with the same client
    // id takes the link in turn (a broker may drop the old one without saying why).
    static constexpr int kFightingAfter = 3;
    std::atomic<int> short_links_{0};
    std::atomic<int64_t> connected_at_ms_{0};  // steady clock
    int reconnect_max_;
    std::thread network_;
    std::mutex stop_mutex_;
    std::condition_variable stop_wake_;
    bool stopping_ = false;                  // under stop_mutex_
    std::atomic<bool> link_made_{false};     // since network() last looked
    std::atomic<int64_t> down_since_ms_{0};  // steady clock; when the link was last lost (or start)
    std::atomic<bool> outage_told_{false};
    std::string token_;
    std::atomic<bool> active_{true};    // status and last will on the gateway's topic (else the standby's own)
    std::atomic<bool> holding_{false};  // the role held: commands subscribed, module statuses published
    int64_t term_ = 0;                  // under mutex_
    bool status_set_ = false;           // under mutex_: set_gateway_status() was called
    std::string shard_;                 // under mutex_
    std::vector<std::string> modules_;  // under mutex_

    struct Subscription {
        std::string filter;
        size_t max_bytes;
        MessageHandler handler;
    };
    std::vector<Subscription> subscriptions_;  // fixed once started
    std::vector<std::function<void()>> link_up_handlers_;

    std::mutex mutex_;
    std::map<std::string, std::string> held_;  // retained for the holder, by topic
    struct HeldSubscription {
        std::string filter;
        size_t max_bytes;
        HeldHandler handler;
    };
    std::vector<HeldSubscription> held_subscriptions_;  // fixed once started
    struct Pending {
        std::string payload;
        bool retain;
    };
    std::map<std::string, Pending> pending_;  // by topic: the latest not yet handed to the link
};

}  // namespace tarvix::gateway
