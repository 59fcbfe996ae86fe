// The gateway's command line.
#pragma once

#include <optional>
#include <string>

#include "core/log.h"
#include "core/plant.h"

namespace tarvix::gateway {

struct Options {
    std::string config;
    bool check = false;
    bool store_info = false;
    bool standby = false;
    Shard shard;
    std::optional<int> metrics_port;
    std::string metrics_bind = "127.0.0.1";
    std::optional<int> http_port;
    std::string http_bind = "127.0.0.1";
    std::string instance;
    LogLevel log_level = LogLevel::Info;
};

// Parses the command line into `options`. Nothing: go on; else the exit status, after
// printing the help or version (0) or the problem and the usage (2).
std::optional<int> parse_options(int argc, char** argv, Options& options);

}  // namespace tarvix::gateway
