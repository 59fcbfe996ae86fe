// The gateway's Sparkplug B face: the instance is an edge node, each module a device.
// Births, deaths and data on spBv1.0/<group>/..., rebirth and output writes from commands,
// and, with a primary host application, births only while it is online and the readings
// of its absence (held in the store, or in memory without one) sent afterwards as historical
// data. It has an MQTT connection of its own, whose last will is the node's death certificate.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/log_limit.h"
#include "faces/sparkplug/sparkplug_held.h"
#include "faces/sparkplug/sparkplug_host.h"
#include "faces/sparkplug/sparkplug_names.h"
#include "faces/sparkplug/sparkplug_payload.h"
#include "faces/sparkplug/sparkplug_refusals.h"
#include "core/command.h"
#include "faces/face_context.h"
#include "store/store_face.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace tarvix::gateway {

class SparkplugFace : public StoredFace {
public:

    // Throws std::runtime_error when the client cannot be set up.
    SparkplugFace(const Config& config, Submit submit);
    ~SparkplugFace() override;  // leaves with the death certificate

    void start() override;
    // Where readings wait for an absent primary host: `store` (an outlet "sparkplug" of its
    // own, kept across restarts) or, when null, a bounded memory queue. Starts sending what
    // is held whenever the host is online. Once, before the first reading.
    void hold_in(Store* store) override;
    bool connected() const;
    FaceFigures figures() const override;
    // The modules' addresses, shown in their birth certificates.
    void set_modules(const std::vector<ModuleConfig>& modules) override;

    // Without a store: readings held for the host wait in memory.
    void take_reading(const Reading& reading) override { take_stored(reading, 0); }
    void take_stored(const Reading& reading, Store::Id id) override;
    void take_status(const ModuleStatus& status) override;
    void forget(const std::string& module) override;
    // The units and spans a device's birth describes its channels with; a change to a born
    // device gives it a rebirth with its next reading.
    void take_layout(const ModuleLayout& layout) override;

private:
    struct Channel {
        ChannelReading reading;
        sparkplug::ChannelMetric metric;
        // What the host was last told live (a birth or data): the next data carries the
        // channel only when it differs.
        Quality quality_sent = Quality::Good;
        double value_sent = 0;
        Alarm alarm_sent = Alarm::None;
    };
    // A device command waiting for its writes' outcomes: its refusals make one log line and
    // one count update once the last is in.
    struct CommandBatch {
        std::string module;
        size_t metrics = 0;               // in the command
        std::vector<std::string> writes;  // the metric each write came from, by its index
        size_t waiting = 0;
        sparkplug::Refusals refusals;
        std::chrono::steady_clock::time_point started;
    };
    struct Device {
        ModuleState state = ModuleState::Unknown;
        std::string model;
        uint64_t slot = 0;  // its aliases are slot * kAliasesPerModule + a channel's code
        bool born = false;
        std::chrono::system_clock::time_point time;
        std::vector<Channel> channels;   // the catalog's order
        std::vector<ChannelLayout> spans;  // as the worker last read them
        bool respan = false;             // spans changed since the last birth
    };

    static void on_connect(struct mosquitto*, void* self, int rc, int flags, const mqtt5__property* props);
    static void on_disconnect(struct mosquitto*, void* self, int rc, const mqtt5__property* props);
    static void on_message(struct mosquitto*, void* self, const mosquitto_message* message,
                           const mqtt5__property* props);

    std::string topic(const char* type, const std::string& device = "") const;
    // The bdSeq of the last run, from its file beside the store: this run starts one on.
    void load_bd_seq();
    // Keeps bd_seq_ in its file and sets the will carrying it, before each connection.
    void set_will_locked();
    bool live_locked() const { return connected_ && host_online_ && node_born_; }
    bool holding_locked() const { return !primary_host_.empty() && !live_locked(); }
    // False when the client would not take it (the connection is going).
    bool send_locked(const char* type, const std::string& device, sparkplug::Payload payload);
    Device& device_locked(const std::string& module);
    void node_birth_locked();
    // A birth now, or, within a second of the last, one at the end of that second.
    void request_birth_locked();
    void node_data_locked();
    bool device_birth_locked(const std::string& module, Device& device);
    void device_death_locked(const std::string& module, Device& device);
    // True when it went out, or there was nothing of it to send.
    bool device_data_locked(const std::string& module, Device& device, const Reading& reading, bool historical);
    // Every tick: a birth put off, and the held readings at the store's replay rate while the
    // host is online.
    void tick();
    // Sends the first of these held readings as history, oldest first; how many are done.
    size_t send_held(const std::vector<HeldReadings::Item>& items);
    void host_state(const std::string& payload, bool live);
    void node_command(const std::vector<sparkplug::Command>& commands);
    void device_command(const std::string& module, const std::vector<sparkplug::Command>& commands);
    // Batches that will get no more answers (their module went, or a long wait) end now.
    void sweep_batches_locked();
    void finish_batch_locked(uint64_t batch);
    // A write of device command `batch` is answered ("" when done).
    void write_done(uint64_t batch, size_t write, const std::string& module, const std::string& error);

    std::string group_, node_, primary_host_, state_topic_;
    Submit submit_;
    struct mosquitto* client_ = nullptr;
    std::string host_;
    int port_;
    int keepalive_;

    mutable std::mutex mutex_;
    bool connected_ = false;
    bool host_online_;  // always true without a primary host
    sparkplug::HostState primary_state_;
    bool node_born_ = false;
    int64_t bd_seq_ = 0;  // of the connection under way: its will and its file carry the same
    uint64_t seq_ = 0;
    uint64_t next_slot_ = 1;  // slot 0 is the node's own metrics
    uint64_t refused_ = 0;
    uint64_t batch_count_ = 0;
    std::map<uint64_t, CommandBatch> batches_;
    std::chrono::steady_clock::time_point last_birth_{};
    bool birth_due_ = false;
    uint64_t births_merged_ = 0;  // requests folded into a birth put off
    LogLimit state_log_{5, std::chrono::seconds(60)};
    LogLimit command_log_{20, std::chrono::seconds(10)};
    LogLimit birth_log_{5, std::chrono::seconds(60)};
    std::map<std::string, Device> devices_;
    std::map<std::string, std::string> addresses_;
    std::map<std::string, double> deadbands_;  // a module's deadband widens "changed" for data
    std::string bd_seq_file_;
    std::unique_ptr<HeldReadings> held_;  // replaced only before the replay starts
    std::atomic<bool> replaying_{false};
    std::atomic<bool> leaving_{false};  // the last connection ends: no next bdSeq to keep

    double replay_rate_;
    std::mutex stop_mutex_;
    std::condition_variable stop_wake_;
    bool stopping_ = false;
    std::thread tick_thread_;
};

// The Sparkplug B face, when the configuration's payload has it (nullptr otherwise).
std::unique_ptr<Face> make_sparkplug_face(const FaceContext& context);

}  // namespace tarvix::gateway
