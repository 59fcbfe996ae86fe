#include "server.h"

#include <algorithm>
#include <vector>

#include "functions.h"
#include "module.h"

namespace tarvix::sim {
namespace {

// A request must arrive whole within this once its first byte is in, so a
// half-sent request cannot hold a client's place.
constexpr auto kRequestTimeout = std::chrono::milliseconds(500);
// A client that takes none of its answer for this long is closed.
constexpr auto kSendTimeout = std::chrono::milliseconds(2000);
constexpr size_t kHeader = 7;
constexpr uint8_t kIllegalDataValue = 3;  // the exception for a request whose framing does not add up
constexpr uint8_t kExceptionBit = 0x80;

int word_at(const uint8_t* p) { return p[0] << 8 | p[1]; }

void put_word(std::vector<uint8_t>& out, int word) {
    out.push_back(static_cast<uint8_t>(word >> 8));
    out.push_back(static_cast<uint8_t>(word & 0xFF));
}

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

// A whole frame around `pdu`: the request's transaction and unit, protocol 0.
std::vector<uint8_t> framed(const uint8_t* query, const std::vector<uint8_t>& pdu) {
    std::vector<uint8_t> frame = {query[0], query[1], 0, 0};
    put_word(frame, static_cast<int>(pdu.size()) + 1);
    frame.push_back(query[6]);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

std::vector<uint8_t> exception_frame(const uint8_t* query, uint8_t code) {
    return framed(query, {static_cast<uint8_t>(query[kHeader] | kExceptionBit), code});
}

// A normal answer: a read carries the values (bits packed from bit 0 of the first byte, words
// high byte first), a write echoes its function, address and value or quantity.
std::vector<uint8_t> reply(const uint8_t* query, const Request& r, const Outcome& o) {
    const FunctionInfo* f = function_info(r.function);
    if (f == nullptr) return {};
    if (f->write) return framed(query, std::vector<uint8_t>(query + kHeader, query + kHeader + 5));
    auto value = [&](int i) { return i < static_cast<int>(o.values.size()) ? o.values[static_cast<size_t>(i)] : 0; };
    std::vector<uint8_t> pdu = {static_cast<uint8_t>(r.function)};
    if (f->bits) {
        pdu.push_back(static_cast<uint8_t>((r.count + 7) / 8));
        pdu.resize(pdu.size() + static_cast<size_t>((r.count + 7) / 8), 0);
        for (int i = 0; i < r.count; ++i)
            if (value(i) != 0) pdu[2 + static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(1u << (i % 8));
    } else {
        pdu.push_back(static_cast<uint8_t>(2 * r.count));
        for (int i = 0; i < r.count; ++i) put_word(pdu, value(i));
    }
    return framed(query, pdu);
}

// An answer of the right shape for another transaction, to test a client's checks.
std::vector<uint8_t> garble(const uint8_t* query, const Request& r) {
    std::vector<uint8_t> pdu;
    const FunctionInfo* f = function_info(r.function);
    if (f != nullptr && !f->write) {
        int bytes = f->bits ? (r.count + 7) / 8 : 2 * r.count;
        pdu.push_back(static_cast<uint8_t>(r.function));
        pdu.push_back(static_cast<uint8_t>(bytes));
        pdu.resize(pdu.size() + static_cast<size_t>(bytes), 0);
    } else {
        pdu.assign(query + kHeader, query + kHeader + 5);
    }
    std::vector<uint8_t> frame = framed(query, pdu);
    frame[0] ^= 0x55;
    frame[1] ^= 0xAA;
    return frame;
}

}  // namespace

Server::Server(Module& module)
    : module_(module), listener_([this](const uint8_t* frame, size_t length) { return serve(frame, length); }) {
    set_limits(ServerLimits{});
}

Server::~Server() { stop(); }

void Server::set_limits(const ServerLimits& limits) {
    listener_.set_limits(ListenerLimits{.max_clients = limits.max_clients,
                                        .idle_timeout = limits.idle_timeout,
                                        .send_timeout = kSendTimeout,
                                        .request_timeout = kRequestTimeout});
}

uint16_t Server::start(const std::string& bind, uint16_t port) { return listener_.start(bind, port); }

void Server::stop() { listener_.stop(); }

Answer Server::serve(const uint8_t* query, size_t length) {
    Answer answer;
    // Not Modbus/TCP (another protocol id); or a function code with the exception bit set, whose
    // exception answer could not be told from a normal one: such a client is not talking Modbus.
    if (word_at(query + 2) != 0 || query[kHeader] >= kExceptionBit) {
        answer.close = true;
        return answer;
    }
    int pdu_length = static_cast<int>(length - kHeader);
    Request request;
    if (!decode(query + kHeader, pdu_length, &request)) {
        answer.pieces.push_back({exception_frame(query, kIllegalDataValue)});
        return answer;
    }
    Outcome outcome = module_.serve(request);
    std::vector<uint8_t> bytes;
    switch (outcome.kind) {
        case Outcome::Kind::Reply: bytes = reply(query, request, outcome); break;
        case Outcome::Kind::Exception: bytes = exception_frame(query, outcome.exception); break;
        case Outcome::Kind::Garble: bytes = garble(query, request); break;
        case Outcome::Kind::Close: answer.close = true; break;
        case Outcome::Kind::Silence: break;
    }
    // A delayed outcome (an answer, a close or silence) holds the client's next request back as long.
    answer.pieces.push_back({std::move(bytes), outcome.delay});
    return answer;
}

}  // namespace tarvix::sim
