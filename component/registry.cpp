/*
 * Maps ids to shared connections under one mutex, which is held just for a lookup or change,
 * except around a fork, when it stays locked from hold to release.
 */
#include "registry.h"

#include <mutex>
#include <unordered_map>

namespace tarvix::component {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::shared_ptr<Connection>> live;
    uint32_t next_id = 1;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void hold_connections_for_fork() {
    Registry& r = registry();
    // Locked by hand because the matching unlock is in release_connections_after_fork; meanwhile
    // the map cannot change, so the same connections are held and released.
    r.mutex.lock();
    for (auto& [id, connection] : r.live) connection->hold_for_fork();
}

void release_connections_after_fork() {
    Registry& r = registry();
    for (auto& [id, connection] : r.live) connection->release_after_fork();
    r.mutex.unlock();
}

uint32_t register_connection(std::shared_ptr<Connection> connection) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // After id 4294967295 the counter wraps to 0 and stays there, so no id is reused.
    if (r.next_id == 0) return 0;  // all 2^32-1 ids have been handed out
    uint32_t id = r.next_id++;
    r.live.emplace(id, std::move(connection));
    return id;
}

std::shared_ptr<Connection> find_connection(uint32_t id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.live.find(id);
    return it == r.live.end() ? nullptr : it->second;
}

std::shared_ptr<Connection> unregister_connection(uint32_t id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.live.find(id);
    if (it == r.live.end()) return nullptr;
    // Moved out before the erase, so the connection is not destroyed under the lock.
    auto connection = std::move(it->second);
    r.live.erase(it);
    return connection;
}

}  // namespace tarvix::component
