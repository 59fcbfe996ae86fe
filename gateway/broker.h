// The link to the MQTT broker (libmosquitto, MQTT v5): last will, reconnect with back-off,
// retained statuses published again after each reconnect, and while the broker is away
// nothing queued but the latest state of each module.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "metrics.h"
#include "publisher.h"
#include "topics.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace tarvix::gateway {

class Broker : public Publisher {
public:
    // A command for module `module` (the topic level before "/set").
    using CommandHandler = std::function<void(const std::string& module, std::string body, ReplyRoute route)>;

    // Throws std::runtime_error (with the reason, never the password) when the client
    // cannot be set up: unreadable password file, TLS files.
    Broker(const Config& config, Metrics& metrics, CommandHandler on_command);
    ~Broker() override;  // publishes the gateway offline and disconnects

    // Connects in the background; reconnects on its own with back-off.
    void start();

    // The gateway's retained status lists the modules it serves.
    void set_gateway_status(const std::string& shard, std::vector<std::string> modules);
    void publish_metrics(const std::string& payload);

    void publish_reading(const Reading& reading) override;
    void publish_status(const ModuleStatus& status) override;
    void publish_reply(const std::string& module, const std::string& payload, const ReplyRoute& route) override;
    void forget(const std::string& module) override;

    bool connected() const { return connected_.load(); }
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

    // A standby (config.standby) takes no commands, keeps its status and last will on
    // `<prefix>/_gateway/<instance>/standby/<token>` and hands every payload on the gateway's
    // status topic to `watch` (set before start()).
    void set_status_watch(std::function<void(const std::string& payload)> watch) { on_status_ = std::move(watch); }
    // Publishes this instance's claim to the active role on the gateway's status topic, retained.
    void publish_claim();
    // Becomes the active instance: commands taken, status and last will on the gateway's
    // topic (the link reconnects once to carry the new will).
    void become_active();
    bool active() const { return active_.load(); }
    const std::string& token() const { return token_; }

private:
    static void on_connect(struct mosquitto*, void* self, int rc, int flags, const mqtt5__property* props);
    static void on_disconnect(struct mosquitto*, void* self, int rc, const mqtt5__property* props);
    static void on_publish(struct mosquitto*, void* self, int mid, int reason, const mqtt5__property* props);
    static void on_message(struct mosquitto*, void* self, const mosquitto_message* message,
                           const mqtt5__property* props);
    void connected_now();
    // The network thread: libmosquitto's loop, started again after a refusal or another
    // error on which the library's own loop gives up, with the same back-off.
    void network();
    // The gateway's status topic while active, the standby's own while not.
    std::string status_topic() const;
    std::string role() const { return active_ ? "active" : "standby"; }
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
    CommandHandler on_command_;
    std::function<bool(int mid, bool accepted)> on_acknowledged_;
    std::function<void(const std::string&)> on_status_;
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
    std::atomic<bool> active_{true};
    std::string shard_;                 // under mutex_
    std::vector<std::string> modules_;  // under mutex_

    std::mutex mutex_;
    std::string gateway_status_;
    std::map<std::string, std::string> statuses_;  // retained, by module
    struct Pending {
        std::string payload;
        bool retain;
    };
    std::map<std::string, Pending> pending_;  // by topic: the latest not yet handed to the link
};

}  // namespace tarvix::gateway
