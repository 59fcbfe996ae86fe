/*
 * Reads and writes the module's password as a flag register followed by three registers that hold
 * six characters. Both directions go through a four-word array in register order, and the exports
 * add the system base to the status byte the helpers return.
 */
#include "register_io.h"
#include "registers.h"
#include "tarvix/TarvixAPIr.h"

using namespace tarvix;
using namespace tarvix::sys;

namespace {

constexpr int kWords = 4;  // in-force flag and three words of two characters

// The password's registers are traced without their values, from the moment this library is loaded.
const bool g_password_withheld = Orvam_WithholdTraceValues(kPassword, kWords) == ORVAM_OK;

uint8_t get_password(uint32_t handle, TarvixPassword* password) {
    if (password == nullptr) return kInvalidArgument;
    uint16_t words[kWords] = {};
    if (uint8_t status = read_holding(handle, kPassword, words, kWords); status != kOk) return status;
    password->enabled = words[0] == 1 ? 1 : 0;
    for (int k = 0; k < 3; ++k) {
        // The high byte is the earlier character: a word of 0x4142 gives 'A' at text[0] and 'B' at
        // text[1].
        password->text[2 * k] = static_cast<char>(words[k + 1] >> 8);
        password->text[2 * k + 1] = static_cast<char>(words[k + 1] & 0xFF);
    }
    password->text[6] = '\0';
    return kOk;
}

uint8_t set_password(uint32_t handle, const TarvixPassword* password) {
    if (password == nullptr) return kInvalidArgument;
    uint16_t words[kWords] = {};
    // When the password is switched off the text is not read, and the zeroed words clear the
    // stored characters along with the flag.
    if (password->enabled != 0) {
        words[0] = 1;
        for (int k = 0; k < 3; ++k) {
            auto high = static_cast<uint8_t>(password->text[2 * k]);
            auto low = static_cast<uint8_t>(password->text[2 * k + 1]);
            words[k + 1] = static_cast<uint16_t>(high << 8 | low);
        }
    }
    // Registers go out one at a time, flag first; a failure ends the loop, and those already
    // written keep their new values.
    for (int k = 0; k < kWords; ++k)
        if (uint8_t status = write_holding(handle, kPassword + k, words[k]); status != kOk) return status;
    return kOk;
}

}  // namespace

extern "C" {

TARVIX_API uint32_t SYS_GetPassword(uint32_t handle, TarvixPassword* password) {
    return TARVIX_BASE_SYSTEM + get_password(handle, password);
}

TARVIX_API uint32_t SYS_SetPassword(uint32_t handle, const TarvixPassword* password) {
    return TARVIX_BASE_SYSTEM + set_password(handle, password);
}

}  // extern "C"
