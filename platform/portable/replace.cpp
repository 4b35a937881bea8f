// The copy over open, read, write, fsync and rename, with the copy's sum taken on a thread of its own.
#include "platform/portable/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/portable/file_errors.h"
#include "platform/portable/path_mapping.h"
#include "platform/portable/sha256.h"
#include "platform/portable/temporary_file.h"

namespace aggiorna::portable {
namespace fs = std::filesystem;

namespace {

// A copy's reads and writes: small enough that the sum reading the copy back follows closely.
constexpr std::size_t kCopyChunk = 256 * 1024;
// The copy asks the kernel to start writing out what it copied every so many bytes, so that the
// flush at the end finds little left to write.
constexpr std::uint64_t kWritebackStep = std::uint64_t{32} << 20;
// Brief holds of a file (a backup or sync program, an indexer, a preview) are waited out for about
// two seconds, in steps of 50 ms, as the Windows build does.
constexpr auto kHoldWait = std::chrono::milliseconds(2000);
constexpr auto kHoldStep = std::chrono::milliseconds(50);
constexpr const char* kDosAttributes = "user.DOSATTRIB";

// Waits while another process holds `file` open, for about two seconds. Then, if one still does,
// fails with 75: without names when one of the holders runs from the file's folder (the host's),
// else naming them. Holders that let go before they could be named leave the file free.
void wait_out_holders(const fs::path& file, const fs::path& prefix) {
    const auto give_up = std::chrono::steady_clock::now() + kHoldWait;
    while (held_open_by_another_process(file)) {
        if (std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(kHoldStep);
            continue;
        }
        const Holding holding = who_holds(file, file.parent_path(), prefix);
        if (holding.by == HeldBy::nobody) return;
        throw Error(code::path_file_access, "open by another process: " + file.string(), holding.others);
    }
}

void write_all(const SystemCalls& calls, int fd, const char* data, std::size_t size, const fs::path& path) {
    while (size > 0) {
        const ssize_t n = retrying([&] { return calls.write(fd, data, size); });
        if (n < 0) fail_errno("write", errno, path, Role::destination);
        if (n == 0) fail(code::disk_full, "write", ENOSPC, path, Side::destination);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Copies from the current offset of `in` to its end, reading the source once; returns the bytes
// copied. `sum` is told of each chunk once it is written, and sums the copy from the file itself.
// The kernel is asked to start writing the copy out as it grows; the memory used stays one buffer
// whatever the size of the file.
std::uint64_t copy_contents(const SystemCalls& calls, int in, int out, TrailingSha256& sum, const fs::path& source,
                            const fs::path& temporary) {
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(kCopyChunk);
    std::uint64_t copied = 0, started = 0;
    for (;;) {
        const ssize_t n = retrying([&] { return calls.read(in, buffer.data(), buffer.size()); });
        if (n < 0) fail_errno("read", errno, source, Role::source);
        if (n == 0) break;
        write_all(calls, out, buffer.data(), static_cast<std::size_t>(n), temporary);
        copied += static_cast<std::uint64_t>(n);
        sum.written(copied);
        if (copied - started >= kWritebackStep) {
            // Only a hint: where the file system cannot, the flush at the end writes it all.
            ::sync_file_range(out, static_cast<off_t>(started), static_cast<off_t>(copied - started),
                              SYNC_FILE_RANGE_WRITE);
            started = copied;
        }
    }
    return copied;
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

}  // namespace

SystemCalls posix_calls() {
    SystemCalls c;
    c.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
    c.close = [](int fd) { return ::close(fd); };
    c.read = [](int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); };
    c.pread = [](int fd, void* buffer, std::size_t size, off_t offset) { return ::pread(fd, buffer, size, offset); };
    c.write = [](int fd, const void* buffer, std::size_t size) { return ::write(fd, buffer, size); };
    c.fsync = [](int fd) { return ::fsync(fd); };
    c.rename = [](const char* from, const char* to) { return ::rename(from, to); };
    return c;
}

void wait_for_writers(const fs::path& source) {
    for (int waited_ms = 0; !processes_holding(source, true, true).empty(); waited_ms += 50) {
        if (waited_ms >= 2000) fail(kDeviceIoError, "open for writing by another process", EBUSY, source, Side::source);
        ::usleep(50 * 1000);
    }
}

bool same_version(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::optional<std::string> read_dos_attributes(const fs::path& path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::getxattr(path.c_str(), kDosAttributes, nullptr, 0);
        if (size < 0) return std::nullopt;
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t n = ::getxattr(path.c_str(), kDosAttributes, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return value;
        }
        if (errno != ERANGE) return std::nullopt;  // ERANGE: it grew meanwhile, ask again
    }
    return std::nullopt;
}

bool without_write_bits(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

bool keep_dos_attributes(int fd, const fs::path& old) {
    const std::optional<std::string> value = read_dos_attributes(old);
    if (value) return ::fsetxattr(fd, kDosAttributes, value->data(), value->size(), 0) == 0;
    // None on the old file: none on the new one either, whatever it was given on its way.
    return ::fremovexattr(fd, kDosAttributes) == 0 || errno == ENODATA || errno == ENOTSUP;
}

void keep_owner_and_mode(int fd, const struct stat& old) {
    // Before the mode: a change of owner or group may clear the set-user and set-group bits.
    const uid_t owner = ::geteuid() == 0 ? old.st_uid : static_cast<uid_t>(-1);
    if (::fchown(fd, owner, old.st_gid) != 0) {
        // Not a member of that group: the file takes this user's, as any new file would.
    }
    ::fchmod(fd, old.st_mode & 07777);
}

std::optional<std::uint32_t> parse_dos_attributes(std::string_view value) {
    const auto text = value.substr(0, value.find('\0'));
    const auto parse_text = [](std::string_view digits, int base) -> std::optional<std::uint32_t> {
        std::uint32_t v = 0;
        if (digits.empty()) return std::nullopt;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
        if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
        return v;
    };
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return parse_text(text.substr(2), 16);
    if (auto decimal = parse_text(text, 10)) return decimal;
    // Samba's NDR form: version, the union level (the same number), then the version's record,
    // whose attribute word comes first in version 1 and after a flags word from version 2 on.
    if (value.size() >= 4) {
        const auto version = little_endian(value, 0, 2);
        if (version >= 1 && version <= 5 && little_endian(value, 2, 2) == version) {
            const std::size_t at = version == 1 ? 4 : 8;
            if (value.size() >= at + 4) return little_endian(value, at, 4);
        }
    }
    return std::nullopt;
}

std::optional<struct stat> check_destination(const fs::path& to, const fs::path& prefix) {
    struct stat st;
    if (::stat(to.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;  // nothing there yet
        fail_errno("stat", errno, to, Role::destination);
    }
    if (S_ISDIR(st.st_mode)) fail_errno("stat", EISDIR, to, Role::destination);
    if (!S_ISREG(st.st_mode)) fail(code::permission_denied, "not a file", EINVAL, to, Side::destination);
    if (without_write_bits(st)) fail(code::permission_denied, "no write permission", EACCES, to, Side::destination);
    if (::access(to.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fail_errno("access", errno, to, Role::destination);
    wait_out_holders(to, prefix);
    return st;
}

CopyReport replace_file(const fs::path& prefix, const SystemCalls& calls, const std::string& source,
                        const std::string& destination, const std::string& expected_sha256) {
    const auto from = map_windows_path(prefix, source);
    if (!from) fail(code::file_not_found, "map", ENOENT, source, Side::source);
    const auto to = map_windows_path(prefix, destination);
    if (!to) fail(code::path_not_found, "map", ENOENT, destination, Side::destination);
    const fs::path folder = to->parent_path();

    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) fail_errno("stat", errno, folder, Role::destination);
    if (!S_ISDIR(st.st_mode)) fail_errno("stat", ENOTDIR, folder, Role::destination);

    // O_NONBLOCK keeps a FIFO of that name from blocking the run; such a source is refused below.
    ScopedFd in(retrying([&] { return calls.open(from->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0); }), calls);
    if (in.get() < 0) fail_errno("open", errno, *from, Role::source);
    struct stat source_st;
    if (::fstat(in.get(), &source_st) != 0) fail_errno("fstat", errno, *from, Role::source);
    if (!S_ISREG(source_st.st_mode)) fail(code::file_not_found, "open", EISDIR, *from, Side::source);
    wait_for_writers(*from);
    // A writer that let go meanwhile may have changed it: the version copied is the one now.
    if (::fstat(in.get(), &source_st) != 0) fail_errno("fstat", errno, *from, Role::source);

    // Checked now as well as before the rename, so that a running host does not cost a whole
    // copy first.
    const std::optional<struct stat> replaced = check_destination(*to, prefix);
    const bool replacing = replaced.has_value();

    remove_stale_temporaries(folder);

    const mode_t mode = replacing ? (replaced->st_mode & 07777) : 0666;
    std::optional<TemporaryFile> temporary;
    int out_fd = -1;
    for (int attempt = 0; out_fd < 0; ++attempt) {
        fs::path candidate = folder / temporary_name(::getpid());
        out_fd = retrying([&] {
            return calls.open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);  // read back for its sum
        });
        if (out_fd >= 0) {
            if (lock_temporary(out_fd, candidate)) {
                temporary.emplace(std::move(candidate));
            } else {
                calls.close(out_fd);
                out_fd = -1;
            }
        } else if (errno != EEXIST || attempt == 10) {
            fail_errno("open", errno, candidate, Role::destination);
        }
        if (out_fd < 0 && attempt == 10) fail(kDeviceIoError, "flock", EWOULDBLOCK, candidate, Side::destination);
    }
    ScopedFd out(out_fd, calls);
    if (replacing) {
        keep_owner_and_mode(out.get(), *replaced);
        if (!keep_dos_attributes(out.get(), *to)) fail_errno("fsetxattr", errno, temporary->path(), Role::destination);
    }

    // The copy's SHA-256 is taken of the temporary as written, read back on a thread while the
    // copy goes on and while it is flushed: summing the chunks as they pass would hold the copy to
    // the sum's pace.
    TrailingSha256 sum(out.get());
    const std::uint64_t copied = copy_contents(calls, in.get(), out.get(), sum, *from, temporary->path());
    // What was copied must be the file as it was opened: not cut short, grown or rewritten
    // meanwhile by a writer that was not seen at the start.
    struct stat after;
    if (::fstat(in.get(), &after) != 0) fail_errno("fstat", errno, *from, Role::source);
    if (copied != static_cast<std::uint64_t>(source_st.st_size) || !same_version(source_st, after))
        fail(kDeviceIoError, "changed while it was copied", EIO, *from, Side::source);
    if (retrying([&] { return calls.fsync(out.get()); }) != 0)
        fail_errno("fsync", errno, temporary->path(), Role::destination);
    std::string sha256;
    try {
        sha256 = sum.hex();
    } catch (const std::system_error& e) {
        fail_errno("pread", e.code().value(), temporary->path(), Role::destination);
    }
    // What is installed must be what was checked: a delivered file emptied or rewritten since
    // leaves the destination as it is.
    if (!expected_sha256.empty() && (copied == 0 || sha256 != expected_sha256)) {
        throw Error(code::invalid_file_format,
                    "not the bytes checked: " + std::to_string(copied) + " bytes, SHA-256 " + sha256 + ", expected " +
                        expected_sha256 + ": " + from->string(),
                    Side::source);
    }
    // The writer's lock goes with the last descriptor of the temporary: a duplicate keeps it until
    // the rename is done, so that another run's clean-up never takes the file for a leftover.
    ScopedFd lock(::dup(out.get()), calls);
    if (lock.get() < 0) fail_errno("dup", errno, temporary->path(), Role::destination);
    // Some file systems report a failed write only when the file is closed.
    if (calls.close(out.release()) != 0) fail_errno("close", errno, temporary->path(), Role::destination);

    if (replacing) wait_out_holders(*to, prefix);
    if (calls.rename(temporary->path().c_str(), to->c_str()) != 0)
        fail_errno("rename", errno, *to, Role::destination);
    temporary->keep();

    // The new name must survive a crash too: sync the folder that holds it.
    ScopedFd dir(retrying([&] { return calls.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); }), calls);
    if (dir.get() < 0) fail_errno("open", errno, folder, Role::destination);
    if (retrying([&] { return calls.fsync(dir.get()); }) != 0 && errno != EINVAL)
        fail_errno("fsync", errno, folder, Role::destination);
    return CopyReport{copied, sha256, {destination}, false, {}};
}

}  // namespace aggiorna::portable
