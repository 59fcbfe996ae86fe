/*
 * Keeps one small number in a file, read strictly and replaced whole. Both directions refuse a
 * symbolic link and report failure by their return value, with the reason in `why`. The temporary
 * file's name is fixed, so two writers on the same path must not run at once: each would remove
 * the other's file.
 */
#include "faces/sparkplug/bdseq_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace tarvix::gateway {

namespace {

// "255\n" and a little room: anything longer is not ours.
constexpr size_t kMaxBytes = 16;
constexpr int64_t kMaxBdSeq = 255;

// lstat looks at the link itself, not its target. A missing file gives false, and the open that
// follows settles it.
bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written counts as failure too, or the loop might never end.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string bd_seq_path(const std::string& store_path) { return store_path + ".bdseq"; }

std::optional<int64_t> read_bd_seq(const std::string& path, std::string& why) {
    if (is_link(path)) {
        why = path + " is a symbolic link; not followed";
        return std::nullopt;
    }
    // O_NOFOLLOW also refuses a link put there after the check above.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // One byte over the limit, so that a longer file shows as 17 bytes read and is refused, not
    // cut short.
    char text[kMaxBytes + 1];
    ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n < 0 || static_cast<size_t>(n) > kMaxBytes) {
        why = path + ": not a bdSeq file (over " + std::to_string(kMaxBytes) + " bytes or unreadable)";
        return std::nullopt;
    }
    size_t size = static_cast<size_t>(n);
    while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r')) --size;
    int64_t value = -1;
    auto [end, error] = std::from_chars(text, text + size, value);
    // The number must fill the whole text: "255\n" is trimmed to three characters and accepted,
    // while "12a" stops early and "256" is out of range.
    if (size == 0 || error != std::errc() || end != text + size || value < 0 || value > kMaxBdSeq) {
        why = path + ": not a whole number from 0 to " + std::to_string(kMaxBdSeq);
        return std::nullopt;
    }
    return value;
}

// The range is not checked here: a value outside 0 to 255 would be written, then refused by
// read_bd_seq.
bool write_bd_seq(const std::string& path, int64_t value, std::string& why) {
    if (is_link(path)) {
        why = path + " is a symbolic link; not followed";
        return false;
    }
    std::string temporary = path + ".new";
    ::unlink(temporary.c_str());  // a leftover of a crash, or a link planted there
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why = temporary + ": " + std::strerror(errno);
        return false;
    }
    // Synced before the rename, so that the final name does not point to contents a power cut
    // could lose.
    bool written = write_all(fd, std::to_string(value) + "\n") && ::fsync(fd) == 0;
    // Saved because close may overwrite errno; a failed rename is reported from errno itself.
    int error = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        why = path + ": " + std::strerror(written ? errno : error);
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself lasts once the folder is on disk.
    std::string parent = std::filesystem::path(path).parent_path();
    // A bare file name has no parent, so the current folder is synced. Failing to open it is not
    // an error, as the new value is already in place.
    int folder = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

}  // namespace tarvix::gateway
