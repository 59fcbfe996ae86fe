/*
 * Turns the address typed by the user into the numeric form the transport takes, or throws
 * UsageError with the typed text and a reason. The port is split off and checked first, then the
 * first character of the host decides the path: a digit leads to the strict dotted quad check, a
 * letter to a single name lookup. The port is put back at the end unchanged.
 */
#include "address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

#include "dotted_quad.h"
#include "options.h"

namespace tarvix::tool {
namespace {

constexpr const char* kForms =
    "expected a.b.c.d or a.b.c.d:port (decimal numbers 0-255, no leading zeros) "
    "or a host name";

// The cast matters because isalnum is undefined for negative values, which a plain char above 127
// can have.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'; }

// Splits "host:port"; the port checked as the kit's (1-65535 without leading zeros).
std::pair<std::string_view, std::string_view> split_port(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return {text, ""};
    std::string_view port = text.substr(colon + 1);
    if (!address::parse_port(port)) throw UsageError{std::string(text), "not a port after ':' (1 to 65535)"};
    // Both parts are views into `text`, so they last only as long as the caller's string.
    return {text.substr(0, colon), port};
}

// `whole` is the text as typed, port included, and serves only the error message.
std::string resolve(std::string_view name, std::string_view whole) {
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the transport speaks IPv4 only
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The copy into a string supplies the terminating zero, which a view into \"host:port\" lacks.
    int error = getaddrinfo(std::string(name).c_str(), nullptr, &hints, &found);
    if (error != 0 || found == nullptr)
        throw UsageError{std::string(whole), "no IPv4 address for this host name (" +
                                                 std::string(error != 0 ? gai_strerror(error) : "none found") + ")"};
    char text[INET_ADDRSTRLEN] = {};
    // The cast holds because the hints limit the results to AF_INET. Only the first result is
    // used, and it is copied into `text` before the list is freed.
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    return text;
}

}  // namespace

std::string module_address(std::string_view text) {
    // More than one colon, as in \"::1\", can only be IPv6 here. Refusing it first also lets
    // split_port take the last colon as the port's.
    if (text.starts_with("[") || std::count(text.begin(), text.end(), ':') > 1)
        throw UsageError{std::string(text),
                         "IPv6 is not taken: the kit's transport speaks IPv4 only; " + std::string(kForms)};
    auto [host, port] = split_port(text);
    std::string suffix = port.empty() ? "" : ":" + std::string(port);
    // Catches \":502\", and makes the calls to front() below valid.
    if (host.empty()) throw UsageError{std::string(text), std::string("not a module address: ") + kForms};
    // Anything starting with a digit is an address, never a name: "010.0.0.1"
    // and "0x7f.1.1.1" would otherwise resolve to other addresses.
    if (std::isdigit(static_cast<unsigned char>(host.front()))) {
        if (!address::parse_dotted_quad(host))
            throw UsageError{std::string(text), std::string("not a module address: ") + kForms};
        return std::string(host) + suffix;
    }
    // The first character must be a letter, so \"-x\" or \".x\" is refused without a lookup.
    bool name = std::isalpha(static_cast<unsigned char>(host.front()));
    for (char c : host) name = name && is_name_char(c);
    if (!name) throw UsageError{std::string(text), std::string("not a module address: ") + kForms};
    return resolve(host, text) + suffix;
}

}  // namespace tarvix::tool
