/*
 * Runs queued work on a fixed set of threads, which share one queue under one mutex and take from
 * its front.
 */
#include "core/blocking_pool.h"

namespace tarvix::gateway {

BlockingPool::BlockingPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void BlockingPool::run(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void BlockingPool::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Empty here means stopping; while work remains the loop goes on, so the destructor's join
        // waits for it.
        if (queue_.empty()) return;
        auto work = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked so that others can queue and take work meanwhile.
        lock.unlock();
        work();
        lock.lock();
    }
}

}  // namespace tarvix::gateway
