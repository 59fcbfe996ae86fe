// The gateway's configuration as read from its TOML file: broker, gateway defaults, modules.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/module_config.h"

namespace tarvix::gateway {

struct BrokerConfig {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string client_id;  // "" = "tarvix-gateway-<instance>"
    std::string username;
    std::string password_file;  // first line is the password; never logged
    std::string ca_file, cert_file, key_file;
    int keepalive = 30;     // seconds
    int reconnect_max = 5;  // seconds: the longest wait between attempts to reach the broker
};

// [store]: readings kept on disk until the broker has them (store.h).
struct StoreConfig {
    // max_bytes at least: below it an empty store (tables, indexes, a batch in flight) leaves
    // next to no room for readings, and nearly all would be dropped.
    static constexpr int64_t min_bytes = int64_t(1) << 20;
    static constexpr int64_t most_bytes = int64_t(1) << 50;

    bool enabled = true;
    std::string path;                      // "": the state folder's <instance>.db; relative: to the file's folder
    int64_t max_bytes = int64_t(1) << 30;  // the database file's pages in use
    double max_age = 7 * 86400.0;          // seconds
    double replay_rate = 5000.0;           // backlog readings a second
    double history = 3600.0;               // seconds delivered readings stay for trends
};

// The status page (`--http-port`).
struct HttpConfig {
    std::string token_file;  // first line is the page's access token; never logged
};

// The Sparkplug B face (payload "sparkplug" or "both").
struct SparkplugConfig {
    std::string group_id = "tarvix";
    std::string edge_node_id;  // "" = the instance
    std::string primary_host;  // "" = none: births go out as soon as the broker takes them
};

// [homeassistant]: discovery configs for Home Assistant beside the JSON topics.
struct HomeAssistantConfig {
    static constexpr size_t max_prefix_bytes = 128;

    bool enabled = false;
    std::string discovery_prefix = "homeassistant";  // topic levels: no wildcard, no outer '/'
};

struct Config {
    std::string file;
    BrokerConfig broker;
    HttpConfig http;
    std::string prefix = "tarvix";
    std::string instance = "gw1";
    double interval = 1.0;  // default for modules
    double timeout = 1.0;   // response time-out in seconds, for every module
    double deadband = 0.0;  // default for modules
    double metrics_interval = 10.0;
    StoreConfig store;
    bool standby = false;          // --standby: waits for the active instance of this name to go
    std::string payload = "json";  // "json", "sparkplug" or "both": which faces speak on the broker
    SparkplugConfig sparkplug;
    HomeAssistantConfig homeassistant;
    std::vector<ModuleConfig> modules;
};

// A configuration fault: where it is and what is wrong with it.
struct ConfigError : std::runtime_error {
    ConfigError(const std::string& file, int line, const std::string& key, const std::string& what);
};

// Reads and checks `path`; throws ConfigError naming file, line and key. Besides types and
// ranges it refuses what would fail only at run time: model codes the catalog does not
// know, channel names a known model lacks, missing files (relative paths are resolved
// against the file's folder), a password file without a user name, one address under two
// names.
Config load_config(const std::string& path);

}  // namespace tarvix::gateway
