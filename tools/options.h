// The command line: global options, the command and its arguments. One table
// of options feeds the parser and the help text. Options may stand anywhere;
// "--" ends them. A value that looks like a negative number is an argument,
// not an option. An option given twice is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rows.h"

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
    kOptOnly = 1u << 5,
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
    std::optional<std::string> only;  // config load FILE: the one module to load, as module_address() gives it
    unsigned given = 0;               // CommandOption bits seen
    std::string command;
    std::vector<std::string> args;  // after the command
};

// Throws UsageError.
CommandLine parse_command_line(int argc, char** argv);

// Refuses a command option given that `allowed` (CommandOption bits) does not name.
void check_options(const CommandLine& line, unsigned allowed, std::string_view command);

// The options part of --help, one option a line from the table.
std::string options_help();

// Checked conversions of one argument, refused in one form everywhere:
// "'5,5': not a number" for text that is no number (or no whole number), and
// "'12': outside the range in force of ao0 (0 to +10 V)" for one beyond its limits.
// parse_integer() names the limits as `what` followed by " (min to max)":
// parse_integer(text, 1, 4, "the trap slots").
long parse_integer(std::string_view text, long min, long max, std::string_view what);
// A finite number with '.' as the point whatever the locale; a leading '+' is taken.
double parse_real(std::string_view text);
bool parse_on_off(std::string_view text);
// The refusal of `text`, a value outside `limits` ("the CJC offsets (-327.68 to 327.67 °C)").
UsageError outside(std::string_view text, std::string_view limits);

}  // namespace tarvix::tool
