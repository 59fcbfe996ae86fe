// A few threads for the work on a module that waits in the kit's blocking calls: commands and
// the status page's configuration reads. They are rare beside polls; a module's own work never
// runs on two threads at once (its worker hands it over and waits for it to come back).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvix::gateway {

class BlockingPool {
public:
    explicit BlockingPool(unsigned threads);
    ~BlockingPool();  // runs what is queued, then ends the threads
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void run(std::function<void()> work);

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tarvix::gateway
