// The Sparkplug bdSeq kept across restarts in a small file beside the store, so that a host
// can tell a late death certificate of the last run from the current one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvix::gateway {

// The file beside the store at `store_path` (used or not): "<store path>.bdseq".
std::string bd_seq_path(const std::string& store_path);

// The bdSeq of the last session written there; none, with the reason in `why`, when the
// file is missing, a symbolic link, or holds anything but a whole number from 0 to 255.
std::optional<int64_t> read_bd_seq(const std::string& path, std::string& why);

// Replaces the file whole (a temporary file, fsync, rename): a crash leaves the old value or
// the new one. Refuses a symbolic link at `path`. False with the reason in `why`.
bool write_bd_seq(const std::string& path, int64_t value, std::string& why);

}  // namespace tarvix::gateway
