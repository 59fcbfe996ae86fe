// libFuzzer target over the component's answer checks: a request chosen by the
// first input bytes, the rest taken as the module's answer. Whatever the answer,
// the checks must not read or write out of bounds, and an answer they accept
// must be exactly the answer a correct module gives.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tarvix/OrvamApisR.h"
#include "wire.h"

namespace wire = tarvix::component::wire;

namespace {

constexpr uint8_t kFunctions[] = {1, 2, 3, 4, 5, 6, 15, 16};

void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    wire::Request r;
    r.function = kFunctions[data[0] % 8];
    r.address = static_cast<uint16_t>(data[1] << 8 | data[2]);
    int limit = r.function <= 2    ? wire::kMaxReadBits
                : r.function <= 4  ? wire::kMaxReadRegisters
                : r.function == 15 ? wire::kMaxWriteBits
                : r.function == 16 ? wire::kMaxWriteRegisters
                                   : 1;
    r.count = static_cast<uint16_t>(1 + (data[3] << 8 | data[4]) % limit);
    uint16_t words[wire::kMaxWriteRegisters] = {};
    uint8_t bits[wire::kMaxWriteBits / 8 + 1] = {};
    for (size_t i = 0; i < sizeof bits; ++i) bits[i] = static_cast<uint8_t>(i * 37);
    for (size_t i = 0; i < wire::kMaxWriteRegisters; ++i) words[i] = static_cast<uint16_t>(i * 4099);
    r.words = words;
    r.bits = bits;
    uint16_t transaction = static_cast<uint16_t>(data[5] * 257);
    uint8_t request[wire::kMaxFrameLength];
    size_t request_length = wire::encode(r, transaction, request);
    require(request_length >= wire::kHeaderLength + 5 && request_length <= wire::kMaxFrameLength);

    // Odd transaction bytes: the answer is the input as it is. Even: the input is
    // a set of changes to a correct answer, so that answers near the accepted
    // ones are tried, not only random ones.
    uint8_t built[wire::kMaxFrameLength + 64];
    const uint8_t* answer = data + 6;
    size_t length = size - 6;
    if (data[5] % 2 == 0) {
        size_t correct = wire::answer_length(request, request_length);
        std::memcpy(built, request, 7);
        built[4] = static_cast<uint8_t>((correct - 6) >> 8);
        built[5] = static_cast<uint8_t>(correct - 6);
        if (r.function <= 4) {
            built[7] = r.function;
            built[8] = static_cast<uint8_t>(correct - 9);
            for (size_t i = 9; i < correct; ++i) built[i] = static_cast<uint8_t>(i * 13);
        } else {
            std::memcpy(built + 7, request + 7, 5);
        }
        // Changes: pairs of (position, xor); a position past the end grows the frame.
        length = correct;
        for (size_t i = 6; i + 1 < size; i += 2) {
            size_t at = data[i] % (sizeof built);
            if (at >= length) {
                std::memset(built + length, 0, at + 1 - length);
                length = at + 1;
            }
            built[at] ^= data[i + 1];
        }
        if (size % 2 == 1 && length > 0) --length;  // and now and then a frame one byte short
        answer = built;
    }
    // The header decides as soon as it is complete, and the same way for every longer prefix.
    size_t announced = wire::announced_length(request, request_length, answer, length);
    require((announced == 0) == (length < wire::kHeaderLength));
    if (announced != 0 && announced != wire::kBadHeader) require(announced <= wire::kMaxFrameLength);

    wire::Verdict v = wire::check(request, request_length, answer, length);
    require(v.status != 0 || !v.drop_link);
    if (v.status >= ORVAM_EXCEPTION_BASE) {
        require(length == 9 && answer[7] == (r.function | 0x80) && answer[8] >= 1 && answer[8] <= 0x7F && !v.drop_link);
        return 0;
    }
    if (v.status != ORVAM_OK) {
        require(v.status == ORVAM_INVALID_RESPONSE && v.drop_link);
        return 0;
    }
    // Accepted: the header is the request's, and the rest is what a correct module sends.
    require(length == wire::answer_length(request, request_length) && announced == length);
    require(std::memcmp(answer, request, 4) == 0 && answer[6] == request[6]);
    require((answer[4] << 8 | answer[5]) == static_cast<int>(length - 6));
    if (r.function <= 4) {
        size_t bytes = r.function <= 2 ? (r.count + 7u) / 8 : 2u * r.count;
        require(answer[7] == r.function && answer[8] == bytes && length == 9 + bytes);
        uint16_t out_words[wire::kMaxReadRegisters];
        uint8_t out_bits[wire::kMaxReadBits / 8];
        if (r.function <= 2) wire::take_bits(answer, out_bits, r.count);
        else wire::take_words(answer, out_words, r.count);
    } else {
        require(length == 12 && std::memcmp(answer + 7, request + 7, 5) == 0);
    }
    return 0;
}
