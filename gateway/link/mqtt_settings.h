// The broker settings of [broker] applied to a libmosquitto client of the gateway: MQTT v5,
// user name and password (from its file, never logged), TLS files.
#pragma once

#include "config/config.h"

struct mosquitto;

namespace tarvix::gateway {

// Throws std::runtime_error (with the reason, never the password) when a setting is refused.
void apply_broker_settings(struct mosquitto* client, const BrokerConfig& broker);

}  // namespace tarvix::gateway
