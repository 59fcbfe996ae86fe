// The command line: global options, the command and its arguments. Options may
// stand anywhere; "--" ends them. A value that looks like a negative number is
// an argument, not an option.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"

namespace tarvix::tool {

// A command line that cannot be carried out; `argument` is the offending text.
struct UsageError {
    std::string argument;
    std::string reason;
};

// The options a command may take besides --format and the global ones.
enum CommandOption : unsigned {
    kOptChannel = 1u << 0,
    kOptInterval = 1u << 1,
    kOptCount = 1u << 2,
};

struct CommandLine {
    bool help = false;
    bool version = false;
    bool trace = false;
    std::optional<std::string> timeout_ms;  // checked digits
    Format format = Format::Text;
    std::optional<int> channel;
    std::optional<double> interval;  // seconds
    std::optional<long> count;
    unsigned given = 0;  // CommandOption bits seen
    std::string command;
    std::vector<std::string> args;  // after the command; args[0] is the address
};

// Throws UsageError.
CommandLine parse_command_line(int argc, char** argv);

// Refuses a command option given that `allowed` (CommandOption bits) does not name.
void check_options(const CommandLine& line, unsigned allowed, std::string_view command);

// Checked conversions of one argument; each throws UsageError naming `text`.
long parse_integer(std::string_view text, long min, long max, std::string_view what);
double parse_real(std::string_view text, std::string_view what);
bool parse_on_off(std::string_view text);

}  // namespace tarvix::tool
