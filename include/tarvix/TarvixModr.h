/* Catalog library TarvixModr: any module model through one interface.
 *
 * It knows which model offers what and which model library reads it, so a
 * program that handles every model (a logger, a gateway, a shell tool) calls
 * these functions instead of testing model codes. Every function returns
 * TARVIX_BASE_MOD plus a status byte (status.h) unless it says otherwise: the
 * byte is the failed transfer's, or 8 when the call is refused before any
 * transfer (nothing is sent), 0x0C for a model code the kit does not know,
 * 0x0D for a document or value meant for another model. Handles are those of
 * SYS_Install. */
#ifndef TARVIX_TARVIXMODR_H
#define TARVIX_TARVIXMODR_H

#include "export.h"
#include "status.h"

/* What a model offers (TarvixModelInfo.features). */
#define TARVIX_MOD_INPUTS 0x0001u         /* input channels in a unit, one input range, channels on/off */
#define TARVIX_MOD_ANALOG_OUTPUTS 0x0002u /* analog outputs, each with its range and slew rate */
#define TARVIX_MOD_DIGITAL_INPUTS 0x0004u
#define TARVIX_MOD_DIGITAL_OUTPUTS 0x0008u
#define TARVIX_MOD_COUNTERS 0x0010u /* a counter per digital input */
#define TARVIX_MOD_PULSE_OUTPUTS 0x0020u
#define TARVIX_MOD_CJC 0x0040u          /* cold-junction compensation */
#define TARVIX_MOD_ALARM_LIMITS 0x0080u /* two alarm limits per input channel */
#define TARVIX_MOD_TRAPS 0x0100u        /* SNMP trap addresses, four slots */
#define TARVIX_MOD_LOGIC_RULES 0x0200u
#define TARVIX_MOD_PEER_TO_PEER 0x0400u
#define TARVIX_MOD_RESET_STATUS 0x0800u /* a reset status register */
#define TARVIX_MOD_TRAP_RESET 0x1000u   /* a trap reset command */

/* Flags of MOD_LoadConfig. */
#define TARVIX_LOAD_DRY_RUN 0x0001u /* validate and report what would change; send no write */

/* Bytes of the record as first published (through trap_slots): a caller built
 * against it sets this size and gets those fields filled, nothing beyond. */
#define TARVIX_MODEL_INFO_FIRST_SIZE 92u

/* A model as the catalog knows it (size field first, so the record can grow). */
typedef struct TarvixModelInfo {
    uint32_t size;     /* set by the caller: sizeof(TarvixModelInfo), or TARVIX_MODEL_INFO_FIRST_SIZE */
    char code[8];      /* "7373" */
    char title[48];    /* "8-channel thermocouple input" */
    uint32_t features; /* TARVIX_MOD_* */
    int32_t inputs;    /* analog input channels */
    int32_t outputs;   /* analog output channels */
    int32_t digital_inputs;
    int32_t digital_outputs;
    int32_t counters;
    int32_t pulse_outputs;
    int32_t trap_slots;  /* 4 where TARVIX_MOD_TRAPS, else 0 */
    char library[32];    /* the model library's file name stem: "Tarvix7373r" (libTarvix7373r.so.1) */
    char prefix[8];      /* its functions' prefix: "TC" */
    uint32_t error_base; /* TARVIX_BASE_* its functions add (an input range's: TARVIX_BASE_INPUT_RANGE) */
} TarvixModelInfo;

TARVIX_STATIC_ASSERT(offsetof(TarvixModelInfo, code) == 4, "model info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixModelInfo, title) == 12, "model info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixModelInfo, features) == 60, "model info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixModelInfo, trap_slots) == 88, "model info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixModelInfo, library) == TARVIX_MODEL_INFO_FIRST_SIZE, "model info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixModelInfo, prefix) == 124, "model info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixModelInfo, error_base) == 132, "model info layout");
TARVIX_STATIC_ASSERT(sizeof(TarvixModelInfo) == 136, "model info layout");

/* One channel of a module as MOD_ReadChannels reads it. */
typedef struct TarvixReading {
    uint32_t size;    /* set by the caller in out[0]: sizeof(TarvixReading) */
    char channel[16]; /* as TarvixChannelInfo.name: "ch0", "ao1", "di3", "do5", "counter2" */
    double value;     /* in `unit`: °C, V, mA, mV, Ohm, 0/1, counts */
    char unit[8];     /* UTF-8, "" where the value has no unit */
    char range[64];   /* the range name in force, "" where the channel has none */
    int32_t enabled;  /* 1 on, 0 switched off (a switched-off input reads 0) */
    uint32_t status;  /* status byte of the transfer that read this channel */
} TarvixReading;

TARVIX_STATIC_ASSERT(offsetof(TarvixReading, channel) == 4, "reading layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixReading, value) == 24, "reading layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixReading, unit) == 32, "reading layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixReading, range) == 40, "reading layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixReading, enabled) == 104, "reading layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixReading, status) == 108, "reading layout");
TARVIX_STATIC_ASSERT(sizeof(TarvixReading) == 112, "reading layout");

/* Channel families (TarvixChannelInfo.family), in the order MOD_ReadChannels lists them.
 * A channel's name is its family's stem and its index: "ch0".. (input), "ao0".. (analog
 * output), "di0".., "do0".., "counter0"..; lowercase, no spaces. */
#define TARVIX_FAMILY_INPUT 0u
#define TARVIX_FAMILY_ANALOG_OUTPUT 1u
#define TARVIX_FAMILY_DIGITAL_INPUT 2u
#define TARVIX_FAMILY_DIGITAL_OUTPUT 3u
#define TARVIX_FAMILY_COUNTER 4u

/* One channel of a model as MOD_ListChannels, MOD_ReadChannelInfo and MOD_FindChannel give it. */
typedef struct TarvixChannelInfo {
    uint32_t size;    /* set by the caller (in out[0] for a list): sizeof(TarvixChannelInfo) */
    char name[16];    /* "ch0", "ao1", "di3", "do5", "counter2" */
    uint32_t family;  /* TARVIX_FAMILY_* */
    int32_t index;    /* within the family: the channel number MOD_SetOutput and the others take */
    int32_t writable; /* 1 for an output a program may drive, else 0 */
    char unit[8];     /* UTF-8; "" where there is none, or where a range gives it and none was read */
    int32_t has_span; /* 1 when low and high hold the span of the range in force, else 0 (both NaN) */
    double low;
    double high;
} TarvixChannelInfo;

TARVIX_STATIC_ASSERT(offsetof(TarvixChannelInfo, name) == 4, "channel info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixChannelInfo, family) == 20, "channel info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixChannelInfo, unit) == 32, "channel info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixChannelInfo, has_span) == 40, "channel info layout");
TARVIX_STATIC_ASSERT(offsetof(TarvixChannelInfo, low) == 48, "channel info layout");
TARVIX_STATIC_ASSERT(sizeof(TarvixChannelInfo) == 64, "channel info layout");

TARVIX_BEGIN_DECLS

/* ---- The catalog itself: no module, no transfer. ---- */

/* How many models the kit knows. Not a status code. */
TARVIX_API int32_t MOD_GetModelCount(void);

/* Fills *info with model `index` (0 to MOD_GetModelCount() - 1): the fields up
 * to trap_slots for a size of TARVIX_MODEL_INFO_FIRST_SIZE, all of them for
 * sizeof(TarvixModelInfo) or more, never a byte past `size`. +8 for an index
 * out of range, a null record or a size below TARVIX_MODEL_INFO_FIRST_SIZE. */
TARVIX_API uint32_t MOD_GetModelInfo(int32_t index, TarvixModelInfo *info);

/* Fills *info, as MOD_GetModelInfo does, with the model whose code text is
 * `code` ("7373"). +0x0C for a code the kit does not know; +8 for a null
 * argument or a short record. */
TARVIX_API uint32_t MOD_FindModel(const char *code, TarvixModelInfo *info);

/* The name and unit of range `range` of model `code` ("K type thermocouple,
 * -100 to 1000 °C", "°C"): static text, null where the model has no such range. */
TARVIX_API const char *MOD_GetRangeName(const char *code, uint32_t range);
TARVIX_API const char *MOD_GetRangeUnit(const char *code, uint32_t range);

/* Lists the channels of model `code` into out[0..*count-1] in MOD_ReadChannels' order:
 * name, family, index and whether writable; the unit only where no range gives it
 * ("counts" for a counter), no span. *count is set to the channel count; +9 when
 * `capacity` is smaller (a capacity of 0 with a null `out` asks for the count), +0x0C for
 * a code the kit does not know, +8 for a null code or count or out[0].size below
 * sizeof(TarvixChannelInfo). */
TARVIX_API uint32_t MOD_ListChannels(const char *code, TarvixChannelInfo *out, int32_t capacity, int32_t *count);

/* Finds channel `name` of model `code` and fills *info as MOD_ListChannels does. The
 * names before they were unified are still found, with *deprecated (may be null) set to
 * 1 and info->name the name to use: "DI3" (di3), "DO5" (do5), "counter 2" (counter2) and,
 * on a model without inputs, "ch1" for analog output ao1; 0 for the name itself. +8 for a
 * name the model has none of (or longer than 15 bytes), a null argument or a short
 * record; +0x0C for a code the kit does not know. */
TARVIX_API uint32_t MOD_FindChannel(const char *code, const char *name, TarvixChannelInfo *info, int32_t *deprecated);

/* ---- A module. ---- */

/* Reads the model code (register 5, every time, cached as SYS_GetModuleName
 * caches it) and fills *info from the catalog. The other functions below find
 * the model from that cached code, read once per connection. +0x0C when the
 * module answers a code the kit does not know (info->code still holds it); +8
 * for a null or short record. */
TARVIX_API uint32_t MOD_Detect(uint32_t handle, TarvixModelInfo *info);

/* Reads every channel of the module into out[0..*count-1], each with its name
 * as MOD_ListChannels gives it ("ch0", "ao0", "di0", "do0", "counter0"), value in its unit, range and status byte, with
 * the transfers the model library makes for the same readings and no more. An input module's reading is one transfer:
 * the range in force and the channels switched on are kept beside the link, read on a new link and once 10 s old, and
 * replaced at once by a change through the kit; a change by another client shows within 10 s. *count is set to the module's channel count;
 * +9 when `capacity` is smaller (nothing read; a capacity of 0 with a null `out` asks for the count), +8 for a null
 * count or out[0].size below sizeof(TarvixReading). Returns the status byte of the first failed transfer, 0 when all
 * succeeded. */
TARVIX_API uint32_t MOD_ReadChannels(uint32_t handle, TarvixReading *out, int32_t capacity, int32_t *count);

/* Lists the module's channels as MOD_ListChannels lists its model's, with the unit and
 * span of the range in force read from the module (one range read for an input module,
 * one per output for an analog output module). Counts and +9 as MOD_ListChannels; a
 * failed range read leaves that channel's unit "" and no span and its status byte is
 * returned once every channel is filled. */
TARVIX_API uint32_t MOD_ReadChannelInfo(uint32_t handle, TarvixChannelInfo *out, int32_t capacity, int32_t *count);

/* Drives output `channel`: an analog output in its range's unit, or a digital
 * output 0/1. Reads the range in force first; a value outside it, NaN, or a
 * channel the model lacks gives +8 and writes nothing. */
TARVIX_API uint32_t MOD_SetOutput(uint32_t handle, int32_t channel, double value);

/* Reads output `channel` as it stands now (an analog output may still be
 * slewing towards its set point) into *value. +8 for a null pointer or a
 * channel the model lacks. */
TARVIX_API uint32_t MOD_GetOutput(uint32_t handle, int32_t channel, double *value);

/* The range code in force: the input range of an input module (`channel`
 * ignored), or analog output `channel`'s range. +8 where the model has none. */
TARVIX_API uint32_t MOD_GetRange(uint32_t handle, int32_t channel, uint32_t *code);

/* Sets the range as MOD_GetRange reads it. +8 for a code the model does not
 * offer (MOD_GetRangeName is null for it), nothing sent. */
TARVIX_API uint32_t MOD_SetRange(uint32_t handle, int32_t channel, uint32_t code);

/* Switches input `channel` on (nonzero) or off. +8 for a channel the model lacks. */
TARVIX_API uint32_t MOD_SetChannelEnabled(uint32_t handle, int32_t channel, int32_t on);

/* Whether input `channel` is switched on (*on 1) or off (0), from the
 * channel mask. +8 for a null pointer or a channel the model lacks. */
TARVIX_API uint32_t MOD_GetChannelEnabled(uint32_t handle, int32_t channel, int32_t *on);

/* The slew rate code (0 immediate, 1-11) of analog output `channel`, and
 * setting it, keeping the other outputs' codes. +8 where the model has no
 * analog outputs, for a channel it lacks or a code above 11 (nothing sent). */
TARVIX_API uint32_t MOD_GetSlewRate(uint32_t handle, int32_t channel, uint32_t *code);
TARVIX_API uint32_t MOD_SetSlewRate(uint32_t handle, int32_t channel, uint32_t code);

/* Reads the DI mode word (bit n for DIn) and the DO mode word (bit n for DOn)
 * of a digital module; a null pointer skips its read. +8 where the model has
 * no digital inputs and outputs. */
TARVIX_API uint32_t MOD_GetDigitalModes(uint32_t handle, uint32_t *di_mode, uint32_t *do_mode);

/* The two alarm limits of input `channel` in the unit of the range in force:
 * `low` is the model library's first limit, `high` its second (the module does
 * not say which is the upper one; they are not compared). +8 where the model
 * has no alarm limits, or a limit outside the range's span or not a number
 * (nothing sent). */
TARVIX_API uint32_t MOD_GetAlarmLimits(uint32_t handle, int32_t channel, double *low, double *high);
TARVIX_API uint32_t MOD_SetAlarmLimits(uint32_t handle, int32_t channel, double low, double high);

/* Cold-junction temperature, the CJC offset (°C) and the calibration command.
 * +8 where the model has no CJC, or an offset the register cannot hold. */
TARVIX_API uint32_t MOD_GetCjc(uint32_t handle, double *celsius);
TARVIX_API uint32_t MOD_GetCjcOffset(uint32_t handle, double *celsius);
TARVIX_API uint32_t MOD_SetCjcOffset(uint32_t handle, double celsius);
TARVIX_API uint32_t MOD_CalibrateCjc(uint32_t handle);

/* SNMP trap address of `slot` (1-4) as dotted text, "" when the slot is empty;
 * `size` of at least 16. +8 for a slot out of 1-4, a null buffer or a short one. */
TARVIX_API uint32_t MOD_GetTrapAddress(uint32_t handle, int32_t slot, char *text, uint32_t size);

/* Stores `text` in trap `slot` (1-4): four decimal numbers 0-255 without leading
 * zeros; "" or "0.0.0.0" empties the slot. Any other text gives +8, nothing sent. */
TARVIX_API uint32_t MOD_SetTrapAddress(uint32_t handle, int32_t slot, const char *text);

/* Writes the module's whole configuration as one JSON document into `json`
 * (NUL-terminated); *needed is set to the length it needs, NUL included. +9
 * when `capacity` is smaller (nothing written to `json`, which may be null for
 * a capacity of 0). Passwords are never part of it. The keys are listed in the
 * README section "Configuration documents". */
TARVIX_API uint32_t MOD_SaveConfig(uint32_t handle, char *json, size_t capacity, size_t *needed);

/* Writes one key of the configuration document ("range", "outputs", ...: the
 * README lists them) as compact JSON into `json`, as MOD_SaveConfig writes the
 * whole: *needed, +9 when `capacity` is smaller. +8 for a key the model lacks. */
TARVIX_API uint32_t MOD_GetSetting(uint32_t handle, const char *key, char *json, size_t capacity, size_t *needed);

/* Applies a configuration document, whole or partial (only the keys present
 * are written). The whole document is validated before the first write: a
 * malformed document, an unknown key or a value out of range gives +8, another
 * model's document +0x0D, with nothing written (reads of the settings held are
 * made). Writes what differs in the order the model requires, reads it back
 * and gives +0x0A when the module holds something else. With
 * TARVIX_LOAD_DRY_RUN nothing is written. `report` (may be null) receives a
 * JSON object: {"ok": bool, "error": null or {"key", "reason"}, "changes":
 * [{"key", "from", "to"}], "differs": [{"key", "wrote", "reads"}]}, keys as
 * paths ("outputs[1].range"), truncated to `capacity`, always NUL-terminated. */
TARVIX_API uint32_t MOD_LoadConfig(uint32_t handle, const char *json, uint32_t flags, char *report, size_t capacity);

TARVIX_END_DECLS

#endif
