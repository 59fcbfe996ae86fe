// The command line: global options, the command and its arguments. One table
// of options feeds the parser and the help text. Options may stand anywhere;
// "--" ends them. A value that looks like a negative number is an argument,
// not an option. An option given twice is refused.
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

// The options a command may take besides the global ones.
enum CommandOption : unsigned {
    kOptChannel = 1u << 0,
    kOptInterval = 1u << 1,
    kOptCount = 1u << 2,
    kOptWait = 1u << 3,
    kOptDryRun = 1u << 4,
};

struct CommandLine {
    bool help = false;
    bool version = false;
    bool trace = false;
    std::optional<long> timeout_ms;
    Format format = Format::Text;
    std::optional<int> channel;
    std::optional<double> interval;  // seconds
    std::optional<long> count;
    bool wait = false;
    bool dry_run = false;
    unsigned given = 0;  // CommandOption bits seen
    std::string command;
    std::vector<std::string> args;  // after the command
};

// Throws UsageError.
CommandLine parse_command_line(int argc, char** argv);

// Refuses a command option given that `allowed` (CommandOption bits) does not name.
void check_options(const CommandLine& line, unsigned allowed, std::string_view command);

// The options part of --help, one option a line from the table.
std::string options_help();

// Checked conversions of one argument; each throws UsageError naming `text`
// and what was expected.
long parse_integer(std::string_view text, long min, long max, std::string_view what);
double parse_real(std::string_view text, std::string_view what);
bool parse_on_off(std::string_view text);

}  // namespace tarvix::tool
