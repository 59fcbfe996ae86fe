// tarvix: look at and set a module from a shell, in channels, degrees and volts.
//
// Exit status: 0 success, 1 the module or the connection failed, 2 a usage
// error (the bad argument is named on standard error).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "args.h"
#include "commands.h"
#include "tarvix/TarvixAPIr.h"

namespace tarvix::tool {
namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

void print_help() {
    std::printf("usage: tarvix [OPTIONS] COMMAND ADDR [ARGUMENTS]\n\n"
                "ADDR is the module's IPv4 address, a.b.c.d or a.b.c.d:port (port 502 by default).\n\n"
                "Commands:\n");
    for (const Command& c : commands()) std::printf("  %s %s\n      %s\n", c.name, c.synopsis, c.summary);
    std::printf("\nOptions:\n"
                "  --format text|csv|json  text for people; one CSV row or one JSON object a line, with a time\n"
                "  --channel N             read or set one channel only\n"
                "  --interval SECONDS      read repeatedly (until interrupted, or --count readings)\n"
                "  --count N               number of readings\n"
                "  --timeout MS            how long to wait for the module to connect and to answer\n"
                "  --trace                 one line per register transfer on standard error\n"
                "  --help                  this text\n"
                "  --version               the kit's version\n\n"
                "Exit status: 0 success, 1 the module or the connection failed, 2 usage error.\n"
                "See tarvix(1).\n");
}

// One line per transfer: "trace: 127.0.0.1:502 fc3 #11 x1 = 16 -> 0x00 ok 120us".
void print_transfer(const OrvamTransfer* t, void*) {
    if (t->function == 0) {
        std::fprintf(stderr, "trace: %s\n", t->note != nullptr ? t->note : "");
        return;
    }
    std::string line = "trace: " + std::string(t->module != nullptr ? t->module : "") + " fc" +
                       std::to_string(t->function) + " #" + std::to_string(t->first) + " x" + std::to_string(t->count);
    if (t->values != nullptr) {
        line += " =";
        for (int32_t i = 0; i < t->count; ++i) line += " " + std::to_string(t->values[i]);
    }
    char tail[64];
    std::snprintf(tail, sizeof tail, " -> 0x%02X %s %uus", t->result, t->result == 0 ? "ok" : "failed",
                  t->microseconds);
    std::fprintf(stderr, "%s%s\n", line.c_str(), tail);
}

// Checks what can be checked before a connection is made.
const Command& checked_command(const CommandLine& line) {
    if (line.command.empty()) throw UsageError{"", "a command is missing"};
    const Command* command = find_command(line.command);
    if (command == nullptr) throw UsageError{line.command, "not a command"};
    if (line.args.empty()) throw UsageError{line.command, "needs the module's address"};
    int given = static_cast<int>(line.args.size()) - 1;
    if (given < command->min_args) throw UsageError{line.command, std::string("expects ") + command->synopsis};
    if (given > command->max_args)
        throw UsageError{line.args[static_cast<size_t>(command->max_args) + 1], "one argument too many"};
    check_options(line, command->options, command->name);
    return *command;
}

// Refuses a command that does not fit the model, naming what it needs.
void check_fit(const Command& command, const Session& s) {
    if (command.needs == 0 || (s.model != nullptr && (s.model->features & command.needs))) return;
    std::string needs;
    for (unsigned bit = 1; bit != 0 && bit <= command.needs; bit <<= 1)
        if (command.needs & bit) needs += (needs.empty() ? "" : " or ") + std::string(feature_name(Feature(bit)));
    std::string model = s.model_code + " (" + (s.model != nullptr ? s.model->title : "unknown model") + ")";
    throw UsageError{command.name, "does not fit the " + model + " at " + s.address + "; it needs " + needs};
}

int run(int argc, char** argv) {
    CommandLine line = parse_command_line(argc, argv);
    if (line.help) {
        print_help();
        return 0;
    }
    if (line.version) {
        std::printf("tarvix %s\n", SYS_GetKitVersion());
        return 0;
    }
    const Command& command = checked_command(line);
    if (line.timeout_ms) {
        // Read by the register access component when it connects.
        setenv("TARVIX_TIMEOUT_MS", line.timeout_ms->c_str(), 1);
        setenv("TARVIX_CONNECT_TIMEOUT_MS", line.timeout_ms->c_str(), 1);
    }
    if (line.trace) SYS_SetTraceHandler(print_transfer, nullptr);
    const std::string& address = line.args[0];
    uint32_t handle = 0;
    uint32_t installed = SYS_Install(&handle, address.c_str());
    if (TARVIX_STATUS_BYTE(installed) == ORVAM_INVALID_ADDRESS)
        throw UsageError{address, "not a module address (a.b.c.d or a.b.c.d:port)"};
    check(installed, address + ": connect");
    struct Release {
        uint32_t handle;
        ~Release() { SYS_Release(handle); }
    } release{handle};
    char code[16] = {};
    check(SYS_GetModuleName(handle, code, sizeof code), address + ": model code");
    Output out(line.format);
    Session session{.handle = handle, .address = address, .model_code = code, .model = find_model(code),
                    .line = line, .out = out};
    check_fit(command, session);
    try {
        command.run(session);
    } catch (ModuleError& e) {
        e.what = address + ": " + e.what;
        throw;
    }
    out.flush();
    return 0;
}

}  // namespace
}  // namespace tarvix::tool

int main(int argc, char** argv) {
    using namespace tarvix::tool;
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        std::fflush(stdout);
        if (e.argument.empty()) std::fprintf(stderr, "tarvix: %s\n", e.reason.c_str());
        else std::fprintf(stderr, "tarvix: '%s': %s\n", e.argument.c_str(), e.reason.c_str());
        std::fprintf(stderr, "Try 'tarvix --help'.\n");
        return kUsage;
    } catch (const ModuleError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "tarvix: %s: %s\n", e.what.c_str(), SYS_GetStatusText(e.code));
        return kFailed;
    }
}
