// The status page's JSON endpoints: what they answer and how their query parameters are
// checked (every parameter known, each once, sized and in range; a refusal names the limit).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/history_source.h"
#include "page/live_view.h"

namespace tarvix::gateway {

// The store's backlog as the page shows it.
struct StoreFacts {
    uint64_t pending = 0, bytes = 0, dropped = 0;
    double oldest_pending_age_s = 0, replay_rate = 0;
};

// How the gateway itself is doing, gathered at each answer.
struct PageFacts {
    std::string instance, shard, role;
    bool broker_connected = false;
    std::optional<StoreFacts> store;  // none while the gateway runs without a store
    std::string trend;                // the history source's reach ("since start", ...)
};

struct Answer {
    int status = 200;
    std::string body;
    std::string type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // besides the usual ones
};

using Query = std::multimap<std::string, std::string>;

// GET /api/modules?since=V: the gateway, the counts, the modules changed after version V
// (all of them without V, or when modules came or went since), every module's reading age.
Answer modules_answer(const LiveView& live, const PageFacts& facts, const Query& query);
// GET /api/module/<name>: one module with its channels and its recent status changes.
Answer module_answer(const LiveView& live, const HistorySource& history, const std::string& name, const Query& query);
// GET /api/module/<name>/history?channel=&since=&limit=: readings from `since` (Unix ms;
// default an hour ago), per channel.
Answer history_answer(const LiveView& live, HistorySource& history, const std::string& name, const Query& query);

// GET /module/<name>/history.csv?from=&to=&limit=: the readings of a window (Unix ms; the
// last hour by default), bounded like the history, as a download. A window cut at `limit`
// readings says so in X-Tarvix-Limited: the next part starts after the last line's time.
Answer history_csv_answer(const LiveView& live, HistorySource& history, const std::string& name, const Query& query);
// GET /api/names: the operator wording of module states and reasons (status_names.h).
Answer names_answer(const Query& query);

// A download's file name: the module name's letters, digits and '-_.' ('_' for any other
// byte), then `suffix`.
std::string download_name(const std::string& module, std::string_view suffix);

// A refusal as the endpoints give it: {"error": text}.
Answer refusal(int status, const std::string& what);

}  // namespace tarvix::gateway
