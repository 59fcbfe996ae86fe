// MOD_LoadConfig: the whole document is checked before the first write, then
// written section by section in table order, read back and compared.
#include <cstring>

#include "config.h"
#include "guard.h"
#include "json_limits.h"
#include "tarvix/TarvixAPIr.h"

namespace tarvix::catalog {
namespace {

// Takes a document through text limits, parsing, model detection and section checks, which yield a
// list of Steps, and then applies the Steps whose values change. One Report follows the whole
// path: a refusal or failure fills error, check_document fills changes, and the read-back fills
// differs. The changes are the planned ones, so after a dry run or a failed write they can include
// values that were not written. MOD_LoadConfig renders the Report as JSON whatever status load
// returned.
struct Report {
    Refusal error;
    std::vector<Difference> changes;
    std::vector<Difference> differs;
};

// One section of the document: what the module holds and what it is to hold.
struct Step {
    // Points into the table behind sections(), so that table must outlive the steps.
    const Section* section;
    Json held;
    Json desired;
};

// The catalog's wording of a document beyond json_limits' bounds, naming the limit.
std::string limit_refusal(json_limits::Passed passed) {
    if (passed == json_limits::Passed::size)
        return "the document is larger than " + std::to_string(json_limits::kMaxBytes) + " bytes";
    return "the document is nested deeper than " + std::to_string(json_limits::kMaxDepth) + " levels";
}

// The caller names the two value fields: "from" and "to" for planned changes, "wrote" and "reads"
// for the read-back. An empty list gives [], not null.
Json differences_json(const std::vector<Difference>& list, const char* from, const char* to) {
    Json out = Json::array();
    for (const Difference& d : list) out.push_back(Json{{"key", d.key}, {from, d.from}, {to, d.to}});
    return out;
}

void write_report(const Report& report, bool ok, char* text, size_t capacity) {
    if (text == nullptr || capacity == 0) return;
    Json out{{"ok", ok}};
    // Refusals of the text as a whole have an empty key, so error becomes null only when the
    // reason is empty too. After a read-back mismatch it is null while ok is false, and differs
    // holds the explanation.
    out["error"] = report.error.key.empty() && report.error.reason.empty()
                       ? Json(nullptr)
                       : Json{{"key", report.error.key}, {"reason", report.error.reason}};
    out["changes"] = differences_json(report.changes, "from", "to");
    out["differs"] = differences_json(report.differs, "wrote", "reads");
    copy_text(text, capacity, out.dump());
}

// Starts with "v" and "model" because check_document handles these itself and does not look them
// up in the table.
std::string known_keys(const Model& model) {
    std::string names = "v, model";
    for (const Section& s : sections())
        if (offers(model, s)) names += std::string(", ") + s.key;
    return names;
}

// A section that the model does not offer is treated like a key that does not exist, so both get
// the same refusal.
const Section* find_section(const Model& model, const std::string& key) {
    for (const Section& s : sections())
        if (key == s.key && offers(model, s)) return &s;
    return nullptr;
}

// Checks the document against the model; 0 or the refusal's status byte.
uint8_t check_document(const Module& m, const Json& doc, std::vector<Step>& steps, Report& report) {
    Refusal& r = report.error;
    // "v" and "model" are optional; they are compared only when present.
    if (doc.contains("v") && doc["v"] != kDocumentVersion) {
        refuse(r, "v", "v must be " + std::to_string(kDocumentVersion));
        return kInvalidArgument;
    }
    if (doc.contains("model") && !(doc["model"].is_string() && doc["model"] == m.model.code)) {
        refuse(r, "model", "the document is for model " + doc["model"].dump() + ", the module is a " + m.model.code);
        return kWrongModel;
    }
    // Unknown keys are refused before the first read of a section, since the loop below goes by
    // the table and would pass over them silently.
    for (const auto& [key, value] : doc.items())
        if (key != "v" && key != "model" && find_section(m.model, key) == nullptr) {
            refuse(r, key, "unknown key for the " + std::string(m.model.code) + "; it takes " + known_keys(m.model));
            return kInvalidArgument;
        }
    // Steps follow the table's order, not the document's, and load writes them in that order.
    for (const Section& s : sections()) {
        if (!offers(m.model, s) || !doc.contains(s.key)) continue;
        Step step{.section = &s, .held = Json(), .desired = Json()};
        // Reading what the module holds is allowed; nothing is written before every key passed.
        if (uint8_t status = s.save(m, step.held); status != kOk) {
            refuse(r, s.key,
                   std::string("reading ") + s.key + " failed: " + SYS_GetStatusText(TARVIX_BASE_MOD + status));
            return status;
        }
        // The check and the list of changes both work on the completed value, so a partial
        // document is judged together with the settings it leaves alone.
        step.desired = overlay(step.held, doc[s.key]);
        if (!s.check(m, step.desired, step.held, doc, r)) return kInvalidArgument;
        differences(s.key, step.held, step.desired, report.changes);
        steps.push_back(std::move(step));
    }
    return kOk;
}

uint8_t load(uint32_t handle, const char* text, uint32_t flags, Report& report) {
    // The parser and every comparison below recurse per level: bound the text first.
    if (json_limits::Passed passed = json_limits::scan(text); passed != json_limits::Passed::none) {
        refuse(report.error, "", limit_refusal(passed));
        return kInvalidArgument;
    }
    Json doc;
    try {
        doc = Json::parse(text);
    } catch (const Json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 9: ..." without its tag.
        std::string what = e.what();
        size_t tag = what.find("] ");
        refuse(report.error, "", "malformed JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2)));
        return kInvalidArgument;
    }
    if (!doc.is_object()) {
        refuse(report.error, "", "the document must be a JSON object");
        return kInvalidArgument;
    }
    const Model* model = nullptr;
    if (uint8_t status = detect(handle, &model, nullptr, 0); status != kOk) {
        refuse(report.error, "model", SYS_GetStatusText(TARVIX_BASE_MOD + status));
        return status;
    }
    Module m{.model = *model, .handle = handle};
    std::vector<Step> steps;
    if (uint8_t status = check_document(m, doc, steps, report); status != kOk) return status;
    // A dry run has read the module and filled in the changes by now, and leaves before any write.
    if (flags & TARVIX_LOAD_DRY_RUN) return kOk;
    // Holds pointers into steps, which stay valid because steps no longer grows from here on.
    std::vector<const Step*> written;
    for (const Step& step : steps) {
        // Unchanged sections are neither written nor read back, so loading a document that matches
        // the module writes nothing.
        if (same(step.held, step.desired)) continue;
        // The first failure ends the load; sections written before it keep their new values and
        // are not read back.
        if (uint8_t status = step.section->apply(m, step.desired, step.held); status != kOk) {
            refuse(report.error, step.section->key,
                   std::string("writing failed: ") + SYS_GetStatusText(TARVIX_BASE_MOD + status));
            return status;
        }
        written.push_back(&step);
    }
    // Reading back starts only after the last write, so a section altered by a later section's
    // write shows up as a difference.
    for (const Step* step : written) {
        Json now;
        if (uint8_t status = step->section->save(m, now); status != kOk) {
            refuse(report.error, step->section->key,
                   std::string("reading back failed: ") + SYS_GetStatusText(TARVIX_BASE_MOD + status));
            return status;
        }
        differences(step->section->key, step->desired, now, report.differs);
    }
    // A mismatch gives a status other than kOk although every write succeeded, so the report says
    // ok false.
    return report.differs.empty() ? kOk : kReadbackDiffers;
}

}  // namespace
}  // namespace tarvix::catalog

using namespace tarvix;
using namespace tarvix::catalog;

extern "C" TARVIX_API uint32_t MOD_LoadConfig(uint32_t handle, const char* json, uint32_t flags, char* report,
                                              size_t capacity) {
    return exported([&]() -> uint8_t {
        Report r;
        // This initial status is what a null document returns, since load is not called for it.
        uint8_t status = kInvalidArgument;
        if (json == nullptr) refuse(r.error, "", "no document");
        else status = load(handle, json, flags, r);
        write_report(r, status == kOk, report, capacity);
        return status;
    });
}
