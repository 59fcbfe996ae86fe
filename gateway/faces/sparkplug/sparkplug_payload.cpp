/*
 * Converts between plain payload values and the Sparkplug B wire format through protobuf-c.
 * Encoding fills C structures that borrow text from the caller's payload and point into local
 * arrays, then packs them into a string, so everything borrowed must stay put until packing ends.
 * Decoding copies each metric out of the unpacked message before freeing it. Signed integers cross
 * in unsigned fields, and the datatype tells the reader how to take them back.
 */
#include "faces/sparkplug/sparkplug_payload.h"

#include "sparkplug_b.pb-c.h"

namespace tarvix::gateway::sparkplug {

namespace {

using PbPayload = Tarvix__Sparkplug__Payload;
using PbMetric = Tarvix__Sparkplug__Payload__Metric;
using PbPropertySet = Tarvix__Sparkplug__Payload__PropertySet;
using PbPropertyValue = Tarvix__Sparkplug__Payload__PropertyValue;

// Text fields are char* in protobuf-c but only read while packing.
char* text(const std::string& s) { return const_cast<char*>(s.c_str()); }

// Where each kind of value goes in a protobuf-c message: metrics and property values have the
// same fields under differently named cases.
template <class Case>
struct ValueCases {
    // protobuf-c generates a separate case enum for each message, so fill() takes the constants as
    // data and serves both.
    Case double_case, boolean_case, int_case, string_case, long_case;
};

constexpr ValueCases<Tarvix__Sparkplug__Payload__Metric__ValueCase> kMetricCases{
    .double_case = TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE,
    .boolean_case = TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE,
    .int_case = TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_INT_VALUE,
    .string_case = TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_STRING_VALUE,
    .long_case = TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_LONG_VALUE,
};
constexpr ValueCases<Tarvix__Sparkplug__Payload__PropertyValue__ValueCase> kPropertyCases{
    .double_case = TARVIX__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__VALUE_DOUBLE_VALUE,
    .boolean_case = TARVIX__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__VALUE_BOOLEAN_VALUE,
    .int_case = TARVIX__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__VALUE_INT_VALUE,
    .string_case = TARVIX__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__VALUE_STRING_VALUE,
    .long_case = TARVIX__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__VALUE_LONG_VALUE,
};

// Stores the variant's alternative in the matching union field and sets the case that makes the
// packer send it. `out` must already hold its INIT value: the null branch sets is_null alone and
// relies on the case being unset. Strings are borrowed, so `value` must outlive the packing.
template <class Out, class Case>
void fill(Out& out, const Value& value, const ValueCases<Case>& cases) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out.has_is_null = 1;
                out.is_null = 1;
            } else if constexpr (std::is_same_v<T, double>) {
                out.value_case = cases.double_case;
                out.double_value = v;
            } else if constexpr (std::is_same_v<T, bool>) {
                out.value_case = cases.boolean_case;
                out.boolean_value = v;
            } else if constexpr (std::is_same_v<T, uint32_t>) {
                out.value_case = cases.int_case;
                out.int_value = v;
            } else if constexpr (std::is_same_v<T, std::string>) {
                out.value_case = cases.string_case;
                out.string_value = text(v);
            } else {
                // 64-bit values travel in long_value, signed ones as their two's complement.
                out.value_case = cases.long_case;
                // An int64_t of -1 goes out as 18446744073709551615, the same 64 bits.
                out.long_value = static_cast<uint64_t>(v);
            }
        },
        value);
}

// Unlike set_value(), this leaves a uint32_t in int_value whatever type the property declares.
void set_property(PbPropertyValue& out, const Property& p) {
    out.has_type = 1;
    out.type = static_cast<uint32_t>(p.type);
    fill(out, p.value, kPropertyCases);
}

// Takes the type because the value alone does not decide the field: a uint32_t declared UInt32 is
// widened to long_value, while one with another type or none stays in int_value through fill().
void set_value(PbMetric& out, const Value& value, std::optional<DataType> type) {
    // Unsigned 32-bit metrics travel in long_value, as Sparkplug B peers read them.
    if (type == DataType::UInt32 && std::holds_alternative<uint32_t>(value)) {
        out.value_case = kMetricCases.long_case;
        out.long_value = std::get<uint32_t>(value);
        return;
    }
    fill(out, value, kMetricCases);
}

}  // namespace

std::string encode(const Payload& payload) {
    // Every protobuf-c structure lives in a handful of arrays sized up front: a reading's
    // payload costs a few allocations, not a few per metric.
    size_t count = payload.metrics.size();
    size_t property_count = 0;
    for (const Metric& m : payload.metrics) property_count += m.properties.size();
    // The structures below point at elements of these arrays, so none of them may grow once the
    // loop has started.
    std::vector<PbMetric> metrics(count);
    std::vector<PbMetric*> metric_pointers(count);
    std::vector<PbPropertySet> sets(count);
    std::vector<PbPropertyValue> values(property_count);
    std::vector<PbPropertyValue*> value_pointers(property_count);
    std::vector<char*> keys(property_count);
    size_t next_property = 0;
    for (size_t i = 0; i < count; ++i) {
        const Metric& m = payload.metrics[i];
        PbMetric& metric = metrics[i];
        metric = TARVIX__SPARKPLUG__PAYLOAD__METRIC__INIT;
        metric_pointers[i] = &metric;
        // A name left at its null default is omitted from the wire, leaving the alias to identify
        // the metric.
        if (!m.name.empty()) metric.name = text(m.name);
        if (m.alias) metric.has_alias = 1, metric.alias = *m.alias;
        if (m.timestamp) metric.has_timestamp = 1, metric.timestamp = *m.timestamp;
        if (m.type) metric.has_datatype = 1, metric.datatype = static_cast<uint32_t>(*m.type);
        if (m.historical) metric.has_is_historical = 1, metric.is_historical = 1;
        set_value(metric, m.value, m.type);
        // Skipping here also keeps the element addresses below in range: after the last property,
        // next_property equals the arrays' size.
        if (m.properties.empty()) continue;
        PbPropertySet& set = sets[i];
        set = TARVIX__SPARKPLUG__PAYLOAD__PROPERTY_SET__INIT;
        set.n_keys = set.n_values = m.properties.size();
        // Each metric takes the next run of the shared arrays: with 2, 0 and 1 properties, the
        // first metric uses elements 0 and 1 and the third uses element 2.
        set.keys = &keys[next_property];
        set.values = &value_pointers[next_property];
        for (const Property& p : m.properties) {
            values[next_property] = TARVIX__SPARKPLUG__PAYLOAD__PROPERTY_VALUE__INIT;
            set_property(values[next_property], p);
            value_pointers[next_property] = &values[next_property];
            keys[next_property] = text(p.key);
            ++next_property;
        }
        metric.properties = &set;
    }
    PbPayload out = TARVIX__SPARKPLUG__PAYLOAD__INIT;
    out.has_timestamp = 1;
    out.timestamp = payload.timestamp;
    if (payload.seq) out.has_seq = 1, out.seq = *payload.seq;
    out.n_metrics = count;
    out.metrics = metric_pointers.data();
    // The packer is given no buffer size, so the length must come from the finished structure,
    // with nothing changed in between.
    std::string wire(tarvix__sparkplug__payload__get_packed_size(&out), '\0');
    tarvix__sparkplug__payload__pack(&out, reinterpret_cast<uint8_t*>(wire.data()));
    return wire;
}

std::optional<std::vector<Command>> decode_command(const void* data, size_t size) {
    if (size > kMaxCommandBytes) return std::nullopt;
    PbPayload* in = tarvix__sparkplug__payload__unpack(nullptr, size, static_cast<const uint8_t*>(data));
    if (in == nullptr) return std::nullopt;
    std::vector<Command> out;
    for (size_t i = 0; i < in->n_metrics; ++i) {
        const PbMetric& m = *in->metrics[i];
        Command c;
        // Copied into a std::string, since the C text goes away with free_unpacked() below. A
        // metric with neither name nor alias still yields a Command.
        if (m.name != nullptr) c.name = m.name;
        if (m.has_alias) c.alias = m.alias;
        // The case says which union field is valid. Kinds not listed, and metrics without a value,
        // keep the default monostate, so the result has one entry per metric.
        switch (m.value_case) {
            case TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_INT_VALUE: c.value = m.int_value; break;
            case TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_LONG_VALUE: c.value = m.long_value; break;
            case TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_FLOAT_VALUE:
                c.value = static_cast<double>(m.float_value);
                break;
            case TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE: c.value = m.double_value; break;
            case TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE: c.value = m.boolean_value != 0; break;
            case TARVIX__SPARKPLUG__PAYLOAD__METRIC__VALUE_STRING_VALUE:
                c.value = std::string(m.string_value != nullptr ? m.string_value : "");
                break;
            default: break;
        }
        // The signed kinds arrive in their unsigned fields: read them back by the datatype.
        if (m.has_datatype && std::holds_alternative<uint32_t>(c.value) &&
            (m.datatype == 1 || m.datatype == 2 || m.datatype == 3))
            c.value = static_cast<int64_t>(static_cast<int32_t>(std::get<uint32_t>(c.value)));
        // The same rereading for 64 bits: as 4294967295 with datatype 3 became -1 above,
        // 18446744073709551615 with datatype 4 becomes -1 here. Without a datatype both stay
        // unsigned.
        if (m.has_datatype && std::holds_alternative<uint64_t>(c.value) && m.datatype == 4)
            c.value = static_cast<int64_t>(std::get<uint64_t>(c.value));
        out.push_back(std::move(c));
    }
    tarvix__sparkplug__payload__free_unpacked(in, nullptr);
    return out;
}

}  // namespace tarvix::gateway::sparkplug
