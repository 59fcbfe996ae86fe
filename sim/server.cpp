#include "server.h"

#include <modbus.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "functions.h"
#include "module.h"

namespace tarvix::sim {
namespace {

// A request must arrive whole within this once its first byte is in, so a
// half-sent request cannot hold a client thread.
constexpr auto kRequestTimeout = std::chrono::milliseconds(500);
constexpr auto kSendTimeout = std::chrono::milliseconds(2000);
constexpr size_t kHeader = 7;

int word_at(const uint8_t* p) { return p[0] << 8 | p[1]; }

// Decodes the request PDU that follows the MBAP header. False for a request
// whose own framing does not add up (a byte count other than its quantity
// needs, a short frame): it is refused without reaching the module.
bool decode(const uint8_t* pdu, int length, Request* out) {
    Request r{pdu[0], 0, 0, {}};
    const FunctionInfo* f = function_info(r.function);
    if (f == nullptr) {
        *out = r;  // the module answers an unknown function with its own exception
        return true;
    }
    if (length < 5) return false;
    r.first = word_at(pdu + 1) + 1;
    bool single = f->write && f->max_count == 1;
    if (f->write && !single) {
        // Several items written: the byte count must be what the quantity needs, and all there.
        r.count = word_at(pdu + 3);
        int bytes = f->bits ? (r.count + 7) / 8 : 2 * r.count;
        if (r.count < 1 || length < 6 || pdu[5] != bytes || length != 6 + bytes) return false;
        for (int i = 0; i < r.count; ++i)
            r.values.push_back(f->bits ? (pdu[6 + i / 8] >> (i % 8)) & 1
                                       : static_cast<uint16_t>(word_at(pdu + 6 + 2 * i)));
    } else {
        if (length != 5) return false;
        int value = word_at(pdu + 3);
        r.count = single ? 1 : value;
        // One coil takes 0xFF00 (on) or 0x0000 (off); anything else is refused before the module sees it.
        if (single && f->bits && value != 0xFF00 && value != 0) return false;
        if (single) r.values.push_back(static_cast<uint16_t>(f->bits ? (value == 0xFF00 ? 1 : 0) : value));
    }
    *out = std::move(r);
    return true;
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
    std::vector<uint8_t> frame = {
        static_cast<uint8_t>(query[0] ^ 0x55),       static_cast<uint8_t>(query[1] ^ 0xAA),         0,       0,
        static_cast<uint8_t>((pdu.size() + 1) >> 8), static_cast<uint8_t>((pdu.size() + 1) & 0xFF), query[6]};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    (void)send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

}  // namespace

Server::Server(Module& module) : module_(module), listener_([this](ClientLink& c) { serve_client(c); }) {
    set_limits(ServerLimits{});
}

Server::~Server() { stop(); }

void Server::set_limits(const ServerLimits& limits) {
    listener_.set_limits(ListenerLimits{
        .max_clients = limits.max_clients, .idle_timeout = limits.idle_timeout, .send_timeout = kSendTimeout});
}

uint16_t Server::start(const std::string& bind, uint16_t port) { return listener_.start(bind, port); }

void Server::stop() { listener_.stop(); }

bool Server::read_exact(int fd, uint8_t* data, size_t length, std::chrono::steady_clock::time_point deadline) const {
    using namespace std::chrono;
    while (length > 0) {
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now()) + milliseconds(1);
        if (left.count() <= 0 || !listener_.wait_readable(fd, left)) return false;
        ssize_t n = recv(fd, data, length, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return false;
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
        }
    }
    return true;
}

void Server::serve_client(ClientLink& client) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    if (ctx == nullptr) return;
    modbus_set_socket(ctx, client.fd());
    uint8_t query[kHeader + 254];
    // Asleep until a request starts, the client leaves, the server stops or the client idles too long.
    while (client.next_request()) {
        auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;
        if (!read_exact(client.fd(), query, kHeader, deadline)) break;
        int pdu_length = word_at(query + 4) - 1;
        if (word_at(query + 2) != 0 || pdu_length < 1 || pdu_length > 253) break;  // not Modbus/TCP
        if (!read_exact(client.fd(), query + kHeader, static_cast<size_t>(pdu_length), deadline)) break;
        // An exception answer to these could not be told from a normal one (the
        // exception bit is already set): such a client is not talking Modbus.
        if (query[kHeader] >= 0x80) break;
        int length = static_cast<int>(kHeader) + pdu_length;
        Request request;
        if (!decode(query + kHeader, pdu_length, &request)) {
            modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
            continue;
        }
        Outcome outcome = module_.serve(request);
        if (outcome.delay.count() > 0) listener_.pause(outcome.delay);  // cut short by stop()
        if (listener_.stopping() || outcome.kind == Outcome::Kind::Close) break;
        switch (outcome.kind) {
            case Outcome::Kind::Reply: reply(ctx, query, length, request, outcome); break;
            case Outcome::Kind::Exception: modbus_reply_exception(ctx, query, outcome.exception); break;
            case Outcome::Kind::Garble: garble(client.fd(), query, static_cast<int>(kHeader), request); break;
            default: break;
        }
    }
    modbus_free(ctx);
}

}  // namespace tarvix::sim
