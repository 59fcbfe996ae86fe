// Modbus/TCP framing of the kit's requests and strict checking of their answers.
// Pure functions over bytes: no sockets here, so the checks can be driven directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvix::component::wire {

constexpr size_t kHeaderLength = 7;      // transaction, protocol, length, unit
constexpr size_t kMaxFrameLength = 260;  // header + the largest PDU
constexpr uint8_t kUnitId = 1;

// Protocol limits on one request's quantity.
constexpr int kMaxReadRegisters = 125;
constexpr int kMaxWriteRegisters = 123;
constexpr int kMaxReadBits = 2000;
constexpr int kMaxWriteBits = 1968;

// One transfer as the caller asks for it. Written values come from `words`
// (functions 6, 16) or `bits` packed from bit 0 of the first byte (5, 15).
struct Request {
    uint8_t function = 0;  // 1, 2, 3, 4, 5, 6, 15 or 16
    uint16_t address = 0;  // protocol address
    uint16_t count = 0;
    const uint16_t* words = nullptr;
    const uint8_t* bits = nullptr;
};

// Frames `request` as transaction `transaction` into `out` (kMaxFrameLength
// bytes); returns the frame length, or 0 for a function or count not framed here.
size_t encode(const Request& request, uint16_t transaction, uint8_t* out);

// The length of the whole answer frame that `request_frame` asks for when it
// succeeds, or 0 for a frame that encode() did not produce.
size_t answer_length(const uint8_t* request_frame, size_t request_length);

// How far the header of a partial answer already decides it: the frame length
// its header announces (0 when fewer than kHeaderLength bytes are given), or
// kBadHeader when the header cannot belong to an answer to `request_frame`.
constexpr size_t kBadHeader = static_cast<size_t>(-1);
size_t announced_length(const uint8_t* request_frame, size_t request_length, const uint8_t* answer, size_t have);

struct Verdict {
    uint8_t status;  // a status byte of OrvamApisR.h
    bool drop_link;  // the link can no longer be trusted to pair answers with requests
};

// Checks a complete answer frame against the request frame it answers: every
// header field, the function code or exception bit, the byte count of a read,
// the exact echo of a write. A normal answer gives status 0.
Verdict check(const uint8_t* request_frame, size_t request_length, const uint8_t* answer, size_t answer_length);

// Copies the data of an answer that check() accepted: registers into `words`,
// or bits packed from bit 0 of `bits` with the unused bits of the last byte cleared.
void take_words(const uint8_t* answer, uint16_t* words, int count);
void take_bits(const uint8_t* answer, uint8_t* bits, int count);

}  // namespace tarvix::component::wire
