/*
 * Reads the channels of one or more modules, once or at a steady interval, and prints a row for
 * each. run_read() paces the rounds and calls poll() for each module, which opens it on first use
 * and keeps the handle in its Polled entry for later rounds. A ModuleError costs only that
 * module's turn, while a UsageError ends the run. Handles still held are released when run_read()
 * is left, by return or by exception.
 */
#include "read.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <thread>

#include "commands.h"
#include "tarvix/TarvixAPIr.h"

namespace tarvix::tool {
namespace {

// The capacity passed to MOD_ReadChannels() and the size of the array it fills; the two must stay
// equal.
constexpr int kMostChannels = 64;
constexpr uint32_t kReadable =
    TARVIX_MOD_INPUTS | TARVIX_MOD_ANALOG_OUTPUTS | TARVIX_MOD_DIGITAL_INPUTS | TARVIX_MOD_DIGITAL_OUTPUTS;

// A handle of 0 means not open: poll() then opens the module, and the final release skips it.
struct Polled {
    std::string address;
    uint32_t handle = 0;
    TarvixModelInfo model{};
};

// The channel number a --channel may choose from: inputs, outputs, or on a digital
// module the digital inputs with the output and counter of the same number.
int channels_of(const TarvixModelInfo& m) {
    // The order matters for a module with more than one kind: inputs win over outputs, and digital
    // inputs count only when both are zero.
    if (m.inputs > 0) return m.inputs;
    if (m.outputs > 0) return m.outputs;
    return m.digital_inputs;
}

// True when `name` ("ch3", "di3", "counter3") carries channel number `n`.
bool names_channel(const std::string& name, int n) {
    // Compares everything from the first digit on, so 3 matches "ch3" but not "ch13".
    size_t digits = name.find_first_of("0123456789");
    return digits != std::string::npos && name.substr(digits) == std::to_string(n);
}

// Opens the module and checks that it suits the command. If open_module() throws, the handle stays
// 0 and the next round tries again.
void open(Polled& p, const CommandLine& line) {
    p.handle = open_module(p.address, line, p.model);
    if ((p.model.features & kReadable) == 0) {
        SYS_Release(p.handle);
        // Cleared after the release, or the cleanup in run_read() would release the same handle a
        // second time.
        p.handle = 0;
        throw UsageError{"read", "does not fit the " + std::string(p.model.code) + " at " + p.address +
                                     "; it has no channels the kit can read"};
    }
    int channels = channels_of(p.model);
    // Channels count from 0, so with 8 of them --channel 8 is refused as outside 0 to 7.
    if (line.channel && *line.channel >= channels) {
        SYS_Release(p.handle);
        p.handle = 0;
        throw outside(std::to_string(*line.channel), "the channels of the " + std::string(p.model.code) + " (0 to " +
                                                         std::to_string(channels - 1) + ")");
    }
}

// A channel that is switched off still gets its row, with a null value and "off" in the text, so
// the rows of a round stay complete.
Row reading_row(const Output& out, const std::string& module, bool several, const TarvixReading& r) {
    bool present = r.enabled != 0;
    int decimals = decimals_of(r.unit);
    Row row;
    row.fields = {
        str("module", module), str("channel", r.channel), present ? num("value", r.value, decimals) : null("value"),
        str("unit", r.unit),   str("range", r.range),     null("error")};
    // Skips the 11 characters of the date and the 'T', leaving the time of day for people; the
    // module is named only when there are several.
    row.text = out.time().substr(11) + "  " + (several ? module + "  " : "") + r.channel + "  " +
               (present ? format_number(r.value, decimals) : "off");
    if (present && r.unit[0] != '\0') row.text += " " + std::string(r.unit);
    if (r.range[0] != '\0') row.text += "  (" + std::string(r.range) + ")";
    return row;
}

// Has the same six fields in the same order as reading_row(), so that both fit under one CSV
// header.
Row error_row(const Output& out, const std::string& module, bool several, const std::string& message) {
    Row row;
    row.fields = {str("module", module), null("channel"), null("value"),
                  null("unit"),          null("range"),   str("error", message)};
    row.text = out.time().substr(11) + "  " + (several ? module + "  " : "") + "error: " + message;
    return row;
}

void poll(Polled& p, const CommandLine& line, Output& out, bool several) {
    if (p.handle == 0) open(p, line);
    TarvixReading readings[kMostChannels] = {};
    readings[0].size = sizeof(TarvixReading);
    int32_t count = 0;
    uint32_t status = MOD_ReadChannels(p.handle, readings, kMostChannels, &count);
    if (TARVIX_STATUS_BYTE(status) != 0) throw ModuleError{"read", status, failure_text(status, p.address, line)};
    for (int32_t i = 0; i < count; ++i)
        if (!line.channel || names_channel(readings[i].channel, *line.channel))
            out.print(reading_row(out, p.address, several, readings[i]));
}

}  // namespace

int run_read(const CommandLine& line, Output& out, const std::vector<std::string>& addresses) {
    std::vector<Polled> modules;
    for (const std::string& a : addresses) modules.push_back({.address = a});
    // Holds a reference to the list, so it sees handles opened later. It is declared after
    // `modules` and therefore destroyed before it.
    struct Release {
        std::vector<Polled>& modules;
        ~Release() {
            for (Polled& p : modules)
                if (p.handle != 0) SYS_Release(p.handle);
        }
    } release{modules};
    bool several = modules.size() > 1;
    // Without --interval there is one round; with it but no --count, LONG_MAX stands for running
    // until interrupted.
    long count = line.interval ? line.count.value_or(LONG_MAX) : 1;
    auto interval = std::chrono::duration<double>(line.interval.value_or(0.0));
    auto start = std::chrono::steady_clock::now();
    int failures = 0;
    long slot = 0;  // the interval slot of the next poll, counted from the start
    for (long i = 0; i < count; ++i) {
        // Paced from the start, so that slow answers do not add up to drift; a
        // poll that overran its slot (a module that did not answer) gives up
        // the slots it missed rather than firing them in a burst.
        if (i > 0) {
            auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
            // With a 1 s interval, a poll from slot 1 that ends at 3.4 s gives max(2, 4), so slots
            // 2 and 3 are dropped. The slot + 1 keeps a poll that ends right on its slot from
            // using it twice. The interval is not zero here, as a second round needs --interval.
            slot = std::max(slot + 1, static_cast<long>(std::ceil(elapsed / interval)));
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      interval * static_cast<double>(slot)));
        }
        // Stamped once per round, so all modules in it carry the same time.
        out.stamp();
        for (Polled& p : modules) {
            try {
                poll(p, line, out, several);
            } catch (const ModuleError& e) {
                std::string message = e.message.empty() ? failure_text(e.code, p.address, line) : e.message;
                std::fprintf(stderr, "tarvix: %s: %s: %s\n", p.address.c_str(), e.what.c_str(), message.c_str());
                // In a single read the failure goes to standard error only; in a series it also
                // gets a row, so the gap shows in the recorded data.
                if (line.interval) out.print(error_row(out, p.address, several, message));
                ++failures;
            }
        }
    }
    // Counts failed polls, not modules: one module silent for three rounds adds three.
    return failures;
}

}  // namespace tarvix::tool
