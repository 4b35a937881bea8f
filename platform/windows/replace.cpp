// The copy over CreateFileW, ReadFile, WriteFile and a rename through the temporary's own handle,
// all through the table of calls.
#include "platform/windows/replace.h"

#include <vector>

#include "platform/platform.h"
#include "platform/windows/dacl_handover.h"
#include "platform/windows/file_errors.h"
#include "platform/windows/handles.h"
#include "platform/windows/paths.h"
#include "platform/windows/sha256.h"
#include "platform/windows/temporary_file.h"
#include "platform/windows/text.h"

namespace aggiorna::windows {
namespace {

// Other programs open a file for a moment (antivirus, backup agents, Explorer's preview): a
// sharing or lock violation, or access denied, is tried again for about two seconds.
constexpr DWORD kRetryStepMs = 50;
constexpr ULONGLONG kRetryForMs = 2000;

bool may_pass(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Runs `attempt` (which returns a Windows error, ERROR_SUCCESS when done) until it succeeds, fails
// for another reason, or the time for brief holds has passed. Returns the last error.
template <typename Attempt>
DWORD with_retries(Attempt attempt) {
    const ULONGLONG give_up = GetTickCount64() + kRetryForMs;
    for (;;) {
        const DWORD error = attempt();
        if (!may_pass(error) || GetTickCount64() >= give_up) return error;
        Sleep(kRetryStepMs);
    }
}

// The destination of one copy, and what its failures are told with.
struct Destination {
    const NativePath& path;
    std::wstring host_folder;
    const SystemQueries& system;
    const SystemCalls& calls;

    // Held open by another program past the wait: 75, naming the holders when none of them is
    // the host, and saying when all of them are services, which the user cannot close.
    [[noreturn]] void fail_held(std::string_view call, DWORD error) const {
        OtherHolders others = holders_to_name(system.holders(path.api), host_folder);
        throw Error(code::path_file_access, native_detail(call, error, path.text), std::move(others.names),
                    others.all_services);
    }
};

// An exclusive open is refused while any other handle is open on the file, whatever that handle
// shares: ERROR_SHARING_VIOLATION then means another program holds the destination.
DWORD open_exclusively(const Destination& to) {
    const CallHandle probe(
        to.calls.create_file(to.path.api.c_str(), GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL), to.calls);
    return probe.valid() ? ERROR_SUCCESS : GetLastError();
}

bool held_by_another_program(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Missing (file or folder): nothing to check. A read-only file or a folder is 70 (Windows refuses
// to replace a read-only file, Wine replaces it, so both refuse it here); one that another
// program holds open after the retries is 75.
void check(const Destination& to) {
    const DWORD existing = to.calls.get_file_attributes(to.path.api.c_str());
    if (existing == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    } else if ((existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        fail("CreateFileW (read-only destination)", ERROR_ACCESS_DENIED, to.path.text, Side::destination);
    }
    const DWORD error = with_retries([&] { return open_exclusively(to); });
    if (held_by_another_program(error)) to.fail_held("CreateFileW (destination)", error);
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        fail("CreateFileW (destination)", error, to.path.text, Side::destination);
    }
}

// Installers of old programs often give users write access to the data files themselves, and
// some keep them hidden: the new file takes the replaced file's hidden and system attributes, and
// the DACL decide_dacl_handover gives it.
void keep_attributes_and_dacl(const TemporaryFile& temporary, const Destination& to, const DaclHandover& dacl) {
    const DWORD attributes = to.calls.get_file_attributes(to.path.api.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;  // nothing is replaced
    const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if (kept != 0) {
        FILE_BASIC_INFO basic = {};  // times left as they are
        basic.FileAttributes = kept | FILE_ATTRIBUTE_ARCHIVE;
        if (!to.calls.set_file_information_by_handle(temporary.get(), FileBasicInfo, &basic, sizeof basic)) {
            fail_not_destination("SetFileInformationByHandle (attributes)", GetLastError(), to.path.text);
        }
    }
    if (!dacl.hand_over) return;
    std::vector<BYTE> acl = dacl.acl;
    const DWORD error = to.system.set_dacl(temporary.get(), reinterpret_cast<PACL>(acl.data()), dacl.protect);
    if (error != ERROR_SUCCESS) fail_not_destination("SetSecurityInfo (temporary)", error, to.path.text);
}

// Whether the destination is the file open as the source: the same volume and file index, and
// the same size and last write. Some network file systems give every file the index 0: such an
// index says nothing, and a copy that should happen is never skipped for it. No access is asked
// beyond the attributes, which any other program's open allows.
bool is_source(const Destination& to, const BY_HANDLE_FILE_INFORMATION& source) {
    if (source.nFileIndexHigh == 0 && source.nFileIndexLow == 0) return false;
    const CallHandle file(to.calls.create_file(to.path.api.c_str(), FILE_READ_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS),
                          to.calls);
    BY_HANDLE_FILE_INFORMATION facts = {};
    return file.valid() && to.calls.get_file_information_by_handle(file.get(), &facts) &&
           facts.dwVolumeSerialNumber == source.dwVolumeSerialNumber &&
           facts.nFileIndexHigh == source.nFileIndexHigh && facts.nFileIndexLow == source.nFileIndexLow &&
           facts.nFileSizeHigh == source.nFileSizeHigh && facts.nFileSizeLow == source.nFileSizeLow &&
           CompareFileTime(&facts.ftLastWriteTime, &source.ftLastWriteTime) == 0;
}

// Nobody may write the delivered file while it is read: one that an extraction or a download
// still holds open for writing is refused (as CopyFileW refuses it), after the wait for brief
// holds.
CallHandle open_delivered(const NativePath& source, const SystemCalls& calls) {
    CallHandle input(INVALID_HANDLE_VALUE, calls);
    const DWORD opened = with_retries([&] {
        input = CallHandle(calls.create_file(source.api.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                             FILE_FLAG_SEQUENTIAL_SCAN),
                           calls);
        return input.valid() ? ERROR_SUCCESS : GetLastError();
    });
    if (opened != ERROR_SUCCESS) fail_source("CreateFileW (source)", opened, source.text);
    return input;
}

// Reads the rest of an open source into `result` (its bytes and their SHA-256), giving each block
// to `each` as it comes (the copy writes it).
template <typename Each>
void read_through(const CallHandle& input, const std::string& source, CopyResult& result, Each each) {
    Sha256 hash;
    std::vector<std::uint8_t> buffer(1u << 16);
    for (;;) {
        DWORD got = 0;
        if (!input.calls().read_file(input.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
            fail_source("ReadFile", GetLastError(), source);
        }
        if (got == 0) break;
        hash.add(buffer.data(), got);
        result.bytes += got;
        each(buffer.data(), got);
    }
    result.sha256 = hash.finish();
}

// Whether what was read of an open source is the file as it was opened, all of it: as many bytes
// as it had, and its size and last write as they were.
bool read_as_opened(const CallHandle& input, const BY_HANDLE_FILE_INFORMATION& at_open, std::uint64_t bytes) {
    BY_HANDLE_FILE_INFORMATION at_end = {};
    const std::uint64_t size = (std::uint64_t{at_open.nFileSizeHigh} << 32) | at_open.nFileSizeLow;
    return input.calls().get_file_information_by_handle(input.get(), &at_end) && bytes == size &&
           at_end.nFileSizeHigh == at_open.nFileSizeHigh && at_end.nFileSizeLow == at_open.nFileSizeLow &&
           CompareFileTime(&at_end.ftLastWriteTime, &at_open.ftLastWriteTime) == 0;
}

// Bytes that are none, or not of the sum the check accepted, are not installed: 321.
void check_sum(const CopyResult& result, const std::string& expected_sha256, const std::string& source) {
    if (expected_sha256.empty() || (result.bytes != 0 && result.sha256 == expected_sha256)) return;
    throw Error(code::invalid_file_format,
                "not the bytes checked: " + std::to_string(result.bytes) + " bytes, SHA-256 " + result.sha256 +
                    ", expected " + expected_sha256 + ": " + source,
                Side::source);
}

}  // namespace

std::string delivered_sha256(const NativePath& source, const SystemCalls& calls) {
    const CallHandle input = open_delivered(source, calls);
    BY_HANDLE_FILE_INFORMATION at_open = {};
    if (!calls.get_file_information_by_handle(input.get(), &at_open)) {
        fail_source("GetFileInformationByHandle", GetLastError(), source.text);
    }
    CopyResult result;
    read_through(input, source.text, result, [](const std::uint8_t*, DWORD) {});
    if (!read_as_opened(input, at_open, result.bytes)) {
        fail_source("ReadFile (changed while it was read)", ERROR_READ_FAULT, source.text);
    }
    return result.sha256;
}

void check_destination(const NativePath& path, const std::wstring& host_folder, const SystemQueries& system,
                       const SystemCalls& calls) {
    check(Destination{path, host_folder, system, calls});
}

CopyResult replace_file(const NativePath& source, const CopyTarget& target, const SystemQueries& system,
                        const SystemCalls& calls, const std::string& expected_sha256) {
    const NativePath& destination = target.destination;
    const Destination to{destination, target.host_folder, system, calls};
    CallHandle input = open_delivered(source, calls);
    // A file on a disk, as the delivered files are, is checked at the end against what it was
    // now (a pipe, which only the tests give, has no size to compare).
    BY_HANDLE_FILE_INFORMATION at_open = {};
    const bool on_disk = GetFileType(input.get()) == FILE_TYPE_DISK;
    if (on_disk && !calls.get_file_information_by_handle(input.get(), &at_open)) {
        fail_source("GetFileInformationByHandle (source)", GetLastError(), source.text);
    }

    // The host installed in the folder the update was extracted to: the destination is the
    // delivered file itself, already what it should be. Replacing it would only meet this copy's
    // own open source as a holder.
    if (on_disk && is_source(to, at_open)) {
        CopyResult result;
        read_through(input, source.text, result, [](const std::uint8_t*, DWORD) {});
        result.itself = true;
        check_sum(result, expected_sha256, source.text);
        return result;
    }

    // Checked before the copy as well as before the replace, so that a running host does not
    // cost a whole copy first.
    check(to);
    const std::size_t last = destination.api.find_last_of(L"\\/");
    const std::wstring folder = last == std::wstring::npos ? std::wstring() : destination.api.substr(0, last + 1);
    if (last != std::wstring::npos) {
        const std::size_t name = destination.text.find_last_of("\\/");
        remove_stale_temporaries(folder, destination.text.substr(name == std::string::npos ? 0 : name + 1), calls);
    }

    // The temporary file sits in the destination's folder, so the replace is a rename on one
    // volume. It asks for the right to set its DACL only when it is to take one.
    DaclHandover dacl =
        decide_dacl_handover(read_replaced_dacl(destination.api, system.volume_keeps_acls), target.first_virtual_copy);
    TemporaryFile temporary =
        create_temporary(destination, system.delete_mark_reliable(folder_of(destination.api)), dacl.hand_over, calls,
                         target.owner_sid.empty() ? 0 : WRITE_OWNER);
    CopyResult result;
    // The user's own file, as Windows makes a virtual copy: not the Administrators group's.
    if (!target.owner_sid.empty()) result.owner_not_set = system.set_owner(temporary.get(), target.owner_sid) != ERROR_SUCCESS;
    if (temporary.write_dac_refused()) {
        dacl.hand_over = false;
        result.permissions_not_handed_over = true;
    }
    read_through(input, source.text, result, [&](const std::uint8_t* bytes, DWORD got) {
        DWORD put = 0;
        if (!calls.write_file(temporary.get(), bytes, got, &put)) {
            fail_not_destination("WriteFile (temporary)", GetLastError(), destination.text);
        }
        if (put != got) fail_not_destination("WriteFile (temporary)", ERROR_DISK_FULL, destination.text);
    });
    // What was copied must be the file as it was opened, all of it.
    if (on_disk && !read_as_opened(input, at_open, result.bytes)) {
        fail_source("ReadFile (source changed while it was copied)", ERROR_READ_FAULT, source.text);
    }
    input.close();
    // What is installed must be what was checked; the temporary goes with its handle.
    check_sum(result, expected_sha256, source.text);
    keep_attributes_and_dacl(temporary, to, dacl);
    if (on_disk) SetFileTime(temporary.get(), nullptr, nullptr, &at_open.ftLastWriteTime);
    if (!calls.flush_file_buffers(temporary.get())) {
        fail_not_destination("FlushFileBuffers (temporary)", GetLastError(), destination.text);
    }

    check(to);
    // Windows refuses the replace with access denied while any handle is open on the
    // destination, whatever that handle shares, and for a moment after a brief holder let go.
    const DWORD error = with_retries([&] { return temporary.replace(destination.api); });
    if (error == ERROR_SUCCESS) return result;
    // ERROR_USER_MAPPED_FILE, a destination mapped by another program, is 75 as well.
    if (file_error_code(error) == code::path_file_access) to.fail_held("SetFileInformationByHandle (rename)", error);
    if (!may_pass(error)) fail("SetFileInformationByHandle (rename)", error, destination.text, Side::destination);
    // Held open by another program (75), or refused for another reason (70).
    const DWORD now = open_exclusively(to);
    if (held_by_another_program(now)) to.fail_held("SetFileInformationByHandle (rename)", now);
    fail("SetFileInformationByHandle (rename)", ERROR_ACCESS_DENIED, destination.text, Side::destination);
}

}  // namespace aggiorna::windows
