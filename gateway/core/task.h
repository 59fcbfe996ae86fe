// A coroutine that yields a T: started when first awaited (or resumed), handing control back to
// its awaiter when it ends. A module's poll is written as one, so that its kit calls can wait on
// an event loop between transfers instead of on a thread of their own.
#pragma once

#include <coroutine>
#include <exception>
#include <utility>

namespace tarvix::gateway {

template <typename T>
class Task;

namespace task_detail {

// At its end a coroutine hands control to the one awaiting it, or back to whoever resumed it.
struct Back {
    bool await_ready() noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
        auto next = self.promise().continuation;
        return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
};

struct PromiseBase {
    std::coroutine_handle<> continuation;

    std::suspend_always initial_suspend() noexcept { return {}; }
    Back final_suspend() noexcept { return {}; }
    // Nothing a poll does may end it by an exception: it would leave the module half done.
    void unhandled_exception() noexcept { std::terminate(); }
};

}  // namespace task_detail

template <typename T>
class [[nodiscard]] Task {
public:
    struct promise_type : task_detail::PromiseBase {
        T value{};
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        void return_value(T v) { value = std::move(v); }
    };

    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() {
        if (handle_) handle_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() { return std::move(handle_.promise().value); }

    // For the one who drives it from outside a coroutine.
    void resume() { handle_.resume(); }
    bool done() const { return handle_.done(); }
    T result() { return std::move(handle_.promise().value); }

private:
    std::coroutine_handle<promise_type> handle_;
};

// What a coroutine that yields nothing yields.
struct Nothing {};

}  // namespace tarvix::gateway
