/*
 * Turns argv into a CommandLine and throws UsageError for whatever it cannot take.
 * parse_command_line() splits the arguments, looks each option up in kOptions and hands its value
 * to apply(), which converts and checks it before storing it. The bits gathered in `given` are
 * what check_options() holds against a command's allowed set, so that check belongs after parsing.
 * The number parsers serve apply() and the commands' own arguments alike. Nothing is kept between
 * calls; the tables are constant.
 */
#include "options.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "address.h"

namespace tarvix::tool {
namespace {

// Ties a table entry to its case in apply(): a new option needs an Id, a row in kOptions and a
// case there.
enum class Id { Help, Version, Trace, Timeout, Format, Channel, Interval, Count, Wait, DryRun, Only };

// An empty `value` is more than a blank in the help: the parser takes it to mean a switch and then
// refuses "--name=...". A `bit` of 0 makes an option global, since check_options() can never find
// it set.
struct OptionInfo {
    std::string_view name;
    std::string_view short_name;  // "" when there is none
    Id id;
    std::string_view value;  // the value's name in the help, "" for a switch
    std::string_view help;
    unsigned bit = 0;  // CommandOption, for the options a command must take
};

// clang-format off
constexpr OptionInfo kOptions[] = {
    {.name = "--format", .short_name = "", .id = Id::Format, .value = "text|csv|json",
     .help = "text for people; one CSV row or one JSON object a line, each with a UTC time"},
    {.name = "--channel", .short_name = "", .id = Id::Channel, .value = "N",
     .help = "read or set one channel only", .bit = kOptChannel},
    {.name = "--interval", .short_name = "", .id = Id::Interval, .value = "SECONDS",
     .help = "read every SECONDS (0.01 to 86400) until interrupted or --count readings", .bit = kOptInterval},
    {.name = "--count", .short_name = "", .id = Id::Count, .value = "N",
     .help = "number of readings, with --interval", .bit = kOptCount},
    {.name = "--wait", .short_name = "", .id = Id::Wait, .value = "",
     .help = "ao: follow a slewing output until it reaches its value", .bit = kOptWait},
    {.name = "--dry-run", .short_name = "", .id = Id::DryRun, .value = "",
     .help = "config load/set: show what would change, write nothing", .bit = kOptDryRun},
    {.name = "--only", .short_name = "", .id = Id::Only, .value = "ADDR",
     .help = "config load FILE: load the line of this module only", .bit = kOptOnly},
    {.name = "--timeout", .short_name = "", .id = Id::Timeout, .value = "MS",
     .help = "how long to wait for the module to connect and to answer (1 to 3600000)"},
    {.name = "--trace", .short_name = "", .id = Id::Trace, .value = "",
     .help = "one line per register transfer on standard error (as TARVIX_TRACE=1)"},
    {.name = "--help", .short_name = "-h", .id = Id::Help, .value = "", .help = "this text"},
    {.name = "--version", .short_name = "", .id = Id::Version, .value = "", .help = "the kit's version"},
};
// clang-format on

constexpr double kShortestInterval = 0.01;  // seconds
// Both ends are allowed. The help text and the refusal in apply() spell these limits out, so all
// three change together.
constexpr double kLongestInterval = 86400.0;

// The names are matched exactly, so "CSV" is refused. The refusal in apply() and the help list
// them again by hand.
struct FormatName {
    std::string_view name;
    Format format;
};

// clang-format off
constexpr FormatName kFormats[] = {
    {.name = "text", .format = Format::Text},
    {.name = "csv", .format = Format::Csv},
    {.name = "json", .format = Format::Json},
};
// clang-format on

bool looks_like_number(std::string_view s) {
    // "-5" and "-.5" pass, "-h" and a lone "-" do not. Only the second character is looked at, so
    // "-5x" also counts as an argument and is left for the command's own parser to refuse. The
    // cast is needed because isdigit() is undefined for negative char values.
    return s.size() > 1 && s[0] == '-' && (std::isdigit(static_cast<unsigned char>(s[1])) || s[1] == '.');
}

// Stores one option whose presence or lack of a value the parser has already settled; switches
// arrive with an empty `value` and ignore it. A refused value throws and so ends the parse.
void apply(CommandLine& line, Id id, const std::string& value) {
    switch (id) {
        case Id::Help: line.help = true; break;
        case Id::Version: line.version = true; break;
        case Id::Trace: line.trace = true; break;
        case Id::Wait: line.wait = true; break;
        case Id::DryRun: line.dry_run = true; break;
        case Id::Only: line.only = module_address(value); break;
        case Id::Timeout: line.timeout_ms = parse_integer(value, 1, 3600000, "the time-outs in ms"); break;
        case Id::Format:
            for (const FormatName& f : kFormats)
                if (f.name == value) {
                    line.format = f.format;
                    return;
                }
            // Reached only when no name matched, because a match returns from inside the loop.
            throw UsageError{value, "not a format: text, csv or json"};
        // A first, coarse limit, as the module is not known yet; run_read() compares the number
        // with the module's real channel count once it is open.
        case Id::Channel: line.channel = static_cast<int>(parse_integer(value, 0, 255, "the channel numbers")); break;
        case Id::Interval:
            // parse_real() lets only finite numbers through, so the two comparisons below cannot
            // be slipped past by a NaN.
            line.interval = parse_real(value);
            if (*line.interval < kShortestInterval || *line.interval > kLongestInterval)
                throw outside(value, "the intervals (0.01 to 86400 s)");
            break;
        case Id::Count: line.count = parse_integer(value, 1, 1000000000, "the numbers of readings"); break;
    }
}

// Returns a pointer into the constant table, valid for the whole run, or null for an unknown name.
// The empty() test keeps an empty name from matching the entries that have no short form.
const OptionInfo* find_option(std::string_view name) {
    for (const OptionInfo& o : kOptions)
        if (o.name == name || (!o.short_name.empty() && o.short_name == name)) return &o;
    return nullptr;
}

}  // namespace

// Takes decimal or 0x digits and accepts them only if the whole text is used up and the value lies
// in min..max, both included. "0x1F" gives 31. The rest of the function only picks the refusal:
// with limits 1 to 4, "9" is outside, "1.5" is not a whole number and "abc" is not a number.
long parse_integer(std::string_view text, long min, long max, std::string_view what) {
    long value = 0;
    int base = 10;
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    // from_chars takes no 0x prefix even in base 16, hence the prefix is cut off above. It stops
    // at the first character it cannot use, so `end` shows whether anything was left over.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    bool whole = !digits.empty() && end == digits.data() + digits.size();
    if (whole && ec == std::errc() && value >= min && value <= max) return value;
    std::string limits = std::string(what) + " (" + std::to_string(min) + " to " + std::to_string(max) + ")";
    // Digits beyond a long are a number too, just far outside.
    if (whole && ec == std::errc::result_out_of_range) throw outside(text, limits);
    // Read the original text again as a real, only to word the refusal: "1e3" is a number but not
    // a whole one, while a bare "0x" is neither.
    if (!whole || ec != std::errc()) {
        double real = 0.0;
        auto [real_end, real_ec] = std::from_chars(text.data(), text.data() + text.size(), real);
        bool number =
            !text.empty() && real_ec == std::errc() && real_end == text.data() + text.size() && std::isfinite(real);
        throw UsageError{std::string(text), number ? "not a whole number" : "not a number"};
    }
    throw outside(text, limits);
}

double parse_real(std::string_view text) {
    std::string_view digits = text;
    // from_chars refuses a leading '+', so one is dropped. It stays when another sign follows, so
    // that "+-5" and "++5" fail instead of passing as -5 or 5.
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
    double value = 0.0;
    // from_chars reads '.' as the decimal point whatever the locale; "nan" and
    // "inf" it takes are no value a module can hold.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // An overflow such as "1e999" sets `ec` and is refused here too, as is text with a tail, such
    // as "5,5".
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
        throw UsageError{std::string(text), "not a number"};
    return value;
}

// Builds the error without throwing it, so that callers write `throw outside(...)` and the end of
// the path shows at the call.
UsageError outside(std::string_view text, std::string_view limits) {
    return UsageError{std::string(text), "outside " + std::string(limits)};
}

// Exact lower-case words only; "ON" and "1" are refused.
bool parse_on_off(std::string_view text) {
    if (text == "on") return true;
    if (text == "off") return false;
    throw UsageError{std::string(text), "neither on nor off"};
}

// An option is refused when its bit is given and not allowed: with --count given (4) and channel
// and interval allowed (3), 4 & ~3 leaves 4. If several do not apply, the first in table order is
// named, whatever their order on the command line.
void check_options(const CommandLine& line, unsigned allowed, std::string_view command) {
    for (const OptionInfo& o : kOptions)
        if (line.given & o.bit & ~allowed)
            throw UsageError{std::string(o.name), "does not apply to " + std::string(command)};
    if (line.count && !line.interval) throw UsageError{"--count", "needs --interval (a single read takes no count)"};
}

std::string options_help() {
    std::string text;
    for (const OptionInfo& o : kOptions) {
        std::string left = std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
        if (!o.short_name.empty()) left = std::string(o.short_name) + ", " + left;
        // Pads the left column to 24 characters: "--format text|csv|json" has 22 and gets two
        // spaces. Longer entries get a single space, so the help text never runs into them.
        if (left.size() < 24) left.resize(24, ' ');
        else left += " ";
        text += "  " + left + std::string(o.help) + "\n";
    }
    return text;
}

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine line;
    bool options_end = false;
    std::vector<Id> seen;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The first such argument becomes the command, the later ones its arguments. An empty
        // argument must be caught here before arg[0] is looked at as an option.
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
        // Only the first '=' splits, so a value may hold more of them. Short options are not
        // split: "-h=x" is looked up whole and is unknown.
        if (auto eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const OptionInfo* option = find_option(name);
        if (option == nullptr) throw UsageError{arg, "unknown option"};
        bool takes_value = !option->value.empty();
        // The next argument is taken as the value whatever it looks like, so "--channel --trace"
        // fails on the value "--trace" and does not turn tracing on.
        if (takes_value && !value) {
            if (i + 1 >= argc) throw UsageError{arg, "needs a value (" + std::string(option->value) + ")"};
            value = argv[++i];
        }
        // "--trace=" is refused as well: its value is empty but present.
        if (!takes_value && value) throw UsageError{arg, "takes no value"};
        // Compared by id, so "-h --help" counts as given twice. This comes before apply(), so a
        // repeat never overwrites the first value.
        for (Id id : seen)
            if (id == option->id) throw UsageError{std::string(option->name), "given twice; give it once"};
        seen.push_back(option->id);
        apply(line, option->id, value.value_or(""));
        line.given |= option->bit;
    }
    return line;
}

}  // namespace tarvix::tool
