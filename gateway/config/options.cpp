/*
 * Turns the command line into an Options in one left-to-right pass. Plain flags are set on the
 * spot; an option with a value goes through a helper that checks the text and either stores it or
 * returns the problem as a string. A problem ends the pass with status 2, help and version end it
 * with 0, and an empty result lets the caller go on. Options is filled as the pass advances, so
 * after a failure it still holds what came before the fault.
 */
#include "config/options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdio>
#include <set>

namespace tarvix::gateway {

namespace {

constexpr const char* kUsage =
    "usage: tarvix-gateway --config FILE [--check-config] [--store-info] [--shard I/N] [--instance NAME]\n"
    "                      [--standby] [--metrics-port N] [--metrics-bind ADDR] [--http-port N]\n"
    "                      [--http-bind ADDR] [--log-level LEVEL] [--help] [--version]\n"
    "  --check-config   check the configuration and exit (0, or 2 naming file, line and key)\n"
    "  --store-info     print the store's figures (pending readings, bytes, ...) and exit\n"
    "  --shard I/N      serve the I-th of N shares of the modules (by a hash of their names)\n"
    "  --instance NAME  the instance name (default: the configuration's, with -I added under --shard)\n"
    "  --standby        wait for the active instance of this name to go, then take over\n"
    "  --metrics-port N serve Prometheus text on http://ADDR:N/metrics (0: a free port, printed)\n"
    "  --metrics-bind   the address for it, IPv4 or IPv6 (default 127.0.0.1)\n"
    "  --http-port N    serve the status page on http://ADDR:N/ (0: a free port, printed)\n"
    "  --http-bind      the address for it (default 127.0.0.1; another needs [http] token_file)\n"
    "  --log-level      error, warn, info (default) or debug: the lines written to standard error\n"
    "  SIGHUP reloads the modules of the configuration file.\n";

// Returns the exit status so that a caller can report and leave in one statement; standard output
// stays free for help that was asked for.
int usage(const std::string& problem) {
    std::fprintf(stderr, "tarvix-gateway: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

// The whole text has to be the number: from_chars skips no blanks and reports overflow, and the
// end check refuses leftovers, so "80x" parses 80, stops at the x and yields nothing.
std::optional<unsigned> number(std::string_view text, unsigned min, unsigned max) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

// Sixteen bytes hold the larger of the two forms, an IPv6 address. Only numeric addresses pass; a
// host name such as "localhost" does not.
bool ip_address(const std::string& text) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// One option that takes a value: "" when taken, else the problem.
std::string take(const std::string& arg, const std::string& value, Options& options) {
    if (arg == "--config") {
        options.config = value;
    } else if (arg == "--shard") {
        // The count is read first because it is the upper bound of the index: "3/4" gives 4, then
        // 3 within 1 to 4, while "5/4" fails on the index. A missing slash or bad count leaves the
        // index empty too, so one test covers every case.
        size_t slash = value.find('/');
        auto count =
            slash == std::string::npos ? std::nullopt : number(std::string_view(value).substr(slash + 1), 1, 65535);
        auto index = count ? number(std::string_view(value).substr(0, slash), 1, *count) : std::nullopt;
        if (!index) return "--shard takes I/N with 1 <= I <= N: " + value;
        options.shard = {*index, *count};
    } else if (arg == "--metrics-port") {
        auto port = number(value, 0, 65535);
        if (!port) return "--metrics-port takes 0 to 65535: " + value;
        options.metrics_port = static_cast<int>(*port);
    } else if (arg == "--instance") {
        // These characters are MQTT's level separator and wildcards, which a single topic level
        // cannot contain.
        if (value.empty() || value.find_first_of("/+#") != std::string::npos)
            return "--instance takes one topic level: " + value;
        options.instance = value;
    } else if (arg == "--metrics-bind") {
        if (!ip_address(value)) return "--metrics-bind takes an IPv4 or IPv6 address: " + value;
        options.metrics_bind = value;
    } else if (arg == "--http-port") {
        auto port = number(value, 0, 65535);
        if (!port) return "--http-port takes 0 to 65535: " + value;
        options.http_port = static_cast<int>(*port);
    } else if (arg == "--http-bind") {
        options.http_bind = value;
    } else if (arg == "--log-level") {
        if (!parse_log_level(value, options.log_level)) return "--log-level takes error, warn, info or debug: " + value;
    } else {
        // Reached only if kTakesValue lists a name that has no branch above, since parse_options
        // refuses other names first.
        return "unknown option " + arg;
    }
    return "";
}

}  // namespace

std::optional<int> parse_options(int argc, char** argv, Options& options) {
    // Keep in step with the branches of take: an option added only there is refused as unknown
    // before take sees it.
    static const std::set<std::string> kTakesValue = {"--config",       "--shard",     "--instance",  "--metrics-port",
                                                      "--metrics-bind", "--http-port", "--http-bind", "--log-level"};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Acts at once, so help wins over later mistakes and a missing --config, but not over an
        // earlier fault.
        if (arg == "--help" || arg == "--version") {
            std::fputs(arg == "--help" ? kUsage : "tarvix-gateway " TARVIX_VERSION "\n", stdout);
            return 0;
        }
        if (arg == "--check-config" || arg == "--store-info" || arg == "--standby") {
            (arg == "--check-config" ? options.check
             : arg == "--store-info" ? options.store_info
                                     : options.standby) = true;
            continue;
        }
        if (kTakesValue.count(arg) == 0) return usage("unknown option " + arg);
        if (i + 1 >= argc) return usage("missing value for " + arg);
        // The increment consumes the next argument whatever it looks like, so a value may begin
        // with a dash.
        if (std::string problem = take(arg, argv[++i], options); !problem.empty()) return usage(problem);
    }
    if (options.config.empty()) return usage("missing --config FILE");
    return std::nullopt;
}

}  // namespace tarvix::gateway
