/*
 * Turns a channel given as a number or a name into its index on the session's module, and an index
 * back into a name. Both directions ask the catalog for the model's channel list afresh and keep
 * no copy of it. A name is resolved by MOD_FindChannel; the list serves to count the family, which
 * bounds a number, and to word the refusal.
 */
#include "channel_names.h"

#include <cctype>
#include <cstdio>
#include <set>
#include <vector>

#include "options.h"

namespace tarvix::tool {
namespace {

constexpr size_t kLongestName = 15;  // TarvixChannelInfo.name

std::vector<TarvixChannelInfo> list_channels(const char* model) {
    int32_t count = 0;
    // Asking for the count alone answers "buffer too small" with the count.
    uint32_t asked = MOD_ListChannels(model, nullptr, 0, &count);
    if (TARVIX_STATUS_BYTE(asked) != TARVIX_STATUS_BUFFER_TOO_SMALL) check(asked, "channel list");
    std::vector<TarvixChannelInfo> listed(static_cast<size_t>(count > 0 ? count : 1));
    // The vector has at least one entry even for a count of 0, so this element exists to carry the
    // struct size into the call.
    listed[0].size = sizeof(TarvixChannelInfo);
    check(MOD_ListChannels(model, listed.data(), count, &count), "channel list");
    listed.resize(static_cast<size_t>(count > 0 ? count : 0));
    return listed;
}

void note_former_spelling(std::string_view spelling, const char* name) {
    static std::set<std::string, std::less<>> said;
    // The set lasts as long as the process, so a spelling met again, even for another module,
    // prints nothing more.
    if (!said.insert(std::string(spelling)).second) return;
    std::fprintf(stderr, "tarvix: channel name '%.*s' is deprecated; it is '%s' now\n",
                 static_cast<int>(spelling.size()), spelling.data(), name);
}

}  // namespace

int channel_argument(const Session& s, std::string_view text, uint32_t family, std::string_view what) {
    int count = 0;
    std::string first, last;
    for (const TarvixChannelInfo& c : list_channels(s.model.code))
        if (c.family == family) {
            if (count++ == 0) first = c.name;
            last = c.name;
        }
    std::string limits = std::string(what) + " of this module";
    // Names begin with a letter; anything else is read (and refused) as a number.
    if (text.empty() || std::isalpha(static_cast<unsigned char>(text[0])) == 0)
        return static_cast<int>(parse_integer(text, 0, count - 1, limits));
    limits += " (0 to " + std::to_string(count - 1) + ", " + first + " to " + last + ")";
    TarvixChannelInfo info{};
    info.size = sizeof info;
    int32_t deprecated = 0;
    // Text of 17 characters or more is cut to 16 here, and the size comparison below then refuses
    // it.
    std::string name(text.substr(0, kLongestName + 1));
    if (TARVIX_STATUS_BYTE(MOD_FindChannel(s.model.code, name.c_str(), &info, &deprecated)) != 0 ||
        name.size() != text.size() || info.family != family)
        throw outside(text, limits);
    if (deprecated != 0) note_former_spelling(text, info.name);
    return info.index;
}

std::string channel_name(const Session& s, uint32_t family, int index) {
    for (const TarvixChannelInfo& c : list_channels(s.model.code))
        if (c.family == family && c.index == index) return c.name;
    // An index the family does not list is still given a label, its plain number.
    return std::to_string(index);
}

}  // namespace tarvix::tool
