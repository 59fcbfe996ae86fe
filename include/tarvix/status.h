/* Status codes of the kit: error base of the library plus a status byte.
 * A status byte is either the register access component's own (ORVAM_* in
 * OrvamApisR.h, 0x10 and up) or one of the TARVIX_STATUS_* bytes below. */
#ifndef TARVIX_STATUS_H
#define TARVIX_STATUS_H

#define TARVIX_BASE_SYSTEM 0x02003100u      /* SYS_ functions that compose a status code */
#define TARVIX_BASE_INPUT_RANGE 0x02003200u /* AI_/TC_/RTD_ Get/SetInputRange */
#define TARVIX_BASE_AI 0x02006200u          /* other AI_ functions (voltage/current input) */
#define TARVIX_BASE_RTD 0x02004100u         /* other RTD_ functions (RTD input) */
#define TARVIX_BASE_TC 0x02007300u          /* other TC_ functions (thermocouple input) */
#define TARVIX_BASE_AO 0x02001900u          /* AO_ functions (analog output) */
#define TARVIX_BASE_DIO 0x02008600u         /* DIO_ functions (digital I/O) */
#define TARVIX_BASE_MOD 0x02004D00u         /* MOD_ functions (any model) */

#define TARVIX_STATUS_OK 0x00u
#define TARVIX_STATUS_INVALID_ARGUMENT 0x08u /* refused: nothing written (a getter may have read first) */
#define TARVIX_STATUS_BUFFER_TOO_SMALL 0x09u
#define TARVIX_STATUS_READBACK_DIFFERS 0x0Au /* the module holds something other than was written */
#define TARVIX_STATUS_ITEMS_FAILED 0x0Bu     /* some chosen items of a record failed */
#define TARVIX_STATUS_UNKNOWN_MODEL 0x0Cu    /* the module answered a model code the kit does not know */
#define TARVIX_STATUS_WRONG_MODEL 0x0Du /* a document or value meant for another model, or another model answering */
#define TARVIX_STATUS_NOT_WRITABLE 0x0Eu
#define TARVIX_STATUS_NOTHING_CHOSEN 0xFFu /* nothing chosen, or selector not recognised */

/* The status byte of a status code or component result. */
#define TARVIX_STATUS_BYTE(code) ((code)&0xFFu)

#endif
