#include "model_check.h"

#include "cache_keys.h"
#include "registers.h"  // system/registers.h: the model code register
#include "status_byte.h"
#include "tarvix/OrvamApisR.h"

namespace tarvix::frame {

uint8_t cached_model_code(uint32_t handle, uint32_t* code) {
    *code = ORVAM_CACHE_EMPTY;
    return status_of(Orvam_GetCachedValue(handle, cache_key::kModelCode, code));
}

uint8_t check_model(uint32_t handle, uint16_t model) {
    uint32_t seen = ORVAM_CACHE_EMPTY;
    if (uint8_t status = cached_model_code(handle, &seen); status != kOk) return status;
    if (seen == ORVAM_CACHE_EMPTY) {
        // Straight to the component: this read is the check that every other transfer waits for.
        uint16_t word = 0;
        if (uint8_t status =
                status_of(Orvam_ReadModuleValues(handle, ORVAM_AREA_HOLDING_REGISTERS, sys::kModelCode, &word, 1, 1));
            status != kOk)
            return status;
        Orvam_SetCachedValue(handle, cache_key::kModelCode, word);
        seen = word;
    }
    return seen == model ? kOk : kWrongModel;
}

}  // namespace tarvix::frame
