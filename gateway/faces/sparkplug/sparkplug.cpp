#include "faces/sparkplug/sparkplug.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <nlohmann/json.hpp>

#include "faces/sparkplug/bdseq_file.h"
#include "core/log.h"
#include "link/mqtt_settings.h"

namespace tarvix::gateway {

namespace {

using sparkplug::DataType;
using sparkplug::Metric;
using sparkplug::Payload;
using sparkplug::Property;
using sparkplug::Value;

constexpr const char* kNamespace = "spBv1.0";
// Readings kept in memory for an absent primary host when there is no store (about 1,000
// modules' worth of two minutes).
constexpr size_t kHeldReadings = 120000;
// Historical readings sent per turn of the lock, so that workers are not held up long.
constexpr size_t kHeldBatch = 256;
constexpr auto kReplayTick = std::chrono::milliseconds(50);
// Host state messages are small JSON documents.
constexpr int kMaxStateBytes = 1024;
// A channel's quality as Sparkplug hosts commonly read it (OPC codes): good, bad, and bad
// because out of service for a channel switched off.
struct QualityCode {
    Quality quality;
    uint32_t code;
};
constexpr QualityCode kQualityCodes[] = {
    {.quality = Quality::Good, .code = 192},
    {.quality = Quality::Disabled, .code = 28},
    {.quality = Quality::Bad, .code = 0},
};
constexpr const char* kRebirth = "Node Control/Rebirth";
// Births (a rebirth asked for, the host back) at most one a second: each is a message per
// module, and one small command must not make thousands.
constexpr auto kBirthGap = std::chrono::seconds(1);
// A device command whose writes are not all answered by then ends without them.
constexpr auto kBatchWait = std::chrono::seconds(60);
// Device commands waiting for answers at most; beyond, the oldest ends early.
constexpr size_t kMaxBatches = 1024;

// The node's own metrics and their aliases (slot 0).
enum NodeAlias : uint64_t {
    kBdSeq = 0,
    kRebirthAlias = 1,
    kOnline = 2,
    kOffline = 3,
    kRefused = 4,
    kHeldDropped = 5,
    kVersion = 6
};

uint64_t ms(std::chrono::system_clock::time_point time) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

uint64_t now_ms() { return ms(std::chrono::system_clock::now()); }

// A name from the wire as a log line shows it: printable, at most 64 characters.
std::string shown(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 64)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return text.size() > 64 ? out + "..." : out;
}

uint32_t quality_code(Quality quality) {
    for (const QualityCode& q : kQualityCodes)
        if (q.quality == quality) return q.code;
    return 0;
}

// A channel's value as its metric's datatype holds it; none (is_null) when it is not good.
Value channel_value(const ChannelReading& c, DataType type) {
    if (c.quality != Quality::Good) return std::monostate{};
    switch (type) {
        case DataType::Boolean: return c.value != 0;
        case DataType::UInt32: return static_cast<uint32_t>(std::clamp(c.value, 0.0, 4294967295.0));
        default: return c.value;
    }
}

// Whether a value differs from the last one sent: beyond the deadband for a number, a flip
// for a digital channel.
bool moved(double value, double sent, DataType type, double deadband) {
    if (type == DataType::Boolean) return (value != 0) != (sent != 0);
    return deadband > 0 ? std::fabs(value - sent) > deadband : value != sent;
}

// A command's metric as a log line names it.
std::string named(const sparkplug::Command& c) {
    return c.name.empty() ? "alias " + (c.alias ? std::to_string(*c.alias) : "none") : shown(c.name);
}

// The cached channel named `name`; a poll lists the channels in the same order each time,
// so the one at `hint` is nearly always it.
template <typename Channels>
auto find_channel(Channels& channels, const std::string& name, size_t hint) {
    if (hint < channels.size() && channels[hint].reading.name == name)
        return channels.begin() + static_cast<long>(hint);
    return std::find_if(channels.begin(), channels.end(), [&](const auto& c) { return c.reading.name == name; });
}

void check(int rc, const std::string& what) {
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error(what + ": " + mosquitto_strerror(rc));
}

struct LibraryUse {
    LibraryUse() { mosquitto_lib_init(); }
};

}  // namespace

SparkplugFace::SparkplugFace(const Config& config, Submit submit)
    : group_(config.sparkplug.group_id),
      node_(config.sparkplug.edge_node_id.empty() ? config.instance : config.sparkplug.edge_node_id),
      primary_host_(config.sparkplug.primary_host),
      state_topic_(primary_host_.empty() ? "" : std::string(kNamespace) + "/STATE/" + primary_host_),
      submit_(std::move(submit)),
      host_(config.broker.host),
      port_(config.broker.port),
      keepalive_(config.broker.keepalive),
      host_online_(primary_host_.empty()),
      held_(std::make_unique<MemoryHeld>(kHeldReadings)),
      replay_rate_(config.store.replay_rate) {
    static LibraryUse library;
    // A connection of its own: its will is the node's death, the JSON face keeps its own.
    std::string id =
        (config.broker.client_id.empty() ? "tarvix-gateway-" + config.instance : config.broker.client_id) + "-spb";
    client_ = mosquitto_new(id.c_str(), true, this);
    if (client_ == nullptr) throw std::runtime_error("cannot create the MQTT client");
    apply_broker_settings(client_, config.broker);
    set_modules(config.modules);
    if (!config.store.path.empty()) bd_seq_file_ = bd_seq_path(config.store.path);
    load_bd_seq();
    {
        std::lock_guard lock(mutex_);
        set_will_locked();
    }
    mosquitto_reconnect_delay_set(client_, 1, 30, true);
    mosquitto_connect_v5_callback_set(client_, &SparkplugFace::on_connect);
    mosquitto_disconnect_v5_callback_set(client_, &SparkplugFace::on_disconnect);
    mosquitto_message_v5_callback_set(client_, &SparkplugFace::on_message);
}

SparkplugFace::~SparkplugFace() {
    {
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
        stop_wake_.notify_all();
    }
    if (tick_thread_.joinable()) tick_thread_.join();
    // The broker sends the will, the death certificate with this connection's bdSeq; the
    // file keeps that bdSeq for the next run to go one on.
    leaving_.store(true);
    mosquitto_disconnect_v5(client_, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

void SparkplugFace::start() {
    mosquitto_connect_async(client_, host_.c_str(), port_, keepalive_);
    check(mosquitto_loop_start(client_), "MQTT network thread");
    tick_thread_ = std::thread(&SparkplugFace::tick, this);
}

void SparkplugFace::hold_in(Store* store) {
    // Without a primary host everything goes out live: nothing is held, no outlet is kept.
    if (primary_host_.empty() || replaying_.load()) return;
    if (store != nullptr) {
        std::lock_guard lock(mutex_);
        held_ = std::make_unique<StoreHeld>(*store, store->outlet("sparkplug"));
    }
    replaying_.store(true);
}

bool SparkplugFace::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

FaceFigures SparkplugFace::figures() const {
    std::lock_guard lock(mutex_);
    return {.refused = refused_, .connected = connected_};
}

void SparkplugFace::set_modules(const std::vector<ModuleConfig>& modules) {
    std::lock_guard lock(mutex_);
    addresses_.clear();
    deadbands_.clear();
    for (const auto& m : modules) {
        addresses_[m.name] = m.address;
        deadbands_[m.name] = m.deadband;
    }
}

std::string SparkplugFace::topic(const char* type, const std::string& device) const {
    std::string t = std::string(kNamespace) + "/" + group_ + "/" + type + "/" + node_;
    return device.empty() ? t : t + "/" + device;
}

void SparkplugFace::load_bd_seq() {
    if (bd_seq_file_.empty()) return;
    std::string why;
    auto last = read_bd_seq(bd_seq_file_, why);
    if (last) {
        bd_seq_ = (*last + 1) % 256;
        return;
    }
    std::error_code ignored;
    bool missing = !std::filesystem::exists(std::filesystem::symlink_status(bd_seq_file_, ignored));
    log(missing ? LogLevel::Info : LogLevel::Warn,
        "sparkplug: no bdSeq of an earlier run (" + why + "); starting at 0");
}

// Set before each connection: the broker publishes it when this connection ends. The file
// has the value first, so that a run killed at any point leaves the next run a bdSeq its
// deaths never carried.
void SparkplugFace::set_will_locked() {
    if (!bd_seq_file_.empty()) {
        std::string why;
        std::error_code ignored;
        std::filesystem::path folder = std::filesystem::path(bd_seq_file_).parent_path();
        if (!folder.empty() && !std::filesystem::exists(folder, ignored)) make_folders(folder.string());
        if (!write_bd_seq(bd_seq_file_, bd_seq_, why))
            log(LogLevel::Warn, "sparkplug: cannot keep bdSeq " + std::to_string(bd_seq_) + ": " + why);
    }
    Payload death{.timestamp = now_ms(),
                  .seq = std::nullopt,
                  .metrics = {Metric{.name = "bdSeq", .type = DataType::Int64, .value = bd_seq_}}};
    std::string wire = sparkplug::encode(death);
    check(mosquitto_will_set_v5(client_, topic("NDEATH").c_str(), static_cast<int>(wire.size()), wire.data(), 1, false,
                                nullptr),
          "last will");
}

void SparkplugFace::on_connect(struct mosquitto* client, void* self, int rc, int, const mqtt5__property*) {
    if (rc != 0) return;
    auto* face = static_cast<SparkplugFace*>(self);
    std::lock_guard lock(face->mutex_);
    face->connected_ = true;
    // Commands first, then the birth: nothing sent to the node after it is missed.
    mosquitto_subscribe_v5(client, nullptr, face->topic("NCMD").c_str(), 1, 0, nullptr);
    mosquitto_subscribe_v5(client, nullptr, face->topic("DCMD", "+").c_str(), 1, 0, nullptr);
    if (!face->state_topic_.empty()) mosquitto_subscribe_v5(client, nullptr, face->state_topic_.c_str(), 1, 0, nullptr);
    if (face->host_online_) face->node_birth_locked();
    log(LogLevel::Info, "sparkplug: connected as edge node " + face->group_ + "/" + face->node_ + ", bdSeq " +
                            std::to_string(face->bd_seq_));
}

void SparkplugFace::on_disconnect(struct mosquitto*, void* self, int, const mqtt5__property*) {
    auto* face = static_cast<SparkplugFace*>(self);
    std::lock_guard lock(face->mutex_);
    bool was = face->connected_;
    face->connected_ = false;
    face->node_born_ = false;
    if (!face->primary_host_.empty()) {
        face->primary_state_.link_lost();
        face->host_online_ = false;
    }
    for (auto& [name, device] : face->devices_) device.born = false;
    if (!was || face->leaving_.load()) return;
    // The next connection is a new session: its birth and its will carry the next bdSeq.
    face->bd_seq_ = (face->bd_seq_ + 1) % 256;
    try {
        face->set_will_locked();
    } catch (const std::exception& e) {
        log(LogLevel::Error, std::string("sparkplug: ") + e.what());
    }
}

bool SparkplugFace::send_locked(const char* type, const std::string& device, Payload payload) {
    if (!connected_) return false;
    payload.seq = seq_;
    seq_ = (seq_ + 1) % 256;
    std::string wire = sparkplug::encode(payload);
    return mosquitto_publish_v5(client_, nullptr, topic(type, device).c_str(), static_cast<int>(wire.size()),
                                wire.data(), 0, false, nullptr) == MOSQ_ERR_SUCCESS;
}

SparkplugFace::Device& SparkplugFace::device_locked(const std::string& module) {
    auto [at, fresh] = devices_.try_emplace(module);
    if (fresh) at->second.slot = next_slot_++;
    return at->second;
}

void SparkplugFace::request_birth_locked() {
    if (!birth_due_ && std::chrono::steady_clock::now() - last_birth_ >= kBirthGap) return node_birth_locked();
    if (birth_due_) ++births_merged_;
    birth_due_ = true;  // the tick sends it
}

void SparkplugFace::node_birth_locked() {
    last_birth_ = std::chrono::steady_clock::now();
    birth_due_ = false;
    seq_ = 0;
    uint64_t t = now_ms();
    Payload birth{
        .timestamp = t,
        .metrics = {
            Metric{.name = "bdSeq", .alias = kBdSeq, .timestamp = t, .type = DataType::Int64, .value = bd_seq_},
            Metric{.name = kRebirth, .alias = kRebirthAlias, .timestamp = t, .type = DataType::Boolean, .value = false},
        }};
    node_born_ = true;
    size_t online = 0;
    for (const auto& [name, device] : devices_) online += device.state == ModuleState::Online;
    const std::pair<const char*, std::pair<uint64_t, Value>> counters[] = {
        {"Gateway/Modules online", {kOnline, static_cast<uint32_t>(online)}},
        {"Gateway/Modules offline", {kOffline, static_cast<uint32_t>(devices_.size() - online)}},
        {"Gateway/Commands refused", {kRefused, refused_}},
        {"Gateway/Held readings dropped", {kHeldDropped, held_->dropped()}},
    };
    for (const auto& [name, alias_value] : counters)
        birth.metrics.push_back(
            Metric{.name = name,
                   .alias = alias_value.first,
                   .timestamp = t,
                   .type = std::holds_alternative<uint32_t>(alias_value.second) ? DataType::UInt32 : DataType::UInt64,
                   .value = alias_value.second});
    birth.metrics.push_back(Metric{.name = "Properties/version",
                                   .alias = kVersion,
                                   .timestamp = t,
                                   .type = DataType::String,
                                   .value = std::string(TARVIX_VERSION)});
    send_locked("NBIRTH", "", std::move(birth));
    for (auto& [name, device] : devices_)
        if (device.state == ModuleState::Online && !device.channels.empty()) device_birth_locked(name, device);
}

void SparkplugFace::node_data_locked() {
    if (!live_locked()) return;
    size_t online = 0;
    for (const auto& [name, device] : devices_) online += device.state == ModuleState::Online;
    uint64_t t = now_ms();
    send_locked(
        "NDATA", "",
        Payload{
            .timestamp = t,
            .metrics = {
                Metric{
                    .alias = kOnline, .timestamp = t, .type = DataType::UInt32, .value = static_cast<uint32_t>(online)},
                Metric{.alias = kOffline,
                       .timestamp = t,
                       .type = DataType::UInt32,
                       .value = static_cast<uint32_t>(devices_.size() - online)},
                Metric{.alias = kRefused, .timestamp = t, .type = DataType::UInt64, .value = refused_},
                Metric{.alias = kHeldDropped, .timestamp = t, .type = DataType::UInt64, .value = held_->dropped()},
            }});
}

bool SparkplugFace::device_birth_locked(const std::string& module, Device& device) {
    uint64_t t = ms(device.time);
    uint64_t base = device.slot * sparkplug::kAliasesPerModule;
    Payload birth{.timestamp = t};
    for (Channel& c : device.channels) {
        Metric m{.name = c.metric.name,
                 .alias = base + c.metric.code,
                 .timestamp = t,
                 .type = c.metric.type,
                 .value = channel_value(c.reading, c.metric.type)};
        auto span = std::find_if(device.spans.begin(), device.spans.end(),
                                 [&](const ChannelLayout& s) { return s.name == c.reading.name; });
        bool described = span != device.spans.end();
        // The unit the module's range gives; the reading's where none was read.
        const std::string& unit = described && !span->unit.empty() ? span->unit : c.reading.unit;
        if (!unit.empty()) m.properties.push_back({"engUnit", DataType::String, unit});
        if (described && span->has_span) {
            m.properties.push_back({"engLow", DataType::Double, span->low});
            m.properties.push_back({"engHigh", DataType::Double, span->high});
        }
        if (!c.reading.range.empty()) m.properties.push_back({"range", DataType::String, c.reading.range});
        // Data after the birth is measured against what the birth said.
        c.quality_sent = c.reading.quality;
        c.value_sent = c.reading.value;
        c.alarm_sent = c.reading.alarm;
        m.properties.push_back({"Quality", DataType::Int32, quality_code(c.quality_sent)});
        if (c.alarm_sent != Alarm::None)
            m.properties.push_back({"alarm", DataType::String, std::string(alarm_name(c.alarm_sent))});
        birth.metrics.push_back(std::move(m));
    }
    auto address = addresses_.find(module);
    birth.metrics.push_back(Metric{.name = "Properties/model",
                                   .alias = base + sparkplug::kModelCode,
                                   .timestamp = t,
                                   .type = DataType::String,
                                   .value = device.model});
    birth.metrics.push_back(Metric{.name = "Properties/address",
                                   .alias = base + sparkplug::kAddressCode,
                                   .timestamp = t,
                                   .type = DataType::String,
                                   .value = address != addresses_.end() ? address->second : std::string()});
    device.born = true;
    device.respan = false;
    return send_locked("DBIRTH", module, std::move(birth));
}

void SparkplugFace::device_death_locked(const std::string& module, Device& device) {
    if (device.born && live_locked()) send_locked("DDEATH", module, Payload{.timestamp = now_ms()});
    device.born = false;
}

bool SparkplugFace::device_data_locked(const std::string& module, Device& device, const Reading& reading,
                                       bool historical) {
    uint64_t t = ms(reading.time);
    uint64_t base = device.slot * sparkplug::kAliasesPerModule;
    auto deadband = deadbands_.find(module);
    double widened = deadband != deadbands_.end() ? deadband->second : 0.0;
    Payload data{.timestamp = historical ? now_ms() : t};
    for (size_t i = 0; i < reading.channels.size(); ++i) {
        const ChannelReading& r = reading.channels[i];
        auto known = find_channel(device.channels, r.name, i);
        if (known == device.channels.end()) continue;
        // Live data reports by exception: a channel goes when its quality, alarm or value
        // changed since the host was last told (beyond the module's deadband for a number).
        // History goes whole: it fills an absence the host has nothing of.
        bool quality_changed = r.quality != known->quality_sent;
        bool alarm_changed = r.alarm != known->alarm_sent;
        if (!historical) {
            bool value_changed =
                r.quality == Quality::Good && moved(r.value, known->value_sent, known->metric.type, widened);
            if (!quality_changed && !alarm_changed && !value_changed) continue;
        }
        Metric m{.alias = base + known->metric.code,
                 .timestamp = t,
                 .type = known->metric.type,
                 .historical = historical,
                 .value = channel_value(r, known->metric.type)};
        // The quality goes out when it changes; a host keeps the last it was told.
        if (!historical) {
            if (quality_changed) m.properties.push_back({"Quality", DataType::Int32, quality_code(r.quality)});
            // "" when an alarm ended.
            if (alarm_changed) m.properties.push_back({"alarm", DataType::String, std::string(alarm_name(r.alarm))});
            known->quality_sent = r.quality;
            known->alarm_sent = r.alarm;
            if (r.quality == Quality::Good) known->value_sent = r.value;
        }
        data.metrics.push_back(std::move(m));
    }
    return data.metrics.empty() || send_locked("DDATA", module, std::move(data));
}

void SparkplugFace::take_stored(const Reading& reading, Store::Id id) {
    std::lock_guard lock(mutex_);
    Device& device = device_locked(reading.module);
    device.state = ModuleState::Online;
    bool redefined = device.model != reading.model;
    if (redefined) device.channels.clear();
    device.model = reading.model;
    device.time = reading.time;
    for (size_t i = 0; i < reading.channels.size(); ++i) {
        const ChannelReading& r = reading.channels[i];
        auto known = find_channel(device.channels, r.name, i);
        if (known == device.channels.end()) {
            auto metric = sparkplug::channel_metric(reading.model, r.name);
            if (!metric) continue;  // a channel name the table lacks is not offered
            device.channels.push_back({r, *metric});
            redefined = true;
            continue;
        }
        // A new unit or range changes the metric's definition: the device is born again.
        if (known->reading.unit != r.unit || known->reading.range != r.range) {
            redefined = true;
            known->reading = r;
            continue;
        }
        known->reading.value = r.value;
        known->reading.status = r.status;
        known->reading.enabled = r.enabled;
        known->reading.quality = r.quality;
        known->reading.alarm = r.alarm;
    }
    if (device.respan) redefined = true;
    if (!live_locked()) {
        if (holding_locked()) held_->keep(reading, id);
        return;
    }
    // A reading older than some held ones (taken just before the host came back) goes out
    // with them as history, in its place; the birth of its device still goes now.
    bool behind = held_->behind(id);
    bool sent = !device.born || redefined ? device_birth_locked(reading.module, device)
                : behind                  ? true
                                          : device_data_locked(reading.module, device, reading, false);
    if (behind) return;
    if (sent) held_->published(id);
    else if (holding_locked()) held_->keep(reading, id);  // the link is going: it waits with the rest
}

void SparkplugFace::take_layout(const ModuleLayout& layout) {
    std::lock_guard lock(mutex_);
    Device& device = device_locked(layout.module);
    if (device.spans == layout.channels) return;
    device.spans = layout.channels;
    if (device.born) device.respan = true;
}

void SparkplugFace::take_status(const ModuleStatus& status) {
    std::lock_guard lock(mutex_);
    Device& device = device_locked(status.module);
    if (device.state == status.state) return;
    device.state = status.state;
    if (status.state != ModuleState::Online) {
        device_death_locked(status.module, device);
        device.channels.clear();
    }
    node_data_locked();
}

void SparkplugFace::forget(const std::string& module) {
    std::lock_guard lock(mutex_);
    auto at = devices_.find(module);
    if (at == devices_.end()) return;
    device_death_locked(module, at->second);
    devices_.erase(at);
    node_data_locked();
}

void SparkplugFace::on_message(struct mosquitto*, void* self, const mosquitto_message* message,
                               const mqtt5__property*) {
    auto* face = static_cast<SparkplugFace*>(self);
    std::string topic = message->topic;
    if (topic == face->state_topic_) {
        if (message->payloadlen > kMaxStateBytes) {
            face->state_log_.log(LogLevel::Warn,
                                 "sparkplug: host state over " + std::to_string(kMaxStateBytes) + " bytes ignored");
            return;
        }
        // A retained copy comes on subscribing; one published meanwhile comes without the flag.
        face->host_state(std::string(static_cast<const char*>(message->payload), message->payloadlen),
                         !message->retain);
        return;
    }
    auto commands = sparkplug::decode_command(message->payload, static_cast<size_t>(message->payloadlen));
    if (!commands) {
        face->command_log_.log(LogLevel::Warn, "sparkplug: a command on " + shown(topic) +
                                                   " is not a payload of at most " +
                                                   std::to_string(sparkplug::kMaxCommandBytes) + " bytes; ignored");
        return;
    }
    if (topic == face->topic("NCMD")) return face->node_command(*commands);
    std::string head = face->topic("DCMD") + "/";
    if (topic.compare(0, head.size(), head) == 0) face->device_command(topic.substr(head.size()), *commands);
}

void SparkplugFace::host_state(const std::string& payload, bool live) {
    nlohmann::json state = nlohmann::json::parse(payload, nullptr, false);
    if (!state.is_object() || !state.contains("online") || !state["online"].is_boolean()) {
        state_log_.log(LogLevel::Warn, "sparkplug: host state without an \"online\" true or false ignored");
        return;
    }
    if (!state.contains("timestamp") || !state["timestamp"].is_number_unsigned()) {
        state_log_.log(LogLevel::Warn, "sparkplug: host state without a \"timestamp\" (ms since the epoch) ignored");
        return;
    }
    bool online = state["online"].get<bool>();
    uint64_t timestamp = state["timestamp"].get<uint64_t>();
    std::unique_lock lock(mutex_);
    bool was = host_online_;
    switch (primary_state_.take(online, timestamp, live, now_ms())) {
        case sparkplug::HostState::Verdict::Taken: break;
        case sparkplug::HostState::Verdict::Stale:
            state_log_.log(LogLevel::Info, std::string("sparkplug: host state ") + (online ? "online" : "offline") +
                                               " of " + std::to_string(timestamp) +
                                               " is older than the one in force; ignored");
            return;
        case sparkplug::HostState::Verdict::OutOfWindow:
            state_log_.log(LogLevel::Warn,
                           "sparkplug: host state timestamp " + std::to_string(timestamp) + " is more than " +
                               std::to_string(sparkplug::kHostClockWindowMs / 3600000) +
                               " h from the gateway's clock (" + std::to_string(now_ms()) + "); ignored");
            return;
    }
    host_online_ = primary_state_.online();
    if (host_online_ == was) return;
    log(LogLevel::Info, "sparkplug: primary host " + primary_host_ + (online ? " online" : " offline"));
    if (!online) {
        // Nothing goes out until it returns; what is read meanwhile is held.
        node_born_ = false;
        birth_due_ = false;
        for (auto& [name, device] : devices_) device.born = false;
        return;
    }
    if (!connected_) return;
    request_birth_locked();
    held_->rewind();  // the replay sends what was held, once the node is born
}

// A birth put off, and the readings of the host's absence, oldest first, flagged
// historical, at the store's replay rate in batches: the lock is let go between them so
// that live readings are not held up, and a long absence does not flood the link.
void SparkplugFace::tick() {
    using Clock = std::chrono::steady_clock;
    double budget = 0;
    auto last = Clock::now();
    std::unique_lock stop_lock(stop_mutex_);
    while (!stopping_) {
        stop_wake_.wait_for(stop_lock, kReplayTick, [&] { return stopping_; });
        if (stopping_) break;
        stop_lock.unlock();
        auto now = Clock::now();
        // The budget grows with time at the configured rate, at most one second's worth.
        budget = std::min(replay_rate_, budget + replay_rate_ * std::chrono::duration<double>(now - last).count());
        last = now;
        bool live;
        {
            std::lock_guard lock(mutex_);
            if (birth_due_ && now - last_birth_ >= kBirthGap) {
                birth_due_ = false;
                if (connected_ && host_online_) {
                    if (births_merged_ > 0)
                        birth_log_.log(LogLevel::Info, "sparkplug: " + std::to_string(births_merged_) +
                                                           " more birth requests within a second merged into one");
                    births_merged_ = 0;
                    node_birth_locked();
                }
            }
            live = live_locked();
        }
        // held_ stays as it is once the replay is on.
        if (replaying_.load() && live && budget >= 1) {
            auto items = held_->next(std::min(kHeldBatch, static_cast<size_t>(budget)));
            budget -= static_cast<double>(send_held(items));
        }
        stop_lock.lock();
    }
}

size_t SparkplugFace::send_held(const std::vector<HeldReadings::Item>& items) {
    std::lock_guard lock(mutex_);
    std::vector<Store::Id> done;
    for (const auto& item : items) {
        if (!live_locked()) break;  // gone again: the rest waits for the next return
        const std::string& module = item.reading.module;
        auto at = devices_.find(module);
        if (at == devices_.end() || at->second.state == ModuleState::Unknown) {
            // Served but not polled yet since the start: its history waits for its first poll.
            if (addresses_.count(module) != 0) break;
        } else if (at->second.state == ModuleState::Online && !at->second.channels.empty()) {
            if (!at->second.born && !device_birth_locked(module, at->second)) break;
            if (!device_data_locked(module, at->second, item.reading, true)) break;
        }
        // A module no longer served here, or one that is down, has no device to speak for it.
        done.push_back(item.id);
    }
    held_->sent(done);
    return done.size();
}

void SparkplugFace::node_command(const std::vector<sparkplug::Command>& commands) {
    std::lock_guard lock(mutex_);
    for (const auto& c : commands) {
        bool rebirth = c.name == kRebirth || (c.name.empty() && c.alias == kRebirthAlias);
        if (!rebirth) continue;
        if (!std::holds_alternative<bool>(c.value) || !std::get<bool>(c.value)) continue;
        if (!connected_ || !host_online_) return;
        birth_log_.log(LogLevel::Info, "sparkplug: rebirth requested");
        request_birth_locked();
        return;
    }
}

void SparkplugFace::sweep_batches_locked() {
    auto now = std::chrono::steady_clock::now();
    std::vector<uint64_t> ended;
    for (const auto& [id, batch] : batches_)
        if (now - batch.started >= kBatchWait || devices_.count(batch.module) == 0) ended.push_back(id);
    // Ids grow with time: the first is the oldest.
    if (ended.empty() && batches_.size() >= kMaxBatches) ended.push_back(batches_.begin()->first);
    for (uint64_t id : ended) finish_batch_locked(id);
}

void SparkplugFace::finish_batch_locked(uint64_t id) {
    auto at = batches_.find(id);
    if (at == batches_.end()) return;
    CommandBatch& batch = at->second;
    if (batch.waiting > 0)
        log(LogLevel::Debug, "sparkplug: command for " + shown(batch.module) + " ended with " +
                                 std::to_string(batch.waiting) + " writes unanswered");
    if (batch.refusals.count() > 0) {
        refused_ += batch.refusals.count();
        command_log_.log(LogLevel::Warn, "sparkplug: command for " + shown(batch.module) + ": " +
                                             std::to_string(batch.refusals.count()) + " of " +
                                             std::to_string(batch.metrics) + " refused: " + batch.refusals.summary());
        node_data_locked();
    }
    batches_.erase(at);
}

void SparkplugFace::device_command(const std::string& module, const std::vector<sparkplug::Command>& commands) {
    if (commands.empty()) return;
    std::vector<Command> writes_out;
    uint64_t id;
    {
        std::lock_guard lock(mutex_);
        sweep_batches_locked();
        id = ++batch_count_;
        CommandBatch& batch = batches_[id];
        batch.module = module;
        batch.started = std::chrono::steady_clock::now();
        batch.metrics = commands.size();
        auto at = devices_.find(module);
        if (at == devices_.end() || at->second.model.empty()) {
            for (const auto& c : commands) batch.refusals.add(named(c), "module not known here");
            return finish_batch_locked(id);
        }
        const Device& device = at->second;
        // One write per output: a later metric for the same output takes the place of an earlier.
        std::map<int, std::pair<std::string, CommandValue>> writes;
        for (const auto& c : commands) {
            std::optional<sparkplug::ChannelMetric> metric;
            if (!c.name.empty()) {
                metric = sparkplug::metric_by_name(device.model, c.name);
            } else if (c.alias && *c.alias / sparkplug::kAliasesPerModule == device.slot) {
                for (const Channel& channel : device.channels)
                    if (channel.metric.code == *c.alias % sparkplug::kAliasesPerModule) metric = channel.metric;
            }
            if (!metric) {
                batch.refusals.add(named(c), "no such metric");
                continue;
            }
            if (metric->output < 0) {
                batch.refusals.add(metric->name, "not an output");
                continue;
            }
            // The refusal says what this output takes, as the write would check it: an analog
            // output a number only, a digital output a boolean or 0/1.
            bool digital = metric->type == sparkplug::DataType::Boolean;
            CommandValue value;
            if (const auto* b = std::get_if<bool>(&c.value); b != nullptr && digital) {
                value = flag_value(*b);
            } else if (const auto* d = std::get_if<double>(&c.value)) {
                value = number_value(*d);
            } else if (const auto* u = std::get_if<uint32_t>(&c.value)) {
                value = number_value(*u);
            } else if (const auto* l = std::get_if<uint64_t>(&c.value)) {
                value = number_value(static_cast<double>(*l));
            } else if (const auto* i = std::get_if<int64_t>(&c.value)) {
                value = number_value(static_cast<double>(*i));
            } else {
                batch.refusals.add(metric->name, digital ? "takes a boolean or 0/1" : "takes a number");
                continue;
            }
            writes[metric->output] = {metric->name, std::move(value)};
        }
        for (auto& [output, write] : writes) {
            Command command;
            command.kind = CommandKind::Output;
            command.channel = number_value(output);
            command.value = std::move(write.second);
            batch.writes.push_back(write.first);
            writes_out.push_back(std::move(command));
        }
        batch.waiting = writes_out.size();
        if (writes_out.empty()) return finish_batch_locked(id);
    }
    // The worker carries each out with the checks of any command; its outcome comes back to
    // this face alone. Outside the lock: the plant may be waiting on a worker that is
    // publishing here.
    for (size_t i = 0; i < writes_out.size(); ++i) {
        CommandDone answer = [this, id, i, module](const std::string& error) { write_done(id, i, module, error); };
        if (submit_(module, std::move(writes_out[i]), std::move(answer)) == Submitted::Queued) continue;
        write_done(id, i, module, "not served here or too many commands waiting");
    }
}

void SparkplugFace::write_done(uint64_t batch, size_t write, const std::string& module, const std::string& error) {
    std::lock_guard lock(mutex_);
    auto at = batches_.find(batch);
    if (at == batches_.end()) {
        // Its command ended without it: the count takes it, the next count update shows it.
        if (!error.empty()) ++refused_;
        return;
    }
    CommandBatch& b = at->second;
    if (error.empty()) log(LogLevel::Debug, "sparkplug: command for " + module + " done");
    else b.refusals.add(write < b.writes.size() ? b.writes[write] : "?", error);
    if (b.waiting > 0 && --b.waiting == 0) finish_batch_locked(batch);
}

std::unique_ptr<Face> make_sparkplug_face(const FaceContext& context) {
    if (context.config.payload == "json") return nullptr;
    return std::make_unique<SparkplugFace>(context.config, context.submit);
}

}  // namespace tarvix::gateway
