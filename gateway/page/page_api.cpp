/*
 * Builds the answers of the status page's endpoints as plain Answer values, apart from any HTTP
 * handling. Each answer function first runs its query through check() and returns a 400 refusal
 * before it touches live state or history; those for a single module then look it up and refuse
 * with 404. Module rows are appended to a string by hand, while the smaller documents go through
 * the JSON library. No state is kept here between calls: modules_answer returns a version, and a
 * caller passes one back as `since` to get only later changes.
 */
#include "page/page_api.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "core/channel_names.h"
#include "core/json_text.h"
#include "core/status_names.h"
#include "page/history_csv.h"

namespace tarvix::gateway {

namespace {

using Clock = std::chrono::system_clock;
using nlohmann::json;

// Bounds a parameter's value in bytes, and also how much of an unknown parameter's name is echoed
// in the refusal.
constexpr size_t kMaxValue = 64;
constexpr int64_t kMaxVersion = int64_t{1} << 53;  // exact in a page's numbers
constexpr size_t kMaxChannelName = 32;
// Seven days, 604,800,000 ms, counted back from the moment of the request.
constexpr int64_t kMaxLookBackMs = 7LL * 24 * 3600 * 1000;
constexpr int64_t kDefaultLookBackMs = 3600LL * 1000;
// Limits count readings, not points: a reading with eight channels uses up one of the limit but
// yields eight points.
constexpr int64_t kDefaultLimit = 4000, kMaxLimit = 20000;

// One query parameter an endpoint takes: a whole number in a range, or a channel name.
struct Param {
    const char* name;
    enum Kind { Whole, Channel } kind;
    // Both ends are inclusive, and only Whole parameters read them.
    int64_t min = 0, max = 0;
};

// A non-empty `error` means the query is refused and both maps are empty, so callers test it
// first. A parameter that was not given has no entry; callers ask count() before using [], which
// would otherwise insert an empty or zero value.
struct Checked {
    std::string error;
    std::map<std::string, std::string> text;
    std::map<std::string, int64_t> whole;
};

// `token` is the access check's, taken before any route.
Checked check(const Query& query, std::initializer_list<Param> params) {
    // Stops at the first fault. The query is a multimap and so sorted by name, which means that of
    // several faults the one under the lowest name is reported.
    Checked out;
    std::set<std::string> seen;
    for (const auto& [key, value] : query) {
        if (key == "token") continue;
        const Param* param = nullptr;
        for (const Param& p : params)
            if (key == p.name) param = &p;
        // The name comes from the request and can be long, so it is cut here. The later messages
        // can use the whole key, since by then it equals one of the declared names.
        if (param == nullptr) return {"unknown parameter '" + key.substr(0, kMaxValue) + "'", {}, {}};
        // The multimap keeps repeats. Without this test the last value given would silently
        // overwrite the earlier ones.
        if (!seen.insert(key).second) return {"parameter '" + key + "' given more than once", {}, {}};
        if (value.size() > kMaxValue)
            return {"parameter '" + key + "' longer than " + std::to_string(kMaxValue) + " characters", {}, {}};
        if (param->kind == Param::Channel) {
            if (value.empty() || value.size() > kMaxChannelName ||
                value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
                    std::string::npos)
                return {"parameter '" + key + "' is a channel name: 1 to " + std::to_string(kMaxChannelName) +
                            " letters, digits, '_' or '-'",
                        {},
                        {}};
            out.text[key] = value;
            continue;
        }
        // from_chars takes a minus sign but no plus sign or leading space. It stops at the first
        // character that does not fit, so "12x" parses as 12 and is refused only because `end`
        // falls short of the text's end. A number too large for 64 bits comes back as an error and
        // leaves `number` at 0, which might lie in range, so the error has to be tested as well.
        int64_t number = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (value.empty() || error != std::errc() || end != value.data() + value.size() || number < param->min ||
            number > param->max)
            return {"parameter '" + key + "' must be a whole number from " + std::to_string(param->min) + " to " +
                        std::to_string(param->max),
                    {},
                    {}};
        out.whole[key] = number;
    }
    return out;
}

int64_t unix_ms(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// A default time point, the epoch itself, stands for "no time yet" and becomes null instead of a
// misleading 0.
json time_or_null(Clock::time_point time) { return time == Clock::time_point{} ? json(nullptr) : json(unix_ms(time)); }

// A value whose quality is not Good is withheld, the same rule append_module applies to its rows.
json value_or_null(const ChannelReading& c) { return c.quality == Quality::Good ? json(c.value) : json(nullptr); }

// to_chars ignores the locale, so the decimal separator stays a point as JSON requires, and it
// writes the shortest text that reads back as the same double: 0.1 goes out as 0.1.
void append_number(std::string& out, double value) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error == std::errc()) out.append(text, end);
    else out += "null";
}

// The longest 64-bit value, the lowest negative one, takes 20 characters, so the buffer suffices
// and the error needs no handling.
void append_whole(std::string& out, int64_t value) {
    char text[24];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

void append_time(std::string& out, Clock::time_point time) {
    if (time == Clock::time_point{}) out += "null";
    else append_whole(out, unix_ms(time));
}

// A module's row, written directly: a thousand of them each second cost little this way.
// Channels are [name, value or null, unit, status, quality, alarm ("" for none)] to keep
// the rows small; "alarms" (channel: Unix ms it went into alarm) only where there are any.
void append_module(std::string& out, const LiveView::Module& m) {
    // The result must be a complete JSON object by itself: modules_answer joins rows with commas
    // as they are, and module_answer parses one back. Texts go through append_json_string, which
    // supplies the quotes, so none are written around them here.
    out += "{\"name\":";
    append_json_string(out, m.name);
    out += ",\"address\":";
    append_json_string(out, m.address);
    out += ",\"model\":";
    // Without a reading the keys stay in place: the model is empty, "t" is null and "channels" is
    // an empty array.
    append_json_string(out, m.has_reading ? m.reading.model : "");
    out += ",\"expected_model\":";
    append_json_string(out, m.expected_model);
    out += ",\"interval\":";
    append_number(out, m.interval);
    out += ",\"state\":";
    append_json_string(out, state_name(m.status.state));
    out += ",\"reason\":";
    append_json_string(out, operator_reason(m.status));
    out += ",\"since\":";
    append_time(out, m.status.since);
    out += ",\"t\":";
    append_time(out, m.has_reading ? m.reading.time : Clock::time_point{});
    out += ",\"channels\":[";
    if (m.has_reading) {
        bool first = true;
        for (const auto& c : m.reading.channels) {
            out += first ? "[" : ",[";
            first = false;
            append_json_string(out, c.name);
            out += ',';
            if (c.quality == Quality::Good) append_number(out, c.value);
            else out += "null";
            out += ',';
            append_json_string(out, c.unit);
            out += ',';
            append_whole(out, c.status);
            out += ',';
            append_json_string(out, quality_name(c.quality));
            out += ',';
            append_json_string(out, alarm_name(c.alarm));
            out += ']';
        }
    }
    out += ']';
    // Only where a channel is in alarm: since when, by channel name.
    if (!m.alarm_since.empty()) {
        out += ",\"alarms\":{";
        bool first = true;
        for (const auto& [name, since] : m.alarm_since) {
            if (!first) out += ',';
            first = false;
            append_json_string(out, name);
            out += ':';
            append_time(out, since);
        }
        out += '}';
    }
    out += '}';
}

json gateway_json(const PageFacts& facts) {
    // Stays null when the gateway has no store, so the "store" key is present either way.
    json store = nullptr;
    if (facts.store)
        store = {{"pending", facts.store->pending},
                 {"bytes", facts.store->bytes},
                 {"oldest_pending_age_s", facts.store->oldest_pending_age_s},
                 {"dropped", facts.store->dropped},
                 {"replay_rate", facts.store->replay_rate}};
    return {{"instance", facts.instance}, {"shard", facts.shard},
            {"role", facts.role},         {"broker", facts.broker_connected ? "connected" : "disconnected"},
            {"store", std::move(store)},  {"trend", facts.trend}};
}

Answer ok(const json& body) {
    // Names and units may hold bytes that are not valid UTF-8. By default dump() throws on those;
    // the replace handler puts U+FFFD in their place, so one odd name does not cost the whole
    // answer.
    return {200, body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json", {}};
}

}  // namespace

std::string download_name(const std::string& module, std::string_view suffix) {
    std::string name;
    // The cast matters because isalnum is undefined for negative char values. Replacing quotes and
    // line breaks also lets callers put the result between quotes in a header. "Hall 2/A" with
    // "-history.csv" gives "Hall_2_A-history.csv".
    for (char c : module)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';
    return name.append(suffix);
}

Answer refusal(int status, const std::string& what) {
    return {status, json{{"error", what}}.dump(-1, ' ', false, json::error_handler_t::replace), "application/json", {}};
}

Answer modules_answer(const LiveView& live, const PageFacts& facts, const Query& query) {
    Checked p = check(query, {{"since", Param::Whole, 0, kMaxVersion}});
    if (!p.error.empty()) return refusal(400, p.error);
    // Without `since` the version is 0. The range starts at 0, so the cast to unsigned cannot
    // wrap.
    uint64_t since = p.whole.count("since") ? static_cast<uint64_t>(p.whole["since"]) : 0;
    auto snapshot = live.snapshot(since);
    auto times = live.reading_times();
    auto now = Clock::now();
    std::string modules = "[";
    // A guess at the size of a row that only saves reallocations; longer rows still fit, as the
    // string grows.
    modules.reserve(snapshot.modules.size() * 400);
    for (const auto& m : snapshot.modules) {
        // The text starts as "[", so a size above 1 means that a row has already been written.
        if (modules.size() > 1) modules += ',';
        append_module(modules, m);
    }
    modules += ']';
    // Each module's reading age in tenths of a second (-1: none yet), in name order: the
    // page ages every row without the rows themselves being sent again.
    json ages = json::array();
    // Division truncates: a reading 1,250 ms old gives 12. A reading stamped later than `now` is
    // raised to 0, because a negative age could be mistaken for the -1 that marks a module without
    // one.
    for (auto time : times)
        ages.push_back(time == Clock::time_point{}
                           ? -1
                           : std::max<int64_t>(
                                 0, std::chrono::duration_cast<std::chrono::milliseconds>(now - time).count() / 100));
    json counts = {{"total", snapshot.total},
                   {"online", snapshot.counts[static_cast<int>(ModuleState::Online)]},
                   {"offline", snapshot.counts[static_cast<int>(ModuleState::Offline)]},
                   {"wrong_model", snapshot.counts[static_cast<int>(ModuleState::WrongModel)]},
                   {"unknown", snapshot.counts[static_cast<int>(ModuleState::Unknown)]}};
    // "full" tells the caller that its version is older than the last change of layout. With the
    // layout at version 40, a `since` of 35 gives true and 40 gives false.
    json head = {{"version", snapshot.version},    {"full", since < snapshot.layout}, {"now", unix_ms(now)},
                 {"gateway", gateway_json(facts)}, {"counts", std::move(counts)},     {"ages", std::move(ages)}};
    // The rows join the small part, rendered by the library, as they were written.
    std::string body = head.dump(-1, ' ', false, json::error_handler_t::replace);
    // Takes off the closing brace, adds the rows as one more member and closes the object again:
    // {"a":1} becomes {"a":1,"modules":[...]}. The comma is right only because `head` always has
    // members.
    body.pop_back();
    body += ",\"modules\":";
    body += modules;
    body += '}';
    return {200, std::move(body), "application/json", {}};
}

Answer module_answer(const LiveView& live, const HistorySource& history, const std::string& name, const Query& query) {
    // With an empty list every parameter except `token` is refused as unknown.
    Checked p = check(query, {});
    if (!p.error.empty()) return refusal(400, p.error);
    LiveView::Module module;
    std::vector<LiveView::StatusChange> changes;
    if (!live.module(name, module, changes)) return refusal(404, "no module of that name is served here");
    std::string row;
    append_module(row, module);
    // Parsing the row back gives the detail the same fields as a row of the list, so a field added
    // in append_module shows up in both. For one module the extra parse costs little.
    json out = json::parse(row);
    json statuses = json::array();
    // Walks the changes backwards, so the one stored last comes first.
    for (auto it = changes.rbegin(); it != changes.rend(); ++it)
        statuses.push_back(
            {{"state", state_name(it->state)}, {"reason", it->reason}, {"since", time_or_null(it->since)}});
    out["statuses"] = std::move(statuses);
    // How each channel's trend is drawn: a step for digital points and counters, against the
    // span of the range in force where the module told it.
    json scales = json::object();
    for (const auto& c : module.reading.channels) {
        auto info = find_channel(module.reading.model, c.name);
        // A channel that find_channel does not know for this model is not drawn as a step.
        bool step = info && (info->family == TARVIX_FAMILY_DIGITAL_INPUT || info->family == TARVIX_FAMILY_DIGITAL_OUTPUT ||
                             info->family == TARVIX_FAMILY_COUNTER);
        // Both stay null unless the module has a span of this name with has_span set.
        json low = nullptr, high = nullptr;
        for (const auto& span : module.spans)
            if (span.name == c.name && span.has_span) {
                low = span.low;
                high = span.high;
            }
        scales[c.name] = {{"step", step}, {"low", low}, {"high", high}};
    }
    out["scales"] = std::move(scales);
    out["trend"] = history.reach();
    out["now"] = unix_ms(Clock::now());
    return ok(out);
}

Answer history_answer(const LiveView& live, HistorySource& history, const std::string& name, const Query& query) {
    // One clock reading serves the permitted range, the default start and the "now" in the answer,
    // so the three agree.
    auto now = Clock::now();
    int64_t now_ms = unix_ms(now);
    // The upper bound lies a minute ahead, so a client whose clock runs 30 seconds fast is not
    // refused.
    Checked p = check(query, {{"channel", Param::Channel},
                              {"since", Param::Whole, now_ms - kMaxLookBackMs, now_ms + 60000},
                              {"limit", Param::Whole, 1, kMaxLimit}});
    if (!p.error.empty()) return refusal(400, p.error);
    LiveView::Module module;
    std::vector<LiveView::StatusChange> changes;
    if (!live.module(name, module, changes)) return refusal(404, "no module of that name is served here");
    int64_t since = p.whole.count("since") ? p.whole["since"] : now_ms - kDefaultLookBackMs;
    int64_t limit = p.whole.count("limit") ? p.whole["limit"] : kDefaultLimit;
    std::string only = p.text.count("channel") ? p.text["channel"] : "";
    // There is no upper time limit. The limit applies to whole readings before the channel filter
    // below, so asking for one channel does not reach further back.
    auto readings = history.history(name, Clock::time_point(std::chrono::milliseconds(since)), Clock::time_point::max(),
                                    static_cast<size_t>(limit));
    // Channels in the order the module gives them; points as [Unix ms, value or null].
    json channels = json::array();
    // Maps a channel's name to its place in `channels`. A new name gets the current size, which is
    // the place the push_back that follows fills; places stay valid because the array only grows.
    std::map<std::string, size_t> index;
    for (const auto& reading : readings) {
        for (const auto& c : reading.channels) {
            if (!only.empty() && c.name != only) continue;
            auto [at, fresh] = index.try_emplace(c.name, channels.size());
            if (fresh) channels.push_back({{"name", c.name}, {"unit", c.unit}, {"points", json::array()}});
            channels[at->second]["points"].push_back({unix_ms(reading.time), value_or_null(c)});
        }
    }
    // Nothing found can mean a wrong name or a quiet channel. Only a name that is also missing
    // from the module's current reading is a 404; a known one gets an empty list.
    if (!only.empty() && channels.empty()) {
        bool known = false;
        for (const auto& c : module.reading.channels) known = known || c.name == only;
        if (!known) return refusal(404, "the module has no channel '" + only + "'");
    }
    // "limited" means the limit was reached, so it is also true when exactly that many readings
    // existed. "since" repeats the start in force, which matters when the default was used.
    return ok({{"module", name},
               {"trend", history.reach()},
               {"since", since},
               {"now", now_ms},
               {"limited", readings.size() >= static_cast<size_t>(limit)},
               {"channels", std::move(channels)}});
}

Answer history_csv_answer(const LiveView& live, HistorySource& history, const std::string& name, const Query& query) {
    int64_t now_ms = unix_ms(Clock::now());
    Checked p = check(query, {{"from", Param::Whole, now_ms - kMaxLookBackMs, now_ms + 60000},
                              {"to", Param::Whole, now_ms - kMaxLookBackMs, now_ms + 60000},
                              {"limit", Param::Whole, 1, kMaxLimit}});
    if (!p.error.empty()) return refusal(400, p.error);
    int64_t from = p.whole.count("from") ? p.whole["from"] : now_ms - kDefaultLookBackMs;
    int64_t to = p.whole.count("to") ? p.whole["to"] : now_ms;
    // Each bound passed its own range check, but their order has not been tested yet. Equal bounds
    // are allowed.
    if (to < from) return refusal(400, "parameter 'to' must not be before 'from'");
    // A download defaults to the largest limit, unlike history_answer, which starts from the
    // smaller default.
    int64_t limit = p.whole.count("limit") ? p.whole["limit"] : kMaxLimit;
    LiveView::Module module;
    std::vector<LiveView::StatusChange> changes;
    if (!live.module(name, module, changes)) return refusal(404, "no module of that name is served here");
    auto readings = history.history(name, Clock::time_point(std::chrono::milliseconds(from)),
                                    Clock::time_point(std::chrono::milliseconds(to)), static_cast<size_t>(limit));
    Answer answer{200, readings_csv(name, readings), "text/csv; charset=utf-8", {}};
    answer.headers.emplace_back("Content-Disposition",
                                "attachment; filename=\"" + download_name(name, "-history.csv") + "\"");
    // Set when the limit is reached, so a window holding exactly `limit` readings carries the
    // header too.
    if (readings.size() >= static_cast<size_t>(limit)) answer.headers.emplace_back("X-Tarvix-Limited", "true");
    return answer;
}

Answer names_answer(const Query& query) {
    Checked p = check(query, {});
    if (!p.error.empty()) return refusal(400, p.error);
    return {200, status_names_json(), "application/json", {}};
}

}  // namespace tarvix::gateway
