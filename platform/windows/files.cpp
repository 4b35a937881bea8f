// The file backend over CreateFileW, GetFileAttributesExW, ReadFile and the copy of replace.cpp.
#include "platform/windows/files.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/windows/handles.h"
#include "platform/windows/paths.h"
#include "platform/windows/replace.h"
#include "platform/windows/text.h"
#include "platform/windows/win.h"

namespace aggiorna::windows {
namespace {

// Owns the handle it reads from and the path text its errors name. Each read gives its own
// position, so calls share no file pointer and need no order between them.
class WindowsInputFile final : public InputFile {
public:
    WindowsInputFile(ScopedHandle handle, std::string path)
        : handle_(std::move(handle)), path_(std::move(path)) {}

    // Fills `out` in pieces from `offset` and returns how many bytes it got. A result short of
    // out.size() only comes from the end of the file, a zero-byte read or an offset beyond
    // INT64_MAX; any other ReadFile failure throws through fail with path_. For example, 3 MiB
    // wanted at offset 0 takes three reads of 1048576 bytes.
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        std::size_t total = 0;
        while (total < out.size()) {
            // A piece is at most 1 MiB, so the DWORD cast below never truncates, however large the
            // span is.
            const std::size_t wanted = std::min<std::size_t>(out.size() - total, 1u << 20);
            const std::uint64_t position = offset + total;
            // No file reaches past the largest signed 64-bit offset, which ReadFile refuses as an
            // invalid parameter: reading there is reading past the end.
            if (position > static_cast<std::uint64_t>(INT64_MAX)) break;
            // A positioned read: the 64-bit position is split into two halves. For example,
            // 0x100000010 gives Offset 0x10 and OffsetHigh 1.
            OVERLAPPED at = {};
            at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
            at.OffsetHigh = static_cast<DWORD>(position >> 32);
            DWORD got = 0;
            if (!ReadFile(handle_.get(), out.data() + total, static_cast<DWORD>(wanted), &got,
                          &at)) {
                const DWORD error = GetLastError();
                // A read that starts at or past the end with an offset can fail with
                // ERROR_HANDLE_EOF; that is taken as the end, not as a failure.
                if (error == ERROR_HANDLE_EOF) break;
                fail("ReadFile", error, path_);
            }
            // A successful read of zero bytes is also the end; without this break the loop would
            // never finish.
            if (got == 0) break;
            total += got;
        }
        return total;
    }

private:
    ScopedHandle handle_;
    std::string path_;
};

// nullopt whenever GetFileAttributesW fails, whether the file is missing or cannot be looked at,
// so callers cannot tell the two apart.
std::optional<std::uint32_t> attributes_of(const std::wstring& api) {
    const DWORD found = GetFileAttributesW(api.c_str());
    if (found == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return static_cast<std::uint32_t>(found);
}

// A path that long_path rejects (for example invalid UTF-8, which throws Error) counts as not
// there instead of throwing.
std::optional<std::uint32_t> attributes_of(const std::string& path) {
    std::wstring api;
    try {
        api = long_path(path);
    } catch (const Error&) {
        return std::nullopt;
    }
    return attributes_of(api);
}

// Last write in local time, "YYYY-MM-DD HH:MM:SS"; empty when it cannot be converted.
std::string local_time_text(const FILETIME& utc) {
    // The UTC file time becomes a SYSTEMTIME and then local time in the active time zone
    // (nullptr); if either step fails the text is empty.
    SYSTEMTIME universal = {};
    SYSTEMTIME local = {};
    if (!FileTimeToSystemTime(&utc, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
        return {};
    }
    // The text is 19 characters plus the terminator, well within 32.
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{local.wYear}, unsigned{local.wMonth},
                  unsigned{local.wDay}, unsigned{local.wHour}, unsigned{local.wMinute}, unsigned{local.wSecond});
    return text;
}

// The log line for a copy whose own DACL entries could not be given to the new file.
std::string not_handed_over(const std::string& path) {
    std::string note = "permissions not handed over: \"";
    note += path;
    note += "\" had permissions of its own, and the right to give them to the new file was refused (a network share "
            "granting Change); it has its folder's";
    return note;
}

}  // namespace

WindowsFileSystem::WindowsFileSystem() = default;

WindowsFileSystem::WindowsFileSystem(VirtualStore store) { system_.store = std::move(store); }

WindowsFileSystem::WindowsFileSystem(SystemQueries system, SystemCalls calls)
    : system_(std::move(system)), calls_(std::move(calls)) {}

// Gives the copy only when its attributes can be read. A NativePath that throws (such as a path
// that is not UTF-8) counts as no copy.
std::optional<NativePath> WindowsFileSystem::existing_virtual_copy(const std::string& path) const {
    // A virtualized run is redirected by Windows itself.
    if (system_.store.virtualized) return std::nullopt;
    const auto copy = virtual_copy_path(system_.store, path);
    if (!copy) return std::nullopt;
    try {
        NativePath found(*copy);
        if (attributes_of(found.api)) return found;
    } catch (const Error&) {
    }
    return std::nullopt;
}

// Applies only to a virtualized run in a protected folder. The target goes to writes_redirected
// only when it exists; otherwise an empty name leaves the check to the folder alone.
std::optional<std::string> WindowsFileSystem::redirected_to(const NativePath& path) const {
    if (!system_.store.virtualized || !in_protected_folder(system_.store, path.text)) return std::nullopt;
    const bool exists = attributes_of(path.api).has_value();
    if (!system_.writes_redirected(folder_of(path.wide), exists ? path.wide : std::wstring())) return std::nullopt;
    return virtual_copy_path(system_.store, path.text);
}

bool WindowsFileSystem::user_copy_unknown(const std::string& path) const {
    return system_.store.other_user_unknown && in_protected_folder(system_.store, path);
}

// With no guarded_top set, nothing is refused. Otherwise link_on_the_way looks at the path from
// guarded_top down, and the note names the first place that is a link or could not be looked at.
std::optional<std::string> WindowsFileSystem::refused_in_user_folders(const NativePath& path) const {
    if (system_.store.guarded_top.empty()) return std::nullopt;
    const auto link = link_on_the_way(to_wide_lossy(system_.store.guarded_top), path.wide, system_.own_attributes);
    if (!link) return std::nullopt;
    std::string note = "refused: \"";
    note += path.text;
    note += "\" not written by this elevated run, since \"";
    note += to_utf8(link->at);
    note += link->link ? "\" is a link (a junction or a symbolic link) the user can point anywhere"
                       : "\" could not be looked at (Windows error " + std::to_string(link->error) + ")";
    return note;
}

// The desktop user's copy is checked for links before it is written; a refused copy is noted and
// flagged as unknown. The other users' copies are never written, only noted when they exist.
void WindowsFileSystem::replace_user_copies(const NativePath& source, const NativePath& path,
                                            const std::optional<NativePath>& copy, CopyReport& report,
                                            const std::string& expected_sha256) {
    if (copy) {
        if (auto refused = refused_in_user_folders(*copy)) {
            report.notes.push_back(*refused);
            report.user_copy_unknown = true;  // their copy is left as it was
        } else {
            const CopyResult copied = replace_file(
                source, {*copy, folder_of(path.wide), false, system_.store.user_sid}, system_, calls_,
                expected_sha256);
            if (copied.permissions_not_handed_over) report.notes.push_back(not_handed_over(copy->text));
            if (copied.owner_not_set) {
                report.notes.push_back("owner not set: \"" + copy->text + "\" belongs to this run's account, not to its user");
            }
            // In copy_file the report already holds the destination's bytes and sum. In
            // refresh_virtual_copy it starts empty, so the virtual copy's values are taken.
            if (report.bytes == 0 && report.sha256.empty()) {
                report.bytes = copied.bytes;
                report.sha256 = copied.sha256;
            }
            report.landed.push_back(copy->text);
        }
    }
    for (const VirtualStore::OtherUser& other : system_.store.other_users) {
        // A copy of the store with the other user's root gives the path of their copy under the
        // same rules.
        VirtualStore theirs = system_.store;
        theirs.root = other.root;
        const auto their_copy = virtual_copy_path(theirs, path.text);
        if (their_copy && attributes_of(*their_copy)) {
            report.notes.push_back("not replaced: the virtual copy of " + other.name + ", signed in to another session, \"" +
                                   *their_copy + "\"");
        }
    }
}

// The real or redirected destination is replaced first, then, in a run that is not virtualized,
// the user's virtual copy. The virtual copy is looked up before the replace.
CopyReport WindowsFileSystem::copy_file(const std::string& source, const std::string& destination,
                                        const std::string& expected_sha256) {
    const auto virtual_copy = existing_virtual_copy(destination);
    const NativePath to(destination);
    const NativePath from(source);
    const auto redirected = redirected_to(to);
    // Windows makes the user's first virtual copy where none exists: it takes nothing of the real
    // file's DACL.
    const bool first_virtual_copy = redirected && !attributes_of(*redirected);
    const CopyResult copied =
        replace_file(from, {to, folder_of(to.wide), first_virtual_copy}, system_, calls_, expected_sha256);
    CopyReport report{copied.bytes, copied.sha256, {}, user_copy_unknown(destination), {}};
    // When the source is the destination itself nothing is written, so nothing has landed.
    if (!copied.itself) report.landed.push_back(redirected.value_or(destination));
    if (copied.permissions_not_handed_over) report.notes.push_back(not_handed_over(destination));
    // In a virtualized run Windows itself redirects the write, so the user's copy has already been
    // replaced.
    if (!system_.store.virtualized) replace_user_copies(from, to, virtual_copy, report, expected_sha256);
    return report;
}

// The real file serves as both source and destination path, so the user's virtual copy takes its
// content; no expected sum is checked.
CopyReport WindowsFileSystem::refresh_virtual_copy(const std::string& path) {
    CopyReport report;
    report.user_copy_unknown = user_copy_unknown(path);
    if (!system_.store.virtualized) {
        const NativePath file(path);
        replace_user_copies(file, file, existing_virtual_copy(path), report);
    }
    return report;
}

// Both the file and the user's virtual copy are checked against the real file's folder, the one
// that holds the host.
void WindowsFileSystem::check_replaceable(const std::string& path) {
    const NativePath file(path);
    const std::wstring host_folder = folder_of(file.wide);
    check_destination(file, host_folder, system_, calls_);
    if (const auto virtual_copy = existing_virtual_copy(path)) {
        check_destination(*virtual_copy, host_folder, system_, calls_);
    }
}

// A function try block: any exception, including Error from long_path, yields nullopt. Size is set
// only for a regular file. For example, high 1 and low 16 give 4294967312.
std::optional<FileFacts> WindowsFileSystem::file_facts(const std::string& path) try {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(long_path(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    FileFacts facts;
    facts.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A device is neither a folder nor a regular file.
    facts.regular = !facts.directory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    if (facts.regular) facts.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    facts.modified = local_time_text(data.ftLastWriteTime);
    return facts;
} catch (...) {
    return std::nullopt;
}

std::string WindowsFileSystem::sha256(const std::string& path) { return delivered_sha256(NativePath(path), calls_); }

// The conditions are checked in order and stop at the first false one; an empty name asks
// writes_redirected about the folder alone. Any exception, such as invalid UTF-8 from wide_path,
// gives false.
bool WindowsFileSystem::host_runs_elevated(const std::string& folder) {
    try {
        return system_.store.virtualized && in_protected_folder(system_.store, folder) &&
               system_.writes_redirected(wide_path(folder), {}) && system_.runs_as_administrator(folder);
    } catch (...) {
        return false;
    }
}

bool WindowsFileSystem::host_not_virtualized(const std::string& folder) {
    try {
        return system_.store.virtualized && in_protected_folder(system_.store, folder) &&
               system_.writes_redirected(wide_path(folder), {}) && system_.never_virtualized(folder);
    } catch (...) {
        return false;
    }
}

// A folder whose name is not valid UTF-8 makes wide_path throw, and is reported as not on a
// network.
bool WindowsFileSystem::on_network(const std::string& folder) {
    try {
        return is_network_path(wide_path(folder), system_.drive_type);
    } catch (...) {
        return false;
    }
}

std::optional<std::uint32_t> WindowsFileSystem::attributes(const std::string& path) {
    if (const auto copy = existing_virtual_copy(path)) return attributes_of(copy->api);
    return attributes_of(path);
}

// Errors name the path actually opened, which is the virtual copy when there is one.
std::unique_ptr<InputFile> WindowsFileSystem::open_for_reading(const std::string& wanted) {
    const auto copy = existing_virtual_copy(wanted);
    const NativePath path = copy ? *copy : NativePath(wanted);
    ScopedHandle handle(CreateFileW(path.api.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) fail("CreateFileW", GetLastError(), path.text);
    return std::make_unique<WindowsInputFile>(std::move(handle), path.text);
}

// GetModuleFileNameW returns the full buffer length when it had to truncate, so the buffer doubles
// until the name fits: 260, then 520, and so on.
std::string WindowsFileSystem::executable_folder() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        // A length of zero is a failure, reported without a path.
        if (length == 0) fail("GetModuleFileNameW", GetLastError(), {});
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(name.size() * 2);
    }
    const std::string path = to_utf8(name);
    const std::size_t last = path.find_last_of('\\');
    // Text before the last backslash; empty when there is none.
    return last == std::string::npos ? std::string() : path.substr(0, last);
}

}  // namespace aggiorna::windows
