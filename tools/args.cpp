/*
 * Parses the tool's command line into a CommandLine and throws UsageError with the offending text
 * for anything it cannot accept. One table describes the options: parse_command_line looks names
 * up in it, apply converts and range-checks the values, and each command-specific option leaves
 * its bit in `given`. check_options later compares those bits with what the chosen command allows,
 * so it needs a line that has already been parsed. The number and on/off parsers can also be used
 * for a command's own arguments.
 */
#include "args.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace tarvix::tool {
namespace {

enum class Id { Help, Version, Trace, Timeout, Format, Channel, Interval, Count };

struct OptionInfo {
    std::string_view name;
    Id id;
    bool takes_value;
    unsigned bit = 0;  // CommandOption, for the options a command must take
};

// Options without a bit suit any command, since check_options can never object to them. Both
// spellings of help share one Id, so apply treats them alike.
constexpr OptionInfo kOptions[] = {
    {.name = "--help", .id = Id::Help, .takes_value = false},
    {.name = "-h", .id = Id::Help, .takes_value = false},
    {.name = "--version", .id = Id::Version, .takes_value = false},
    {.name = "--trace", .id = Id::Trace, .takes_value = false},
    {.name = "--timeout", .id = Id::Timeout, .takes_value = true},
    {.name = "--format", .id = Id::Format, .takes_value = true},
    {.name = "--channel", .id = Id::Channel, .takes_value = true, .bit = kOptChannel},
    {.name = "--interval", .id = Id::Interval, .takes_value = true, .bit = kOptInterval},
    {.name = "--count", .id = Id::Count, .takes_value = true, .bit = kOptCount},
};

struct FormatName {
    std::string_view name;
    Format format;
};

constexpr FormatName kFormats[] = {
    {.name = "text", .format = Format::Text},
    {.name = "csv", .format = Format::Csv},
    {.name = "json", .format = Format::Json},
};

// Lets negative numbers such as \"-5\" or \"-.5\" pass as arguments instead of unknown options. It
// follows that no option name may begin with a digit or a point after its dash.
bool looks_like_number(std::string_view s) {
    return s.size() > 1 && s[0] == '-' && (std::isdigit(static_cast<unsigned char>(s[1])) || s[1] == '.');
}

void apply(CommandLine& line, Id id, const std::string& value) {
    switch (id) {
        case Id::Help: line.help = true; break;
        case Id::Version: line.version = true; break;
        case Id::Trace: line.trace = true; break;
        case Id::Timeout:
            // The result is dropped: the call is here for its range check, and the text itself is
            // stored.
            parse_integer(value, 1, 3600000, "a time-out in milliseconds (1 to 3600000)");
            line.timeout_ms = value;
            break;
        case Id::Format:
            for (const FormatName& f : kFormats)
                if (f.name == value) {
                    line.format = f.format;
                    // A break would leave only the loop and run into the throw below.
                    return;
                }
            throw UsageError{value, "not a format: text, csv or json"};
        case Id::Channel:
            line.channel = static_cast<int>(parse_integer(value, 0, 255, "a channel number"));
            break;
        case Id::Interval:
            line.interval = parse_real(value, "an interval in seconds");
            // The field is already set when this throws, which does no harm because
            // parse_command_line's line is lost with the exception.
            if (*line.interval <= 0.0 || *line.interval > 86400.0)
                throw UsageError{value, "not an interval in seconds (above 0, at most 86400)"};
            break;
        case Id::Count:
            line.count = parse_integer(value, 1, 1000000000, "a number of readings (1 or more)");
            break;
    }
}

}  // namespace

// Takes decimal, or hexadecimal after 0x: \"0x1F\" is 31. A leading zero does not mean octal, so
// \"010\" is 10. Both limits are themselves allowed.
long parse_integer(std::string_view text, long min, long max, std::string_view what) {
    long value = 0;
    int base = 10;
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars stops at the first character it cannot use, so comparing `end` with the end of
    // the text is what refuses \"12abc\". The empty check also covers a bare \"0x\", and `ec`
    // reports numbers too large for a long.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < min || value > max)
        throw UsageError{std::string(text), "not " + std::string(what)};
    return value;
}

double parse_real(std::string_view text, std::string_view what) {
    double value = 0.0;
    // from_chars reads '.' as the decimal point whatever the locale.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts \"inf\" and \"nan\" as numbers, hence the isfinite check.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        throw UsageError{std::string(text), "not " + std::string(what)};
    return value;
}

bool parse_on_off(std::string_view text) {
    if (text == "on") return true;
    if (text == "off") return false;
    throw UsageError{std::string(text), "neither on nor off"};
}

// A bit that is in `given` but not in `allowed` survives the mask. With --channel and --count
// given and only kOptChannel allowed, kOptCount remains and --count is named. If several are out
// of place, the first in table order is reported.
void check_options(const CommandLine& line, unsigned allowed, std::string_view command) {
    for (const OptionInfo& o : kOptions)
        if (line.given & o.bit & ~allowed)
            throw UsageError{std::string(o.name), "does not apply to " + std::string(command)};
}

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine line;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Everything after \"--\" is positional, as are a single dash and negative numbers. The
        // first positional becomes the command and later ones its arguments, so options may stand
        // before, between or after them.
        if (options_end || arg.empty() || arg[0] != '-' || arg == "-" || looks_like_number(arg)) {
            if (line.command.empty()) line.command = arg;
            else line.args.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // Splits \"--format=csv\" into name and value. For a short option the '=' stays in the
        // name, so \"-h=1\" is unknown. \"--timeout=\" yields a value that is present but empty,
        // so the next argument is not taken in its place and parse_integer refuses it.
        if (auto eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const OptionInfo* option = nullptr;
        for (const OptionInfo& o : kOptions)
            if (o.name == name) option = &o;
        if (option == nullptr) throw UsageError{arg, "unknown option"};
        if (option->takes_value && !value) {
            if (i + 1 >= argc) throw UsageError{arg, "needs a value"};
            // The next argument is taken whatever it looks like: in \"--timeout --trace\" the
            // second word becomes the value and is refused as a number. Advancing `i` keeps it
            // from being parsed again.
            value = argv[++i];
        }
        if (!option->takes_value && value) throw UsageError{arg, "takes no value"};
        apply(line, option->id, value.value_or(""));
        // Reached only when apply accepted the value. A repeated option sets the same bit again,
        // and its last value stands.
        line.given |= option->bit;
    }
    return line;
}

}  // namespace tarvix::tool
