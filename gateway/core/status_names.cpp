/*
 * Holds the operator's wording for module states and failure codes, with the lookups over it. A
 * reason is found by reducing the status code to its byte and scanning the reason table; a row may
 * have a second sentence with room for model names, and bytes without a row get one of two general
 * phrases. The JSON is built from the same tables and phrases, so a changed text changes in both.
 */
#include "core/status_names.h"

#include <iterator>

#include <tarvix/OrvamApisR.h>
#include <tarvix/status.h>

#include <nlohmann/json.hpp>

namespace tarvix::gateway {

// clang-format off
const StateWording kStateWordings[] = {
    {.state = ModuleState::Offline, .key = "offline", .label = "offline", .rank = 0},
    {.state = ModuleState::WrongModel, .key = "wrong model", .label = "wrong model", .rank = 1},
    {.state = ModuleState::Unknown, .key = "unknown", .label = "not yet polled", .rank = 2},
    {.state = ModuleState::Online, .key = "online", .label = "online", .rank = 3},
};
// The header declares the array without a size, so code outside this file needs this count to walk
// it.
const size_t kStateWordingCount = std::size(kStateWordings);

// The lookup stops at the first row with a matching byte, so a second row for the same byte would
// have no effect there.
const ReasonWording kReasonWordings[] = {
    {.byte = ORVAM_TIMEOUT, .text = "no answer from the module", .with_models = {}},
    {.byte = ORVAM_CONNECT_REFUSED, .text = "connection refused", .with_models = {}},
    {.byte = ORVAM_CONNECT_TIMED_OUT, .text = "no connection to the module in time", .with_models = {}},
    {.byte = ORVAM_CONNECT_UNREACHABLE, .text = "the module's network cannot be reached", .with_models = {}},
    {.byte = ORVAM_CONNECT_FAILED, .text = "no connection to the module", .with_models = {}},
    {.byte = ORVAM_CONNECTION_LOST, .text = "connection to the module lost", .with_models = {}},
    {.byte = ORVAM_INVALID_RESPONSE, .text = "the module's answer was garbled", .with_models = {}},
    {.byte = ORVAM_INVALID_ADDRESS, .text = "the configured address is not valid", .with_models = {}},
    {.byte = ORVAM_INVALID_HANDLE, .text = "no connection to the module", .with_models = {}},
    {.byte = TARVIX_STATUS_UNKNOWN_MODEL, .text = "the module is of a model not known here",
     .with_models = "the module answers model code {found}, not known here"},
    {.byte = TARVIX_STATUS_WRONG_MODEL, .text = "another model answers than the one configured",
     .with_models = "module is a {found}, configured as {expected}"},
    {.byte = ORVAM_EXCEPTION_BASE + 4, .text = "the module reports a device failure", .with_models = {}},
    {.byte = ORVAM_EXCEPTION_BASE + 5, .text = "the module is still busy with an earlier request", .with_models = {}},
    {.byte = ORVAM_EXCEPTION_BASE + 6, .text = "the module is busy", .with_models = {}},
};
const size_t kReasonWordingCount = std::size(kReasonWordings);
// clang-format on

namespace {

// For bytes the table does not list: a module's refusal, or anything else that failed.
constexpr std::string_view kRefused = "the module refused the request";
constexpr std::string_view kFailed = "the module could not be read";

// Copies the text in one pass and puts the model names in place of their markers. Inserted names
// are not scanned again, so braces in a name stay as they are. The numbers 7 and 10 are the
// markers' lengths and must change with them. With found "A" and expected "B", the wrong-model
// sentence becomes "module is a A, configured as B".
std::string fill(std::string_view text, const ModuleStatus& status) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 7, "{found}") == 0) {
            out += status.found_model;
            at += 7;
        } else if (text.compare(at, 10, "{expected}") == 0) {
            out += status.expected_model;
            at += 10;
        } else {
            out += text[at++];
        }
    }
    return out;
}

}  // namespace

std::string_view state_label(ModuleState state) {
    for (const auto& s : kStateWordings)
        if (s.state == state) return s.label;
    // Only a state without a row in the table gets here.
    return "unknown";
}

std::string operator_reason(const ModuleStatus& status) {
    if (status.state == ModuleState::Online) return "";
    if (status.code == 0) return status.reason;
    uint32_t byte = TARVIX_STATUS_BYTE(status.code);
    for (const auto& r : kReasonWordings) {
        if (r.byte != byte) continue;
        // An unknown model's sentence names only the model found, so the expected one may be
        // empty; other rows need both. When a name is missing the plain text is used, which avoids
        // a sentence with a gap in it.
        bool models = !r.with_models.empty() && !status.found_model.empty() &&
                      (byte == TARVIX_STATUS_UNKNOWN_MODEL || !status.expected_model.empty());
        return models ? fill(r.with_models, status) : std::string(r.text);
    }
    // Only bytes without a row get here; those from the exception base upwards read as a refusal,
    // lower ones as a failed read.
    return std::string(byte >= ORVAM_EXCEPTION_BASE ? kRefused : kFailed);
}

std::string status_names_json() {
    nlohmann::json states = nlohmann::json::array();
    for (const auto& s : kStateWordings)
        states.push_back({{"key", s.key}, {"label", s.label}, {"rank", s.rank}});
    nlohmann::json reasons = nlohmann::json::array();
    for (const auto& r : kReasonWordings) reasons.push_back(r.text);
    // The general phrases stand in no row, so they are added separately after the table's texts.
    reasons.push_back(kRefused);
    reasons.push_back(kFailed);
    return nlohmann::json{{"states", std::move(states)}, {"reasons", std::move(reasons)}}.dump();
}

}  // namespace tarvix::gateway
