/*
 * Makes a TCP connection attempt of its own to learn the errno behind a failure, and turns it into
 * a sentence. why_connect_failed() splits the address and builds the socket address,
 * connect_once() tries it with a bounded wait, and the outcome picks the text. No data is sent,
 * and the socket is closed before the text is chosen.
 */
#include "probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvix::tool {
namespace {

constexpr int kDefaultPort = 502;
constexpr int kProbeMs = 1000;

// The socket's connect outcome: 0, an errno value, or ETIMEDOUT.
int connect_once(const sockaddr_in& to) {
    // Non-blocking, so that connect() returns at once and poll() sets the wait instead of the
    // system's much longer connect time-out.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    int error = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
            int ready = 0;
            do ready = poll(&p, 1, kProbeMs);
            while (ready < 0 && errno == EINTR);
            // The socket turns writable on failure as well as on success; SO_ERROR tells them
            // apart and puts 0 in `error` when the connection was made.
            socklen_t size = sizeof error;
            if (ready == 0) error = ETIMEDOUT;
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        }
    }
    close(fd);
    return error;
}

}  // namespace

std::string why_connect_failed(const std::string& address) {
    std::string host = address;
    int port = kDefaultPort;
    if (auto colon = address.find(':'); colon != std::string::npos) {
        host = address.substr(0, colon);
        port = std::atoi(address.c_str() + colon + 1);
    }
    std::string shown = host + ":" + std::to_string(port);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton() takes dotted IPv4 only. Anything else, such as a host name, gets the general
    // sentence without a connection attempt.
    if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return "the connection to " + shown + " failed";
    int error = connect_once(to);
    switch (error) {
        case ECONNREFUSED: return "nothing listens on " + shown + " (connection refused)";
        case ENETUNREACH:
        case EHOSTUNREACH: return shown + " is unreachable (" + std::strerror(error) + ")";
        case ETIMEDOUT: return "no answer from " + shown + " while connecting; a slow module needs --timeout";
        // The attempt succeeded here although the earlier one had failed, so there is no errno to
        // report.
        case 0: return "the connection to " + shown + " failed, though it is taken now; try again";
        default: return "the connection to " + shown + " failed (" + std::strerror(error) + ")";
    }
}

}  // namespace tarvix::tool
