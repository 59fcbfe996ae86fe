#include "register_io.h"
#include "registers.h"
#include "status.h"
#include "tarvix/TarvixAPIr.h"

using namespace tarvix::frame;
using namespace tarvix::sys;

namespace {
constexpr int kWords = 4;  // in-force flag and three words of two characters
}

extern "C" {

TARVIX_API uint32_t SYS_GetPassword(uint32_t handle, TarvixPassword* password) {
    if (password == nullptr) return TARVIX_BASE_SYSTEM + TARVIX_STATUS_INVALID_ARGUMENT;
    uint16_t words[kWords] = {};
    uint32_t result = read_holding(handle, kPassword, words, kWords);
    if (failed(result)) return compose(TARVIX_BASE_SYSTEM, result);
    password->enabled = words[0] == 1 ? 1 : 0;
    for (int k = 0; k < 3; ++k) {
        password->text[2 * k] = static_cast<char>(words[k + 1] >> 8);
        password->text[2 * k + 1] = static_cast<char>(words[k + 1] & 0xFF);
    }
    password->text[6] = '\0';
    return TARVIX_BASE_SYSTEM;
}

TARVIX_API uint32_t SYS_SetPassword(uint32_t handle, const TarvixPassword* password) {
    if (password == nullptr) return TARVIX_BASE_SYSTEM + TARVIX_STATUS_INVALID_ARGUMENT;
    uint16_t words[kWords] = {};
    if (password->enabled != 0) {
        words[0] = 1;
        for (int k = 0; k < 3; ++k) {
            auto high = static_cast<uint8_t>(password->text[2 * k]);
            auto low = static_cast<uint8_t>(password->text[2 * k + 1]);
            words[k + 1] = static_cast<uint16_t>(high << 8 | low);
        }
    }
    for (int k = 0; k < kWords; ++k) {
        uint32_t result = write_holding(handle, kPassword + k, words[k]);
        if (failed(result)) return compose(TARVIX_BASE_SYSTEM, result);
    }
    return TARVIX_BASE_SYSTEM;
}

}  // extern "C"
