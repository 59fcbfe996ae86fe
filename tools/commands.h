// The commands: a table of what each takes and needs, and the shared helpers
// of their implementations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "args.h"
#include "models.h"
#include "output.h"

namespace tarvix::tool {

// A library call that failed; `code` is its status code or component result.
struct ModuleError {
    std::string what;
    uint32_t code;
};

// One connected module and the command line that is being carried out.
struct Session {
    uint32_t handle;
    std::string address;
    std::string model_code;
    const Model* model;  // null for a model the tool does not know
    const CommandLine& line;
    Output& out;
};

struct Command {
    const char* name;
    const char* synopsis;  // the arguments after the address, for --help
    const char* summary;
    unsigned needs;        // Feature bits, any of which fits; 0: every module
    unsigned options;      // CommandOption bits it takes
    int min_args;          // after the address
    int max_args;
    void (*run)(Session& session);
};

std::span<const Command> commands();
const Command* find_command(std::string_view name);

// Throws ModuleError when `code`'s status byte is not 0.
void check(uint32_t code, std::string_view what);
// As check(), but a refusal of the argument by the library (status byte 8)
// is a usage error naming `argument`.
void check_argument(uint32_t code, std::string_view what, std::string_view argument);

// A channel argument, checked against `channels`.
int channel_argument(std::string_view text, int channels);

// The command implementations, in their files.
void run_info(Session& s);
void run_read(Session& s);
void run_range(Session& s);
void run_channel(Session& s);
void run_watchdog(Session& s);
void run_cjc(Session& s);
void run_alarm(Session& s);
void run_ao(Session& s);
void run_do(Session& s);
void run_trap(Session& s);
void run_raw(Session& s);

}  // namespace tarvix::tool
