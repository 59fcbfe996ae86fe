// The logic rules section of the digital I/O module: eight rules of four A- and four B-terms.
#include "config.h"
#include "tarvix/Tarvix7386r.h"

namespace tarvix::catalog {
namespace {

// Held as int64_t so that 4294967295, the largest uint32_t, stays a positive bound for
// expect_integer.
constexpr int64_t kWordMost = 0xFFFFFFFF;
constexpr int64_t kCodeMost = 15;
constexpr int kTerms = 4;

// A nonzero flag byte reads as true, and apply_rules writes true back as 1.
Json term_json(uint8_t first, uint8_t second, uint8_t flag) {
    return Json{{"first", first}, {"second", second}, {"flag", flag != 0}};
}

// The object check leads the && chain so that the lookups after it find their members; the first
// failure stops the chain, leaving its refusal in r.
bool check_term(const Json& t, const std::string& key, Refusal& r) {
    return expect_object(t, key, {"first", "second", "flag"}, r) &&
           expect_integer(t["first"], at(key, "first"), 0, kCodeMost, r) &&
           expect_integer(t["second"], at(key, "second"), 0, kCodeMost, r) &&
           expect_boolean(t["flag"], at(key, "flag"), r);
}

}  // namespace

// Reads the whole rule array in one call, then turns each rule into an object whose "a" and "b"
// arrays keep the term order of the struct.
uint8_t save_rules(const Module& m, Json& out) {
    TarvixLogicRule rules[TARVIX_LOGIC_RULES] = {};
    if (uint8_t status = status_of(DIO_GetLogicRules(m.handle, 0, rules)); status != kOk) return status;
    out = Json::array();
    for (const TarvixLogicRule& rule : rules) {
        Json a = Json::array(), b = Json::array();
        for (const TarvixRuleATerm& t : rule.a) a.push_back(term_json(t.first_code, t.second_code, t.flag));
        for (const TarvixRuleBTerm& t : rule.b) b.push_back(term_json(t.first_code, t.second_code, t.flag));
        // The document has one value per rule, taken from the first A-term; apply_rules copies it
        // to all four.
        out.push_back(Json{{"flag", rule.flag != 0},
                           {"word_flag", rule.word_flag != 0},
                           {"value", rule.a[0].value},
                           {"a", a},
                           {"b", b}});
    }
    return kOk;
}

// Establishes the shape that apply_rules indexes without checks of its own: TARVIX_LOGIC_RULES
// entries, each with four terms under "a" and under "b".
bool check_rules(const Module&, const Json& v, const Json&, const Json&, Refusal& r) {
    if (!expect_array(v, "rules", TARVIX_LOGIC_RULES, r)) return false;
    for (size_t i = 0; i < v.size(); ++i) {
        std::string key = at("rules", i);
        const Json& rule = v[i];
        if (!expect_object(rule, key, {"flag", "word_flag", "value", "a", "b"}, r) ||
            !expect_boolean(rule["flag"], at(key, "flag"), r) ||
            !expect_boolean(rule["word_flag"], at(key, "word_flag"), r) ||
            !expect_integer(rule["value"], at(key, "value"), 0, kWordMost, r))
            return false;
        for (const char* terms : {"a", "b"}) {
            if (!expect_array(rule[terms], at(key, terms), kTerms, r)) return false;
            // Nested at() calls build the key for a refusal out of the rule index, the list name
            // and the term index, so the message points at the exact term.
            for (size_t j = 0; j < kTerms; ++j)
                if (!check_term(rule[terms][j], at(at(key, terms), j), r)) return false;
        }
    }
    return true;
}

// Rewrites the full rule set from v without comparing it to the held values, so changing a single
// term still sends each rule.
uint8_t apply_rules(const Module& m, const Json& v, const Json&) {
    TarvixLogicRule rules[TARVIX_LOGIC_RULES] = {};
    for (int i = 0; i < TARVIX_LOGIC_RULES; ++i) {
        const Json& rule = v[i];
        TarvixLogicRule& out = rules[i];
        out.flag = rule["flag"].get<bool>() ? 1 : 0;
        out.word_flag = rule["word_flag"].get<bool>() ? 1 : 0;
        for (int j = 0; j < kTerms; ++j) {
            // Each A-term has its own value field, so the rule's single value is repeated: a value
            // of 500 lands in a[0] to a[3]. B-terms take none.
            out.a[j].value = rule["value"].get<uint32_t>();
            out.a[j].first_code = rule["a"][j]["first"].get<uint8_t>();
            out.a[j].second_code = rule["a"][j]["second"].get<uint8_t>();
            out.a[j].flag = rule["a"][j]["flag"].get<bool>() ? 1 : 0;
            out.b[j].first_code = rule["b"][j]["first"].get<uint8_t>();
            out.b[j].second_code = rule["b"][j]["second"].get<uint8_t>();
            out.b[j].flag = rule["b"][j]["flag"].get<bool>() ? 1 : 0;
        }
    }
    return status_of(DIO_SetLogicRules(m.handle, TARVIX_ALL_RULES, rules));
}

}  // namespace tarvix::catalog
