#include "core/plant.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace tarvix::gateway {

namespace {

// One loop a core, a few at most: a loop's modules cost it their steps, never their waits.
unsigned loop_count() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }
// Commands and the page's reads may wait on a dead module's time-out: a few at once.
constexpr unsigned kCommandThreads = 4;

}  // namespace

Plant::Plant(Face& face, Metrics& metrics) : face_(face), metrics_(metrics), pool_(kCommandThreads) {
    for (unsigned i = 0; i < loop_count(); ++i) loops_.push_back(std::make_unique<EventLoop>());
}

// Stopping the gateway is not removing the modules (their retained statuses stay, not
// cleared), but nobody watches them any more: each is published offline.
Plant::~Plant() {
    std::map<std::string, std::unique_ptr<Worker>> leaving;
    {
        std::unique_lock lock(mutex_);
        leaving.swap(workers_);
    }
    for (auto& [name, worker] : leaving) worker->stop();
    for (auto& [name, worker] : leaving) {
        worker->join();
        worker->publish_stopped("gateway stopped");
    }
    leaving.clear();
}

void Plant::apply(const std::vector<ModuleConfig>& modules) {
    std::map<std::string, const ModuleConfig*> wanted;
    for (const auto& module : modules) wanted[module.name] = &module;
    std::vector<std::unique_ptr<Worker>> leaving;
    {
        std::unique_lock lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto found = wanted.find(it->first);
            if (found != wanted.end() && *found->second == it->second->config()) {
                ++it;
                continue;
            }
            it->second->stop();
            leaving.push_back(std::move(it->second));
            it = workers_.erase(it);
        }
    }
    // Stopping ones give up their poll at once and finish a command under way (at most its
    // time-outs); the others keep polling meanwhile.
    for (auto& worker : leaving) {
        std::string name = worker->config().name;
        worker.reset();
        if (wanted.count(name) == 0) face_.forget(name);
    }
    std::unique_lock lock(mutex_);
    for (const auto& [name, config] : wanted) {
        if (workers_.count(name) != 0) continue;
        EventLoop& loop = *loops_[next_loop_++ % loops_.size()];
        auto worker = std::make_unique<Worker>(*config, face_, metrics_, epoch_, loop, pool_);
        worker->start();
        workers_.emplace(name, std::move(worker));
    }
}

Submitted Plant::submit(const std::string& module, Command command, CommandDone answer) {
    std::shared_lock lock(mutex_);
    auto it = workers_.find(module);
    if (it == workers_.end()) return Submitted::Unknown;
    return it->second->submit(std::move(command), std::move(answer)) ? Submitted::Queued : Submitted::Busy;
}

bool Plant::run_job(const std::string& module, Worker::Job job) {
    std::shared_lock lock(mutex_);
    auto it = workers_.find(module);
    return it != workers_.end() && it->second->run_job(std::move(job));
}

std::vector<std::string> Plant::names() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, worker] : workers_) names.push_back(name);
    return names;
}

ModuleCounts Plant::counts() const {
    std::shared_lock lock(mutex_);
    ModuleCounts counts;
    for (const auto& [name, worker] : workers_) {
        ++counts.total;
        switch (worker->state()) {
            case ModuleState::Online: ++counts.online; break;
            case ModuleState::Offline: ++counts.offline; break;
            case ModuleState::WrongModel: ++counts.wrong_model; break;
            case ModuleState::Unknown: break;
        }
    }
    return counts;
}

}  // namespace tarvix::gateway

namespace tarvix::gateway {

std::vector<ModuleFigures> Plant::figures() const {
    std::shared_lock lock(mutex_);
    std::vector<ModuleFigures> figures;
    for (const auto& [name, worker] : workers_)
        figures.push_back(
            {name, worker->state() == ModuleState::Online, worker->last_success_ms(), worker->failures()});
    return figures;
}

}  // namespace tarvix::gateway
