/*
 * Turns the gateway's payloads into Sparkplug protobuf bytes and received command bytes into
 * Command values, both by way of protobuf-c structures. encode() builds structures that borrow
 * strings from the caller's payload and keep the rest in a local Arena, so both must stay alive
 * and unchanged until packing is done. decode_command() goes the other way and copies what it
 * needs before the unpacked tree is freed.
 */
#include "sparkplug_payload.h"

#include <memory>

#include "sparkplug_b.pb-c.h"

namespace tarvix::gateway::sparkplug {

namespace {

using PbPayload = Tarvix__Sparkplug__Payload;
using PbMetric = Tarvix__Sparkplug__Payload__Metric;
using PbPropertySet = Tarvix__Sparkplug__Payload__PropertySet;
using PbPropertyValue = Tarvix__Sparkplug__Payload__PropertyValue;

// The protobuf-c structures point into these; they live until the payload is packed.
struct Arena {
    // Every element has its own heap allocation, so a pointer to it stays valid when the vector
    // holding it grows.
    std::vector<std::unique_ptr<PbMetric>> metrics;
    std::vector<std::unique_ptr<PbPropertySet>> sets;
    std::vector<std::unique_ptr<PbPropertyValue>> values;
    // A property set needs its keys and its values as two contiguous arrays; these lists own them,
    // one of each per set.
    std::vector<std::unique_ptr<std::vector<char*>>> keys;
    std::vector<std::unique_ptr<std::vector<PbPropertyValue*>>> value_lists;
};

// Text fields are char* in protobuf-c but only read while packing.
char* text(const std::string& s) { return const_cast<char*>(s.c_str()); }

// Sets either the null flag or one member of the value union. value_case has to match the member
// written, since the packer goes by it.
void set_property(PbPropertyValue& out, const Property& p) {
    out.has_type = 1;
    out.type = static_cast<uint32_t>(p.type);
    // The visitor takes the value by reference because text(v) borrows its characters; with a copy
    // the pointer would dangle as soon as the visitor returns.
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out.has_is_null = 1;
                out.is_null = 1;
            } else if constexpr (std::is_same_v<T, double>) {
                out.value_case = TARVIX__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__VALUE_DOUBLE_VALUE;
                out.double_value = v;
            } else if constexpr (std::is_same_v<T, bool>) {
                out.value_case = TARVIX__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__VALUE_BOOLEAN_VALUE;
                out.boolean_value = v;
            } else if constexpr (std::is_same_v<T, uint32_t>) {
                out.value_case = TARVIX__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__VALUE_INT_VALUE;
                out.int_value = v;
            } else if constexpr (std::is_same_v<T, std::string>) {
                out.value_case = TARVIX__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__VALUE_STRING_VALUE;
                out.string_value = text(v);
            } else {
                out.value_case = TARVIX__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__VALUE_LONG_VALUE;
                out.long_value = static_cast<uint64_t>(v);
            }
        },
        p.value);
}

// The UInt32 case has to come before the visit, which goes by the C++ type alone and would put the
// number into int_value.
void set_value(PbMetric& out, const Value& value, std::optional<DataType> type) {
    // Unsigned 32-bit metrics travel in long_value, as Sparkplug B peers read them.
    if (type == DataType::UInt32 && std::holds_alternative<uint32_t>(value)) {
        out.value_case = TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_LONG_VALUE;
        out.long_value = std::get<uint32_t>(value);
        return;
    }
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out.has_is_null = 1;
                out.is_null = 1;
            } else if constexpr (std::is_same_v<T, double>) {
                out.value_case = TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE;
                out.double_value = v;
            } else if constexpr (std::is_same_v<T, bool>) {
                out.value_case = TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE;
                out.boolean_value = v;
            } else if constexpr (std::is_same_v<T, uint32_t>) {
                out.value_case = TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_INT_VALUE;
                out.int_value = v;
            } else if constexpr (std::is_same_v<T, std::string>) {
                out.value_case = TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_STRING_VALUE;
                out.string_value = text(v);
            } else {
                // Signed 64-bit values travel as their two's complement in long_value.
                out.value_case = TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_LONG_VALUE;
                out.long_value = static_cast<uint64_t>(v);
            }
        },
        value);
}

// The metric returned belongs to the arena and borrows its strings from m. Optional scalar fields
// are packed only when their has_ flag is set, hence the paired assignments.
PbMetric* build(Arena& arena, const Metric& m) {
    auto metric = std::make_unique<PbMetric>();
    *metric = TARVIX__SPARKPLUG__PAYLOAD__METRIC__INIT;
    // An empty name leaves the field out, as for a metric that is identified by its alias alone.
    if (!m.name.empty()) metric->name = text(m.name);
    if (m.alias) metric->has_alias = 1, metric->alias = *m.alias;
    if (m.timestamp) metric->has_timestamp = 1, metric->timestamp = *m.timestamp;
    if (m.type) metric->has_datatype = 1, metric->datatype = static_cast<uint32_t>(*m.type);
    if (m.historical) metric->has_is_historical = 1, metric->is_historical = 1;
    set_value(*metric, m.value, m.type);
    if (!m.properties.empty()) {
        auto set = std::make_unique<PbPropertySet>();
        *set = TARVIX__SPARKPLUG__PAYLOAD__PROPERTY_SET__INIT;
        auto keys = std::make_unique<std::vector<char*>>();
        auto values = std::make_unique<std::vector<PbPropertyValue*>>();
        for (const Property& p : m.properties) {
            auto value = std::make_unique<PbPropertyValue>();
            *value = TARVIX__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__INIT;
            set_property(*value, p);
            keys->push_back(text(p.key));
            // The raw pointer is taken before the next line moves the owner into the arena; the
            // object itself does not move.
            values->push_back(value.get());
            arena.values.push_back(std::move(value));
        }
        // keys[i] belongs to values[i], so both lists must grow together. data() is read only
        // after the loop, as a push_back may reallocate the array.
        set->n_keys = keys->size();
        set->keys = keys->data();
        set->n_values = values->size();
        set->values = values->data();
        metric->properties = set.get();
        arena.sets.push_back(std::move(set));
        // This moves the pointer to the vector and not the vector, so the address stored in
        // set->keys stays good.
        arena.keys.push_back(std::move(keys));
        arena.value_lists.push_back(std::move(values));
    }
    PbMetric* raw = metric.get();
    arena.metrics.push_back(std::move(metric));
    return raw;
}

}  // namespace

// The result is the packed message. The arena and the pointer list are locals of this function, so
// they outlive the pack call below.
std::string encode(const Payload& payload) {
    Arena arena;
    std::vector<PbMetric*> metrics;
    metrics.reserve(payload.metrics.size());
    for (const Metric& m : payload.metrics) metrics.push_back(build(arena, m));
    PbPayload out = TARVIX__SPARKPLUG__PAYLOAD__INIT;
    out.has_timestamp = 1;
    out.timestamp = payload.timestamp;
    if (payload.seq) out.has_seq = 1, out.seq = *payload.seq;
    out.n_metrics = metrics.size();
    out.metrics = metrics.data();
    // The pack call takes no buffer length: the string must already have the exact packed size,
    // and nothing in out may change between the two calls.
    std::string wire(tarvix__sparkplug__payload__get_packed_size(&out), '\0');
    tarvix__sparkplug__payload__pack(&out, reinterpret_cast<uint8_t*>(wire.data()));
    return wire;
}

std::optional<std::vector<Command>> decode_command(const void* data, size_t size) {
    // Checked before unpacking, so an oversized message costs no allocation. Like bytes that do
    // not parse, it gives nullopt, whereas a valid payload without metrics gives an empty list.
    if (size > kMaxCommandBytes) return std::nullopt;
    // A null allocator selects the library's default one; the free call at the end must name the
    // same.
    PbPayload* in = tarvix__sparkplug__payload__unpack(nullptr, size, static_cast<const uint8_t*>(data));
    if (in == nullptr) return std::nullopt;
    std::vector<Command> out;
    for (size_t i = 0; i < in->n_metrics; ++i) {
        const PbMetric& m = *in->metrics[i];
        Command c;
        if (m.name != nullptr) c.name = m.name;
        if (m.has_alias) c.alias = m.alias;
        switch (m.value_case) {
            // A signed -5 arrives here as 4294967291. The step after the switch turns it back into
            // -5, but only if the metric carries a signed datatype; without one it stays unsigned.
            case TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_INT_VALUE: c.value = m.int_value; break;
            case TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_LONG_VALUE: c.value = m.long_value; break;
            // Widening is exact but shows the float's own rounding: 0.1 sent as a float becomes
            // about 0.100000001.
            case TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_FLOAT_VALUE: c.value = static_cast<double>(m.float_value); break;
            case TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE: c.value = m.double_value; break;
            case TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE: c.value = m.boolean_value != 0; break;
            case TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_STRING_VALUE:
                // Copies the text, because m.string_value is freed with the tree.
                c.value = std::string(m.string_value != nullptr ? m.string_value : "");
                break;
            // Without a value, or with one of another kind, the command is still listed and
            // c.value keeps its default.
            default: break;
        }
        // The signed kinds arrive in their unsigned fields: read them back by the datatype.
        if (m.has_datatype && std::holds_alternative<uint32_t>(c.value) &&
            (m.datatype == 1 || m.datatype == 2 || m.datatype == 3))
            c.value = static_cast<int64_t>(static_cast<int32_t>(std::get<uint32_t>(c.value)));
        // The 64-bit counterpart: -2 arrives as 18446744073709551614 and is -2 again after the
        // cast.
        if (m.has_datatype && std::holds_alternative<uint64_t>(c.value) && m.datatype == 4)
            c.value = static_cast<int64_t>(std::get<uint64_t>(c.value));
        out.push_back(std::move(c));
    }
    // Frees every metric and string of the tree at once; out holds only copies by now.
    tarvix__sparkplug__payload__free_unpacked(in, nullptr);
    return out;
}

}  // namespace tarvix::gateway::sparkplug
