#include "page/http_guarded_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "page/http_answers.h"
#include "page/http_stream.h"

namespace tarvix::gateway {

namespace {

// A thread for each connection the moment it is accepted, so the bounds are checked first
// thing and nobody waits behind another. At most `most` at once: the admitted ones and,
// briefly, those being refused or closed for a newcomer.
class ConnectionThreads final : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(size_t most) : most_(most) {}

    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return running_ < most_; });
        ++running_;
        lock.unlock();
        try {
            std::thread([this, fn]() mutable {
                fn();
                fn = nullptr;
                // Nothing of this queue is touched after the unlock: shutdown() may then end it.
                std::lock_guard done(mutex_);
                --running_;
                changed_.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the connection is served (or refused) here rather than leaked.
            fn();
            std::lock_guard done(mutex_);
            --running_;
        }
    }

    void shutdown() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return running_ == 0; });
    }

private:
    const size_t most_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t running_ = 0;
};

// The connection served on this thread, for the gate's word about its request.
struct Serving {
    HttpConnections* connections;
    HttpConnections::Handle connection;
};
thread_local const Serving* serving = nullptr;

}  // namespace

GuardedServer::GuardedServer(const HttpLimits& limits)
    : limits_(limits), connections_(limits.connections, limits.per_address, limits.fresh) {
    new_task_queue = [this] { return new ConnectionThreads(2 * limits_.connections); };
    // Only for the answers' Keep-Alive header: serve() keeps these bounds itself.
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.idle).count());
    set_keep_alive_max_count(limits.requests);
}

void GuardedServer::deepen_backlog() { ::listen(svr_sock_, static_cast<int>(2 * limits_.connections)); }

void GuardedServer::passed_gate() {
    if (serving != nullptr) serving->connections->passed_gate(serving->connection);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    DeadlineStream stream(sock, limits_);
    std::string address, refusal;
    int port = 0;
    stream.get_remote_ip_and_port(address, port);
    if (auto connection = connections_.admit(sock, address, refusal)) {
        serve(stream, connection);
        connections_.leave(connection);
    } else {
        send_short_answer(sock, 503, "Service Unavailable", refusal);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
}

void GuardedServer::serve(DeadlineStream& stream, const HttpConnections::Handle& connection) {
    const Serving here{.connections = &connections_, .connection = connection};
    serving = &here;
    for (size_t served = 0; served < limits_.requests && !connections_.stopping() && stream.next_request(); ++served) {
        connections_.begun(connection);
        bool last = served + 1 == limits_.requests;
        bool closed = false;
        bool ok = process_request(stream, last, closed, [&](httplib::Request& request) {
            connections_.answering(connection);
            // Bodies are never read (GET and HEAD only): what one holds would be taken for
            // the next request, so the connection ends with this answer.
            std::string length = request.get_header_value("Content-Length");
            if ((!length.empty() && length != "0") || request.has_header("Transfer-Encoding")) {
                request.headers.erase("Connection");
                request.set_header("Connection", "close");
                last = true;
            }
        });
        connections_.waiting(connection);
        if (!ok || closed || last) break;
    }
    serving = nullptr;
}

}  // namespace tarvix::gateway
