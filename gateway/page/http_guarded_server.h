// cpp-httplib's server with the connection handling of its own: every admitted connection
// gets a thread at once, bounded in number in total and per client address (see
// HttpConnections), each request read and answered within its deadlines (DeadlineStream).
// Idle, dripping or unauthenticated clients never delay an authorised one.
#pragma once

#include <httplib.h>

#include "page/http_connections.h"
#include "page/http_limits.h"

namespace tarvix::gateway {

class GuardedServer final : public httplib::Server {
public:
    explicit GuardedServer(const HttpLimits& limits);

    // After binding: a queue for connections arriving together, not the library's five.
    void deepen_backlog();
    // The request being handled on this thread passed the gate: its connection is among the
    // last to be closed for a newcomer.
    static void passed_gate();
    // Before stop(): refuses newcomers and ends the connections waiting for a request.
    void stop_connections() { connections_.stop(); }

private:
    bool process_and_close_socket(socket_t sock) override;
    void serve(class DeadlineStream& stream, const HttpConnections::Handle& connection);

    const HttpLimits& limits_;
    HttpConnections connections_;
};

}  // namespace tarvix::gateway
