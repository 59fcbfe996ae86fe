// A command as the gateway takes it from `<prefix>/<module>/set`: what the JSON face refuses
// before anything is sent, and what the worker refuses against the model or sends. The handle here was never opened, so a request that
// passes every check ends at the library's answer for such a handle.
#include <string>

#include <gtest/gtest.h>

#include <tarvix/TarvixModr.h>

#include "core/command.h"
#include "faces/json/json_command.h"

using namespace tarvix::gateway;

namespace {

// Runs JSON requests through parsing and execution and compares the resulting error text. A body
// goes to parse_json_command first; if that reports no error, run_command gets the parsed command,
// the model and a callback that confirms the module is there. Each case also records whether that
// callback ran, which shows the stage a refusal came from. A request that passes all checks ends
// with the text below, so in this table that text means acceptance.
constexpr const char* kNeverOpened = "catalog library: invalid handle: never opened, or already released";

// The error is compared whole, so a change in the wording of a message has to be made here too.
struct Case {
    const char* what;
    const char* model;
    std::string body;
    std::string error;  // the refusal, or the answer of the never-opened handle
    bool confirmed;     // whether the module was asked to confirm it is there
};

// The enclosing object adds one level to the arrays: nested(63) is 64 deep and gets as far as the
// complaint about config, while nested(64) is 65 deep and is refused for its depth.
std::string nested(int levels) { return "{\"config\":" + std::string(levels, '[') + std::string(levels, ']') + "}"; }

// An analog output request of exactly `bytes` bytes, padded in its id.
std::string sized(size_t bytes) {
    // Head and tail take 30 bytes, so sized(65536) pads the id with 65506 characters. A size below
    // 30 would wrap the unsigned subtraction and ask for an enormous string.
    const std::string head = "{\"output\":0,\"value\":1,\"id\":\"", tail = "\"}";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// One byte over the limit. It must stay above kCases, which copies it: objects at namespace scope
// in one file are initialised in the order they are defined.
const std::string kOversized = sized(65537);

// clang-format off
const Case kCases[] = {
    // Taken: each reaches the module.
    {"analog output", "7319", R"({"output": 0, "value": 5.0})", kNeverOpened, true},
    {"analog output, last", "7319", R"({"id": 7, "output": 3, "value": -2})", kNeverOpened, true},
    {"digital output true", "7386", R"({"output": 7, "value": true})", kNeverOpened, true},
    {"digital output 0", "7386", R"({"output": 0, "value": 0})", kNeverOpened, true},
    {"digital output 1.0", "7386", R"({"output": 1, "value": 1.0})", kNeverOpened, true},
    {"output index 2.0", "7386", R"({"output": 2.0, "value": 1})", kNeverOpened, true},
    {"input range", "7373", R"({"range": 0})", kNeverOpened, true},
    {"analog output range", "7319", R"({"range": 1, "channel": 2})", kNeverOpened, true},
    {"every analog output's range", "7319", R"({"range": 2})", std::string("ao0: ") + kNeverOpened, true},
    {"channel off", "7341", R"({"channel": 3, "enabled": false})", kNeverOpened, true},
    // The library's report names the key it failed on, and its reason.
    {"configuration", "7373", R"({"id": "c1", "config": {"model": "7373"}})",
     std::string(kNeverOpened) + ": model: " + kNeverOpened, true},
    {"64 levels deep", "7373", nested(63), "config must be an object", false},
    {"65536 bytes", "7319", sized(65536), kNeverOpened, true},
    // Refused unread: size, depth, syntax.
    {"65537 bytes", "7319", kOversized, "request too large: the limit is 65536 bytes", false},
    {"too deep", "7373", nested(64), "request nested too deeply: the limit is 64 levels", false},
    {"malformed", "7319", R"({"output": 0, "value": )", "request malformed JSON", false},
    {"empty", "7319", "", "request malformed JSON", false},
    // Refused by their form, before the module is asked.
    {"not an object", "7319", "[1, 2]", "a request is a JSON object", false},
    {"a bare number", "7319", "5", "a request is a JSON object", false},
    {"id of the wrong type", "7319", R"({"id": [1], "output": 0, "value": 1})", "id must be a string or a number", false},
    {"nothing to do", "7319", R"({"id": 1})", "nothing to do: expected output, range, enabled or config", false},
    {"two kinds", "7319", R"({"output": 0, "value": 1, "range": 1})", "one of output, range, enabled, config per request", false},
    {"unknown key", "7319", R"({"output": 0, "value": 1, "force": true})", "unknown key force", false},
    {"a key of another kind", "7386", R"({"output": 0, "value": 1, "channel": 0})", "unknown key channel", false},
    // Refused against the model, after it confirmed, with nothing written.
    {"output past the last", "7319", R"({"output": 4, "value": 1})", "output must be 0 to 3 on model 7319", true},
    {"negative output", "7386", R"({"output": -1, "value": 1})", "output must be 0 to 7 on model 7386", true},
    {"fractional output", "7386", R"({"output": 0.5, "value": 1})", "output must be 0 to 7 on model 7386", true},
    {"output as text", "7386", R"({"output": "0", "value": 1})", "output must be 0 to 7 on model 7386", true},
    {"input module output", "7373", R"({"output": 0, "value": 1})", "model 7373 has no outputs", true},
    {"no value", "7319", R"({"output": 0})", "missing key value", true},
    {"analog value as text", "7319", R"({"output": 0, "value": "5"})", "value must be a number for an analog output (model 7319)", true},
    {"analog value true", "7319", R"({"output": 0, "value": true})", "value must be a number for an analog output (model 7319)", true},
    {"digital value 2", "7386", R"({"output": 0, "value": 2})", "a digital output takes 0 or 1 (or false/true)", true},
    {"digital value as text", "7386", R"({"output": 0, "value": "on"})", "a digital output takes 0 or 1 (or false/true)", true},
    {"range not offered", "7319", R"({"range": 3})", "range 3 is not offered by model 7319", true},
    {"range past 16 bits", "7373", R"({"range": 65536})", "range 65536 is not offered by model 7373", true},
    {"range as text", "7373", R"({"range": "0"})", "range \"0\" is not offered by model 7373", true},
    {"ranges of a digital module", "7386", R"({"range": 0})", "model 7386 has no ranges", true},
    {"range channel past the last", "7319", R"({"range": 1, "channel": 4})", "channel must be 0 to 3 on model 7319", true},
    {"input range per channel", "7373", R"({"range": 0, "channel": 1})", "channel must be 0 to 0 on model 7373", true},
    {"enable past the last", "7341", R"({"channel": 4, "enabled": true})", "channel must be 0 to 3 on model 7341", true},
    {"enable without channel", "7373", R"({"enabled": true})", "channel must be 0 to 7 on model 7373", true},
    {"enabled as 1", "7373", R"({"channel": 0, "enabled": 1})", "enabled must be true or false", true},
    {"enable on outputs", "7319", R"({"channel": 0, "enabled": true})", "model 7319 has no input channels to switch", true},
    {"config not an object", "7373", R"({"config": "x"})", "config must be an object", false},
    {"config of another model", "7373", R"({"config": {"model": "7362"}})", "wrong model: the document is for \"7362\", the module is model 7373", true},
};
// clang-format on

TarvixModelInfo model_info(const char* code) {
    // The struct is zeroed and its size set before the library gets it. The status is checked with
    // EXPECT because ASSERT returns without a value and can't be used here; a failed lookup marks
    // the test failed but still returns info.
    TarvixModelInfo info{};
    info.size = sizeof info;
    EXPECT_EQ(TARVIX_STATUS_BYTE(MOD_FindModel(code, &info)), 0u) << code;
    return info;
}

// The request read as the JSON face reads it, then carried out as a module's worker does.
std::string run(const TarvixModelInfo* model, const std::string& body, const std::function<std::string()>& confirm) {
    // A parse error returns at once, so confirm is never called for a request refused by its form.
    JsonCommand parsed = parse_json_command(body);
    if (!parsed.error.empty()) return parsed.error;
    // No test opens a handle, so 0 stays invalid and a request that passes the checks can't reach
    // a real module.
    const uint32_t handle = 0;
    return run_command(handle, model, parsed.command, confirm);
}

}  // namespace

TEST(Command, AcceptedAndRefusedRequests) {
    for (const auto& c : kCases) {
        const TarvixModelInfo model = model_info(c.model);
        // Reset for each case; the callback sets it through its reference capture. The empty
        // string it returns means the module is present, where any other text would be the
        // refusal, like offline in the next test.
        bool confirmed = false;
        std::string error = run(&model, c.body, [&] {
            confirmed = true;
            return std::string();
        });
        EXPECT_EQ(error, c.error) << c.what;
        // Tells apart refusals that look alike: "config": "x" is refused without asking the
        // module, "enabled": 1 only after it confirmed.
        EXPECT_EQ(confirmed, c.confirmed) << c.what;
    }
}

TEST(Command, AbsentModuleRefusesBeforeTheModelIsRead) {
    const std::string body = R"({"id": "a", "output": 0, "value": 1})";
    // The model is null here, so run_command has to return the callback's answer before it reads
    // the model. The request itself is well formed, which leaves the absence as the only reason to
    // refuse.
    EXPECT_EQ(run(nullptr, body, [] { return std::string("offline"); }), "offline");
    EXPECT_EQ(parse_json_command(body).id, "a");
}

// The id keeps its JSON type, so the text "42" and the number 42 stay different. It is returned
// even when the request is refused, as for {"id": 1.5}, which asks for nothing. An id of another
// type gives null, and so does a body that is malformed or too large, although an id stands in its
// text.
TEST(Command, IdIsEchoedAsGiven) {
    struct IdCase {
        std::string body;
        nlohmann::json id;
    };
    const IdCase cases[] = {
        {R"({"id": "42", "output": 0})", "42"},
        {R"({"id": 42, "output": 0})", 42},
        {R"({"id": 1.5})", 1.5},
        {R"({"id": null, "output": 0})", nullptr},
        {R"({"id": true})", nullptr},
        {R"({"id": {"a": 1}})", nullptr},
        {R"({"output": 0})", nullptr},
        {R"([42])", nullptr},
        {R"({"id": "42", )", nullptr},
        {kOversized, nullptr},
    };
    // Only the first 40 characters go into a failure message, since one body is over 65536 bytes
    // long.
    for (const auto& c : cases) EXPECT_EQ(parse_json_command(c.body).id, c.id) << c.body.substr(0, 40);
}
