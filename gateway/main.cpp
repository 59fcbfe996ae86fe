// tarvix-gateway: polls a plant's modules and publishes them on an MQTT broker, carries
// commands back, reloads its module list on SIGHUP.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "broker.h"
#include "command.h"
#include "config.h"
#include "fanout.h"
#include "http_metrics.h"
#include "live_view.h"
#include "log.h"
#include "metrics.h"
#include "metrics_feed.h"
#include "options.h"
#include "payload.h"
#include "plant.h"
#include "signal_loop.h"
#include "status_page.h"

using namespace tarvix::gateway;

namespace {

std::vector<ModuleConfig> share(const Config& config, const Shard& shard) {
    std::vector<ModuleConfig> modules;
    for (const auto& module : config.modules)
        if (shard.takes(module.name)) modules.push_back(module);
    return modules;
}

// Instances sharing one file need names (and client ids) of their own.
void name_instance(const Options& options, Config& config) {
    if (!options.instance.empty()) config.instance = options.instance;
    else if (options.shard.count > 1) config.instance += "-" + std::to_string(options.shard.index);
    if (!config.broker.client_id.empty() && options.shard.count > 1)
        config.broker.client_id += "-" + std::to_string(options.shard.index);
}

void reload(const Options& options, Plant& plant, LiveView& live, Broker& broker) {
    try {
        Config fresh = load_config(options.config);
        live.set_modules(share(fresh, options.shard));
        plant.apply(share(fresh, options.shard));
        broker.set_gateway_status(options.shard.text(), plant.names());
        log(LogLevel::Info, "reloaded " + options.config + ": " + std::to_string(plant.names().size()) + " modules here");
    } catch (const ConfigError& e) {
        log(LogLevel::Error, std::string("reload refused, the modules stay as they were: ") + e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (auto exit = parse_options(argc, argv, options)) return *exit;
    set_log_level(options.log_level);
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
    name_instance(options, config);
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
    sigset_t signals = take_signals();

    Metrics metrics;
    MetricsFeed feed(metrics, config.instance);
    std::atomic<Plant*> plant_ref{nullptr};
    std::unique_ptr<Broker> broker;
    std::unique_ptr<MetricsServer> http;
    try {
        broker = std::make_unique<Broker>(config, metrics, [&](const std::string& module, std::string body, ReplyRoute route) {
            Plant* plant = plant_ref.load();
            bool queued = false;
            if (plant == nullptr) return;
            if (!plant->submit(module, body, route, queued)) {
                // A name this instance would own but does not serve is nobody's: say so.
                if (options.shard.takes(module))
                    broker->publish_reply(module, reply_payload(command_id(body), "unknown module " + module), route);
                return;
            }
            if (!queued) broker->publish_reply(module, reply_payload(command_id(body), "busy: too many commands waiting"), route);
        });
        if (options.metrics_port) {
            http = std::make_unique<MetricsServer>(options.metrics_bind, *options.metrics_port, [&] { return feed.exposition(); });
            std::printf("tarvix-gateway: metrics on http://%s:%d/metrics\n", options.metrics_bind.c_str(), http->port());
            std::fflush(stdout);
        }
        broker->start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvix-gateway: %s\n", e.what());
        return 1;
    }
    {
        // Every face of the gateway hears each module's readings and statuses.
        LiveView live;
        live.set_modules(modules);
        Fanout faces({broker.get(), &live});
        Plant plant(faces, metrics);
        plant.apply(modules);
        plant_ref = &plant;
        // Trends come from the live view's own short memory until a store of readings runs.
        HistorySource& history = live;
        std::unique_ptr<StatusPage> page;
        if (options.http_port) {
            PageSources sources{
                .live = live,
                .history = history,
                // The role stays "active" until the gateway has a standby of its own.
                .facts = [&] {
                    return PageFacts{.instance = config.instance, .shard = options.shard.text(), .role = "active",
                                     .broker_connected = broker->connected(), .store = {}, .trend = ""};
                },
                .run_job = [&](const std::string& module, std::function<void(uint32_t)> job) {
                    return plant.run_job(module, std::move(job));
                },
                .metrics = [&] { return feed.exposition(); }};
            try {
                page = std::make_unique<StatusPage>(options.http_bind, *options.http_port, page_token, std::move(sources));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "tarvix-gateway: status page: %s\n", e.what());
                return 1;
            }
            bool v6 = options.http_bind.find(':') != std::string::npos;
            std::printf("tarvix-gateway: status page on http://%s%s%s:%d/\n", v6 ? "[" : "", options.http_bind.c_str(),
                        v6 ? "]" : "", page->port());
            std::fflush(stdout);
        }
        broker->set_gateway_status(options.shard.text(), plant.names());
        feed.publish(plant, *broker);
        run_until_stopped(signals, std::chrono::duration<double>(config.metrics_interval),
                          [&] {
                              feed.publish(plant, *broker);
                              broker->report_outage();
                          },
                          [&] { reload(options, plant, live, *broker); });
        plant_ref = nullptr;
        log(LogLevel::Info, "stopping");
    }
    broker.reset();
    return 0;
}
