// tarvix-gateway: polls a plant's modules and publishes them on an MQTT broker, carries
// commands back, reloads its module list on SIGHUP.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "faces/face_context.h"
#include "faces/homeassistant/homeassistant_face.h"
#include "faces/json/json_face.h"
#include "link/broker.h"
#include "core/command.h"
#include "core/face.h"
#include "config/config.h"
#include "core/fanout.h"
#include "page/http_metrics.h"
#include "page/live_view.h"
#include "core/log.h"
#include "core/metrics.h"
#include "metrics_feed.h"
#include "config/options.h"
#include "core/plant.h"
#include "role/role_lease.h"
#include "core/signal_loop.h"
#include "faces/sparkplug/sparkplug.h"
#include "page/status_page.h"
#include "store/store.h"
#include "store/store_face.h"
#include "page/store_history.h"
#include "store/store_report.h"

using namespace tarvix::gateway;

namespace {

// Descriptors beyond one per module: the broker links, the store, the page's clients.
constexpr unsigned long long kSpareDescriptors = 256;

// Each module's link takes a descriptor: the soft limit is raised to the hard one, and a
// limit that cannot hold them all is said at start (ulimit -Hn, or the unit's LimitNOFILE).
void raise_descriptor_limit(size_t modules) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= modules + kSpareDescriptors) return;
    log(LogLevel::Warn, std::to_string(modules) + " modules need about " + std::to_string(modules + kSpareDescriptors) +
                            " file descriptors; this process may open " + std::to_string(limit.rlim_cur) +
                            " (the hard limit): modules beyond it stay offline");
}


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

// The faces a configuration may turn on: each folder's maker reads its own section and
// gives nothing when it is off.
struct FaceRow {
    const char* section;
    std::unique_ptr<Face> (*make)(const FaceContext& context);
};
// clang-format off
constexpr FaceRow kFaces[] = {
    {.section = "payload json", .make = make_json_face},
    {.section = "payload sparkplug, [sparkplug]", .make = make_sparkplug_face},
    {.section = "[homeassistant]", .make = make_homeassistant_face},
};
// clang-format on

void reload(const Options& options, Plant* plant, LiveView& live, Broker* link,
            const std::vector<std::unique_ptr<Face>>& faces, std::vector<ModuleConfig>& modules) {
    try {
        Config fresh = load_config(options.config);
        modules = share(fresh, options.shard);
        live.set_modules(modules);
        if (plant != nullptr) {
            plant->apply(modules);
            for (const auto& face : faces) face->set_modules(modules);
            if (link != nullptr) link->set_gateway_status(options.shard.text(), plant->names());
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
    if (config.standby && config.payload == "sparkplug") {
        std::fprintf(
            stderr,
            "tarvix-gateway: --standby watches the JSON face's status: it needs payload \"json\" or \"both\"\n");
        return 2;
    }
    sigset_t signals = take_signals();
    raise_descriptor_limit(modules.size());

    Metrics metrics;
    MetricsFeed feed(metrics, config.instance);
    std::atomic<Plant*> plant_ref{nullptr};
    std::atomic<Store*> store_ref{nullptr};
    std::unique_ptr<Broker> link;
    std::unique_ptr<RoleLease> lease;
    std::unique_ptr<MetricsServer> http;
    std::vector<std::unique_ptr<Face>> faces;
    // Commands from any face run only on the instance holding the role, between the module's polls.
    Submit submit = [&](const std::string& module, Command command, CommandDone answer) {
        Plant* plant = plant_ref.load();
        if (plant == nullptr || (lease && !lease->may_command())) return Submitted::Idle;
        return plant->submit(module, std::move(command), std::move(answer));
    };
    try {
        // The JSON topics' link also carries the role's lease and whatever faces share it;
        // Sparkplug B speaks on a connection of its own, since its last will is its own.
        if (config.payload != "sparkplug") {
            link = std::make_unique<Broker>(config, metrics);
            // Every instance takes part in the role's lease, the first as much as a standby.
            lease = std::make_unique<RoleLease>(*link, config.standby, RoleTiming::for_keepalive(config.broker.keepalive));
            link->set_role_watch(lease.get());
        }
        FaceContext context{.config = config,
                            .metrics = metrics,
                            .submit = submit,
                            .link = link.get(),
                            .owns = [&](const std::string& module) { return options.shard.takes(module); }};
        for (const FaceRow& row : kFaces)
            if (auto face = row.make(context)) faces.push_back(std::move(face));
        if (options.metrics_port) {
            http = std::make_unique<MetricsServer>(options.metrics_bind, *options.metrics_port,
                                                   [&] { return feed.exposition(); });
            std::printf("tarvix-gateway: metrics on http://%s:%d/metrics\n", options.metrics_bind.c_str(),
                        http->port());
            std::fflush(stdout);
        }
        if (link) link->start();
        for (const auto& face : faces) face->start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvix-gateway: %s\n", e.what());
        return 1;
    }
    std::unique_ptr<Store> store;
    {
        std::unique_ptr<StoreFace> store_face;
        std::unique_ptr<Fanout> fanout;
        std::unique_ptr<Plant> plant;
        LiveView live;
        live.keep_samples(options.http_port.has_value());
        live.set_modules(modules);
        // The store and the fan-out are made once, when polling first starts.
        auto open_faces = [&] {
            // Readings go through the store when there is one, whatever the faces; a store
            // that cannot be opened never stops the polling: the latest state per module is
            // kept as without one.
            if (config.store.enabled) {
                std::string error;
                store = Store::open(config.store, error);
                if (store) store_ref = store.get();
                else log(LogLevel::Error, error + "; running without a store: only the latest state per module is kept");
            }
            // The store appends each reading once and hands it on to the faces that keep an
            // outlet; every face hears each module's readings and statuses.
            std::vector<Face*> heard;
            std::vector<StoredFace*> stored;
            for (const auto& face : faces) {
                auto* outlet = dynamic_cast<StoredFace*>(face.get());
                if (outlet != nullptr) outlet->hold_in(store.get());
                if (outlet != nullptr && store) stored.push_back(outlet);
                else heard.push_back(face.get());
            }
            if (store) {
                store_face = std::make_unique<StoreFace>(*store, stored);
                heard.insert(heard.begin(), store_face.get());
            }
            heard.push_back(&live);
            fanout = std::make_unique<Fanout>(heard);
        };
        // The active instance polls; a standby does from its take-over on, until the role
        // goes elsewhere.
        auto activate = [&] {
            if (!fanout) open_faces();
            plant = std::make_unique<Plant>(*fanout, metrics);
            plant->apply(modules);
            plant_ref = plant.get();
            for (const auto& face : faces) face->set_modules(modules);
            if (link) link->set_gateway_status(options.shard.text(), plant->names());
        };
        if (config.standby) link->set_gateway_status(options.shard.text(), {});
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
                        bool connected = link && link->connected();
                        for (const auto& face : faces) connected = connected || face->figures().connected;
                        return PageFacts{
                            .instance = config.instance,
                            .shard = options.shard.text(),
                            .role = !lease || lease->holds() ? "active" : "standby",
                            .broker_connected = link ? link->connected() : connected,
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
        feed.publish(plant.get(), link.get(), store.get());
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
                link->forget_held();
                link->set_gateway_status(options.shard.text(), {});
            };
        run_until_stopped(
            signals, std::chrono::duration<double>(config.metrics_interval),
            [&] {
                feed.publish(plant.get(), link.get(), store.get());
                if (link) link->report_outage();
            },
            [&] { reload(options, plant.get(), live, link.get(), faces, modules); }, watch_role);
        plant_ref = nullptr;
        log(LogLevel::Info, "stopping");
        page.reset();
        plant.reset();
    }
    // The faces leave first (a forwarder's replay ends), then the link (its network thread
    // hands acknowledgements to the JSON face until it is gone), then the faces themselves;
    // the Sparkplug face's replay reads the store until it is gone.
    for (const auto& face : faces) face->stop();
    link.reset();
    faces.clear();
    store_ref = nullptr;
    store.reset();
    return 0;
}
