/*
 * Puts the broker settings on a libmosquitto client before it connects: protocol version, then
 * login, then TLS, with the first failure thrown as std::runtime_error.
 */
#include "link/mqtt_settings.h"

#include <fstream>
#include <stdexcept>
#include <string>

#include <mosquitto.h>
#include <mqtt_protocol.h>

namespace tarvix::gateway {

namespace {

void check(int rc, const std::string& what) {
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error(what + ": " + mosquitto_strerror(rc));
}

// The first line of the password file; its content is never printed.
std::string read_password(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    // An empty file fails here too, while a lone newline gives an empty password.
    if (!file || !std::getline(file, line)) throw std::runtime_error("cannot read the password file " + path);
    // getline drops only the '\n': "abc\r\n" would otherwise give "abc\r".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

void apply_broker_settings(struct mosquitto* client, const BrokerConfig& b) {
    check(mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5), "MQTT v5");
    if (!b.username.empty()) {
        std::string password = b.password_file.empty() ? "" : read_password(b.password_file);
        // Without a password file the null sends the user name alone, not an empty password.
        check(
            mosquitto_username_pw_set(client, b.username.c_str(), b.password_file.empty() ? nullptr : password.c_str()),
            "broker user name");
    }
    // Certificate and key files count only together with a CA file.
    if (!b.ca_file.empty())
        check(mosquitto_tls_set(client, b.ca_file.c_str(), nullptr, b.cert_file.empty() ? nullptr : b.cert_file.c_str(),
                                b.key_file.empty() ? nullptr : b.key_file.c_str(), nullptr),
              "TLS files");
}

}  // namespace tarvix::gateway
