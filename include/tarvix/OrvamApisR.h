/* Register access on a module connection (library OrvamApisR).
 *
 * Every function takes the connection handle that Sorel_Open filled in and
 * returns a 32-bit result whose low byte is a status byte (ORVAM_* below, 0 on
 * success) and whose upper 24 bits are 0. A register, coil or discrete input
 * number N travels as Modbus protocol address N-1; number 0 is refused.
 *
 * A time-out is the longest a call waits, whoever else uses the handle: the
 * response time-out bounds the whole call, including the wait for a link that
 * other threads are using (ORVAM_TIMEOUT, nothing sent, when it cannot be had
 * in time). */
#ifndef TARVIX_ORVAMAPISR_H
#define TARVIX_ORVAMAPISR_H

#include "export.h"

/* Status bytes of the register access component. */
#define ORVAM_OK 0x00u
#define ORVAM_INVALID_HANDLE 0x10u      /* null, never filled or released handle */
#define ORVAM_INVALID_ADDRESS 0x11u     /* address text is not a.b.c.d[:port] */
#define ORVAM_CONNECT_FAILED 0x12u      /* connect failed for another reason than the three below */
#define ORVAM_TIMEOUT 0x13u             /* no answer within the response time-out */
#define ORVAM_CONNECTION_LOST 0x14u     /* closed or reset by the module, or not re-established yet */
#define ORVAM_INVALID_RESPONSE 0x15u    /* malformed answer, wrong transaction or length */
#define ORVAM_INVALID_ARGUMENT 0x16u    /* bad area, number, count or buffer; nothing sent */
#define ORVAM_CONNECT_REFUSED 0x17u     /* nothing listens on the port (connection refused) */
#define ORVAM_CONNECT_TIMED_OUT 0x18u   /* no connection within the connect time-out */
#define ORVAM_CONNECT_UNREACHABLE 0x19u /* no route to the network or host */
#define ORVAM_DEFERRED 0x1Au            /* within a script's round: answered after a later step */
#define ORVAM_EXCEPTION_BASE 0x80u      /* 0x80 + Modbus exception code 1-0x7E from the module */

/* Time-outs a handle may be given, in milliseconds; 0 stands for the process
 * default (TARVIX_TIMEOUT_MS / TARVIX_CONNECT_TIMEOUT_MS, else 1000 / 2000). */
#define ORVAM_TIMEOUT_MS_MAX 3600000

/* Register areas. */
#define ORVAM_AREA_COILS 0
#define ORVAM_AREA_DISCRETE_INPUTS 1
#define ORVAM_AREA_INPUT_REGISTERS 3
#define ORVAM_AREA_HOLDING_REGISTERS 4

/* Value cache: keys 0 to 255; a key reads 255 until a value is stored. */
#define ORVAM_CACHE_EMPTY 255u

/* One register transfer as the trace reports it. */
typedef struct OrvamTransfer {
    const char *module;     /* the module's address, "a.b.c.d:port" */
    uint8_t function;       /* Modbus function code: 1-4 read, 5, 6, 15, 16 write; 0 for a
                               notice that is no transfer (see `note`) */
    int32_t first;          /* first number, as the kit numbers it (1-based) */
    int32_t count;          /* registers or bits asked for */
    const uint16_t *values; /* the values moved (bits as 0 or 1), `count` of them; null when
                               nothing moved or the values are withheld (password registers) */
    uint8_t result;         /* the transfer's status byte */
    uint32_t microseconds;  /* from the call until its answer or failure */
    const char *note;       /* function 0: what the kit noticed, e.g. an ignored malformed
                               TARVIX_TIMEOUT_MS; otherwise null */
} OrvamTransfer;

/* Receives one record per transfer, on the calling thread, after the transfer. */
typedef void (*OrvamTraceHandler)(const OrvamTransfer *transfer, void *context);

/* A routine of the kit (MOD_ReadChannels, say) run from an event loop that serves many
 * modules from one thread, never blocking it. The loop runs the routine in rounds between
 * Orvam_BeginScript and Orvam_EndScript; during a round each transfer the routine makes on
 * this thread is answered from the script when an earlier round made it, and the first one
 * not made yet is kept and refused at once with ORVAM_DEFERRED, as is every transfer after it.
 * The loop then makes the kept transfer with Orvam_StepScript, waiting on the descriptor it
 * names, and runs the next round: a routine of n transfers runs n + 1 times, and the result of
 * the round that ends with nothing kept is the routine's. A transfer made in steps shares the
 * connection with blocking calls on the same handle (one at a time, each within its time-out),
 * is checked, timed out and backed off as they are, and its connect never waits: a handle
 * created during a round (Orvam_CreateConnection and the functions built on it) connects at
 * its first transfer. */
typedef struct OrvamScript OrvamScript;

/* What a script's transfer waits for: `fd` ready for `events` (poll() bits; fd -1: nothing
 * but the clock), and Orvam_StepScript called again by `wake_ns` at the latest (the
 * CLOCK_MONOTONIC time in nanoseconds) whatever the descriptor does. `descriptor` tells the
 * link's descriptors apart: it changes whenever the link gets a new one, even under the same
 * number, so a loop that keeps `fd` registered (epoll) knows when its registration went with
 * the old descriptor. */
typedef struct OrvamWait {
    int32_t fd;
    int16_t events;
    uint32_t descriptor;
    int64_t wake_ns;
} OrvamWait;

TARVIX_BEGIN_DECLS

/* Reads `count` registers of `area` (3 input, 4 holding) from number `first`
 * into `buffer` (at least `length` >= count words). Refuses a bad area, count,
 * number or short buffer with ORVAM_INVALID_ARGUMENT before any transfer. */
TARVIX_API uint32_t Orvam_ReadModuleValues(uint32_t connection, int32_t area, int32_t first, uint16_t *buffer,
                                           int32_t length, int32_t count);

/* Writes `count` holding registers from number `first` (one register: function 6,
 * several: function 16). `reserved` is not used; pass 0. */
TARVIX_API uint32_t Orvam_WriteModuleValues(uint32_t connection, int32_t first, const uint16_t *buffer, int32_t length,
                                            int32_t count, int32_t reserved);

/* Reads `count` bits of `area` (0 coils, 1 discrete inputs) from number `first`,
 * packed from bit 0 of the first byte into `buffer` (`length` bytes, at least
 * (count+7)/8); unused bits of the last byte are cleared. */
TARVIX_API uint32_t Orvam_ReadDiscreteModuleValues(uint32_t connection, int32_t area, int32_t first, uint8_t *buffer,
                                                   int32_t length, int32_t count);

/* Writes `count` coils from number `first`, bits packed as for reading (one coil:
 * function 5, several: function 15). `reserved` is not used; pass 0. */
TARVIX_API uint32_t Orvam_WriteDiscreteModuleValues(uint32_t connection, int32_t first, const uint8_t *buffer,
                                                    int32_t length, int32_t count, int32_t reserved);

/* Stores in *value the value last cached under `key` (0-255) on this
 * connection, or 255 when none is; returns a status byte. */
TARVIX_API uint32_t Orvam_GetCachedValue(uint32_t connection, uint32_t key, uint32_t *value);

/* As Orvam_GetCachedValue, but stores 255 in *value when the value was cached
 * more than `max_age_ms` milliseconds ago: for a setting another client may
 * change, which the caller then reads from the module again. */
TARVIX_API uint32_t Orvam_GetCachedValueWithin(uint32_t connection, uint32_t key, uint32_t max_age_ms,
                                               uint32_t *value);

/* Caches `value` (16 bits kept) under `key` (0-255) on this connection. */
TARVIX_API uint32_t Orvam_SetCachedValue(uint32_t connection, uint32_t key, uint32_t value);

/* Calls `handler` with `context` for every later transfer of the process; null
 * switches the trace off. TARVIX_TRACE=1 in the environment writes the same
 * records as lines to standard error while no handler is set. Always 0. */
TARVIX_API uint32_t Orvam_SetTraceHandler(OrvamTraceHandler handler, void *context);

/* Withholds the values of holding registers `first` to `first`+`count`-1 from
 * every later trace record of a transfer that touches them (function 3, 6 or
 * 16): the record says that they moved, not what. Spans add up and last for
 * the process. ORVAM_INVALID_ARGUMENT for a span outside 1-65536; else 0. */
TARVIX_API uint32_t Orvam_WithholdTraceValues(int32_t first, int32_t count);

/* Writes the kit's one-line text of `transfer` (as TARVIX_TRACE=1 prints it,
 * without the line end) into `buffer` of `capacity` bytes, cut short and
 * NUL-terminated when it does not fit. Returns the length of the whole line,
 * or 0 for a null record. */
TARVIX_API uint32_t Orvam_FormatTransfer(const OrvamTransfer *transfer, char *buffer, size_t capacity);

/* The connection life cycle behind Sorel_Open and Sorel_Close; applications
 * call those. */
TARVIX_API uint32_t Orvam_CreateConnection(uint32_t *cell, const char *address);
TARVIX_API uint32_t Orvam_DestroyConnection(uint32_t connection);

/* As Orvam_CreateConnection, with this connection's own connect and response
 * time-outs in milliseconds (0: the process default). A time-out outside
 * 0-ORVAM_TIMEOUT_MS_MAX gives ORVAM_INVALID_ARGUMENT, nothing attempted. */
TARVIX_API uint32_t Orvam_CreateConnectionWithTimeouts(uint32_t *cell, const char *address, int32_t connect_ms,
                                                       int32_t response_ms);

/* Sets the connection's time-outs for its later calls and reconnects (0: the
 * process default). ORVAM_INVALID_ARGUMENT, nothing changed, for a time-out
 * outside 0-ORVAM_TIMEOUT_MS_MAX. */
TARVIX_API uint32_t Orvam_SetTimeouts(uint32_t connection, int32_t connect_ms, int32_t response_ms);

/* Stores the connection's time-outs in force, in milliseconds; null pointers
 * are skipped. */
TARVIX_API uint32_t Orvam_GetTimeouts(uint32_t connection, int32_t *connect_ms, int32_t *response_ms);

/* A new, empty script; null when memory ran out. */
TARVIX_API OrvamScript *Orvam_NewScript(void);

/* Gives up the script's transfer under way, if any, and frees it; null is ignored. Call it on
 * the thread that steps the script, or once that thread steps it no more. */
TARVIX_API void Orvam_FreeScript(OrvamScript *script);

/* Forgets the answers the script holds (and gives up a transfer under way): the next round
 * begins a new routine. ORVAM_INVALID_ARGUMENT for a null script or one in a round. */
TARVIX_API uint32_t Orvam_ClearScript(OrvamScript *script);

/* Starts a round of `script` on this thread. ORVAM_INVALID_ARGUMENT, nothing started, for a
 * null script or while a round of any script runs on this thread. */
TARVIX_API uint32_t Orvam_BeginScript(OrvamScript *script);

/* Ends the round of `script` on this thread; *waiting (when not null) is 1 when the round kept a
 * transfer to make (the routine's result is then to be thrown away), else 0.
 * ORVAM_INVALID_ARGUMENT for a script whose round is not running on this thread. */
TARVIX_API uint32_t Orvam_EndScript(OrvamScript *script, int32_t *waiting);

/* Starts or moves on the transfer the last round kept, never blocking: ORVAM_OK once it is made
 * (its outcome, success or failure, kept for the next round) or when none is kept;
 * ORVAM_DEFERRED while it waits, with *wait filled. ORVAM_INVALID_ARGUMENT for a null argument
 * or during a round. */
TARVIX_API uint32_t Orvam_StepScript(OrvamScript *script, OrvamWait *wait);

TARVIX_END_DECLS

#endif
