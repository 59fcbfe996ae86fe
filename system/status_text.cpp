// Human-readable status codes for logs and tools.
#include <array>
#include <cstdio>

#include "tarvix/TarvixAPIr.h"

namespace {

struct Name {
    uint32_t value;
    const char* text;
};

constexpr std::array kBases{
    Name{0, "register access"},
    Name{TARVIX_BASE_SYSTEM, "system library"},
    Name{TARVIX_BASE_INPUT_RANGE, "input range"},
    Name{TARVIX_BASE_AI, "voltage/current input library"},
    Name{TARVIX_BASE_RTD, "RTD input library"},
    Name{TARVIX_BASE_TC, "thermocouple input library"},
    Name{TARVIX_BASE_AO, "analog output library"},
    Name{TARVIX_BASE_DIO, "digital I/O library"},
};

constexpr std::array kBytes{
    Name{TARVIX_STATUS_OK, "success"},
    Name{TARVIX_STATUS_INVALID_ARGUMENT, "invalid argument"},
    Name{TARVIX_STATUS_BUFFER_TOO_SMALL, "buffer too small"},
    Name{TARVIX_STATUS_ITEMS_FAILED, "some chosen items failed"},
    Name{TARVIX_STATUS_NOT_WRITABLE, "kind cannot be written"},
    Name{TARVIX_STATUS_NOTHING_CHOSEN, "nothing chosen or selector not recognised"},
    Name{ORVAM_INVALID_HANDLE, "invalid handle"},
    Name{ORVAM_INVALID_ADDRESS, "invalid address text"},
    Name{ORVAM_CONNECT_FAILED, "connection failed"},
    Name{ORVAM_TIMEOUT, "no answer within the time-out"},
    Name{ORVAM_CONNECTION_LOST, "connection lost"},
    Name{ORVAM_INVALID_RESPONSE, "invalid response"},
    Name{ORVAM_INVALID_ARGUMENT, "invalid argument to the register access"},
    Name{0x81, "module exception: illegal function"},
    Name{0x82, "module exception: illegal data address"},
    Name{0x83, "module exception: illegal data value"},
    Name{0x84, "module exception: device failure"},
    Name{0x85, "module exception: acknowledge"},
    Name{0x86, "module exception: device busy"},
};

template <size_t N>
const char* find(const std::array<Name, N>& table, uint32_t value) {
    for (const Name& n : table)
        if (n.value == value) return n.text;
    return nullptr;
}

}  // namespace

extern "C" TARVIX_API const char* SYS_GetStatusText(uint32_t code) {
    thread_local char buffer[128];
    uint32_t byte = code & 0xFFu;
    const char* library = find(kBases, code & ~0xFFu);
    const char* meaning = find(kBytes, byte);
    if (library != nullptr && meaning != nullptr)
        std::snprintf(buffer, sizeof buffer, "%s: %s", library, meaning);
    else if (library != nullptr && byte >= ORVAM_EXCEPTION_BASE)
        std::snprintf(buffer, sizeof buffer, "%s: module exception 0x%02X", library, byte - ORVAM_EXCEPTION_BASE);
    else if (library != nullptr)
        std::snprintf(buffer, sizeof buffer, "%s: status byte 0x%02X", library, byte);
    else
        std::snprintf(buffer, sizeof buffer, "unknown status code 0x%08X", code);
    return buffer;
}
