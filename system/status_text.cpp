// Human-readable status codes for logs and tools.
#include <array>
#include <cstdio>

#include "tarvix/TarvixAPIr.h"

namespace {

// One row of a lookup table. The text is a string literal, so a pointer to it stays valid after
// the lookup.
struct Name {
    uint32_t value;
    const char* text;
};

// Who produced the code; the register access component's own results carry no base.
constexpr std::array kBases{
    Name{TARVIX_BASE_SYSTEM, "system library"},
    Name{TARVIX_BASE_INPUT_RANGE, "input range functions"},
    Name{TARVIX_BASE_AI, "voltage/current input library"},
    Name{TARVIX_BASE_RTD, "RTD input library"},
    Name{TARVIX_BASE_TC, "thermocouple input library"},
    Name{TARVIX_BASE_AO, "analog output library"},
    Name{TARVIX_BASE_DIO, "digital I/O library"},
    Name{TARVIX_BASE_MOD, "catalog library"},
};

// Texts for the low byte of a code, shared by the kit's own statuses and the component's. The
// lookup takes the first row that matches, so a value must appear once. Rows 0x81 to 0x86 word the
// Modbus exceptions 1 to 6; a refusal without a row is shown by its number instead.
constexpr std::array kBytes{
    Name{TARVIX_STATUS_OK, "success"},
    Name{TARVIX_STATUS_INVALID_ARGUMENT, "invalid argument, nothing was sent to the module"},
    Name{TARVIX_STATUS_BUFFER_TOO_SMALL, "the buffer is too small, nothing was sent to the module"},
    Name{TARVIX_STATUS_READBACK_DIFFERS, "the module holds something other than was written"},
    Name{TARVIX_STATUS_ITEMS_FAILED, "some chosen items of the record did not reach the module"},
    Name{TARVIX_STATUS_UNKNOWN_MODEL, "the module answered a model code the kit does not know"},
    Name{TARVIX_STATUS_WRONG_MODEL,
         "the document or value is meant for another model, or another model answers; nothing was sent"},
    Name{TARVIX_STATUS_NOT_WRITABLE, "this kind of setting cannot be written"},
    Name{TARVIX_STATUS_NOTHING_CHOSEN, "nothing was chosen, or the selector is not recognised"},
    Name{ORVAM_INVALID_HANDLE, "invalid handle: never opened, or already released"},
    Name{ORVAM_INVALID_ADDRESS, "the module address is not a.b.c.d or a.b.c.d:port"},
    Name{ORVAM_CONNECT_FAILED, "the connection to the module failed"},
    Name{ORVAM_CONNECT_REFUSED, "the connection was refused: nothing listens on the module's port"},
    Name{ORVAM_CONNECT_TIMED_OUT, "no connection to the module within the connect time-out"},
    Name{ORVAM_CONNECT_UNREACHABLE, "the module's network or host is unreachable"},
    Name{ORVAM_DEFERRED, "the transfer is made in a later step of an event loop"},
    Name{ORVAM_TIMEOUT, "the module did not answer within the time-out"},
    Name{ORVAM_CONNECTION_LOST, "the connection to the module was lost"},
    Name{ORVAM_INVALID_RESPONSE, "the module sent an invalid response"},
    Name{ORVAM_INVALID_ARGUMENT, "invalid argument passed to the register access component"},
    Name{0x81, "the module refused the request: illegal function"},
    Name{0x82, "the module refused the request: illegal data address"},
    Name{0x83, "the module refused the request: illegal data value"},
    Name{0x84, "the module reported a device failure"},
    Name{0x85, "the module acknowledged and is still working"},
    Name{0x86, "the module is busy"},
};

// A template because the two tables differ in length; a linear scan is enough for so few rows.
template <size_t N>
const char* find(const std::array<Name, N>& table, uint32_t value) {
    for (const Name& n : table)
        if (n.value == value) return n.text;
    // Null means no row, which the caller must handle before printing.
    return nullptr;
}

}  // namespace

// Splits the code into its base, which names the library, and its low byte, which names the
// outcome, then joins the two texts. The system base plus the buffer-too-small byte reads "system
// library: the buffer is too small, nothing was sent to the module", while a bare 0x86 reads "the
// module is busy".
extern "C" TARVIX_API const char* SYS_GetStatusText(uint32_t code) {
    // One buffer per thread: the returned text lasts until the same thread calls again, so a
    // caller that needs it longer must copy it. Other threads do not overwrite it, and it must not
    // be freed.
    thread_local char buffer[160];
    uint32_t byte = code & 0xFFu;
    uint32_t base = code & ~0xFFu;
    // Base 0 is a component result and has no row in kBases; the empty text keeps it apart from
    // null, which marks an unknown base.
    const char* library = base == 0 ? "" : find(kBases, base);
    if (library == nullptr) {
        // Without a known base the low byte cannot be trusted to mean anything, so the whole code
        // is printed.
        std::snprintf(buffer, sizeof buffer, "unknown status code 0x%08X", code);
        return buffer;
    }
    const char* separator = base == 0 ? "" : ": ";
    // The table goes first so that known refusals get their own words; only then does the
    // exception range catch the rest, printing the code with the exception base taken off.
    if (const char* meaning = find(kBytes, byte))
        std::snprintf(buffer, sizeof buffer, "%s%s%s", library, separator, meaning);
    else if (byte >= ORVAM_EXCEPTION_BASE)
        std::snprintf(buffer, sizeof buffer, "%s%sthe module refused the request with exception 0x%02X", library,
                      separator, byte - ORVAM_EXCEPTION_BASE);
    else std::snprintf(buffer, sizeof buffer, "%s%sunknown status byte 0x%02X", library, separator, byte);
    return buffer;
}
