// Inputs and outputs, the DI and DO mode words, and the three module commands.
#include "channels.h"
#include "dio_registers.h"
#include "model_check.h"
#include "register_io.h"
#include "tarvix/Tarvix7386r.h"

using namespace tarvix;
using namespace tarvix::dio;

namespace {

// Either pointer may be null to skip that group. Inputs are read first, so a failure on the
// outputs leaves `inputs` already filled in.
uint8_t get_dio(uint32_t handle, uint8_t* inputs, uint8_t* outputs) {
    if (inputs != nullptr) {
        // Fourteen inputs need two bytes, so the caller's `inputs` must hold two. The local copy
        // keeps a failed read from changing them.
        uint8_t bytes[2] = {};
        uint8_t status = read_bits(handle, ORVAM_AREA_DISCRETE_INPUTS, kFirstInput, bytes, 2, kInputs);
        if (status != kOk) return status;
        inputs[0] = bytes[0];
        inputs[1] = bytes[1];
    }
    if (outputs != nullptr) {
        uint8_t byte = 0;
        uint8_t status = read_bits(handle, ORVAM_AREA_COILS, kFirstCoil, &byte, 1, kOutputs);
        if (status != kOk) return status;
        *outputs = byte;
    }
    return kOk;
}

// Writes all eight outputs in one transfer, so the pattern must also carry the outputs meant to
// stay as they are.
uint8_t set_outputs(uint32_t handle, uint32_t pattern) {
    auto byte = static_cast<uint8_t>(pattern & 0xFF);
    return write_coils(handle, kFirstCoil, &byte, 1, kOutputs);
}

uint8_t set_output(uint32_t handle, uint32_t channel, uint32_t state) {
    uint8_t bit = state != 0 ? 1 : 0;
    // Coils are numbered from 1: channel 3 is coil 4. The other outputs are not part of this
    // write.
    return write_coils(handle, kFirstCoil + frame::channel_of(channel), &bit, 1, 1);
}

// Serves both mode words; the caller's register number decides which one is read.
uint8_t get_mode(uint32_t handle, int32_t reg, uint16_t* mode) {
    if (mode == nullptr) return kInvalidArgument;
    return read_holding(handle, reg, mode);
}

}  // namespace

namespace tarvix {

// Every transfer of this library goes to a 7386: the model code is read once per link and compared.
uint8_t before_transfer(uint32_t handle) { return frame::check_model(handle, kModelCode); }

}  // namespace tarvix

extern "C" {

TARVIX_API uint32_t DIO_GetDIO(uint32_t h, uint8_t* inputs, uint8_t* outputs) {
    return kBase + get_dio(h, inputs, outputs);
}
TARVIX_API uint32_t DIO_SetDOs(uint32_t h, uint32_t pattern) { return kBase + set_outputs(h, pattern); }
TARVIX_API uint32_t DIO_SetDO(uint32_t h, uint32_t c, uint32_t state) { return kBase + set_output(h, c, state); }
TARVIX_API uint32_t DIO_GetDIMode(uint32_t h, uint16_t* mode) { return kBase + get_mode(h, kDIMode, mode); }
// Bits without an input are dropped: 0xFFFF is written as 0x3FFF.
TARVIX_API uint32_t DIO_SetDIMode(uint32_t h, uint32_t mode) {
    return kBase + write_holding(h, kDIMode, mode & kDIModeBits);
}
TARVIX_API uint32_t DIO_GetDOMode(uint32_t h, uint16_t* mode) { return kBase + get_mode(h, kDOMode, mode); }
// Here the low eight bits remain: 0x01FF is written as 0x00FF.
TARVIX_API uint32_t DIO_SetDOMode(uint32_t h, uint32_t mode) {
    return kBase + write_holding(h, kDOMode, mode & kDOModeBits);
}
TARVIX_API uint32_t DIO_SetDefault(uint32_t h) { return kBase + write_holding(h, kDefaultCommand, kCommand); }
// No pattern is passed, just the command word; the stored pattern can be read back as power_on
// through DIO_GetPulseInfo.
TARVIX_API uint32_t DIO_SetPowerOnDO(uint32_t h) { return write_holding(h, kPowerOn, kCommand); }
TARVIX_API uint32_t DIO_SetSafetyDO(uint32_t h) { return write_holding(h, kSafety, kCommand); }

}  // extern "C"
