/*
 * Reads and writes the alarm limits of each channel and the alarm info register of an input module
 * described by an InputModule. Limits are converted between values and register counts with a
 * divisor chosen by the range code in force, so both limit functions look up the range first and
 * return its status if that fails. Every result includes the module's base: the base alone means
 * success, so it must not be compared with zero.
 */
#include <cmath>

#include "counts.h"
#include "divisors.h"
#include "input_module.h"
#include "input_range.h"
#include "register_io.h"
#include "status.h"

namespace tarvix::frame {
namespace {

constexpr int32_t kSecondLimitRegister = 14;  // channel c: 14 + 2c second, 15 + 2c first
constexpr uint32_t kWriteFirst = 0x01;
constexpr uint32_t kWriteSecond = 0x02;
// The alarm info read asks for one register into a four-word buffer.
constexpr int32_t kAlarmInfoBufferWords = 4;

// Higher channels would reach the registers after the limits (mask, alarm info).
bool limit_channel_fits(const InputModule& m, uint32_t channel) { return (channel & 0xFF) < m.channels; }

// Only the low byte of the channel counts, as in limit_channel_fits, which must have passed first.
// Channel 3 gives register 20 for its second limit, and its first is in 21.
int32_t second_limit_register(uint32_t channel) {
    return kSecondLimitRegister + 2 * static_cast<int32_t>(channel & 0xFF);
}

}  // namespace

uint32_t set_alarm_limits(const InputModule& m, uint32_t handle, uint32_t channel, double first, double second,
                          uint32_t request) {
    uint32_t mask = request & 0xFF;
    if (mask == 0 || !limit_channel_fits(m, channel)) return m.base + TARVIX_STATUS_INVALID_ARGUMENT;
    // Only a limit chosen by the request has to be finite; the other may hold anything, as it is
    // not written.
    if (((mask & kWriteFirst) && !std::isfinite(first)) || ((mask & kWriteSecond) && !std::isfinite(second)))
        return m.base + TARVIX_STATUS_INVALID_ARGUMENT;
    uint8_t code = 0;
    if (uint8_t status = lookup_range(handle, &code); status != 0) return m.base + status;
    // A count has meaning only under the range it was made for, so the same value gives different
    // counts when the ranges have different divisors.
    double divisor = limit_divisor(code);
    // Both counts are checked before either is written, so a refusal writes nothing.
    auto first_count = truncated_count(first, divisor);
    auto second_count = truncated_count(second, divisor);
    if (((mask & kWriteFirst) && !first_count) || ((mask & kWriteSecond) && !second_count))
        return m.base + TARVIX_STATUS_INVALID_ARGUMENT;
    int32_t reg = second_limit_register(channel);
    if (mask & kWriteFirst) {
        uint32_t result = write_holding(handle, reg + 1, *first_count);
        if (failed(result)) return compose(m.base, result);
    }
    // The limits go out as two separate writes, the first limit before this one. If this write
    // fails when both were chosen, the first limit has already changed.
    if (mask & kWriteSecond) {
        uint32_t result = write_holding(handle, reg, *second_count);
        if (failed(result)) return compose(m.base, result);
    }
    return m.base;
}

uint32_t get_alarm_limits(const InputModule& m, uint32_t handle, uint32_t channel, double* first, double* second) {
    if (!limit_channel_fits(m, channel)) return m.base + TARVIX_STATUS_INVALID_ARGUMENT;
    uint8_t code = 0;
    if (uint8_t status = lookup_range(handle, &code); status != 0) return m.base + status;
    double divisor = limit_divisor(code);
    uint16_t words[2] = {};
    // One read of two registers fetches the pair. It starts at the lower register, so words[0] is
    // the second limit and words[1] the first.
    uint32_t result = read_holding(handle, second_limit_register(channel), words, 2);
    if (failed(result)) return compose(m.base, result);
    if (first != nullptr) *first = scaled(words[1], divisor);
    if (second != nullptr) *second = scaled(words[0], divisor);
    return m.base;
}

uint32_t get_alarm_info(const InputModule& m, uint32_t handle, uint8_t* value) {
    if (value == nullptr) return m.base + TARVIX_STATUS_INVALID_ARGUMENT;
    uint16_t words[kAlarmInfoBufferWords] = {};
    uint32_t result = Orvam_ReadModuleValues(handle, ORVAM_AREA_HOLDING_REGISTERS, m.alarm_info_register, words,
                                             kAlarmInfoBufferWords, 1);
    // *value keeps its old content when the read fails; only the low byte of the register is used.
    if (!failed(result)) *value = static_cast<uint8_t>(words[0] & 0xFF);
    return compose(m.base, result);
}

uint32_t set_alarm_info(const InputModule& m, uint32_t handle, TarvixAlarmInfo* info) {
    if (info == nullptr) return m.base + TARVIX_STATUS_INVALID_ARGUMENT;
    // Cleared before the request is examined, so a result left from an earlier call cannot pass
    // for a write made by this one.
    info->result = 0;
    if ((info->request & 0x01) == 0) return m.base + TARVIX_STATUS_NOTHING_CHOSEN;
    // Bits outside alarm_info_bits are dropped without an error, so the module may hold less than
    // info->value asked for.
    uint32_t result = write_holding(handle, m.alarm_info_register, info->value & m.alarm_info_bits);
    // Repeats the request bit to tell the caller that this setting was written.
    if (!failed(result)) info->result = 0x01;
    return compose(m.base, result);
}

}  // namespace tarvix::frame
