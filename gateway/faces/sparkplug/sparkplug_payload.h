// Sparkplug B payloads as plain values, and their encoding (protobuf-c, from sparkplug_b.proto).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarvix::gateway::sparkplug {

// The datatype codes of the Sparkplug B payload definition that this gateway uses.
enum class DataType : uint32_t {
    Int32 = 3,
    Int64 = 4,
    UInt32 = 7,
    UInt64 = 8,
    Float = 9,
    Double = 10,
    Boolean = 11,
    String = 12
};

// A metric or property value; monostate: none (a null metric).
using Value = std::variant<std::monostate, double, bool, uint32_t, uint64_t, int64_t, std::string>;

struct Property {
    std::string key{};
    DataType type{};
    Value value{};
};

struct Metric {
    std::string name{};  // empty: sent by alias alone
    std::optional<uint64_t> alias{};
    std::optional<uint64_t> timestamp{};  // ms since the epoch
    std::optional<DataType> type{};
    bool historical = false;
    Value value{};  // monostate: is_null
    std::vector<Property> properties{};
};

struct Payload {
    uint64_t timestamp = 0;         // ms since the epoch
    std::optional<uint64_t> seq{};  // none on a death certificate
    std::vector<Metric> metrics{};
};

// The wire form of `payload`.
std::string encode(const Payload& payload);

// What a command (NCMD/DCMD) asks for: each metric's name or alias and its value.
struct Command {
    std::string name;
    std::optional<uint64_t> alias;
    Value value;
};

// Commands larger than this are refused unread: it bounds the decoder's nesting depth.
constexpr size_t kMaxCommandBytes = 4096;

// The metrics of a command payload; nullopt when it is larger than kMaxCommandBytes or is
// not a payload. Values of kinds other than numbers, booleans and text come out as none.
std::optional<std::vector<Command>> decode_command(const void* data, size_t size);

}  // namespace tarvix::gateway::sparkplug
