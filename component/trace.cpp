/*
 * Delivers transfer records and notices to the application's handler or, when none is set, to
 * standard error. report() completes a record with the connection's name and the values that are
 * not withheld, then passes it to trace(), which picks the destination; notice_once() builds a
 * record with function 0 and goes the same way. One mutex guards the handler, the names and the
 * withheld spans, and it is released before a record is handed on.
 */
#include "trace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarvix::component {
namespace {

struct Handler {
    OrvamTraceHandler function;
    void* context;
};

std::mutex g_mutex;
Handler g_handler{nullptr, nullptr};
// Mirrors whether g_handler holds a function, so that tracing() can ask without taking the mutex.
std::atomic<bool> g_handler_set{false};
std::map<uint32_t, std::string> g_modules;

// Holding register spans whose values are never reported, as the libraries
// above name them (the module password, say).
struct Span {
    int32_t first, last;
};
std::vector<Span> g_withheld;  // under g_mutex

// The caller holds g_mutex. Overlap in a single register withholds the values of the whole
// transfer: with a span of 10 to 12, a read of 3 from 8 covers 8 to 10 and is withheld, while a
// read of 2 stops at 9 and is not.
bool withheld_locked(const OrvamTransfer& t) {
    bool registers = t.function == 3 || t.function == 6 || t.function == 16;
    if (!registers) return false;
    for (const Span& span : g_withheld)
        if (t.first <= span.last && t.first + t.count - 1 >= span.first) return true;
    return false;
}

bool trace_to_stderr() {
    // Evaluated on the first call only; later changes to the variable have no effect.
    static const bool on = [] {
        const char* text = std::getenv("TARVIX_TRACE");
        return text != nullptr && std::strcmp(text, "1") == 0;
    }();
    return on;
}

// One line: "tarvix: 127.0.0.1:502 fc3 #11 x2 = 16 0 -> 0x00 412us", or
// "tarvix: <note>" for a notice.
std::string line_of(const OrvamTransfer& t) {
    std::string line = "tarvix: ";
    if (t.function == 0) return line + (t.note != nullptr ? t.note : "");
    line += t.module != nullptr ? t.module : "";
    char part[64];
    std::snprintf(part, sizeof part, " fc%u #%d x%d", t.function, t.first, t.count);
    line += part;
    if (t.values != nullptr) {
        line += " =";
        for (int32_t i = 0; i < t.count; ++i) line += " " + std::to_string(t.values[i]);
    }
    std::snprintf(part, sizeof part, " -> 0x%02X %uus", t.result, t.microseconds);
    return line + part;
}

void print_line(const OrvamTransfer& t) { std::fprintf(stderr, "%s\n", line_of(t).c_str()); }

}  // namespace

void name_connection(uint32_t id, const std::string& module) {
    std::lock_guard lock(g_mutex);
    g_modules[id] = module;
}

void forget_connection(uint32_t id) {
    std::lock_guard lock(g_mutex);
    g_modules.erase(id);
}

void report(uint32_t id, OrvamTransfer& transfer, const uint16_t* words, const uint8_t* bits) {
    std::string module;
    bool withheld;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_modules.find(id);
        if (it != g_modules.end()) module = it->second;
        withheld = withheld_locked(transfer);
    }
    // Points into a local string, as `values` does into a local vector below, so a handler must
    // copy what it wants to keep beyond its call.
    transfer.module = module.c_str();
    std::vector<uint16_t> values;
    if (!withheld && (words != nullptr || bits != nullptr)) {
        values.resize(static_cast<size_t>(transfer.count));
        for (size_t i = 0; i < values.size(); ++i) values[i] = words != nullptr ? words[i] : bits[i];
        transfer.values = values.data();
    }
    trace(transfer);
}

void notice_once(const std::string& key, const std::string& text) {
    static std::mutex mutex;
    static std::vector<std::string> told;
    if (!tracing()) return;  // told once it can be heard
    {
        std::lock_guard lock(mutex);
        for (const std::string& k : told)
            if (k == key) return;
        told.push_back(key);
    }
    OrvamTransfer t{.module = "",
                    .function = 0,
                    .first = 0,
                    .count = 0,
                    .values = nullptr,
                    .result = 0,
                    .microseconds = 0,
                    .note = text.c_str()};
    trace(t);
}

bool tracing() { return g_handler_set.load(std::memory_order_relaxed) || trace_to_stderr(); }

void trace(const OrvamTransfer& transfer) {
    Handler h;
    {
        // The pair is copied so that the handler runs unlocked and may call Orvam_SetTraceHandler
        // itself. A call already under way can therefore still use the old function and context
        // after they were replaced.
        std::lock_guard lock(g_mutex);
        h = g_handler;
    }
    if (h.function != nullptr) h.function(&transfer, h.context);
    else if (trace_to_stderr()) print_line(transfer);
}

}  // namespace tarvix::component

extern "C" TARVIX_API uint32_t Orvam_WithholdTraceValues(int32_t first, int32_t count) {
    using namespace tarvix::component;
    // The last test avoids adding first and count, which could overflow: first 65536 admits a
    // count of 1 only.
    if (first < 1 || count < 1 || first > 65536 || count > 65536 - first + 1) return ORVAM_INVALID_ARGUMENT;
    // Nothing may leave the C interface as an exception.
    try {
        std::lock_guard lock(g_mutex);
        g_withheld.push_back({first, first + count - 1});
    } catch (...) {
        return ORVAM_INVALID_ARGUMENT;
    }
    return ORVAM_OK;
}

extern "C" TARVIX_API uint32_t Orvam_FormatTransfer(const OrvamTransfer* transfer, char* buffer, size_t capacity) {
    if (transfer == nullptr) return 0;
    try {
        std::string line = tarvix::component::line_of(*transfer);
        if (buffer != nullptr && capacity > 0) {
            // One byte is kept for the terminator: a capacity of 10 takes 9 characters. The full
            // length is returned regardless, so a result of `capacity` or more means the text was
            // cut.
            size_t n = std::min(line.size(), capacity - 1);
            std::memcpy(buffer, line.data(), n);
            buffer[n] = '\0';
        }
        return static_cast<uint32_t>(line.size());
    } catch (...) {
        return 0;
    }
}

extern "C" TARVIX_API uint32_t Orvam_SetTraceHandler(OrvamTraceHandler handler, void* context) {
    using namespace tarvix::component;
    std::lock_guard lock(g_mutex);
    g_handler = {handler, context};
    g_handler_set = handler != nullptr;
    return ORVAM_OK;
}
