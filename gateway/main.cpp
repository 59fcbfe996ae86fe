// tarvix-gateway: polls a plant's modules and publishes them on an MQTT broker, carries
// commands back, reloads its module list on SIGHUP.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "broker.h"
#include "command.h"
#include "config.h"
#include "fanout.h"
#include "forward.h"
#include "log.h"
#include "http_metrics.h"
#include "live_view.h"
#include "metrics.h"
#include "payload.h"
#include "plant.h"
#include "standby.h"
#include "store.h"
#include "store_report.h"
#include "status_page.h"

using namespace tarvix::gateway;

namespace {

constexpr const char* kUsage =
    "usage: tarvix-gateway --config FILE [--check-config] [--store-info] [--shard I/N]\n"
    "                      [--instance NAME] [--standby] [--metrics-port N] [--metrics-bind ADDR]\n"
    "                      [--http-port N] [--http-bind ADDR] [--help] [--version]\n"
    "  --check-config   check the configuration and exit (0, or 2 naming file, line and key)\n"
    "  --store-info     print the store's figures (pending readings, bytes, ...) and exit\n"
    "  --shard I/N      serve the I-th of N shares of the modules (by a hash of their names)\n"
    "  --instance NAME  the instance name (default: the configuration's, with -I added under --shard)\n"
    "  --standby        wait for the active instance of this name to go, then take over\n"
    "  --metrics-port N serve Prometheus text on http://ADDR:N/metrics (0: a free port, printed)\n"
    "  --metrics-bind   the address for it (default 127.0.0.1)\n"
    "  --http-port N    serve the status page on http://ADDR:N/ (0: a free port, printed)\n"
    "  --http-bind      the address for it (default 127.0.0.1; another needs [http] token_file)\n"
    "  SIGHUP reloads the modules of the configuration file.\n";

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
};

int usage(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "tarvix-gateway: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

std::optional<unsigned> number(std::string_view text, unsigned min, unsigned max) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

// Parses the command line; an error message, or "" on success.
std::string parse(int argc, char** argv, Options& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "--version") {
            help = true;
            std::fputs(arg == "--help" ? kUsage : "tarvix-gateway " TARVIX_VERSION "\n", stdout);
            return "";
        }
        if (arg == "--check-config") {
            options.check = true;
            continue;
        }
        if (arg == "--store-info") {
            options.store_info = true;
            continue;
        }
        if (arg == "--standby") {
            options.standby = true;
            continue;
        }
        static const std::set<std::string> kTakesValue = {"--config", "--shard", "--instance", "--metrics-port",
                                                          "--metrics-bind", "--http-port", "--http-bind"};
        if (kTakesValue.count(arg) == 0) return "unknown option " + arg;
        if (i + 1 >= argc) return "missing value for " + arg;
        std::string value = argv[++i];
        if (arg == "--config") {
            options.config = value;
        } else if (arg == "--shard") {
            size_t slash = value.find('/');
            auto count = slash == std::string::npos ? std::nullopt : number(std::string_view(value).substr(slash + 1), 1, 65535);
            auto index = count ? number(std::string_view(value).substr(0, slash), 1, *count) : std::nullopt;
            if (!index) return "--shard takes I/N with 1 <= I <= N: " + value;
            options.shard = {*index, *count};
        } else if (arg == "--metrics-port") {
            auto port = number(value, 0, 65535);
            if (!port) return "--metrics-port takes 0 to 65535: " + value;
            options.metrics_port = static_cast<int>(*port);
        } else if (arg == "--http-port") {
            auto port = number(value, 0, 65535);
            if (!port) return "--http-port takes 0 to 65535: " + value;
            options.http_port = static_cast<int>(*port);
        } else if (arg == "--http-bind") {
            options.http_bind = value;
        } else if (arg == "--instance") {
            if (value.empty() || value.find_first_of("/+#") != std::string::npos)
                return "--instance takes one topic level: " + value;
            options.instance = value;
        } else if (arg == "--metrics-bind") {
            options.metrics_bind = value;
        } else {
            return "unknown option " + arg;
        }
    }
    if (options.config.empty()) return "missing --config FILE";
    return "";
}

std::vector<ModuleConfig> share(const Config& config, const Shard& shard) {
    std::vector<ModuleConfig> modules;
    for (const auto& module : config.modules)
        if (shard.takes(module.name)) modules.push_back(module);
    return modules;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (std::string problem = parse(argc, argv, options, help); !problem.empty()) return usage(problem);
    if (help) return 0;
    Config config;
    try {
        config = load_config(options.config);
    } catch (const ConfigError& e) {
        std::fprintf(stderr, "tarvix-gateway: %s\n", e.what());
        return 2;
    }
    std::vector<ModuleConfig> modules = share(config, options.shard);
    if (options.check) {
        std::printf("%s: ok, %zu modules, %zu in shard %s\n", options.config.c_str(), config.modules.size(),
                    modules.size(), options.shard.text().c_str());
        return 0;
    }
    // Instances sharing one file need names (and client ids) of their own.
    if (!options.instance.empty()) config.instance = options.instance;
    else if (options.shard.count > 1) config.instance += "-" + std::to_string(options.shard.index);
    if (!config.broker.client_id.empty() && options.shard.count > 1)
        config.broker.client_id += "-" + std::to_string(options.shard.index);
    config.standby = options.standby;
    // The store's path comes from the configuration alone, relative to its file.
    config.store.path = resolve_store_path(config.store.path, options.config, config.instance);
    if (options.store_info) {
        std::string error;
        auto store = Store::open_read_only(config.store, error);
        if (!store) {
            std::fprintf(stderr, "tarvix-gateway: %s\n", error.c_str());
            return 1;
        }
        std::fputs(store_text(store->path(), store->stats()).c_str(), stdout);
        return 0;
    }

    // The page shows live plant data: beyond this host only with a token.
    std::string page_token;
    if (options.http_port) {
        try {
            if (!config.http.token_file.empty()) page_token = read_token(config.http.token_file);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tarvix-gateway: %s\n", e.what());
            return 2;
        }
        if (page_token.empty() && !loopback_address(options.http_bind)) {
            std::fprintf(stderr, "tarvix-gateway: --http-bind %s is not a loopback address: the status page needs "
                                 "[http] token_file there\n", options.http_bind.c_str());
            return 2;
        }
    }

    // The kit reads its response time-out once per process; the environment still overrides.
    setenv("TARVIX_TIMEOUT_MS", std::to_string(static_cast<long>(config.timeout * 1000.0)).c_str(), 0);

    // Signals are taken by this thread alone, synchronously; every other thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Metrics metrics;
    std::atomic<Plant*> plant_ref{nullptr};
    std::unique_ptr<Broker> broker;
    try {
        broker = std::make_unique<Broker>(config, metrics, [&](const std::string& module, std::string body, ReplyRoute route) {
            Plant* plant = plant_ref.load();
            bool queued = false;
            if (plant == nullptr || !plant->submit(module, body, route, queued)) return;  // another instance's module
            if (!queued) broker->publish_reply(module, reply_payload(command_id(body), "busy: too many commands waiting"), route);
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvix-gateway: %s\n", e.what());
        return 1;
    }
    std::mutex exposition_mutex;
    std::string exposition;
    std::unique_ptr<MetricsServer> http;
    if (options.metrics_port) {
        try {
            http = std::make_unique<MetricsServer>(options.metrics_bind, *options.metrics_port, [&] {
                std::lock_guard lock(exposition_mutex);
                return exposition;
            });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tarvix-gateway: %s\n", e.what());
            return 1;
        }
        std::printf("tarvix-gateway: metrics on http://%s:%d/metrics\n", options.metrics_bind.c_str(), http->port());
        std::fflush(stdout);
    }
    // Acknowledgements of stored readings go to the forwarder once there is one.
    std::atomic<Forwarder*> forwarder_ref{nullptr};
    broker->set_acknowledgement_handler([&forwarder_ref](int mid, bool accepted) {
        Forwarder* forwarder = forwarder_ref.load();
        return forwarder != nullptr && forwarder->acknowledged(mid, accepted);
    });
    std::unique_ptr<Standby> standby;
    if (config.standby) {
        standby = std::make_unique<Standby>(*broker);
        broker->set_status_watch([watch = standby.get()](const std::string& payload) { watch->heard(payload); });
    }
    try {
        broker->start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvix-gateway: %s\n", e.what());
        return 1;
    }
    std::unique_ptr<Store> store;
    std::unique_ptr<Forwarder> forwarder;
    int status = 0;
    {
        std::unique_ptr<Fanout> faces;
        std::unique_ptr<Plant> plant;
        LiveView live;
        live.set_modules(modules);
        // The active instance polls; a standby does from its take-over on.
        auto activate = [&] {
            // Readings go through the store when there is one; a store that cannot be opened
            // never stops the polling: the latest state per module is kept as without one.
            if (config.store.enabled) {
                std::string error;
                store = Store::open(config.store, error);
                if (store) {
                    forwarder = std::make_unique<Forwarder>(*store, *broker, config);
                    forwarder_ref = forwarder.get();
                } else {
                    log(LogLevel::Error, error + "; running without a store: only the latest state per module is kept");
                }
            }
            // Every face of the gateway hears each module's readings and statuses.
            faces = std::make_unique<Fanout>(std::vector<Publisher*>{
                forwarder ? static_cast<Publisher*>(forwarder.get()) : broker.get(), &live});
            plant = std::make_unique<Plant>(*faces, metrics);
            plant->apply(modules);
            plant_ref = plant.get();
            broker->set_gateway_status(options.shard.text(), plant->names());
        };
        if (standby) broker->set_gateway_status(options.shard.text(), {});
        else activate();
        // Trends come from the live view's own short memory until a store of readings runs.
        HistorySource& history = live;
        std::unique_ptr<StatusPage> page;
        if (options.http_port) {
            PageSources sources{
                .live = live,
                .history = history,
                .facts = [&] {
                    return PageFacts{.instance = config.instance, .shard = options.shard.text(),
                                     .role = broker->active() ? "active" : "standby",
                                     .broker_connected = broker->connected(), .store = {}, .trend = ""};
                },
                .run_job = [&](const std::string& module, std::function<void(uint32_t)> job) {
                    Plant* running = plant_ref.load();
                    return running != nullptr && running->run_job(module, std::move(job));
                },
                .metrics = [&] {
                    std::lock_guard lock(exposition_mutex);
                    return exposition;
                }};
            try {
                page = std::make_unique<StatusPage>(options.http_bind, *options.http_port, page_token, std::move(sources));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "tarvix-gateway: status page: %s\n", e.what());
                // The broker's network thread goes before the forwarder it hands acknowledgements to.
                plant_ref = nullptr;
                plant.reset();
                if (forwarder) forwarder->stop();
                broker.reset();
                return 1;
            }
            bool v6 = options.http_bind.find(':') != std::string::npos;
            std::printf("tarvix-gateway: status page on http://%s%s%s:%d/\n", v6 ? "[" : "", options.http_bind.c_str(),
                        v6 ? "]" : "", page->port());
            std::fflush(stdout);
        }
        auto publish_metrics = [&] {
            auto window = metrics.take(plant ? plant->counts() : ModuleCounts{});
            std::string json = metrics_json(window, utc_text(std::chrono::system_clock::now()));
            std::string text = metrics_prometheus(window, config.instance);
            if (store) {
                Store::Stats stats = store->stats();
                auto doc = nlohmann::ordered_json::parse(json);
                doc["store"] = store_json(stats);
                json = doc.dump();
                text += store_prometheus(stats, config.instance);
            }
            broker->publish_metrics(json);
            std::lock_guard lock(exposition_mutex);
            exposition = text;
        };
        publish_metrics();
        auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(config.metrics_interval));
        auto next_metrics = std::chrono::steady_clock::now() + period;
        for (;;) {
            auto left = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(0),
                                                           next_metrics - std::chrono::steady_clock::now());
            // A standby looks at the active instance's status often.
            if (standby && !plant) left = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(100));
            timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
            int signal_number = sigtimedwait(&signals, nullptr, &wait);
            if (signal_number == SIGINT || signal_number == SIGTERM) break;
            if (signal_number == SIGHUP) {
                try {
                    Config fresh = load_config(options.config);
                    modules = share(fresh, options.shard);
                    live.set_modules(modules);
                    if (plant) {
                        plant->apply(modules);
                        broker->set_gateway_status(options.shard.text(), plant->names());
                    }
                    std::fprintf(stderr, "tarvix-gateway: reloaded %s: %zu modules here\n", options.config.c_str(),
                                 modules.size());
                } catch (const ConfigError& e) {
                    std::fprintf(stderr, "tarvix-gateway: reload refused, the modules stay as they were: %s\n",
                                 e.what());
                }
                continue;
            }
            if (standby && !plant && standby->poll()) {
                broker->become_active();
                activate();
            }
            if (std::chrono::steady_clock::now() >= next_metrics) {
                publish_metrics();
                next_metrics += period;
            }
        }
        plant_ref = nullptr;
        plant.reset();
    }
    // The broker's network thread hands acknowledgements to the forwarder until it is gone.
    if (forwarder) forwarder->stop();
    broker.reset();
    forwarder.reset();
    store.reset();
    return status;
}
