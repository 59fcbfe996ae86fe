// tarvix: look at and set a module from a shell, in channels, degrees and volts.
//
// Exit status: 0 success, 1 a module, the connection or standard output
// failed (the reason on standard error), 2 a usage error (the bad argument is
// named, nothing was sent); a signal's usual status otherwise (130 after
// Ctrl-C, 141 when the reader of a pipe has left).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "address.h"
#include "commands.h"
#include "options.h"
#include "read.h"
#include "tarvix/TarvixAPIr.h"

namespace tarvix::tool {
namespace {

// One transfer as the kit's trace writes it to standard error.
void print_trace_line(const OrvamTransfer* transfer, void*) {
    std::string text(256, '\0');
    size_t length = Orvam_FormatTransfer(transfer, text.data(), text.size());
    if (length >= text.size()) {
        text.assign(length + 1, '\0');
        length = Orvam_FormatTransfer(transfer, text.data(), text.size());
    }
    text.resize(length);
    std::fprintf(stderr, "%s\n", text.c_str());
}

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// " (7319)": the catalog's models that offer what a command needs, where not every model does.
std::string models_fitting(unsigned needs) {
    if (needs == 0) return "";
    std::string codes;
    int32_t all = MOD_GetModelCount(), fitting = 0;
    for (int32_t i = 0; i < all; ++i) {
        TarvixModelInfo m{};
        m.size = sizeof m;
        if (MOD_GetModelInfo(i, &m) != TARVIX_BASE_MOD || !(m.features & needs)) continue;
        codes += (codes.empty() ? "" : ", ") + std::string(m.code);
        ++fitting;
    }
    return fitting == all ? "" : " (" + codes + ")";
}

void print_help() {
    std::string text =
        "usage: tarvix [OPTIONS] COMMAND ADDR [ARGUMENTS]\n\n"
        "ADDR is the module's IPv4 address, a.b.c.d or a.b.c.d:port (port 502 by default),\n"
        "or a host name with an IPv4 address. info, read and config save take several.\n\n"
        "Commands:\n";
    for (const Command& c : commands())
        text += "  " + std::string(c.name) + " " + c.synopsis + "\n      " + c.summary + models_fitting(c.needs) + "\n";
    text += "\nModels (the kit's catalog):\n";
    for (int32_t i = 0; i < MOD_GetModelCount(); ++i) {
        TarvixModelInfo m{};
        m.size = sizeof m;
        if (MOD_GetModelInfo(i, &m) == TARVIX_BASE_MOD) text += "  " + std::string(m.code) + "  " + m.title + "\n";
    }
    text += "\nOptions:\n" + options_help() +
            "\nExit status: 0 success, 1 a module, the connection or the output failed (also when any\n"
            "reading of read --interval failed), 2 usage error (nothing sent), 130 interrupted,\n"
            "141 the reader of the output left. See tarvix(1).\n";
    write_out(text);
}

// The command a line names; "config" takes its verb from the first argument.
const Command& named_command(CommandLine& line) {
    if (line.command.empty()) throw UsageError{"", "a command is missing"};
    std::string name = line.command;
    if (name == "config") {
        if (line.args.empty()) throw UsageError{"config", "expects save, load or set"};
        name += " " + line.args.front();
        line.args.erase(line.args.begin());
    }
    if (const Command* c = find_command(name)) return *c;
    if (line.command == "config") throw UsageError{name.substr(7), "not a config command: save, load or set"};
    const Command* near = nearest_command(line.command);
    throw UsageError{line.command, std::string("not a command") +
                                       (near != nullptr ? "; did you mean '" + std::string(near->name) + "'?" : "")};
}

// The addresses and the arguments after them, checked before any connection.
std::vector<std::string> addresses_of(const Command& command, CommandLine& line, std::vector<std::string>& args) {
    if (line.args.empty()) throw UsageError{command.name, "needs the module's address"};
    if (command.run_file != nullptr && line.args.size() == 1) {  // a file that names its modules
        check_options(line, command.options, command.name);
        return {};
    }
    if (line.only) throw UsageError{"--only", "picks a module of a file that names them: config load FILE --only ADDR"};
    std::vector<std::string> addresses;
    if (command.several) {
        for (const std::string& a : line.args) addresses.push_back(module_address(a));
    } else {
        addresses.push_back(module_address(line.args[0]));
        args.assign(line.args.begin() + 1, line.args.end());
        int given = static_cast<int>(args.size());
        if (given < command.min_args) throw UsageError{command.name, std::string("expects ") + command.synopsis};
        if (given > command.max_args)
            throw UsageError{args[static_cast<size_t>(command.max_args)], "one argument too many"};
    }
    check_options(line, command.options, command.name);
    return addresses;
}

// What a command needs, as a refusal says it.
struct FeatureName {
    uint32_t feature;
    const char* name;
};

// clang-format off
constexpr FeatureName kFeatureNames[] = {
    {.feature = TARVIX_MOD_INPUTS, .name = "an input module"},
    {.feature = TARVIX_MOD_ANALOG_OUTPUTS, .name = "an analog output module"},
    {.feature = TARVIX_MOD_DIGITAL_INPUTS, .name = "a digital I/O module"},
    {.feature = TARVIX_MOD_DIGITAL_OUTPUTS, .name = "a digital I/O module"},
    {.feature = TARVIX_MOD_CJC, .name = "a thermocouple module with CJC"},
    {.feature = TARVIX_MOD_ALARM_LIMITS, .name = "a module with alarm limits"},
    {.feature = TARVIX_MOD_TRAPS, .name = "a module with SNMP traps"},
};
// clang-format on

// Refuses a command that does not fit the model, naming what it needs and
// which models of the catalog offer it.
void check_fit(const Command& command, const Session& s) {
    if (command.needs == 0 || (s.model.features & command.needs)) return;
    std::string needs;
    for (const FeatureName& f : kFeatureNames)
        if ((command.needs & f.feature) && needs.find(f.name) == std::string::npos)
            needs += (needs.empty() ? "" : " or ") + std::string(f.name);
    std::string offered;
    for (int32_t i = 0; i < MOD_GetModelCount(); ++i) {
        TarvixModelInfo m{};
        m.size = sizeof m;
        if (MOD_GetModelInfo(i, &m) == TARVIX_BASE_MOD && (m.features & command.needs))
            offered += (offered.empty() ? "" : ", ") + std::string(m.code);
    }
    std::string model = std::string(s.model.code) + " (" +
                        (s.model.title[0] != '\0' ? s.model.title : "a model this kit does not know") + ")";
    throw UsageError{command.name, "does not fit the " + model + " at " + s.address + "; it needs " + needs +
                                       (offered.empty() ? "" : " (" + offered + ")")};
}

// Runs `command` on each address in turn; one module's failure is reported
// and the others still run. Returns the number of failed modules.
int run_each(const Command& command, const CommandLine& line, Output& out, const std::vector<std::string>& addresses,
             const std::vector<std::string>& args) {
    int failures = 0;
    for (const std::string& address : addresses) {
        try {
            TarvixModelInfo model{};
            uint32_t handle = open_module(address, line, model);
            struct Release {
                uint32_t handle;
                ~Release() { SYS_Release(handle); }
            } release{handle};
            Session session{
                .handle = handle, .address = address, .model = model, .line = line, .out = out, .args = args};
            check_fit(command, session);
            command.run(session);
        } catch (const ModuleError& e) {
            std::string message = e.message.empty() ? failure_text(e.code, address, line) : e.message;
            std::fprintf(stderr, "tarvix: %s: %s: %s\n", address.c_str(), e.what.c_str(), message.c_str());
            ++failures;
        }
    }
    return failures;
}

int run(int argc, char** argv) {
    CommandLine line = parse_command_line(argc, argv);
    if (line.help) {
        print_help();
        return 0;
    }
    if (line.version) {
        write_out("tarvix " + std::string(SYS_GetKitVersion()) + "\n");
        return 0;
    }
    const Command& command = named_command(line);
    std::vector<std::string> args;
    std::vector<std::string> addresses = addresses_of(command, line, args);
    // The kit's own trace lines, the same as any program's with TARVIX_TRACE=1.
    if (line.trace) SYS_SetTraceHandler(print_trace_line, nullptr);
    Output out(line.format);
    out.set_several(addresses.size() > 1);
    int failures = addresses.empty()        ? command.run_file(line, out, line.args.front())
                   : command.run != nullptr ? run_each(command, line, out, addresses, args)
                                            : run_read(line, out, addresses);
    return failures == 0 ? 0 : kFailed;
}

}  // namespace
}  // namespace tarvix::tool

int main(int argc, char** argv) {
    using namespace tarvix::tool;
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        if (e.argument.empty()) std::fprintf(stderr, "tarvix: %s\n", e.reason.c_str());
        else std::fprintf(stderr, "tarvix: '%s': %s\n", e.argument.c_str(), e.reason.c_str());
        std::fprintf(stderr, "Try 'tarvix --help'.\n");
        return kUsage;
    } catch (const OutputError& e) {
        std::fprintf(stderr, "tarvix: standard output: %s\n", e.reason.c_str());
        return kFailed;
    }
}
