/*
 * Hooks fork() so that the registry is held across it, and counts generations in an atomic that
 * the child alone raises.
 */
#include "fork.h"

#include <pthread.h>

#include <atomic>

#include "registry.h"

namespace tarvix::component {
namespace {

std::atomic<unsigned> g_generation{0};

void before_fork() { hold_connections_for_fork(); }

void after_fork_in_parent() { release_connections_after_fork(); }

void after_fork_in_child() {
    g_generation.fetch_add(1, std::memory_order_relaxed);
    release_connections_after_fork();
}

}  // namespace

unsigned process_generation() {
    // The static's initializer runs once, so later calls add no second set of handlers.
    static const bool watching = pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
    (void)watching;
    return g_generation.load(std::memory_order_relaxed);
}

}  // namespace tarvix::component
