// tarvix-console: connects to a module and prints its identity, watchdog and
// channel readings once a second: a first look at a module from a terminal.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tarvix/Tarvix7341r.h"
#include "tarvix/Tarvix7362r.h"
#include "tarvix/Tarvix7373r.h"
#include "tarvix/TarvixAPIr.h"

namespace {

// What differs between the supported models: the name to match, the channel count and the library
// calls. print_readings works through these pointers and needs no branch per model.
struct InputReader {
    const char* model;
    int channels;
    uint32_t (*get_range)(uint32_t, uint8_t*);
    uint32_t (*get_ai)(uint32_t, uint32_t, double*);
    uint32_t (*get_status)(uint32_t, uint8_t*);
};

// A channel count may not exceed 8: print_readings has room for eight values and tests the enabled
// channels in an eight-bit mask.
constexpr InputReader kReaders[] = {
    {"7373", 8, TC_GetInputRange, TC_GetAI, TC_GetChannelStatus},
    {"7362", 8, AI_GetInputRange, AI_GetAI, AI_GetChannelStatus},
    {"7341", 4, RTD_GetInputRange, RTD_GetAI, RTD_GetChannelStatus},
};

// The name must match exactly. An unknown model gives null, and main then prints the identity line
// without readings.
const InputReader* reader_for(const char* model) {
    for (const InputReader& r : kReaders)
        if (std::strcmp(r.model, model) == 0) return &r;
    return nullptr;
}

bool ok(uint32_t code) { return TARVIX_STATUS_BYTE(code) == 0; }

void print_readings(uint32_t handle, const InputReader& r) {
    double values[8] = {};
    uint8_t enabled = 0;
    uint32_t status = r.get_status(handle, &enabled);
    uint32_t result = r.get_ai(handle, 255, values);
    // Both calls must succeed, since values mean little without knowing which channels are on. If
    // both fail, the text shown is that of the reading call.
    if (!ok(result) || !ok(status)) {
        std::printf("  readings: %s\n", SYS_GetStatusText(ok(result) ? status : result));
        return;
    }
    std::printf(" ");
    for (int c = 0; c < r.channels; ++c) {
        // Bit c stands for channel c: a mask of 0x05 prints values for ch0 and ch2 and "off" for
        // the others.
        if (enabled & (1u << c)) std::printf(" ch%d=%9.3f", c, values[c]);
        else std::printf(" ch%d=      off", c);
    }
    std::printf("\n");
}

}  // namespace

// Exit code 2 means a missing argument and 1 a failed connection. Once connected the program
// returns 0, even if single readings fail, because those are reported in the output and the loop
// goes on.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tarvix-console ADDRESS[:PORT] [SECONDS]\n");
        return 2;
    }
    // atoi gives 0 for text that is not a number, and the loop then prints no readings.
    int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    uint32_t handle = 0;
    uint32_t result = SYS_Install(&handle, argv[1]);
    if (!ok(result)) {
        std::fprintf(stderr, "cannot connect to %s: %s\n", argv[1], SYS_GetStatusText(result));
        return 1;
    }
    char model[16] = "?";
    char firmware[16] = "?";
    SYS_GetModuleName(handle, model, sizeof model);
    SYS_GetModuleFirmware(handle, firmware, sizeof firmware);
    int32_t watchdog_on = 0;
    double watchdog_timeout = 0;
    SYS_GetWatchDogConfig(handle, &watchdog_on, &watchdog_timeout);
    std::printf("module %s, firmware %s, watchdog %s, time-out %.1f s\n", model, firmware,
                watchdog_on ? "on" : "off", watchdog_timeout);
    const InputReader* reader = reader_for(model);
    if (reader != nullptr) {
        uint8_t code = 0;
        if (ok(reader->get_range(handle, &code))) std::printf("input range code %u\n", code);
        for (int i = 0; i < seconds; ++i) {
            print_readings(handle, *reader);
            // Output to a pipe or file is usually buffered in blocks; flushing makes each reading
            // appear when it is taken.
            std::fflush(stdout);
            // The pause falls between readings, not after the last, so five readings take four
            // pauses.
            if (i + 1 < seconds) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    SYS_Release(handle);
    return 0;
}
