/*
 * Produces 16-bit ids by hashing a counter under a 128-bit key and keeping the low 16 bits.
 * rekey() draws the key and restarts the counter; the constructor runs it, so next() has a key
 * from the start. Nothing here locks, so callers sharing an object have to serialize both methods.
 */
#include "transaction_ids.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>

namespace tarvix::component {
namespace {

// Fills `out` from getrandom(), or /dev/urandom where the call is missing;
// false when neither gives all the bytes.
bool random_bytes(void* out, size_t length) {
    auto* p = static_cast<unsigned char*>(out);
    size_t have = 0;
    while (have < length) {
        ssize_t n = getrandom(p + have, length - have, 0);
        if (n > 0) have += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    if (have == length) return true;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Continues after the bytes getrandom() already gave; end of file or an error other than a
    // signal ends the loop, leaving `have` short.
    while (have < length) {
        ssize_t n = read(fd, p + have, length - have);
        if (n > 0) have += static_cast<size_t>(n);
        else if (!(n < 0 && errno == EINTR)) break;
    }
    close(fd);
    return have == length;
}

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

// SipHash-2-4 of one 64-bit message word.
uint64_t siphash(const uint64_t key[2], uint64_t message) {
    uint64_t v0 = key[0] ^ 0x736f6d6570736575ull, v1 = key[1] ^ 0x646f72616e646f6dull;
    uint64_t v2 = key[0] ^ 0x6c7967656e657261ull, v3 = key[1] ^ 0x7465646279746573ull;
    v3 ^= message;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    v0 ^= message;
    const uint64_t last = 8ull << 56;  // the message length in the final block
    v3 ^= last;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

void TransactionIds::rekey() {
    // XOR keeps whatever the key already held, be it the earlier key or a partial fill, and mixes
    // the clocks into it.
    if (!random_bytes(key_, sizeof key_)) {
        // No random source at all: the clock still keeps links apart, if not secret.
        key_[0] ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        key_[1] ^= static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                   reinterpret_cast<uintptr_t>(this);
    }
    counter_ = 0;
}

uint16_t TransactionIds::next() {
    uint16_t id;
    // Cutting the hash to 16 bits can repeat the last id; the counter has moved on, so another
    // round hashes a new value. previous_ starts at 0, so the first id of a new object is never 0,
    // and it survives rekey().
    do {
        id = static_cast<uint16_t>(siphash(key_, counter_++));
    } while (id == previous_);
    previous_ = id;
    return id;
}

}  // namespace tarvix::component
