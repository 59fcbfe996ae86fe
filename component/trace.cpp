#include "trace.h"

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
std::atomic<bool> g_handler_set{false};
std::map<uint32_t, std::string> g_modules;

// The module password's registers are never reported with their values.
constexpr int32_t kPasswordFirst = 1000;
constexpr int32_t kPasswordLast = 1003;

bool touches_password(const OrvamTransfer& t) {
    bool registers = t.function == 3 || t.function == 6 || t.function == 16;
    return registers && t.first <= kPasswordLast && t.first + t.count - 1 >= kPasswordFirst;
}

bool trace_to_stderr() {
    static const bool on = [] {
        const char* text = std::getenv("TARVIX_TRACE");
        return text != nullptr && std::strcmp(text, "1") == 0;
    }();
    return on;
}

// One line: "tarvix: 127.0.0.1:502 fc3 #11 x2 = 16 0 -> 0x00 412us".
void print_line(const OrvamTransfer& t) {
    if (t.function == 0) {
        std::fprintf(stderr, "tarvix: %s\n", t.note);
        return;
    }
    char line[512];
    int n = std::snprintf(line, sizeof line, "tarvix: %s fc%u #%d x%d", t.module, t.function, t.first, t.count);
    if (t.values != nullptr && n > 0) {
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " =");
        for (int32_t i = 0; i < t.count && n > 0 && static_cast<size_t>(n) < sizeof line - 32; ++i)
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %u", t.values[i]);
    }
    if (n > 0 && static_cast<size_t>(n) < sizeof line)
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " -> 0x%02X %uus", t.result, t.microseconds);
    std::fprintf(stderr, "%s\n", line);
}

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
    {
        std::lock_guard lock(g_mutex);
        auto it = g_modules.find(id);
        if (it != g_modules.end()) module = it->second;
    }
    transfer.module = module.c_str();
    std::vector<uint16_t> values;
    if (!touches_password(transfer) && (words != nullptr || bits != nullptr)) {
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
    OrvamTransfer t{.module = "", .function = 0, .first = 0, .count = 0, .values = nullptr, .result = 0,
                    .microseconds = 0, .note = text.c_str()};
    trace(t);
}

bool tracing() { return g_handler_set.load(std::memory_order_relaxed) || trace_to_stderr(); }

void trace(const OrvamTransfer& transfer) {
    Handler h;
    {
        std::lock_guard lock(g_mutex);
        h = g_handler;
    }
    if (h.function != nullptr) h.function(&transfer, h.context);
    else if (trace_to_stderr()) print_line(transfer);
}

}  // namespace tarvix::component

extern "C" TARVIX_API uint32_t Orvam_SetTraceHandler(OrvamTraceHandler handler, void* context) {
    using namespace tarvix::component;
    std::lock_guard lock(g_mutex);
    g_handler = {handler, context};
    g_handler_set = handler != nullptr;
    return ORVAM_OK;
}
