/*
 * Serves the status page over HTTP: it maps paths to the answer functions, the embedded files and
 * the metrics text, and turns each Answer into a response. StatusPage gives its HttpListener two
 * callbacks, one that registers the routes and one that checks access. Both work on a single
 * Routes object holding the token and the sources, which must therefore outlive the listener. A
 * configuration download takes a longer path: a ConfigJob is handed to the module's thread, and
 * the request waits for it up to a time limit.
 */
#include "page/status_page.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <httplib.h>
#include <tarvix/TarvixAPIr.h>
#include <tarvix/TarvixModr.h>

#include "page/http_metrics.h"
#include "page/web_assets.h"

namespace tarvix::gateway {

namespace {

constexpr const char* kCookie = "tarvix_page";
// Enforced by read_token; the StatusPage constructor takes its token as given.
constexpr size_t kMinToken = 16, kMaxToken = 4096;
constexpr size_t kMaxModuleName = 256;
// How long a configuration download waits for the module's thread (a poll of a dead
// module takes up to its time-out first).
constexpr auto kJobWait = std::chrono::seconds(10);
// Caps the buffer of the second attempt in ConfigJob::run at 1 MiB, whatever size the first call
// asks for.
constexpr size_t kMaxConfigBytes = 1 << 20;
// Characters a token may hold: safe in a header, a cookie and a query without quoting.
constexpr std::string_view kTokenCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

struct MediaType {
    std::string_view suffix, type;
};
// clang-format off
constexpr MediaType kMediaTypes[] = {
    {.suffix = ".html", .type = "text/html; charset=utf-8"},
    {.suffix = ".js", .type = "text/javascript; charset=utf-8"},
    {.suffix = ".css", .type = "text/css; charset=utf-8"},
    {.suffix = ".svg", .type = "image/svg+xml"},
};
// clang-format on

const WebAsset* asset(std::string_view name) {
    // The lookup is by exact name in the embedded table, so a requested path never reaches the
    // file system.
    for (size_t i = 0; i < kWebAssetCount; ++i)
        if (kWebAssets[i].name == name) return &kWebAssets[i];
    return nullptr;
}

std::string_view media_type(std::string_view name) {
    for (const auto& m : kMediaTypes)
        if (name.size() >= m.suffix.size() && name.substr(name.size() - m.suffix.size()) == m.suffix) return m.type;
    return "application/octet-stream";
}

// Equal texts, in a time that depends on the expected token's length only.
bool same_secret(std::string_view given, std::string_view expected) {
    // Differences are gathered with OR and there is no early return. A differing length sets a bit
    // that nothing clears: "abcd" against "abc" matches in all three compared places and is still
    // rejected. Places past the end of `given` count as 0, so a short text is not read beyond its
    // end.
    unsigned char difference = given.size() != expected.size() ? 1 : 0;
    for (size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>((i < given.size() ? given[i] : 0) ^ expected[i]);
    return difference == 0;
}

// Cuts the header at each ';' and skips the spaces before a name. In "a=1; tarvix_page=xyz" the
// second part begins after the blank and yields "xyz". The '=' belongs to the key, so a cookie
// whose name merely starts the same way does not match. The first match wins, and a missing cookie
// gives an empty text.
std::string cookie_value(const httplib::Request& request) {
    std::string header = request.get_header_value("Cookie");
    std::string key = std::string(kCookie) + "=";
    for (size_t at = 0; at < header.size();) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        size_t start = header.find_first_not_of(' ', at);
        if (start < end && header.compare(start, key.size(), key) == 0)
            return header.substr(start + key.size(), end - start - key.size());
        at = end + 1;
    }
    return "";
}

void send(httplib::Response& response, const Answer& answer) {
    response.status = answer.status;
    // Live data and refusals must not be stored by a cache; file() sets its own policy and uses
    // this function only to refuse.
    response.set_header("Cache-Control", "no-store");
    for (const auto& [key, value] : answer.headers) response.set_header(key, value);
    response.set_content(answer.body, answer.type.c_str());
}

// The module's configuration document, read between the module's polls.
struct ConfigJob {
    // Guards the fields below, which are written on the module's thread and read by the waiting
    // request.
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    bool connected = false;
    uint32_t code = 0;
    std::string document;

    // Handle 0 means there is no connection to the module; the job still completes, so the waiter
    // is woken at once instead of timing out.
    void run(uint32_t handle) {
        std::string text;
        uint32_t status = 0;
        if (handle != 0) {
            size_t needed = 0;
            text.resize(16384);
            status = MOD_SaveConfig(handle, text.data(), text.size(), &needed);
            // Tries once more with the size the call asked for. If that exceeds the cap, or the
            // second call fails too, the failing status stays and the request ends in a 502.
            if (TARVIX_STATUS_BYTE(status) == TARVIX_STATUS_BUFFER_TOO_SMALL && needed > text.size() &&
                needed <= kMaxConfigBytes) {
                text.resize(needed);
                status = MOD_SaveConfig(handle, text.data(), text.size(), &needed);
            }
            // On failure no text is kept. On success the buffer is cut to the reported size, and
            // the loop drops any closing NUL bytes, which would not be valid in the JSON sent.
            text.resize(TARVIX_STATUS_BYTE(status) == 0 ? std::min(needed, text.size()) : 0);
            while (!text.empty() && text.back() == '\0') text.pop_back();
        }
        // Locked only after the slow read. A timed wait must take the mutex again before it
        // returns, so holding it during the read would delay the 504.
        std::lock_guard lock(mutex);
        connected = handle != 0;
        code = status;
        document = std::move(text);
        done = true;
        done_signal.notify_all();
    }
};

}  // namespace

struct StatusPage::Routes {
    // An empty token switches the access check off.
    std::string token;
    // Holds references to the live view and the history, so both must outlive the page.
    PageSources sources;

    // True when the request was refused for want of the token.
    bool refuse(const httplib::Request& request, httplib::Response& response) const {
        // The header is tried first, then the cookie, then the query, so the cookie is set only
        // when neither of the others matched. It has no expiry and lasts for the browser's
        // session.
        if (token.empty()) return false;
        std::string authorization = request.get_header_value("Authorization");
        constexpr std::string_view kBearer = "Bearer ";
        if (authorization.rfind(kBearer, 0) == 0 &&
            same_secret(std::string_view(authorization).substr(kBearer.size()), token))
            return false;
        if (same_secret(cookie_value(request), token)) return false;
        if (request.has_param("token") && same_secret(request.get_param_value("token"), token)) {
            // Once in the address; from then on the browser carries it, out of scripts' reach.
            response.set_header("Set-Cookie",
                                std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
            return false;
        }
        response.set_header("WWW-Authenticate", "Bearer realm=\"tarvix-gateway\"");
        send(response, refusal(401, "this page needs the gateway's access token"));
        return true;
    }

    void file(const httplib::Request& request, httplib::Response& response, std::string_view name) const {
        const WebAsset* found = asset(name);
        if (found == nullptr) return send(response, refusal(404, "no such file"));
        // Revalidated at each load; unchanged files cost a 304.
        std::string tag = "\"" + std::to_string(std::hash<std::string_view>{}(found->data)) + "\"";
        // Set here and not through send(), whose no-store would keep the browser from holding a
        // copy to revalidate. Both headers come before the comparison, so a 304 carries them as
        // well.
        response.set_header("Cache-Control", "no-cache");
        response.set_header("ETag", tag);
        if (request.get_header_value("If-None-Match") == tag) {
            response.status = 304;
            return;
        }
        response.set_content(std::string(found->data), std::string(media_type(name)).c_str());
    }

    bool module_name(const httplib::Request& request, httplib::Response& response, std::string& name) const {
        // Needs a route whose pattern has a capture group. On false the refusal is already in the
        // response, and the caller only has to return.
        name = request.matches[1];
        if (name.empty() || name.size() > kMaxModuleName) {
            send(response, refusal(400, "a module name is 1 to " + std::to_string(kMaxModuleName) + " bytes"));
            return false;
        }
        return true;
    }

    void config(const httplib::Request& request, httplib::Response& response) const {
        std::string name;
        if (!module_name(request, response, name)) return;
        // Stricter than check() about repeats: a `token` given twice makes two parameters and is
        // refused.
        if (!request.params.empty() && !(request.params.size() == 1 && request.has_param("token")))
            return send(response, refusal(400, "this endpoint takes no parameters"));
        // Shared by this request and the queued job. After a time-out the request returns while
        // the job may still run, and it then writes into an object that its own copy of the
        // pointer keeps alive.
        auto job = std::make_shared<ConfigJob>();
        // run_job gives false both for a module that is not served and for a busy one; the lookup
        // in the live view tells 404 from 503.
        if (!sources.run_job(name, [job](uint32_t handle) { job->run(handle); })) {
            LiveView::Module module;
            std::vector<LiveView::StatusChange> changes;
            bool served = sources.live.module(name, module, changes);
            return send(response, served ? refusal(503, "the module has too many requests waiting")
                                         : refusal(404, "no module of that name is served here"));
        }
        std::unique_lock lock(job->mutex);
        // Testing `done` covers a job that finished before the wait began, whose signal would be
        // missed, as well as spurious wake-ups.
        if (!job->done_signal.wait_for(lock, kJobWait, [&] { return job->done; }))
            return send(response, refusal(504, "the module's thread did not run the request within " +
                                                   std::to_string(kJobWait.count()) + " s"));
        // Must come before the status test: without a connection `code` stays 0 and would pass for
        // success with an empty document.
        if (!job->connected) return send(response, refusal(503, "the module has not been reached yet"));
        if (TARVIX_STATUS_BYTE(job->code) != 0) {
            const char* text = SYS_GetStatusText(job->code);
            return send(response, refusal(502, std::string("the module's configuration could not be read: ") +
                                                   (text != nullptr ? text : "failed")));
        }
        // Set only after every failure has returned, so that a refusal is not offered as a file to
        // save. The lock is still held while the document is sent.
        response.set_header("Content-Disposition", "attachment; filename=\"" + download_name(name, ".json") + "\"");
        send(response, {200, job->document, "application/json", {}});
    }

    void setup(httplib::Server& server) const {
        server.Get("/", [this](const auto& q, auto& r) { file(q, r, "index.html"); });
        // The same file is served for any name, without asking whether the module exists; the JSON
        // endpoints are what refuse an unknown one.
        server.Get(R"(/module/([^/]+))", [this](const auto& q, auto& r) { file(q, r, "module.html"); });
        server.Get(R"(/module/([^/]+)/history\.csv)", [this](const auto& q, auto& r) {
            std::string name;
            if (module_name(q, r, name)) send(r, history_csv_answer(sources.live, sources.history, name, q.params));
        });
        server.Get("/api/names", [](const auto& q, auto& r) { send(r, names_answer(q.params)); });
        server.Get(R"(/static/([a-z0-9_.-]+))", [this](const auto& q, auto& r) { file(q, r, q.matches[1].str()); });
        add_metrics_route(server, "/metrics", sources.metrics);
        server.Get("/api/modules", [this](const auto& q, auto& r) {
            // Gathered anew for each request. The trend is then taken from the history source and
            // replaces whatever the callback put there.
            PageFacts facts = sources.facts();
            facts.trend = sources.history.reach();
            send(r, modules_answer(sources.live, facts, q.params));
        });
        server.Get(R"(/api/module/([^/]+))", [this](const auto& q, auto& r) {
            std::string name;
            if (module_name(q, r, name)) send(r, module_answer(sources.live, sources.history, name, q.params));
        });
        server.Get(R"(/api/module/([^/]+)/history)", [this](const auto& q, auto& r) {
            std::string name;
            if (module_name(q, r, name)) send(r, history_answer(sources.live, sources.history, name, q.params));
        });
        server.Get(R"(/api/module/([^/]+)/config)", [this](const auto& q, auto& r) { config(q, r); });
        // Fills in a JSON body for errors raised outside these handlers, such as an unmatched
        // path. A response that already has a body keeps its own, more precise message.
        server.set_error_handler([](const auto&, auto& r) {
            if (r.body.empty()) send(r, refusal(r.status, r.status == 404 ? "no such page" : "refused"));
        });
    }
};

StatusPage::StatusPage(const std::string& bind, int port, std::string token, PageSources sources)
    : routes_(std::make_unique<Routes>(Routes{std::move(token), std::move(sources)})) {
    // Created after routes_, because both callbacks go through it and requests may arrive as soon
    // as the listener runs.
    listener_ = std::make_unique<HttpListener>(
        bind, port, [this](httplib::Server& server) { routes_->setup(server); },
        [this](const httplib::Request& q, httplib::Response& r) { return routes_->refuse(q, r); });
}

// The listener goes first, while the routes its callbacks use still exist. The destructor is
// defined here because Routes is an incomplete type in the header.
StatusPage::~StatusPage() { listener_.reset(); }

std::string read_token(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the page's token file " + path);
    std::string line;
    std::getline(in, line);
    // getline removes only the line feed, so a file with Windows line ends would leave a carriage
    // return in the token.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The minimum also rejects an empty first line, which would otherwise yield an empty token and
    // so a page without an access check.
    if (line.size() < kMinToken || line.size() > kMaxToken)
        throw std::runtime_error("the page's token in " + path + " must be " + std::to_string(kMinToken) + " to " +
                                 std::to_string(kMaxToken) + " characters on its first line");
    // A trailing space counts as a wrong character and is refused, not trimmed. The set has no ';'
    // or quote, which is what lets refuse() put the token into Set-Cookie as it is.
    if (line.find_first_not_of(kTokenCharacters) != std::string::npos)
        throw std::runtime_error("the page's token in " + path + " may hold only letters, digits and '-._~'");
    return line;
}

}  // namespace tarvix::gateway
