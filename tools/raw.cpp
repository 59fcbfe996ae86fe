// tarvix raw: registers, coils and discrete inputs by number, for what no
// command covers. Numbers are the kit's: the first of each area is 1.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "tarvix/TarvixAPIr.h"

namespace tarvix::tool {
namespace {

// One area as the user names it and as the transfers need it. `bits` chooses between packed bits
// and 16-bit registers in run_raw(); a `most_write` of 0 goes with an area that is not writable.
struct Area {
    const char* name;
    const char* digit;
    int32_t number;  // as the register transfers take it
    bool bits;
    bool writable;
    long most_read;  // per transfer
    long most_write;
};

// clang-format off
constexpr Area kAreas[] = {
    {.name = "coils", .digit = "0", .number = ORVAM_AREA_COILS, .bits = true, .writable = true, .most_read = 2000,
     .most_write = 1968},
    {.name = "discrete", .digit = "1", .number = ORVAM_AREA_DISCRETE_INPUTS, .bits = true, .writable = false,
     .most_read = 2000, .most_write = 0},
    {.name = "input", .digit = "3", .number = ORVAM_AREA_INPUT_REGISTERS, .bits = false, .writable = false,
     .most_read = 125, .most_write = 0},
    {.name = "holding", .digit = "4", .number = ORVAM_AREA_HOLDING_REGISTERS, .bits = false, .writable = true,
     .most_read = 125, .most_write = 123},
};
// clang-format on

const Area& area_argument(std::string_view text) {
    // The name or the single digit is accepted, so "holding" and "4" find the same row. The
    // reference is to the constant table and stays valid.
    for (const Area& a : kAreas)
        if (text == a.name || text == a.digit) return a;
    throw UsageError{std::string(text), "not an area: coils (0), discrete (1), input (3) or holding (4)"};
}

// One row per value. Registers get their hex form in the text line only, as in "holding 7 = 255
// (0x00FF)"; for bits `hex` stays empty.
void print_value(Session& s, const Area& a, long number, uint16_t value, const char* arrow) {
    Row row;
    row.fields = {str("module", s.address), str("area", a.name), integer("number", number), integer("value", value)};
    char hex[16] = "";
    if (!a.bits) std::snprintf(hex, sizeof hex, " (0x%04X)", value);
    row.text = std::string(a.name) + " " + std::to_string(number) + " " + arrow + " " + std::to_string(value) + hex;
    s.out.print(row);
}

}  // namespace

// Reads or writes one run of consecutive numbers in a single transfer. All arguments are checked
// before the module is touched, so a bad value late in the list leaves nothing half written. The
// caller must have made sure of at least three arguments: verb, area and first number.
void run_raw(Session& s) {
    // As the command line has them: the address first.
    std::vector<std::string> args = s.args;
    // With the address in front, the verb is args[1], the area args[2], the first number args[3],
    // and values or the count start at args[4].
    args.insert(args.begin(), s.address);
    const std::string& verb = args[1];
    const Area& a = area_argument(args[2]);
    if (verb != "read" && verb != "write") throw UsageError{verb, "expected read or write"};
    bool write = verb == "write";
    if (write && !a.writable) throw UsageError{args[2], "cannot be written"};
    long first = parse_integer(args[3], 1, 65536, "the numbers of an area");
    std::vector<uint16_t> values;
    if (write) {
        if (args.size() < 5) throw UsageError{verb, "needs at least one value"};
        // Four entries come before the values. The refusal names the first value too many: with
        // 124 registers and a limit of 123, that is args[127].
        if (static_cast<long>(args.size()) - 4 > a.most_write)
            throw UsageError{args[4 + static_cast<size_t>(a.most_write)],
                             "more values than one transfer takes (" + std::to_string(a.most_write) + ")"};
        // Registers take signed and unsigned spellings of the same 16 bits: -1 is stored as 65535
        // and is printed that way below.
        for (size_t i = 4; i < args.size(); ++i)
            values.push_back(static_cast<uint16_t>(a.bits
                                                       ? parse_integer(args[i], 0, 1, "the coil values")
                                                       : parse_integer(args[i], -32768, 65535, "the register values")));
    } else {
        if (args.size() > 5) throw UsageError{args[5], "a read takes FIRST and COUNT only"};
        long count = args.size() == 5 ? parse_integer(args[4], 1, a.most_read, "the counts of one read") : 1;
        values.resize(static_cast<size_t>(count));
    }
    // Checks the last number, not the one after it: first 65536 with one value fits, first 65535
    // with three would end at 65537.
    if (first + static_cast<long>(values.size()) - 1 > 65536)
        throw UsageError{args[3], "the transfer would pass number 65536"};
    auto n = static_cast<int32_t>(values.size());
    auto first32 = static_cast<int32_t>(first);
    std::string what = std::string(verb) + " " + a.name + " " + args[3];
    if (a.bits) {
        // Eight bits to a byte, rounded up: 9 coils need 2 bytes.
        std::vector<uint8_t> packed(static_cast<size_t>((n + 7) / 8));
        // The lowest number goes into the lowest bit, so the value at index 9 lands in byte 1, bit
        // 1. For a read the loop does not run and the buffer goes out zeroed, to be filled.
        for (int32_t i = 0; i < n && write; ++i) packed[i / 8] |= static_cast<uint8_t>((values[i] & 1) << (i % 8));
        auto bytes = static_cast<int32_t>(packed.size());
        check(write ? SYS_WriteDiscreteModuleValues(s.handle, first32, packed.data(), bytes, n, 0)
                    : SYS_ReadDiscreteModuleValues(s.handle, a.number, first32, packed.data(), bytes, n),
              what);
        // Undoes the packing. After a write this yields the values just sent, so both verbs share
        // the printing below.
        for (int32_t i = 0; i < n; ++i) values[i] = (packed[i / 8] >> (i % 8)) & 1;
    } else {
        check(write ? SYS_WriteModuleValues(s.handle, first32, values.data(), n, n, 0)
                    : SYS_ReadModuleValues(s.handle, a.number, first32, values.data(), n, n),
              what);
    }
    // After a write these rows show what was sent; the module is not read back.
    for (int32_t i = 0; i < n; ++i) print_value(s, a, first + i, values[i], write ? "<-" : "=");
}

}  // namespace tarvix::tool
