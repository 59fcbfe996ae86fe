// Handles are opaque nonzero ids, never addresses, never reused within a process.
#pragma once

#include <cstdint>
#include <memory>

#include "connection.h"

namespace tarvix::component {

// Registers a connection and returns its new id (0 when ids ran out).
uint32_t register_connection(std::shared_ptr<Connection> connection);
// The live connection behind `id`, or null; the caller's copy keeps it alive.
std::shared_ptr<Connection> find_connection(uint32_t id);
// Removes `id` and returns its connection, or null when it was not live.
std::shared_ptr<Connection> unregister_connection(uint32_t id);

// For fork(): holds the registry and every live connection, so that no handle
// opens, closes or transfers across it; and lets them go again.
void hold_connections_for_fork();
void release_connections_after_fork();

}  // namespace tarvix::component
