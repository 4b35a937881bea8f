// Temporary files of a copy: their names, flock as the writer's mark, and the removal of stale ones.
#include "platform/portable/temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>
#include <string_view>

namespace aggiorna::portable {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryStart = ".~AggiornaArchivio-";
constexpr std::string_view kTemporaryEnd = ".tmp";

}  // namespace

std::string temporary_name(pid_t pid) {
    // Each thread has its own generator, seeded once, so threads share no state without a lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char hex[17];
    const auto value = random();
    // Sixteen hex digits and the terminating NUL fill the 17 bytes.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
    return std::string(kTemporaryStart) + std::to_string(pid) + "-" + hex + std::string(kTemporaryEnd);
}

std::optional<pid_t> temporary_owner(const std::string& name) {
    std::string_view s = name;
    if (!s.starts_with(kTemporaryStart) || !s.ends_with(kTemporaryEnd)) return std::nullopt;
    s.remove_prefix(kTemporaryStart.size());
    s.remove_suffix(kTemporaryEnd.size());
    const auto dash = s.find('-');
    // This rejects a name with no dash, an empty pid part or an empty random part.
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == s.size()) return std::nullopt;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + dash, pid);
    // The pid must fill everything before the dash; a negative pid, which from_chars accepts, is
    // caught by pid <= 0.
    if (ec != std::errc{} || end != s.data() + dash || pid <= 0) return std::nullopt;
    for (char c : s.substr(dash + 1)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return pid;
}

TemporaryFile::~TemporaryFile() {
    // keep() empties the path, so a kept file is not unlinked.
    if (!path_.empty()) ::unlink(path_.c_str());
}

void remove_stale_temporaries(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!temporary_owner(entry->d_name)) continue;
        // O_NOFOLLOW makes a symlink fail to open, so it is skipped; O_NONBLOCK keeps the open
        // from blocking on a FIFO.
        const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened, named;
        // The name must still be the file locked: a live writer may have replaced it meanwhile.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::fstatat(::dirfd(dir), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

bool lock_temporary(int fd, const fs::path& path) {
    // A held lock (EWOULDBLOCK) or an interrupted call gives false, and the caller starts again.
    // Any other error, such as a file system without flock, gives true, and the copy goes on
    // without a lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK && errno != EINTR;
    struct stat opened, named;
    // A cleaner could have unlinked the name between the open and the lock, so the name must still
    // lead to this inode.
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace aggiorna::portable
