// One copy that replaces its destination through a temporary file and a rename, the checks of a
// destination, and what a replaced file keeps (owner, mode, DOS attributes).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "platform/portable/holders.h"

namespace aggiorna::portable {

// The system calls the file layer makes while copying and reading, in one table so that a test
// can make any one of them fail. Each behaves as the POSIX call of that name: result and errno.
struct SystemCalls {
    std::function<int(const char* path, int flags, mode_t mode)> open;
    std::function<int(int fd)> close;
    std::function<ssize_t(int fd, void* buffer, std::size_t size)> read;
    std::function<ssize_t(int fd, void* buffer, std::size_t size, off_t offset)> pread;
    std::function<ssize_t(int fd, const void* buffer, std::size_t size)> write;
    std::function<int(int fd)> fsync;
    std::function<int(const char* from, const char* to)> rename;
};

// The real calls.
SystemCalls posix_calls();

// A descriptor closed on every path out of a scope; close errors there are of no interest
// (the descriptors that matter are closed and checked explicitly).
class ScopedFd {
public:
    ScopedFd(int fd, const SystemCalls& calls) : fd_(fd), calls_(calls) {}
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ~ScopedFd() {
        if (fd_ >= 0) calls_.close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
    const SystemCalls& calls_;
};

// See PosixFileSystem::copy_file: `source` and `destination` are Windows paths of the prefix.
CopyReport replace_file(const std::filesystem::path& prefix, const SystemCalls& calls, const std::string& source,
                        const std::string& destination, const std::string& expected_sha256 = {});

// The checks of a destination (PosixFileSystem::check_replaceable) at the native path `to`; its
// status when there is a file to replace.
std::optional<struct stat> check_destination(const std::filesystem::path& to, const std::filesystem::path& prefix);

// A delivered file that another process still holds open for writing (an extraction or a
// download not yet done) is not copied: brief holds are waited out for about two seconds, as on
// Windows, then the copy fails.
void wait_for_writers(const std::filesystem::path& source);
// Whether two statuses of one file are of the same version of it: size and times.
bool same_version(const struct stat& a, const struct stat& b);

// A file without any write bit is read-only to everyone, root included, as a read-only file is on
// Windows.
bool without_write_bits(const struct stat& st);
// Gives the file open as `fd`, about to replace a file whose status is `old`, that file's mode
// and, where this user may set it, its group; run as root, its owner too. As an editor saving a
// file keeps them.
void keep_owner_and_mode(int fd, const struct stat& old);
// Gives the file open as `fd` exactly the DOS attributes (hidden, system, ...) that Wine keeps for
// the file at `old` in its user.DOSATTRIB attribute, of any length: where `old` has none, the
// file's own are removed. False, with errno, when they could not be given.
bool keep_dos_attributes(int fd, const std::filesystem::path& old);
// Wine's DOS attributes of the file at `path` (user.DOSATTRIB), whatever their length; nullopt
// when it has none or they cannot be read.
std::optional<std::string> read_dos_attributes(const std::filesystem::path& path);
// The file attribute bits held in a user.DOSATTRIB value: Wine's text form ("0x2"), a decimal
// text, or Samba's binary form (version 1 to 5). nullopt when the value is none of these.
std::optional<std::uint32_t> parse_dos_attributes(std::string_view value);

}  // namespace aggiorna::portable
