// PosixFileSystem: atomic copies, attributes and positioned reads on the mapped native paths.
#include "platform/portable/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/portable/file_errors.h"
#include "platform/portable/path_mapping.h"
#include "platform/portable/sha256.h"

namespace aggiorna::portable {
namespace fs = std::filesystem;

namespace {

// Each read call of sha256 asks for up to 1,048,576 bytes; the vector is allocated once per hash.
constexpr std::size_t kBufferSize = 1 << 20;

// Owns the descriptor and closes it on destruction. It keeps its own copies of the table's close
// and pread, so it does not depend on the file system object that made it.
class PosixInputFile : public InputFile {
public:
    PosixInputFile(int fd, fs::path path, const SystemCalls& calls)
        : fd_(fd), path_(std::move(path)), close_(calls.close), pread_(calls.pread) {}
    ~PosixInputFile() override { close_(fd_); }

    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        // An offset beyond off_t's range is reported as end of file: with a 64-bit off_t, asking
        // at 2^63 returns 0 bytes instead of casting to a negative offset.
        constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
        if (offset > kMaxOffset) return 0;  // no file reaches that far
        std::size_t done = 0;
        while (done < out.size()) {
            // Stops before an offset the cast to off_t could not hold, returning what was read so
            // far.
            if (offset + done > kMaxOffset) break;
            // Short reads loop until `out` is full or pread returns 0 at the end. Only EINTR is
            // retried.
            const ssize_t n = retrying([&] {
                return pread_(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            });
            // Any other failure is thrown as the source's: ENOENT becomes 53, EACCES 70, and an
            // unlisted errno such as EIO 57.
            if (n < 0) fail_errno("pread", errno, path_, Role::source);
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    int fd_;
    fs::path path_;
    std::function<int(int)> close_;
    std::function<ssize_t(int, void*, std::size_t, off_t)> pread_;
};

// The modification time as local time, "YYYY-MM-DD HH:MM:SS"; empty when it cannot be told.
std::string local_time(std::time_t t) {
    std::tm parts{};
    char text[32];
    // Empty when localtime_r fails or strftime reports that the text did not fit; the 19
    // characters of the format fit in 32.
    if (!::localtime_r(&t, &parts) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) return {};
    return text;
}

}  // namespace

PosixFileSystem::PosixFileSystem(fs::path prefix, SystemCalls calls)
    : prefix_(std::move(prefix)), calls_(std::move(calls)) {}

CopyReport PosixFileSystem::copy_file(const std::string& source, const std::string& destination,
                                      const std::string& expected_sha256) {
    // The copy itself, with every system call it makes, lives in replace_file; this object
    // supplies only the prefix and the call table.
    return replace_file(prefix_, calls_, source, destination, expected_sha256);
}

void PosixFileSystem::check_replaceable(const std::string& path) {
    // A path that does not map into the prefix, such as one with no drive, is treated as nothing
    // there: no error.
    if (const auto native = map_windows_path(prefix_, path)) check_destination(*native, prefix_);
}

std::optional<FileFacts> PosixFileSystem::file_facts(const std::string& path) {
    // Any exception from mapping or formatting becomes nullopt, so this method never throws.
    try {
        const auto native = map_windows_path(prefix_, path);
        if (!native) return std::nullopt;
        struct stat st;
        if (::stat(native->c_str(), &st) != 0) return std::nullopt;
        const bool regular = S_ISREG(st.st_mode);
        // Size is reported only for regular files; a folder or FIFO reports 0.
        return FileFacts{S_ISDIR(st.st_mode), regular, regular ? static_cast<std::uint64_t>(st.st_size) : 0,
                         local_time(st.st_mtime)};
    } catch (...) {
        return std::nullopt;  // a path that cannot even be looked at is not there for the caller
    }
}

std::string PosixFileSystem::sha256(const std::string& path) {
    fs::path native;
    // The descriptor is owned again here, so any throw below closes it.
    ScopedFd fd(open_regular(path, native), calls_);
    // Read as the copy reads it: not while another process still writes it.
    wait_for_writers(native);
    // The two fstat results bracket the read. If a write lands in between, same_version fails and
    // the sum is refused with 57.
    struct stat before, after;
    if (::fstat(fd.get(), &before) != 0) fail_errno("fstat", errno, native, Role::source);
    Sha256 sum;
    std::vector<char> buffer(kBufferSize);
    for (;;) {
        const ssize_t n = retrying([&] { return calls_.read(fd.get(), buffer.data(), buffer.size()); });
        if (n < 0) fail_errno("read", errno, native, Role::source);
        if (n == 0) break;
        sum.update(buffer.data(), static_cast<std::size_t>(n));
    }
    if (::fstat(fd.get(), &after) != 0) fail_errno("fstat", errno, native, Role::source);
    if (!same_version(before, after)) fail(kDeviceIoError, "changed while it was read", EIO, native, Side::source);
    return sum.hex();
}

std::optional<std::uint32_t> PosixFileSystem::attributes(const std::string& path) {
    const auto native = map_windows_path(prefix_, path);
    if (!native) return std::nullopt;
    struct stat st;
    if (::stat(native->c_str(), &st) != 0) return std::nullopt;

    std::uint32_t bits = 0;
    if (S_ISDIR(st.st_mode)) bits |= file_attribute::directory;
    else if (S_ISREG(st.st_mode)) bits |= file_attribute::archive;
    // Readonly comes from a regular file without write bits, or from access refusing with EACCES,
    // EROFS or EPERM. Another errno, such as ENOENT after a race, does not set it.
    if ((S_ISREG(st.st_mode) && without_write_bits(st)) ||
        (::access(native->c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM)))
        bits |= file_attribute::readonly;
    // Wine shows names starting with a dot as hidden files.
    const std::string name = native->filename().string();
    // ".config" is hidden; "." fails the size test and ".." is excluded explicitly.
    if (name.size() > 1 && name[0] == '.' && name != "..") bits |= file_attribute::hidden;

    if (const auto value = read_dos_attributes(*native)) {
        // Only the hidden and system bits of user.DOSATTRIB are taken. It can add hidden, but
        // cannot clear the dot rule's.
        if (const auto dos = parse_dos_attributes(*value)) bits |= *dos & (file_attribute::hidden | file_attribute::system);
    }
    // A writable FIFO named "pipe" sets no bit, so it is reported as normal (0x80), not 0.
    return bits ? bits : file_attribute::normal;
}

int PosixFileSystem::open_regular(const std::string& path, fs::path& native) {
    const auto mapped = map_windows_path(prefix_, path);
    if (!mapped) fail(code::file_not_found, "map", ENOENT, path, Side::source);
    native = *mapped;
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the check below then
    // rejects it as not regular.
    ScopedFd fd(retrying([&] { return calls_.open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0); }), calls_);
    if (fd.get() < 0) fail_errno("open", errno, native, Role::source);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) fail_errno("fstat", errno, native, Role::source);
    // A folder, FIFO or device is reported as file not found (53), not access denied.
    if (!S_ISREG(st.st_mode)) fail(code::file_not_found, "open", EISDIR, native, Side::source);
    // The descriptor is handed to the caller. Failures above close it through ScopedFd.
    return fd.release();
}

std::unique_ptr<InputFile> PosixFileSystem::open_for_reading(const std::string& path) {
    fs::path native;
    const int fd = open_regular(path, native);
    // The PosixInputFile takes over the descriptor and closes it.
    return std::make_unique<PosixInputFile>(fd, native, calls_);
}

std::string PosixFileSystem::executable_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Without /proc/self/exe the folder cannot be found: 76.
    if (ec) fail(code::path_not_found, "readlink", ec.value(), "/proc/self/exe");
    // A native name holding "\\" has no Windows spelling: written as one it would name another
    // folder, and the files found there are not the ones shipped with the program.
    for (const auto& part : exe.parent_path())
        if (part.native().find('\\') != std::string::npos)
            fail(code::path_not_found, "executable_folder", ENOENT, exe.parent_path());
    // Trailing backslashes are stripped, so "C:\Prog\" would be returned as "C:\Prog".
    std::string folder = to_windows_path(prefix_, exe.parent_path());
    while (!folder.empty() && folder.back() == '\\') folder.pop_back();
    return folder;
}

}  // namespace aggiorna::portable
