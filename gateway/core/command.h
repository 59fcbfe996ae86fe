// A command for a module, typed: a face parses its own wire form into one, the module's
// worker checks it against the model answering now and carries it out through the catalog
// library, and the outcome goes back to the face that sent it, alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <tarvix/TarvixModr.h>

namespace tarvix::gateway {

// A value as a face received it; what it must be is checked against the model, which only
// the worker knows, so a refusal can name the model's own limits.
struct CommandValue {
    enum class Type { Missing, Bool, Number, Text, Other };
    Type type = Type::Missing;
    bool flag = false;
    double number = 0;
    std::string text;   // a Text's string
    std::string shown;  // how a refusal quotes the value, whatever its type
};

// A number or a flag as a face read it, quoted as JSON would write it.
CommandValue number_value(double number);
CommandValue flag_value(bool flag);

enum class CommandKind { Output, Range, Enabled, Config };

struct Command {
    CommandKind kind = CommandKind::Output;
    // Output: the output's number. Range: the channel (Missing: every output, or the input
    // module's one range). Enabled: the input channel.
    CommandValue channel;
    CommandValue value;  // Output: its value. Range: the range code. Enabled: true or false.
    // Config: the configuration document (a JSON object's text) and the model it names, if any.
    std::string document;
    CommandValue document_model;
};

// The outcome of a command, handed to the face that sent it: "" when done, else the refusal.
using CommandDone = std::function<void(const std::string& error)>;

// What became of a command handed to the plant.
enum class Submitted {
    Queued,   // its answer will come
    Busy,     // too many commands wait for the module: not taken, no answer will come
    Unknown,  // the module is not served here: no answer will come
    Idle,     // this instance does not poll now (a standby): the holder of the role answers
};

// How a face hands a command for `module` to the plant.
using Submit = std::function<Submitted(const std::string& module, Command command, CommandDone answer)>;

// Carries out `command` on `handle`. `confirm` first makes sure the module is there with
// `model` (its refusal, "" when it is; it may open a fresh link, so `handle` is read after
// it); then out-of-range or wrong-model values are refused against `model` before any
// write. Returns "" when done, else the refusal.
std::string run_command(const uint32_t& handle, const TarvixModelInfo* model, const Command& command,
                        const std::function<std::string()>& confirm);

}  // namespace tarvix::gateway
