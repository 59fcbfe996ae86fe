/*
 * Builds request frames and checks answers against them, with kFrames deciding the shape and
 * largest quantity of each function. The request frame is the only record of what was asked:
 * encode() writes it, and the answer checks parse it again, so the caller must keep it unchanged
 * until the answer is done. While an answer arrives, announced_length() tells how many bytes to
 * expect; check() then judges the whole frame, and take_words() or take_bits() copies the data out
 * of an accepted read.
 */
#include "wire.h"

#include <cstring>

#include "tarvix/OrvamApisR.h"

namespace tarvix::component::wire {
namespace {

enum class Shape : uint8_t { Read, WriteOne, WriteMany };

// The function codes the kit sends and how each one is framed.
struct FunctionFrame {
    uint8_t function;
    Shape shape;
    bool bits;  // coils or discrete inputs rather than registers
    uint16_t max_count;
};

// clang-format off
constexpr FunctionFrame kFrames[] = {
    {.function = 1, .shape = Shape::Read, .bits = true, .max_count = kMaxReadBits},
    {.function = 2, .shape = Shape::Read, .bits = true, .max_count = kMaxReadBits},
    {.function = 3, .shape = Shape::Read, .bits = false, .max_count = kMaxReadRegisters},
    {.function = 4, .shape = Shape::Read, .bits = false, .max_count = kMaxReadRegisters},
    {.function = 5, .shape = Shape::WriteOne, .bits = true, .max_count = 1},
    {.function = 6, .shape = Shape::WriteOne, .bits = false, .max_count = 1},
    {.function = 15, .shape = Shape::WriteMany, .bits = true, .max_count = kMaxWriteBits},
    {.function = 16, .shape = Shape::WriteMany, .bits = false, .max_count = kMaxWriteRegisters},
};
// clang-format on

constexpr size_t kExceptionLength = kHeaderLength + 2;
// Function, address and one more word after the header, 12 bytes in all: the answer to a write,
// and also the shortest request.
constexpr size_t kEchoLength = kHeaderLength + 5;
constexpr Verdict kInvalid{ORVAM_INVALID_RESPONSE, true};

const FunctionFrame* frame_of(uint8_t function) {
    for (const FunctionFrame& f : kFrames)
        if (f.function == function) return &f;
    return nullptr;
}

uint16_t word_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void put_word(uint8_t* p, unsigned value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// Bits round up to whole bytes: 10 bits take 2 bytes, while 10 registers take 20.
size_t data_bytes(const FunctionFrame& f, unsigned count) { return f.bits ? (count + 7) / 8 : 2u * count; }

// The request frame's function entry and quantity, if it is one encode() makes.
const FunctionFrame* parse_request(const uint8_t* request, size_t length, unsigned* count) {
    // 12 bytes cover the function, the address and the word after it. For a single write that word
    // is the value, so the count is taken as 1 instead of being read.
    if (length < kEchoLength) return nullptr;
    const FunctionFrame* f = frame_of(request[kHeaderLength]);
    if (f == nullptr) return nullptr;
    *count = f->shape == Shape::WriteOne ? 1u : word_at(request + kHeaderLength + 3);
    return *count >= 1 && *count <= f->max_count ? f : nullptr;
}

}  // namespace

size_t encode(const Request& r, uint16_t transaction, uint8_t* out) {
    const FunctionFrame* f = frame_of(r.function);
    if (f == nullptr || r.count < 1 || r.count > f->max_count) return 0;
    uint8_t* pdu = out + kHeaderLength;
    pdu[0] = r.function;
    put_word(pdu + 1, r.address);
    size_t pdu_length = 5;
    switch (f->shape) {
        case Shape::Read: put_word(pdu + 3, r.count); break;
        // A coil is written as 0xFF00 for on and 0 for off; only bit 0 of the first byte counts.
        case Shape::WriteOne: put_word(pdu + 3, f->bits ? ((r.bits[0] & 1u) ? 0xFF00u : 0u) : r.words[0]); break;
        case Shape::WriteMany: {
            size_t bytes = data_bytes(*f, r.count);
            put_word(pdu + 3, r.count);
            pdu[5] = static_cast<uint8_t>(bytes);
            if (f->bits) {
                std::memcpy(pdu + 6, r.bits, bytes);
                // Clears the bits past the quantity: 10 coils take 2 bytes, and the mask 0x03
                // keeps the two lowest bits of the second.
                if (r.count % 8 != 0) pdu[5 + bytes] &= static_cast<uint8_t>((1u << (r.count % 8)) - 1);
            } else {
                for (unsigned i = 0; i < r.count; ++i) put_word(pdu + 6 + 2 * i, r.words[i]);
            }
            pdu_length = 6 + bytes;
            break;
        }
    }
    put_word(out, transaction);
    put_word(out + 2, 0);
    // The length field counts the unit byte and the PDU: a read request has 1 + 5 = 6 here and 12
    // bytes in the whole frame.
    put_word(out + 4, static_cast<unsigned>(pdu_length + 1));
    out[6] = kUnitId;
    return kHeaderLength + pdu_length;
}

size_t answer_length(const uint8_t* request, size_t length) {
    unsigned count = 0;
    const FunctionFrame* f = parse_request(request, length, &count);
    if (f == nullptr) return 0;
    return f->shape == Shape::Read ? kHeaderLength + 2 + data_bytes(*f, count) : kEchoLength;
}

size_t announced_length(const uint8_t* request, size_t request_length, const uint8_t* answer, size_t have) {
    if (have < kHeaderLength) return 0;
    // Transaction, protocol 0 and unit: a frame meant for another request never passes.
    if (std::memcmp(answer, request, 2) != 0 || word_at(answer + 2) != 0 || answer[6] != request[6]) return kBadHeader;
    // The length field counts from byte 6 on: the answer to a read of 3 registers announces 9,
    // hence 15 in all, which matches 7 + 2 + 6. An exception announces 3, hence 9.
    size_t total = 6 + static_cast<size_t>(word_at(answer + 4));
    size_t normal = answer_length(request, request_length);
    if (normal == 0 || (total != normal && total != kExceptionLength)) return kBadHeader;
    return total;
}

Verdict check(const uint8_t* request, size_t request_length, const uint8_t* answer, size_t length) {
    size_t announced = announced_length(request, request_length, answer, length);
    if (announced == 0 || announced == kBadHeader || announced != length) return kInvalid;
    const uint8_t function = request[kHeaderLength];
    const uint8_t* pdu = answer + kHeaderLength;
    if (pdu[0] == (function | 0x80u) && length == kExceptionLength) {
        // Code 0 is no exception; from 0x7F the sum with the base would reach
        // 0xFF and above, bytes the libraries use for their own meanings.
        if (pdu[1] == 0 || pdu[1] >= 0x7F) return kInvalid;
        return {static_cast<uint8_t>(ORVAM_EXCEPTION_BASE + pdu[1]), false};
    }
    // The length test refuses an answer that carries the normal function code at the length of an
    // exception.
    if (pdu[0] != function || length != answer_length(request, request_length)) return kInvalid;
    unsigned count = 0;
    const FunctionFrame* f = parse_request(request, request_length, &count);
    // `f` cannot be null: announced_length() has already refused a request that parse_request()
    // rejects.
    if (f->shape == Shape::Read) {
        if (pdu[1] != data_bytes(*f, count)) return kInvalid;
    } else if (std::memcmp(pdu + 1, request + kHeaderLength + 1, 4) != 0) {
        return kInvalid;  // a write is answered by the echo of its address and value or quantity
    }
    return {ORVAM_OK, false};
}

void take_words(const uint8_t* answer, uint16_t* words, int count) {
    // The data follows the function and the byte count, at offset 9. `count` is not checked here,
    // so it must be the one requested.
    for (int i = 0; i < count; ++i) words[i] = word_at(answer + kHeaderLength + 2 + 2 * i);
}

void take_bits(const uint8_t* answer, uint8_t* bits, int count) {
    size_t bytes = (static_cast<size_t>(count) + 7) / 8;
    std::memcpy(bits, answer + kHeaderLength + 2, bytes);
    // For 12 bits, 2 bytes are copied and the mask 0x0F clears the upper half of the second. A
    // count of 0 copies nothing and leaves `bits` alone.
    if (count % 8 != 0) bits[bytes - 1] &= static_cast<uint8_t>((1u << (count % 8)) - 1);
}

}  // namespace tarvix::component::wire
