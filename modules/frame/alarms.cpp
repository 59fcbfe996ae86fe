/*
 * Converts alarm limits between engineering values and the signed 16-bit counts held in the
 * module's registers, and reads and writes its alarm info register. Both limit functions refuse a
 * channel the model does not have, then look up the input range code, which may come from the
 * cached copy, because the limit divisor depends on it. A failed lookup or register access ends
 * the call with that status.
 */
#include <cmath>

#include "channels.h"
#include "counts.h"
#include "divisors.h"
#include "input_module.h"
#include "input_range.h"
#include "register_io.h"

namespace tarvix::frame {
namespace {

constexpr int32_t kSecondLimitRegister = 14;  // channel c: 14 + 2c second, 15 + 2c first
constexpr uint32_t kWriteFirst = 0x01;
constexpr uint32_t kWriteSecond = 0x02;
// The alarm info read asks for one register into a four-word buffer.
constexpr int32_t kAlarmInfoBufferWords = 4;

// Higher channels would reach the registers after the limits (mask, alarm info).
bool limit_channel_fits(const InputModule& m, uint32_t channel) { return channel_of(channel) < m.channels; }

// Channel 3 gives 14 + 2 * 3 = 20 for the second limit, so its first limit is in 21.
int32_t second_limit_register(uint32_t channel) {
    return kSecondLimitRegister + 2 * static_cast<int32_t>(channel_of(channel));
}

}  // namespace

uint8_t set_alarm_limits(const InputModule& m, uint32_t handle, uint32_t channel, double first, double second,
                         uint32_t request) {
    // Only the low byte selects limits: a request of 0x100 leaves mask 0 and is refused before any
    // register access.
    uint32_t mask = request & 0xFF;
    if (mask == 0 || !limit_channel_fits(m, channel)) return kInvalidArgument;
    // A limit that was not requested may hold anything, even NaN.
    if (((mask & kWriteFirst) && !std::isfinite(first)) || ((mask & kWriteSecond) && !std::isfinite(second)))
        return kInvalidArgument;
    uint8_t code = 0;
    if (uint8_t status = lookup_range(handle, &code); status != kOk) return status;
    // Range code 5 has divisor 1000: a limit of 2.5 becomes count 2500, while 40 would need 40000,
    // above 32767, and gets no count.
    double divisor = limit_divisor(code);
    // Both counts are checked before either is written, so a refusal writes nothing.
    auto first_count = truncated_count(first, divisor);
    auto second_count = truncated_count(second, divisor);
    if (((mask & kWriteFirst) && !first_count) || ((mask & kWriteSecond) && !second_count)) return kInvalidArgument;
    int32_t reg = second_limit_register(channel);
    if (mask & kWriteFirst)
        if (uint8_t status = write_holding(handle, reg + 1, *first_count); status != kOk) return status;
    if (mask & kWriteSecond) return write_holding(handle, reg, *second_count);
    return kOk;
}

uint8_t get_alarm_limits(const InputModule& m, uint32_t handle, uint32_t channel, double* first, double* second) {
    if (!limit_channel_fits(m, channel)) return kInvalidArgument;
    uint8_t code = 0;
    if (uint8_t status = lookup_range(handle, &code); status != kOk) return status;
    double divisor = limit_divisor(code);
    uint16_t words[2] = {};
    // One read fetches the pair in register order, second limit before first.
    if (uint8_t status = read_holding(handle, second_limit_register(channel), words, 2); status != kOk) return status;
    // Counts are signed: 0xFF9C is -100, which divisor 10 turns into -10.0.
    if (first != nullptr) *first = scaled(words[1], divisor);
    if (second != nullptr) *second = scaled(words[0], divisor);
    return kOk;
}

uint8_t get_alarm_info(const InputModule& m, uint32_t handle, uint8_t* value) {
    if (value == nullptr) return kInvalidArgument;
    uint16_t words[kAlarmInfoBufferWords] = {};
    uint8_t status =
        read_registers(handle, ORVAM_AREA_HOLDING_REGISTERS, m.alarm_info_register, words, kAlarmInfoBufferWords, 1);
    if (status == kOk) *value = static_cast<uint8_t>(words[0] & 0xFF);
    return status;
}

uint8_t set_alarm_info(const InputModule& m, uint32_t handle, TarvixAlarmInfo* info) {
    if (info == nullptr) return kInvalidArgument;
    // Cleared before the request is checked, so result is 1 only after a write that returned kOk.
    info->result = 0;
    if ((info->request & 0x01) == 0) return kNothingChosen;
    uint8_t status = write_holding(handle, m.alarm_info_register, info->value & m.alarm_info_bits);
    if (status == kOk) info->result = 0x01;
    return status;
}

}  // namespace tarvix::frame
