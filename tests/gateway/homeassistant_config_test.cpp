// The [homeassistant] section: what it takes, what it refuses and how the refusal names it,
// read from real files as the gateway reads them.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"

using namespace tarvix::gateway;
namespace fs = std::filesystem;

namespace {

// key and words are set together or left empty together: the test branches on key alone and then
// dereferences words unchecked. A new refusal case must therefore fill in both, and enabled and
// discovery_prefix are compared only when the file is taken.
struct SectionCase {
    const char* name;
    std::string gateway;  // [gateway] lines
    std::string section;  // [homeassistant] lines; "" leaves the section out
    // The refusal's key and words; nullopt when the file is taken.
    std::optional<std::string> key;
    std::optional<std::string> words;
    int line = 5;  // of a refusal: the first key of the section, unless said
    bool enabled = false;
    // Doubles as the expected default, so "absent", "on" and "off" also check what the loader
    // fills in when the key is not given.
    std::string discovery_prefix = "homeassistant";
};

// The prefix refusals leave enabled out, so a bad discovery_prefix is refused even while the
// section is off. The too long case has 129 bytes, one over the limit of 128.
const SectionCase kCases[] = {
    {.name = "absent", .gateway = "", .section = "", .key = {}, .words = {}},
    {.name = "on", .gateway = "", .section = "enabled = true", .key = {}, .words = {}, .enabled = true},
    {.name = "off", .gateway = "", .section = "enabled = false", .key = {}, .words = {}},
    {.name = "own prefix", .gateway = "", .section = "enabled = true\ndiscovery_prefix = \"site1/ha\"", .key = {},
     .words = {}, .enabled = true, .discovery_prefix = "site1/ha"},
    {.name = "beside both payloads", .gateway = "payload = \"both\"", .section = "enabled = true", .key = {},
     .words = {}, .enabled = true},
    {.name = "off beside sparkplug", .gateway = "payload = \"sparkplug\"", .section = "enabled = false",
     .key = {}, .words = {}},
    {.name = "on without JSON topics", .gateway = "payload = \"sparkplug\"", .section = "enabled = true",
     .key = "homeassistant.enabled", .words = "payload \"json\" or \"both\""},
    {.name = "not a bool", .gateway = "", .section = "enabled = \"yes\"", .key = "homeassistant.enabled",
     .words = "true or false"},
    {.name = "not a string", .gateway = "", .section = "discovery_prefix = 5",
     .key = "homeassistant.discovery_prefix", .words = "expected a string"},
    {.name = "empty", .gateway = "", .section = "discovery_prefix = \"\"", .key = "homeassistant.discovery_prefix",
     .words = "1 to 128 bytes"},
    {.name = "too long", .gateway = "", .section = "discovery_prefix = \"" + std::string(129, 'h') + "\"",
     .key = "homeassistant.discovery_prefix", .words = "1 to 128 bytes"},
    {.name = "plus", .gateway = "", .section = "discovery_prefix = \"ha/+\"", .key = "homeassistant.discovery_prefix",
     .words = "wildcards"},
    {.name = "hash", .gateway = "", .section = "discovery_prefix = \"#\"", .key = "homeassistant.discovery_prefix",
     .words = "wildcards"},
    {.name = "leading slash", .gateway = "", .section = "discovery_prefix = \"/ha\"",
     .key = "homeassistant.discovery_prefix", .words = "outer '/'"},
    {.name = "trailing slash", .gateway = "", .section = "discovery_prefix = \"ha/\"",
     .key = "homeassistant.discovery_prefix", .words = "outer '/'"},
    {.name = "empty level", .gateway = "", .section = "discovery_prefix = \"ha//x\"",
     .key = "homeassistant.discovery_prefix", .words = "empty levels"},
    {.name = "the gateway's prefix", .gateway = "prefix = \"plant\"", .section = "discovery_prefix = \"plant\"",
     .key = "homeassistant.discovery_prefix", .words = "outside the gateway's prefix 'plant'"},
    {.name = "under the gateway's prefix", .gateway = "prefix = \"plant\"",
     .section = "discovery_prefix = \"plant/ha\"", .key = "homeassistant.discovery_prefix",
     .words = "outside the gateway's prefix"},
    {.name = "unknown key", .gateway = "", .section = "enabled = true\nretain = false", .key = "homeassistant.retain",
     .words = "unknown key", .line = 6},
};

class HomeAssistantSection : public ::testing::Test {
protected:
    // mkdtemp replaces the X's in place, so the name must be a writable array and not a pointer to
    // a literal.
    void SetUp() override {
        char name[] = "/tmp/tarvix-ha-config-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder_ = name;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Opening the stream truncates the file, so one path serves the cases in turn. The stream
    // closes when the function returns, which puts the text on disk before load_config reads it.
    std::string write(const SectionCase& c) {
        std::string path = folder_ + "/gateway.toml";
        std::ofstream file(path);
        file << "[gateway]\n" << c.gateway << "\n";
        // The header goes out with its keys or not at all: "absent" is a file without the table,
        // not one with an empty table.
        if (!c.section.empty()) file << "\n[homeassistant]\n" << c.section << "\n";
        return path;
    }

    std::string folder_;
};

}  // namespace

TEST_F(HomeAssistantSection, TakenOrRefusedNamingTheKey) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = write(c);
        if (!c.key) {
            Config config;
            // An ASSERT returns from the test body, so a case wrongly refused here also ends the
            // run of the cases after it.
            ASSERT_NO_THROW(config = load_config(path));
            EXPECT_EQ(config.homeassistant.enabled, c.enabled);
            EXPECT_EQ(config.homeassistant.discovery_prefix, c.discovery_prefix);
            continue;
        }
        try {
            load_config(path);
            // Reached only if load_config returns normally. An exception of another type passes
            // the catch below and fails the test as well.
            ADD_FAILURE() << "taken";
        } catch (const ConfigError& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(path + ":" + std::to_string(c.line) + ": "), std::string::npos) << what;
            EXPECT_NE(what.find("key '" + *c.key + "'"), std::string::npos) << what;
            EXPECT_NE(what.find(*c.words), std::string::npos) << what;
        }
    }
}
