// Strict reading of the TOML configuration: every key known, every value checked, every
// fault named with file, line and key.
#include "config/config.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <toml++/toml.h>

#include "config/address.h"
#include "core/channel_names.h"

namespace tarvix::gateway {

// Gives, for example, "gateway.toml:12: key 'broker.port': must be 1 to 65535". With an empty key
// the middle part is dropped, as for faults of the file as a whole.
ConfigError::ConfigError(const std::string& file, int line, const std::string& key, const std::string& what)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + (key.empty() ? "" : "key '" + key + "': ") + what) {
}

namespace {

// Typed access to the parsed nodes. Each getter returns a checked value or leaves through fail(),
// which never returns, so the code after a null test may use the pointer.
struct Reader {
    std::string file;

    [[noreturn]] void fail(const toml::node& node, const std::string& key, const std::string& what) const {
        throw ConfigError(file, static_cast<int>(node.source().begin.line), key, what);
    }

    // An empty string is accepted here; a key that needs more tests for it in its own reader.
    std::string text(const toml::node& node, const std::string& key) const {
        const auto* value = node.as_string();
        if (value == nullptr) fail(node, key, "expected a string");
        return value->get();
    }

    // A whole number in min..max.
    int whole(const toml::node& node, const std::string& key, int min, int max) const {
        // A float is refused even when whole: 5.0 is not 5 here. The limits are compared in 64
        // bits before the cast, so a large value cannot wrap round into the permitted range.
        const auto* value = node.as_integer();
        if (value == nullptr) fail(node, key, "expected a whole number");
        if (value->get() < min || value->get() > max)
            fail(node, key, "must be " + std::to_string(min) + " to " + std::to_string(max));
        return static_cast<int>(value->get());
    }

    // Seconds or another real in (min, max]; integers are taken.
    double real(const toml::node& node, const std::string& key, double min, double max, bool min_included) const {
        // TOML can write inf and nan. The finite test is needed for nan above all, since every
        // comparison below would be false for it and let it through.
        auto value = node.value<double>();
        if (!node.is_number() || !value || !std::isfinite(*value)) fail(node, key, "expected a number");
        if (*value > max || *value < min || (!min_included && *value == min))
            fail(node, key,
                 "must be " + std::string(min_included ? "" : "above ") + std::to_string(min) + " to " +
                     std::to_string(max));
        return *value;
    }

    // One set of limits, a hundredth of a second to a day, for the gateway's default and a
    // module's own interval.
    double interval(const toml::node& node, const std::string& key) const {
        return real(node, key, 0.01, 86400.0, true);
    }

    // The reference points into the parsed tree and holds only while load_config() keeps its root.
    const toml::table& table(const toml::node& node, const std::string& key) const {
        const auto* value = node.as_table();
        if (value == nullptr) fail(node, key, "expected a table");
        return *value;
    }
};

// One key of a section: how its value is taken.
using KeyReader = std::function<void(const Reader&, const toml::node&, const std::string& key)>;
using KeyTable = std::map<std::string, KeyReader>;

// Walks the keys the file has, in the tree's order and not in that of `keys`. A key left out never
// reaches its reader, so its field keeps the default, and no reader may count on another key
// having been read: checks across keys belong after this call.
void read_section(const Reader& reader, const toml::table& section, const std::string& name, const KeyTable& keys) {
    for (auto&& [key, node] : section) {
        std::string full = name.empty() ? std::string(key.str()) : name + "." + std::string(key.str());
        auto known = keys.find(std::string(key.str()));
        if (known == keys.end()) {
            // Thrown directly and not through fail(), because the position wanted is that of the
            // key, not of its value.
            throw ConfigError(reader.file, static_cast<int>(key.source().begin.line), full, "unknown key");
        }
        known->second(reader, node, full);
    }
}

// Topic levels must not hold MQTT's separators or wildcards.
bool topic_level(const std::string& text) {
    // The NUL needs a search of its own: the character list is a C string and ends at its
    // terminator.
    return !text.empty() && text.find_first_of("/+#") == std::string::npos && text.find('\0') == std::string::npos;
}

// A file the gateway reads: relative to the configuration's folder (a service's working
// directory is "/"), and there and readable now rather than at the first connection.
std::string file_key(const Reader& r, const toml::node& n, const std::string& k) {
    std::filesystem::path path = r.text(n, k);
    // Tested before the path is joined, as an empty one would then name the folder itself.
    if (path.empty()) r.fail(n, k, "empty");
    // With the configuration at /etc/gw/main.toml, "ca.pem" becomes /etc/gw/ca.pem. absolute() is
    // there for a configuration path that is itself relative.
    if (path.is_relative()) path = std::filesystem::absolute(r.file).parent_path() / path;
    std::error_code error;
    // The error_code form does not throw: a missing file or a folder that cannot be searched just
    // counts as no regular file.
    if (!std::filesystem::is_regular_file(path, error) || ::access(path.c_str(), R_OK) != 0)
        r.fail(n, k, "no readable file " + path.string());
    return path.string();
}

void read_broker(const Reader& r, const toml::table& t, BrokerConfig& b) {
    // Kept so that the check after the section can point at the password's own line; the user name
    // may stand below it in the file.
    const toml::node* password_node = nullptr;
    read_section(r, t, "broker",
                 {{"host",
                   [&](auto& r, auto& n, auto& k) {
                       b.host = r.text(n, k);
                       if (b.host.empty()) r.fail(n, k, "empty");
                   }},
                  {"port", [&](auto& r, auto& n, auto& k) { b.port = r.whole(n, k, 1, 65535); }},
                  {"client_id", [&](auto& r, auto& n, auto& k) { b.client_id = r.text(n, k); }},
                  {"username", [&](auto& r, auto& n, auto& k) { b.username = r.text(n, k); }},
                  {"password_file",
                   [&](auto& r, auto& n, auto& k) {
                       b.password_file = file_key(r, n, k);
                       password_node = &n;
                   }},
                  {"ca_file", [&](auto& r, auto& n, auto& k) { b.ca_file = file_key(r, n, k); }},
                  {"cert_file", [&](auto& r, auto& n, auto& k) { b.cert_file = file_key(r, n, k); }},
                  {"key_file", [&](auto& r, auto& n, auto& k) { b.key_file = file_key(r, n, k); }},
                  {"keepalive", [&](auto& r, auto& n, auto& k) { b.keepalive = r.whole(n, k, 5, 65535); }},
                  {"reconnect_max", [&](auto& r, auto& n, auto& k) { b.reconnect_max = r.whole(n, k, 1, 3600); }}});
    // Comparing the two empty() results refuses exactly one being set; both or neither pass. The
    // fault is put on the section because the key at fault may be the absent one.
    if (b.cert_file.empty() != b.key_file.empty()) r.fail(t, "broker", "cert_file and key_file go together");
    // A password is sent only with a user name: without one it would be silently unused.
    if (password_node != nullptr && b.username.empty())
        r.fail(*password_node, "broker.password_file", "needs broker.username");
}

void read_gateway(const Reader& r, const toml::table& t, Config& c) {
    read_section(
        r, t, "gateway",
        {{"prefix",
          [&](auto& r, auto& n, auto& k) {
              c.prefix = r.text(n, k);
              // The empty test must come first, since front() and back() need a character. Inner
              // separators are fine: "site/hall" passes, "/site" and "site/" do not.
              if (c.prefix.empty() || c.prefix.find_first_of("+#") != std::string::npos || c.prefix.front() == '/' ||
                  c.prefix.back() == '/')
                  r.fail(n, k, "a topic prefix without wildcards or outer '/'");
          }},
         {"instance",
          [&](auto& r, auto& n, auto& k) {
              c.instance = r.text(n, k);
              // The instance is a single level in topics such as
              // `<prefix>/_gateway/<instance>/standby/<token>`, so a separator in it would shift
              // the levels after it.
              if (!topic_level(c.instance)) r.fail(n, k, "one topic level: not empty, no '/', '+', '#'");
          }},
         {"interval", [&](auto& r, auto& n, auto& k) { c.interval = r.interval(n, k); }},
         {"timeout", [&](auto& r, auto& n, auto& k) { c.timeout = r.real(n, k, 0.05, 60.0, true); }},
         {"deadband", [&](auto& r, auto& n, auto& k) { c.deadband = r.real(n, k, 0.0, 1e9, true); }},
         {"metrics_interval", [&](auto& r, auto& n, auto& k) { c.metrics_interval = r.real(n, k, 1.0, 3600.0, true); }},
         {"payload", [&](auto& r, auto& n, auto& k) {
              c.payload = r.text(n, k);
              if (c.payload != "json" && c.payload != "sparkplug" && c.payload != "both")
                  r.fail(n, k, "\"json\", \"sparkplug\" or \"both\"");
          }}});
}

void read_sparkplug(const Reader& r, const toml::table& t, SparkplugConfig& s) {
    // Makes a key reader bound to one field. It holds a reference, which is good because the
    // fields of `s` outlive the read_section() call.
    auto level = [](std::string& out) {
        return [&out](const Reader& r, const toml::node& n, const std::string& k) {
            out = r.text(n, k);
            if (!topic_level(out)) r.fail(n, k, "one topic level: not empty, no '/', '+', '#'");
        };
    };
    read_section(r, t, "sparkplug",
                 {{"group_id", level(s.group_id)},
                  {"edge_node_id", level(s.edge_node_id)},
                  {"primary_host", level(s.primary_host)}});
}

// The discovery prefix is HA's, outside the gateway's own prefix; the configs name the JSON
// topics, so without them there is nothing to discover.
void read_homeassistant(const Reader& r, const toml::table& t, const Config& c, HomeAssistantConfig& h) {
    // Stays null when the key is absent, in which case the check at the end points at the section
    // instead. `c` must already hold the gateway section, as its prefix and payload are used here.
    const toml::node* enabled_node = nullptr;
    read_section(
        r, t, "homeassistant",
        {{"enabled",
          [&](auto& r, auto& n, auto& k) {
              const auto* value = n.as_boolean();
              if (value == nullptr) r.fail(n, k, "expected true or false");
              h.enabled = value->get();
              enabled_node = &n;
          }},
         {"discovery_prefix", [&](auto& r, auto& n, auto& k) {
              h.discovery_prefix = r.text(n, k);
              const std::string& p = h.discovery_prefix;
              // size() counts bytes, not characters, so non-ASCII letters use up more of the
              // limit.
              if (p.empty() || p.size() > HomeAssistantConfig::max_prefix_bytes)
                  r.fail(n, k, "1 to " + std::to_string(HomeAssistantConfig::max_prefix_bytes) + " bytes");
              if (p.find_first_of("+#") != std::string::npos || p.find('\0') != std::string::npos ||
                  p.front() == '/' || p.back() == '/' || p.find("//") != std::string::npos)
                  r.fail(n, k, "topic levels without wildcards, empty levels or outer '/'");
              // The "/" added to the prefix makes the comparison stop at a level: with prefix
              // "plant", both "plant" and "plant/ha" are refused, while "plant2" is a different
              // level and passes.
              if (p == c.prefix || p.compare(0, c.prefix.size() + 1, c.prefix + "/") == 0)
                  r.fail(n, k, "must lie outside the gateway's prefix '" + c.prefix + "'");
          }}});
    // Checked after the section, once `enabled` has its final value, whether from the file or the
    // default. The cast gives both branches one type.
    if (h.enabled && c.payload == "sparkplug")
        r.fail(enabled_node != nullptr ? *enabled_node : static_cast<const toml::node&>(t), "homeassistant.enabled",
               "Home Assistant reads the JSON topics: it needs [gateway] payload \"json\" or \"both\", not \"sparkplug\"");
}

void read_store(const Reader& r, const toml::table& t, StoreConfig& s) {
    read_section(
        r, t, "store",
        {{"enabled",
          [&](auto& r, auto& n, auto& k) {
              const auto* value = n.as_boolean();
              if (value == nullptr) r.fail(n, k, "expected true or false");
              s.enabled = value->get();
          }},
         {"path",
          [&](auto& r, auto& n, auto& k) {
              // Kept as written: unlike file_key(), this neither joins the configuration's folder
              // nor asks for a file that already exists.
              s.path = r.text(n, k);
              if (s.path.empty() || s.path.find('\0') != std::string::npos) r.fail(n, k, "a file name");
          }},
         {"max_bytes",
          [&](auto& r, auto& n, auto& k) {
              // Read as 64 bits rather than through whole(), whose int result could not hold the
              // upper limit.
              const auto* value = n.as_integer();
              if (value == nullptr) r.fail(n, k, "expected a whole number of bytes");
              if (value->get() < StoreConfig::min_bytes || value->get() > StoreConfig::most_bytes)
                  r.fail(n, k, "must be " + std::to_string(StoreConfig::min_bytes) + " (1 MiB) to 2^50");
              s.max_bytes = value->get();
          }},
         {"max_age", [&](auto& r, auto& n, auto& k) { s.max_age = r.real(n, k, 1.0, 10 * 365 * 86400.0, true); }},
         {"replay_rate", [&](auto& r, auto& n, auto& k) { s.replay_rate = r.real(n, k, 1.0, 1e6, true); }},
         {"history", [&](auto& r, auto& n, auto& k) { s.history = r.real(n, k, 0.0, 366 * 86400.0, true); }}});
}

void read_http(const Reader& r, const toml::table& t, HttpConfig& h) {
    read_section(r, t, "http", {{"token_file", [&](auto& r, auto& n, auto& k) {
                                     // Only emptiness is tested here; the name is kept as written,
                                     // and whether the file exists is not looked at.
                                     h.token_file = r.text(n, k);
                                     if (h.token_file.empty()) r.fail(n, k, "empty");
                                 }}});
}

// A [[module]] entry: one module, or one per port of an address range.
void read_module(const Reader& r, const toml::table& t, const std::string& where, const Config& c,
                 std::vector<ModuleConfig>& out) {
    ModuleConfig m;
    // The gateway's values go in first, so that a key in the entry overwrites them and an absent
    // one leaves them standing.
    m.interval = c.interval;
    m.deadband = c.deadband;
    m.timeout = c.timeout;
    // Kept for load_config(), which names this line when a later module takes the same name.
    m.line = static_cast<int>(t.source().begin.line);
    // These pointers serve twice: null tells that the key was absent, and otherwise they say where
    // a fault found after the section is to be reported.
    const toml::node* name_node = nullptr;
    const toml::node* address_node = nullptr;
    const toml::node* model_node = nullptr;
    const toml::node* channels_node = nullptr;
    std::string address;
    read_section(r, t, where,
                 {{"name",
                   [&](auto& r, auto& n, auto& k) {
                       m.name = r.text(n, k);
                       name_node = &n;
                   }},
                  {"address",
                   [&](auto& r, auto& n, auto& k) {
                       address = r.text(n, k);
                       address_node = &n;
                   }},
                  {"model",
                   [&](auto& r, auto& n, auto& k) {
                       // The code has to be quoted in the file: text() refuses a bare number.
                       m.model = r.text(n, k);
                       bool digits =
                           m.model.size() == 4 && m.model.find_first_not_of("0123456789") == std::string::npos;
                       if (m.model != "auto" && !digits) r.fail(n, k, "\"auto\" or a four-digit model code");
                       model_node = &n;
                   }},
                  {"interval", [&](auto& r, auto& n, auto& k) { m.interval = r.interval(n, k); }},
                  {"deadband", [&](auto& r, auto& n, auto& k) { m.deadband = r.real(n, k, 0.0, 1e9, true); }},
                  {"channels", [&](auto& r, auto& n, auto& k) {
                       const auto* list = n.as_array();
                       if (list == nullptr) r.fail(n, k, "expected a list of channel names");
                       // Each item is checked by itself, so a wrong one is reported at its own
                       // line but under the key of the list.
                       for (auto&& item : *list) m.channels.push_back(r.text(item, k));
                       channels_node = &n;
                   }}});
    // Done after the section, because "channels" may stand above "model" in the file.
    if (model_node != nullptr && m.model != "auto") {
        TarvixModelInfo info{};
        info.size = sizeof info;
        // Only the status matters here; what the lookup puts in `info` is not used further.
        if (TARVIX_STATUS_BYTE(MOD_FindModel(m.model.c_str(), &info)) != 0)
            r.fail(*model_node, where + ".model", "model " + m.model + " is not in the catalog");
        // Channel names can be checked only against a model named here; under "auto" they are not known yet.
        // A former spelling is taken as the name it became.
        if (channels_node != nullptr) {
            // The full list serves the message, which quotes its first and last name. A model
            // without names refuses each channel listed.
            std::vector<std::string> known = channel_names(m.model);
            for (auto& channel : m.channels) {
                auto found = find_channel(m.model, channel);
                if (!found || known.empty())
                    r.fail(*channels_node, where + ".channels",
                           "model " + m.model + " has no channel '" + channel + "'" +
                               (known.empty() ? "" : " (it has " + known.front() + " to " + known.back() + ")"));
                // Written through the reference into `m`, before it is copied for each port, so
                // all the copies carry the present name.
                channel = found->name;
            }
        }
    }
    // An absent key has no line of its own, so the fault is placed at the start of the entry.
    if (name_node == nullptr) r.fail(t, where + ".name", "missing");
    if (address_node == nullptr) r.fail(t, where + ".address", "missing");
    auto range = parse_address_range(address);
    if (!range) r.fail(*address_node, where + ".address", "expected a.b.c.d:port or a.b.c.d:first-last");
    bool pattern = m.name.find("{n}") != std::string::npos;
    // Without the placeholder every port of the range would get the same name. A single address
    // may use {n} too and gets 0.
    if (range->count() > 1 && !pattern) r.fail(*name_node, where + ".name", "an address range needs {n} in the name");
    // `n` counts from 0 while the port counts from `first`: "pump{n}" on ports 502-504 gives pump0
    // at 502, pump1 at 503 and pump2 at 504.
    for (unsigned n = 0; n < range->count(); ++n) {
        ModuleConfig one = m;
        one.address = range->host + ":" + std::to_string(range->first + n);
        // Replaces every placeholder, so "r{n}-m{n}" becomes "r1-m1" for n = 1. The loop ends
        // because digits cannot form a new "{n}".
        for (size_t at; (at = one.name.find("{n}")) != std::string::npos;) one.name.replace(at, 3, std::to_string(n));
        // The finished name is checked, not the pattern. topic_level() refuses an empty name
        // before front() is reached. Names with a leading '_' are kept free because `_gateway`
        // stands at the same topic level as the modules.
        if (!topic_level(one.name) || one.name.front() == '_')
            r.fail(*name_node, where + ".name", "one topic level: not empty, no '/', '+', '#', not starting with '_'");
        out.push_back(std::move(one));
    }
}

}  // namespace

// Stops at the first fault, which leaves as a ConfigError, so a Config that is returned has passed
// all the checks. Sections absent from the file keep the defaults of their structs.
Config load_config(const std::string& path) {
    Reader r{path};
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw ConfigError(path, 0, "", "no such file");
    if (!std::filesystem::is_regular_file(path, error)) throw ConfigError(path, 0, "", "not a regular file");
    toml::table root;
    try {
        root = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        // Turned into a ConfigError, so that a syntax fault reads like any other, with file and
        // line.
        throw ConfigError(path, static_cast<int>(e.source().begin.line), "", std::string(e.description()));
    }
    Config c;
    c.file = path;
    // The gateway section first: module defaults come from it wherever it stands in the file.
    read_section(r, root, "",
                 {{"broker", [](auto&, auto&, auto&) {}},
                  {"gateway", [](auto&, auto&, auto&) {}},
                  {"homeassistant", [](auto&, auto&, auto&) {}},
                  {"http", [](auto&, auto&, auto&) {}},
                  {"module", [](auto&, auto&, auto&) {}},
                  {"sparkplug", [](auto&, auto&, auto&) {}},
                  {"store", [](auto&, auto&, auto&) {}}});
    // The Home Assistant section leans on this order too: it compares its prefix and the payload
    // with what is read here. table() refuses a plain value under a section's name, such as
    // gateway = 1.
    if (const auto* node = root.get("gateway")) read_gateway(r, r.table(*node, "gateway"), c);
    if (const auto* node = root.get("broker")) read_broker(r, r.table(*node, "broker"), c.broker);
    if (const auto* node = root.get("http")) read_http(r, r.table(*node, "http"), c.http);
    if (const auto* node = root.get("store")) read_store(r, r.table(*node, "store"), c.store);
    if (const auto* node = root.get("sparkplug")) read_sparkplug(r, r.table(*node, "sparkplug"), c.sparkplug);
    if (const auto* node = root.get("homeassistant"))
        read_homeassistant(r, r.table(*node, "homeassistant"), c, c.homeassistant);
    if (const auto* node = root.get("module")) {
        const auto* list = node->as_array();
        // Once this has passed, every element is a table, which is why as_table() is dereferenced
        // below without a test.
        if (list == nullptr || !list->is_array_of_tables()) r.fail(*node, "module", "expected [[module]] tables");
        // From each name to the line of the entry that used it first.
        std::map<std::string, int> seen;
        std::map<std::string, std::string> addresses;  // address -> the module that has it
        for (size_t i = 0; i < list->size(); ++i) {
            std::string where = "module[" + std::to_string(i) + "]";
            // One entry may add several modules. Those from this index on are new; the earlier
            // ones are already in both maps.
            size_t before = c.modules.size();
            read_module(r, *list->get(i)->as_table(), where, c, c.modules);
            for (size_t j = before; j < c.modules.size(); ++j) {
                auto [at, fresh] = seen.emplace(c.modules[j].name, c.modules[j].line);
                // emplace() leaves an existing entry alone, so `at` still gives the first user's
                // line. Names are compared after expansion: "m{n}" over two ports clashes with a
                // later "m1".
                if (!fresh) {
                    const auto& t = *list->get(i)->as_table();
                    // get() is asked again because read_module() does not hand its nodes back; the
                    // entry itself is the fallback position.
                    r.fail(t.get("name") ? *t.get("name") : t, where + ".name",
                           "duplicate module name '" + c.modules[j].name + "' (first at line " +
                               std::to_string(at->second) + ")");
                }
                // Two names polling and commanding one module would fight over it.
                auto [owner, first] = addresses.emplace(c.modules[j].address, c.modules[j].name);
                // Comparing the text is enough: the address parser takes no leading zeros, so one
                // host and port have one spelling. A range that overlaps a single address is
                // caught as well, since each port has its own entry.
                if (!first) {
                    const auto& t = *list->get(i)->as_table();
                    r.fail(t.get("address") ? *t.get("address") : t, where + ".address",
                           "address " + c.modules[j].address + " is already module '" + owner->second + "'");
                }
            }
        }
    }
    return c;
}

}  // namespace tarvix::gateway
