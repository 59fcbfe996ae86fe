#include "server.h"

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "functions.h"
#include "module.h"

namespace tarvix::sim {
namespace {

constexpr int kPollMs = 50;             // how quickly threads notice a stop
constexpr uint32_t kByteTimeoutUs = 500000;  // a half-sent request cannot hold a client thread
constexpr int kSendTimeoutS = 2;

int word_at(const uint8_t* p) { return p[0] << 8 | p[1]; }

// Decodes the request PDU that follows the MBAP header.
Request decode(const uint8_t* pdu, int length) {
    Request r{pdu[0], 0, 0, {}};
    if (length < 5) return r;
    r.first = word_at(pdu + 1) + 1;
    switch (r.function) {
        case 5:
            r.count = 1;
            r.values.push_back(word_at(pdu + 3) == 0xFF00 ? 1 : 0);
            break;
        case 6:
            r.count = 1;
            r.values.push_back(static_cast<uint16_t>(word_at(pdu + 3)));
            break;
        case 15:
            r.count = word_at(pdu + 3);
            for (int i = 0; i < r.count && 6 + i / 8 < length; ++i) r.values.push_back((pdu[6 + i / 8] >> (i % 8)) & 1);
            break;
        case 16:
            r.count = word_at(pdu + 3);
            for (int i = 0; i < r.count && 7 + 2 * i < length; ++i)
                r.values.push_back(static_cast<uint16_t>(word_at(pdu + 6 + 2 * i)));
            break;
        default:
            r.count = word_at(pdu + 3);
    }
    return r;
}

// A normal answer, framed by libmodbus from a mapping that holds exactly the values concerned.
void reply(modbus_t* ctx, const uint8_t* query, int length, const Request& r, const Outcome& o) {
    const FunctionInfo* f = function_info(r.function);
    if (f == nullptr) return;
    auto start_of = [&](Area area) { return f->area == area ? r.first - 1 : 0; };
    auto count_of = [&](Area area) { return f->area == area ? r.count : 0; };
    modbus_mapping_t* m = modbus_mapping_new_start_address(
        start_of(Area::Coils), count_of(Area::Coils), start_of(Area::DiscreteInputs), count_of(Area::DiscreteInputs),
        start_of(Area::HoldingRegisters), count_of(Area::HoldingRegisters), start_of(Area::InputRegisters),
        count_of(Area::InputRegisters));
    if (m == nullptr) return;
    if (!f->write) {
        for (size_t i = 0; i < o.values.size(); ++i) {
            switch (f->area) {
                case Area::Coils: m->tab_bits[i] = static_cast<uint8_t>(o.values[i] != 0); break;
                case Area::DiscreteInputs: m->tab_input_bits[i] = static_cast<uint8_t>(o.values[i] != 0); break;
                case Area::HoldingRegisters: m->tab_registers[i] = o.values[i]; break;
                case Area::InputRegisters: m->tab_input_registers[i] = o.values[i]; break;
            }
        }
    }
    modbus_reply(ctx, query, length, m);
    modbus_mapping_free(m);
}

// An answer of the right shape for another transaction, to test a client's checks.
void garble(int fd, const uint8_t* query, int header, const Request& r) {
    std::vector<uint8_t> pdu;
    const FunctionInfo* f = function_info(r.function);
    if (f != nullptr && !f->write) {
        int bytes = f->bits ? (r.count + 7) / 8 : 2 * r.count;
        pdu.push_back(static_cast<uint8_t>(r.function));
        pdu.push_back(static_cast<uint8_t>(bytes));
        pdu.resize(pdu.size() + static_cast<size_t>(bytes), 0);
    } else {
        pdu.assign(query + header, query + header + 5);
    }
    std::vector<uint8_t> frame = {static_cast<uint8_t>(query[0] ^ 0x55), static_cast<uint8_t>(query[1] ^ 0xAA), 0, 0,
                                  static_cast<uint8_t>((pdu.size() + 1) >> 8),
                                  static_cast<uint8_t>((pdu.size() + 1) & 0xFF), query[6]};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    (void)send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

}  // namespace

Server::Server(Module& module) : module_(module) {}

Server::~Server() { stop(); }

uint16_t Server::start(const std::string& bind, uint16_t port) {
    stopping_ = false;
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, bind.c_str(), &addr.sin_addr) != 1) {
        close(listen_fd_);
        listen_fd_ = -1;
        throw std::runtime_error("not an IPv4 address: " + bind);
    }
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0) {
        std::string why = std::strerror(errno);
        close(listen_fd_);
        listen_fd_ = -1;
        throw std::runtime_error("cannot listen on " + bind + ":" + std::to_string(port) + ": " + why);
    }
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
    return port_;
}

void Server::stop() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
    std::list<std::unique_ptr<Client>> clients;
    {
        std::lock_guard lock(clients_mutex_);
        clients.swap(clients_);
    }
    for (auto& c : clients) shutdown(c->fd, SHUT_RDWR);
    for (auto& c : clients) {
        c->thread.join();
        close(c->fd);
    }
}

void Server::reap_finished() {
    std::lock_guard lock(clients_mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            close((*it)->fd);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) {
            reap_finished();
            continue;
        }
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval send_timeout{kSendTimeoutS, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
        ++accepted_;
        auto client = std::make_unique<Client>();
        client->fd = fd;
        Client& c = *client;
        std::lock_guard lock(clients_mutex_);
        clients_.push_back(std::move(client));
        c.thread = std::thread([this, &c] { serve_client(c); });
    }
}

void Server::serve_client(Client& client) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    modbus_set_socket(ctx, client.fd);
    modbus_set_byte_timeout(ctx, 0, kByteTimeoutUs);
    int header = modbus_get_header_length(ctx);
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stopping_) {
        pollfd p{client.fd, POLLIN, 0};
        int ready = poll(&p, 1, kPollMs);
        if (ready == 0) continue;
        if (ready < 0) break;
        int length = modbus_receive(ctx, query);
        if (length < 0) break;  // closed by the client, or a broken frame
        if (length == 0) continue;
        Request request = decode(query + header, length - header);
        Outcome outcome = module_.serve(request);
        for (auto waited = std::chrono::milliseconds(0); waited < outcome.delay && !stopping_;
             waited += std::chrono::milliseconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (outcome.kind == Outcome::Kind::Close) break;
        switch (outcome.kind) {
            case Outcome::Kind::Reply: reply(ctx, query, length, request, outcome); break;
            case Outcome::Kind::Exception: modbus_reply_exception(ctx, query, outcome.exception); break;
            case Outcome::Kind::Garble: garble(client.fd, query, header, request); break;
            default: break;
        }
    }
    // The socket is closed by whoever joins this thread, so its number is never reused under stop().
    shutdown(client.fd, SHUT_RDWR);
    modbus_free(ctx);
    client.done = true;
}

}  // namespace tarvix::sim
