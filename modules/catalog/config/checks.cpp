// What every section's checks share, and the overlay and comparison of values.
#include <cmath>
#include <cstdio>

#include "config.h"

namespace tarvix::catalog {

// Validates JSON values by type, size and range, and merges and compares them for loading. Each
// failed check stores its key and reason through refuse, whose constant false lets callers chain
// checks with && and stop at the first refusal. During a load, overlay completes the document's
// value from the held one, the section's check judges the result, and differences lists the leaves
// that change, with same deciding equality. overlay, same and differences recurse per nesting
// level, so the depth of the text must be bounded beforehand.
bool refuse(Refusal& r, const std::string& key, const std::string& reason) {
    r.key = key;
    r.reason = reason;
    return false;
}

std::string number_text(double v) {
    // Ten significant digits need at most 17 characters, as in -1.234567891e-300, so 32 is enough.
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

std::string at(const std::string& key, size_t i) { return key + "[" + std::to_string(i) + "]"; }
std::string at(const std::string& key, const char* name) { return key + "." + name; }

bool expect_integer(const Json& v, const std::string& key, int64_t low, int64_t high, Refusal& r) {
    // Unsigned values are compared as uint64_t, because one above the int64_t maximum would turn
    // negative if read as signed.
    bool whole =
        v.is_number_integer() && (v.is_number_unsigned() ? v.get<uint64_t>() <= static_cast<uint64_t>(high)
                                                         : v.get<int64_t>() >= low && v.get<int64_t>() <= high);
    if (whole) return true;
    return refuse(r, key, key + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
}

bool expect_boolean(const Json& v, const std::string& key, Refusal& r) {
    return v.is_boolean() || refuse(r, key, key + " must be true or false");
}

bool expect_number(const Json& v, const std::string& key, double low, double high, const std::string& unit,
                   Refusal& r) {
    if (v.is_number() && within(v.get<double>(), low, high)) return true;
    std::string suffix = unit.empty() ? "" : " " + unit;
    return refuse(r, key, key + " must be " + number_text(low) + " to " + number_text(high) + suffix);
}

bool expect_array(const Json& v, const std::string& key, size_t size, Refusal& r) {
    if (v.is_array() && v.size() == size) return true;
    return refuse(r, key, key + " must be a list of " + std::to_string(size));
}

// Refuses unknown keys but not absent ones. Callers index the keys afterwards, which works because
// the value they get is the held object with the document's laid over it.
bool expect_object(const Json& v, const std::string& key, std::initializer_list<const char*> keys, Refusal& r) {
    std::string names;
    for (const char* k : keys) names += names.empty() ? std::string(k) : std::string(", ") + k;
    if (!v.is_object()) return refuse(r, key, key + " must be an object with " + names);
    for (const auto& [name, value] : v.items()) {
        bool known = false;
        for (const char* k : keys) known = known || name == k;
        if (!known) return refuse(r, at(key, name.c_str()), "unknown key; " + key + " takes " + names);
    }
    return true;
}

Json overlay(const Json& held, const Json& given) {
    if (held.is_object() && given.is_object()) {
        // Starting from the held object keeps what the document leaves out:
        // {"enabled":true,"timeout":5} overlaid with {"timeout":10} gives enabled true, timeout
        // 10. Unknown names are added too, so that the check can refuse them.
        Json result = held;
        for (const auto& [name, value] : given.items())
            result[name] = result.contains(name) ? overlay(result[name], value) : value;
        return result;
    }
    if (held.is_array() && given.is_array() && held.size() == given.size()) {
        Json result = Json::array();
        for (size_t i = 0; i < held.size(); ++i) result.push_back(overlay(held[i], given[i]));
        return result;
    }
    return given;
}

bool same(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) {
        double x = a.get<double>(), y = b.get<double>();
        // The tolerance is relative to the first number but never below 1e-9: at 1000 it is 1e-6.
        return std::fabs(x - y) <= 1e-9 * std::fmax(1.0, std::fabs(x));
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        for (const auto& [name, value] : a.items())
            if (!b.contains(name) || !same(value, b[name])) return false;
        return true;
    }
    return a == b;
}

void differences(const std::string& key, const Json& from, const Json& to, std::vector<Difference>& out) {
    if (from.is_object() && to.is_object()) {
        for (const auto& [name, value] : to.items()) {
            // A name found only in `to` is listed with null as its old value.
            if (from.contains(name)) differences(at(key, name.c_str()), from[name], value, out);
            else out.push_back({at(key, name.c_str()), nullptr, value});
        }
        return;
    }
    if (from.is_array() && to.is_array() && from.size() == to.size()) {
        for (size_t i = 0; i < to.size(); ++i) differences(at(key, i), from[i], to[i], out);
        return;
    }
    if (!same(from, to)) out.push_back({key, from, to});
}

}  // namespace tarvix::catalog
