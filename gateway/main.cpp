// tarvix-gateway: polls a plant's modules and publishes them on an MQTT broker, carries
// commands back, reloads its module list on SIGHUP.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "link/broker.h"
#include "core/command.h"
#include "config/config.h"
#include "core/fanout.h"
#include "faces/json/forward.h"
#include "page/http_metrics.h"
#include "page/live_view.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/metrics_feed.h"
#include "config/options.h"
#include "faces/json/payload.h"
#include "core/plant.h"
#include "role/role_lease.h"
#include "core/signal_loop.h"
#include "faces/sparkplug/sparkplug.h"
#include "page/status_page.h"
#include "store/store.h"
#include "store/store_face.h"
#include "store/store_history.h"
#include "store/store_report.h"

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
    config.standby = options.standby;
    // The store's path comes from the configuration alone, relative to its file.
    config.store.path = resolve_store_path(config.store.path, options.config, config.instance);
}

// --store-info: the store's figures, without starting.
int print_store_info(const Config& config) {
    std::string error;
    auto store = Store::open_read_only(config.store, error);
    if (!store) {
        std::fprintf(stderr, "tarvix-gateway: %s\n", error.c_str());
        return 1;
    }
    std::fputs(store_text(store->path(), store->stats()).c_str(), stdout);
    return 0;
}

void reload(const Options& options, Plant* plant, LiveView& live, Broker* broker, SparkplugFace* sparkplug,
            std::vector<ModuleConfig>& modules) {
    try {
        Config fresh = load_config(options.config);
        modules = share(fresh, options.shard);
        live.set_modules(modules);
        if (plant != nullptr) {
            plant->apply(modules);
            if (sparkplug != nullptr) sparkplug->set_modules(modules);
            if (broker != nullptr) broker->set_gateway_status(options.shard.text(), plant->names());
        }
        log(LogLevel::Info, "reloaded " + options.config + ": " + std::to_string(modules.size()) + " modules here");
    } catch (const ConfigError& e) {
        log(LogLevel::Error, std::string("reload refused, the modules stay as they were: ") + e.what());
    }
}

// The status page's token, and whether the page may be served where it is asked for.
std::optional<int> check_page(const Options& options, const Config& config, std::string& token) {
    if (!options.http_port) return std::nullopt;
    try {
        if (!config.http.token_file.empty()) token = read_token(config.http.token_file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvix-gateway: %s\n", e.what());
        return 2;
    }
    // The page shows live plant data: beyond this host only with a token.
    if (token.empty() && !loopback_address(options.http_bind)) {
        std::fprintf(stderr,
                     "tarvix-gateway: --http-bind %s is not a loopback address: the status page needs "
                     "[http] token_file there\n",
                     options.http_bind.c_str());
        return 2;
    }
    return std::nullopt;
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
    if (options.store_info) return print_store_info(config);
    std::string page_token;
    if (auto exit = check_page(options, config, page_token)) return *exit;
    sigset_t signals = take_signals();

    Metrics metrics;
    MetricsFeed feed(metrics, config.instance);
    std::atomic<Plant*> plant_ref{nullptr};
    std::atomic<Store*> store_ref{nullptr};
    std::atomic<Forwarder*> forwarder_ref{nullptr};
    std::unique_ptr<Broker> broker;
    std::unique_ptr<MetricsServer> http;
    std::unique_ptr<RoleLease> lease;
    std::unique_ptr<SparkplugFace> sparkplug;
    if (config.standby && config.payload == "sparkplug") {
        std::fprintf(
            stderr,
            "tarvix-gateway: --standby watches the JSON face's status: it needs payload \"json\" or \"both\"\n");
        return 2;
    }
    try {
        // Each face speaks on a connection of its own, since each has its own last will.
        if (config.payload != "json")
            sparkplug = std::make_unique<SparkplugFace>(config, [&](const std::string& module, std::string body) {
                Plant* plant = plant_ref.load();
                bool queued = false;
                ReplyRoute route;
                route.sparkplug = true;  // its outcome has no JSON reply
                // Beside the JSON face, commands run only on the instance holding the role.
                if (lease && !lease->may_command()) return false;
                return plant != nullptr && plant->submit(module, std::move(body), std::move(route), queued) && queued;
            });
        if (config.payload != "sparkplug")
            broker = std::make_unique<Broker>(
                config, metrics, [&](const std::string& module, std::string body, ReplyRoute route) {
                    Plant* plant = plant_ref.load();
                    bool queued = false;
                    if (plant == nullptr) return;
                    if (!plant->submit(module, body, route, queued)) {
                        // A name this instance would own but does not serve is nobody's: say so.
                        if (options.shard.takes(module))
                            broker->publish_reply(module, reply_payload(command_id(body), "unknown module " + module),
                                                  route);
                        return;
                    }
                    if (!queued)
                        broker->publish_reply(
                            module, reply_payload(command_id(body), "busy: too many commands waiting"), route);
                });
        if (options.metrics_port) {
            http = std::make_unique<MetricsServer>(options.metrics_bind, *options.metrics_port,
                                                   [&] { return feed.exposition(); });
            std::printf("tarvix-gateway: metrics on http://%s:%d/metrics\n", options.metrics_bind.c_str(),
                        http->port());
            std::fflush(stdout);
        }
        if (broker) {
            // Acknowledgements of stored readings go to the forwarder once there is one.
            broker->set_acknowledgement_handler([&forwarder_ref](int mid, bool accepted) {
                Forwarder* forwarder = forwarder_ref.load();
                return forwarder != nullptr && forwarder->acknowledged(mid, accepted);
            });
            // Every instance takes part in the role's lease, the first as much as a standby.
            lease = std::make_unique<RoleLease>(*broker, config.standby,
                                                RoleTiming::for_keepalive(config.broker.keepalive));
            broker->set_role_watch(lease.get());
            broker->start();
        }
        if (sparkplug) sparkplug->start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvix-gateway: %s\n", e.what());
        return 1;
    }
    std::unique_ptr<Store> store;
    std::unique_ptr<Forwarder> forwarder;
    {
        std::unique_ptr<StoreFace> store_face;
        std::unique_ptr<Fanout> faces;
        std::unique_ptr<Plant> plant;
        LiveView live;
        live.set_modules(modules);
        // The store and the faces are made once, when polling first starts.
        auto open_faces = [&] {
            // Readings go through the store when there is one, whatever the payload; a store
            // that cannot be opened never stops the polling: the latest state per module is
            // kept as without one.
            if (config.store.enabled) {
                std::string error;
                store = Store::open(config.store, error);
                if (store) {
                    if (broker) {
                        forwarder = std::make_unique<Forwarder>(*store, *broker, config);
                        forwarder_ref = forwarder.get();
                    }
                    store_ref = store.get();
                } else {
                    log(LogLevel::Error, error + "; running without a store: only the latest state per module is kept");
                }
            }
            if (sparkplug) sparkplug->hold_in(store.get());
            // Every face of the gateway hears each module's readings and statuses; the store
            // appends each reading once and hands it on to the faces that keep an outlet.
            std::vector<Publisher*> face_list;
            std::vector<StoredPublisher*> stored;
            if (forwarder) stored.push_back(forwarder.get());
            else if (broker) face_list.push_back(broker.get());
            if (sparkplug && store) stored.push_back(sparkplug.get());
            else if (sparkplug) face_list.push_back(sparkplug.get());
            if (store) {
                store_face = std::make_unique<StoreFace>(*store, stored);
                face_list.insert(face_list.begin(), store_face.get());
            }
            face_list.push_back(&live);
            faces = std::make_unique<Fanout>(face_list);
        };
        // The active instance polls; a standby does from its take-over on, until the role
        // goes elsewhere.
        auto activate = [&] {
            if (!faces) open_faces();
            plant = std::make_unique<Plant>(*faces, metrics);
            plant->apply(modules);
            plant_ref = plant.get();
            if (sparkplug) sparkplug->set_modules(modules);
            if (broker) broker->set_gateway_status(options.shard.text(), plant->names());
        };
        if (config.standby) broker->set_gateway_status(options.shard.text(), {});
        else activate();
        StoreHistory history(live, store_ref);
        std::unique_ptr<StatusPage> page;
        if (options.http_port) {
            PageSources sources{
                .live = live,
                .history = history,
                .facts =
                    [&] {
                        Store* open = store_ref.load();
                        return PageFacts{
                            .instance = config.instance,
                            .shard = options.shard.text(),
                            .role = !lease || lease->holds() ? "active" : "standby",
                            .broker_connected = broker ? broker->connected() : sparkplug && sparkplug->connected(),
                            .store =
                                open != nullptr ? std::optional<StoreFacts>(store_facts(open->stats())) : std::nullopt,
                            .trend = ""};
                    },
                .run_job =
                    [&](const std::string& module, std::function<void(uint32_t)> job) {
                        Plant* running = plant_ref.load();
                        return running != nullptr && running->run_job(module, std::move(job));
                    },
                .metrics = [&] { return feed.exposition(); }};
            try {
                page =
                    std::make_unique<StatusPage>(options.http_bind, *options.http_port, page_token, std::move(sources));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "tarvix-gateway: status page: %s\n", e.what());
                return 1;
            }
            bool v6 = options.http_bind.find(':') != std::string::npos;
            std::printf("tarvix-gateway: status page on http://%s%s%s:%d/\n", v6 ? "[" : "", options.http_bind.c_str(),
                        v6 ? "]" : "", page->port());
            std::fflush(stdout);
        }
        feed.publish(plant.get(), broker.get(), store.get());
        std::function<void()> watch_role;
        // The role's lease is looked at often: polling starts at a take-over and stops when
        // the role went elsewhere (the new holder's module statuses are left alone).
        if (lease)
            watch_role = [&] {
                bool poll = lease->tick();
                if (poll && !plant) activate();
                if (poll || !plant) return;
                plant_ref = nullptr;
                plant.reset();
                broker->forget_statuses();
                broker->set_gateway_status(options.shard.text(), {});
            };
        run_until_stopped(
            signals, std::chrono::duration<double>(config.metrics_interval),
            [&] {
                feed.publish(plant.get(), broker.get(), store.get());
                if (broker) broker->report_outage();
            },
            [&] { reload(options, plant.get(), live, broker.get(), sparkplug.get(), modules); }, watch_role);
        plant_ref = nullptr;
        log(LogLevel::Info, "stopping");
        page.reset();
        plant.reset();
    }
    // The broker's network thread hands acknowledgements to the forwarder until it is gone.
    if (forwarder) forwarder->stop();
    broker.reset();
    forwarder_ref = nullptr;
    forwarder.reset();
    // The Sparkplug face's replay reads the store until it is gone.
    sparkplug.reset();
    store_ref = nullptr;
    store.reset();
    return 0;
}
