// The exported script functions: a routine of the kit run in rounds from an event loop.
#include <ctime>
#include <new>

#include "script.h"
#include "tarvix/OrvamApisR.h"

using tarvix::component::Script;

struct OrvamScript {
    Script script;
};

namespace {

// On Linux steady_clock reads CLOCK_MONOTONIC, so a caller can compare the result with
// clock_gettime on that clock.
int64_t monotonic_ns(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

extern "C" {

TARVIX_API OrvamScript* Orvam_NewScript(void) { return new (std::nothrow) OrvamScript; }

TARVIX_API void Orvam_FreeScript(OrvamScript* script) {
    if (script == nullptr) return;
    // Without this the thread's current-script pointer would outlive the script, and the next
    // transfer would look for its answer in freed memory.
    if (Script::current() == &script->script) script->script.end();
    delete script;
}

TARVIX_API uint32_t Orvam_ClearScript(OrvamScript* script) {
    // Clearing in mid-round would take away the record that the routine is being answered from.
    if (script == nullptr || Script::current() == &script->script) return ORVAM_INVALID_ARGUMENT;
    script->script.clear();
    return ORVAM_OK;
}

TARVIX_API uint32_t Orvam_BeginScript(OrvamScript* script) {
    if (script == nullptr || !script->script.begin()) return ORVAM_INVALID_ARGUMENT;
    return ORVAM_OK;
}

TARVIX_API uint32_t Orvam_EndScript(OrvamScript* script, int32_t* waiting) {
    // The current script is per thread, so a round can be ended only on the thread that began it.
    if (script == nullptr || Script::current() != &script->script) return ORVAM_INVALID_ARGUMENT;
    bool kept = script->script.end();
    if (waiting != nullptr) *waiting = kept ? 1 : 0;
    return ORVAM_OK;
}

TARVIX_API uint32_t Orvam_StepScript(OrvamScript* script, OrvamWait* wait) {
    if (script == nullptr || wait == nullptr || Script::current() == &script->script) return ORVAM_INVALID_ARGUMENT;
    Script::Wait w;
    // Allocation is all that can throw here; nothing leaves the C interface as an exception.
    try {
        // Also true when no transfer was kept; wait is then left unwritten.
        if (script->script.step(&w)) return ORVAM_OK;
    } catch (...) {
        // The kept transfer is dropped unrecorded, so the next round that asks for it defers it
        // again.
        script->script.abandon();
        return ORVAM_OK;
    }
    wait->fd = w.fd;
    wait->events = w.events;
    wait->descriptor = w.descriptor;
    wait->wake_ns = monotonic_ns(w.wake);
    return ORVAM_DEFERRED;
}

}  // extern "C"
