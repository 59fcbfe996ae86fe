/* Alarm info record of the voltage/current and RTD input libraries. */
#ifndef TARVIX_ALARM_INFO_H
#define TARVIX_ALARM_INFO_H

#include "export.h"

typedef struct TarvixAlarmInfo {
    uint8_t value;     /* alarm info to write */
    uint8_t unused[7]; /* not read */
    uint8_t request;   /* bit 0: write the value */
    uint8_t result;    /* cleared, then bit 0 set when the value was written */
} TarvixAlarmInfo;

TARVIX_STATIC_ASSERT(offsetof(TarvixAlarmInfo, value) == 0, "alarm info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixAlarmInfo, request) == 8, "alarm info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixAlarmInfo, result) == 9, "alarm info layout");
TARVIX_STATIC_ASSERT(sizeof(TarvixAlarmInfo) == 10, "alarm info layout");

#endif
