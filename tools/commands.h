// The commands: a table of what each takes and needs, and the shared helpers
// of their implementations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "rows.h"
#include "tarvix/TarvixModr.h"

namespace tarvix::tool {

// A library call that failed; `code` is its status code or component result,
// `message` (when not empty) says it for people in place of the status text.
struct ModuleError {
    std::string what;
    uint32_t code;
    std::string message;
};

// One connected module and the command line that is being carried out.
struct Session {
    uint32_t handle;
    std::string address;  // as the kit was given it
    TarvixModelInfo model;
    const CommandLine& line;
    Output& out;
    std::vector<std::string> args;  // the command's arguments after the address
};

struct Command {
    const char* name;
    const char* synopsis;  // the arguments, for --help
    const char* summary;
    uint32_t needs;    // TARVIX_MOD_* bits, any of which fits; 0: every module
    unsigned options;  // CommandOption bits it takes
    int min_args;      // after the address(es)
    int max_args;
    bool several;                   // takes one or more addresses and no further arguments
    void (*run)(Session& session);  // per module; null for read, which polls them all
    // The form with a file and no address, whose lines name their modules
    // (config load FILE); returns the number of modules that failed. Null where
    // every form begins with the address.
    int (*run_file)(const CommandLine& line, Output& out, const std::string& file) = nullptr;
};

std::span<const Command> commands();
const Command* find_command(std::string_view name);
// The command closest to a misspelt `name`, or null when none is close.
const Command* nearest_command(std::string_view name);

// Throws ModuleError when `code`'s status byte is not 0.
void check(uint32_t code, std::string_view what);
// As check(), but a refusal by the library (status byte 8) is a usage error:
// `argument` outside `limits`, the accepted values.
void check_argument(uint32_t code, std::string_view what, std::string_view argument, std::string_view limits);

// A channel argument, checked against `channels`.
int channel_argument(std::string_view text, int channels, std::string_view what = "the channels");

// Opens `address` (as the user wrote it) and detects the model; throws
// UsageError for a malformed address and ModuleError, saying which failure it
// was, when the module cannot be reached.
uint32_t open_module(const std::string& address, const CommandLine& line, TarvixModelInfo& model);

// How a failed transfer reads for people: refused, no answer within N ms, ...
std::string failure_text(uint32_t code, const std::string& address, const CommandLine& line);

// The command implementations, in their files.
void run_info(Session& s);
void run_range(Session& s);
void run_channel(Session& s);
void run_watchdog(Session& s);
void run_cjc(Session& s);
void run_alarm(Session& s);
void run_ao(Session& s);
void run_do(Session& s);
void run_slew(Session& s);
void run_trap(Session& s);
void run_config_save(Session& s);
void run_config_load(Session& s);
int run_config_load_file(const CommandLine& line, Output& out, const std::string& file);
void run_config_set(Session& s);
void run_raw(Session& s);

}  // namespace tarvix::tool
