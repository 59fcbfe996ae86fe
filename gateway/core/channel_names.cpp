/*
 * Answers questions about channel names from the library's catalog, keeping no copy: each lookup
 * asks the library again. Listing serves the questions about a whole model, while find_channel
 * resolves one spelling and reports a former one through the log.
 */
#include "core/channel_names.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "core/log.h"

namespace tarvix::gateway {

namespace {

std::vector<TarvixChannelInfo> list_channels(const std::string& model) {
    int32_t count = 0;
    // Asking for the count alone answers "buffer too small" with the count.
    uint32_t asked = TARVIX_STATUS_BYTE(MOD_ListChannels(model.c_str(), nullptr, 0, &count));
    // Success with a count of zero also ends here, so the code below can rely on a first element.
    if ((asked != 0 && asked != TARVIX_STATUS_BUFFER_TOO_SMALL) || count <= 0) return {};
    std::vector<TarvixChannelInfo> listed(static_cast<size_t>(count));
    listed[0].size = sizeof(TarvixChannelInfo);
    if (TARVIX_STATUS_BYTE(MOD_ListChannels(model.c_str(), listed.data(), count, &count)) != 0) return {};
    return listed;
}

// Says once per spelling (per process) that a former name was used, and what to write.
void note_former_spelling(const std::string& spelling, const std::string& name) {
    static std::mutex mutex;
    static std::set<std::string> said;
    {
        // The lock covers only the set; it is released before the line is logged.
        std::lock_guard lock(mutex);
        // Bounded by the names the catalog takes: a few dozen per model.
        if (!said.insert(spelling).second) return;
    }
    log(LogLevel::Warn, "channel name '" + spelling + "' is deprecated; it is '" + name + "' now");
}

}  // namespace

std::vector<std::string> channel_names(const std::string& model) {
    std::vector<std::string> names;
    for (const auto& c : list_channels(model)) names.emplace_back(c.name);
    return names;
}

std::string channel_name(const std::string& model, uint32_t family, long index) {
    for (const auto& c : list_channels(model))
        if (c.family == family && c.index == index) return c.name;
    return "";
}

std::optional<TarvixChannelInfo> find_channel(const std::string& model, const std::string& name) {
    TarvixChannelInfo info{};
    info.size = sizeof info;
    int32_t deprecated = 0;
    // Any failure status counts as "no such channel", not just an unknown name.
    if (TARVIX_STATUS_BYTE(MOD_FindChannel(model.c_str(), name.c_str(), &info, &deprecated)) != 0) return std::nullopt;
    if (deprecated != 0) note_former_spelling(name, info.name);
    return info;
}

// An exact match saves the catalog lookup. Otherwise the entry is resolved to its present name and
// compared; `name` itself is not resolved, so it has to be the present spelling.
bool channel_listed(const std::vector<std::string>& listed, const std::string& model, const std::string& name) {
    return std::any_of(listed.begin(), listed.end(), [&](const std::string& entry) {
        if (entry == name) return true;
        auto found = find_channel(model, entry);
        return found && name == found->name;
    });
}

}  // namespace tarvix::gateway
