// The modules this instance serves: started, stopped and replaced on reload without
// touching the ones whose configuration stayed the same.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/module_config.h"
#include "core/metrics.h"
#include "core/command.h"
#include "core/face.h"
#include "core/blocking_pool.h"
#include "core/event_loop.h"
#include "core/worker.h"

namespace tarvix::gateway {

// Which share of the modules this instance takes: index 1..count.
struct Shard {
    unsigned index = 1, count = 1;
    bool takes(const std::string& module) const { return name_hash(module) % count == index - 1; }
    std::string text() const { return std::to_string(index) + "/" + std::to_string(count); }
};

class Plant {
public:
    Plant(Face& face, Metrics& metrics);
    ~Plant();  // stops every module and publishes each one offline, "gateway stopped"

    // Serves `modules` (already this shard's): new ones start, gone ones stop and their
    // retained status is cleared, changed ones restart, the rest run on undisturbed.
    void apply(const std::vector<ModuleConfig>& modules);

    // Hands a command to its module, which runs it between polls on a command thread.
    Submitted submit(const std::string& module, Command command, CommandDone answer);

    // Hands a job to the module, run between polls on a command thread; false when the module
    // is not served here or its job queue is full.
    bool run_job(const std::string& module, Worker::Job job);

    std::vector<std::string> names() const;
    ModuleCounts counts() const;
    // Each module's figures for the metrics, by name.
    std::vector<ModuleFigures> figures() const;

private:
    Face& face_;
    Metrics& metrics_;
    std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
    // A few loops poll every module, whatever their number; the pool runs their commands.
    std::vector<std::unique_ptr<EventLoop>> loops_;
    BlockingPool pool_;
    size_t next_loop_ = 0;
    mutable std::shared_mutex mutex_;
    std::map<std::string, std::unique_ptr<Worker>> workers_;
};

}  // namespace tarvix::gateway
