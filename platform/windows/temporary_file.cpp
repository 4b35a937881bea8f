// Temporary files of a copy over CreateFileW (CREATE_NEW), the delete-on-close mark and FileRenameInfo.
#include "platform/windows/temporary_file.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/windows/file_errors.h"
#include "platform/windows/handles.h"
#include "platform/windows/paths.h"
#include "platform/windows/text.h"

namespace aggiorna::windows {
namespace {

unsigned random_number() {
    // The counter advances on every call from any thread. The seed is drawn once per process,
    // falling back to the tick count and process id where random_device throws.
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = [] {
        try {
            return std::random_device{}();
        } catch (...) {
            return static_cast<unsigned>(GetTickCount() ^ GetCurrentProcessId());
        }
    }();
    // The multiplier is odd, so it is invertible modulo 2^24. Within one process, 2^24 successive
    // calls therefore give distinct low 24 bits, which is the part a suffix keeps.
    return seed ^ (counter.fetch_add(1) * 2654435761u) ^ GetCurrentProcessId();
}

bool set_delete_mark(const CallHandle& file, bool delete_on_close) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = delete_on_close ? TRUE : FALSE;
    return file.calls().set_file_information_by_handle(file.get(), FileDispositionInfo, &disposition,
                                                       sizeof disposition) != 0;
}

// What a temporary's name adds to its destination's: ".~" and six hex digits of `number`.
std::string temporary_suffix(unsigned number) {
    char suffix[16];
    // The number is masked to 24 bits and zero-padded in lowercase: 0x1234ABCD gives ".~34abcd"
    // and 5 gives ".~000005". That is nine bytes with the terminator, within the sixteen.
    std::snprintf(suffix, sizeof suffix, ".~%06x", number & 0xFFFFFFu);
    return suffix;
}

bool same_name(std::string_view a, std::string_view b) {
    const std::wstring wide_a = to_wide_lossy(a);
    const std::wstring wide_b = to_wide_lossy(b);
    // Both names are converted to UTF-16 and compared ordinally with case ignored, so "Foto.JPG"
    // matches "foto.jpg".
    return CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                                static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

bool is_earlier_versions_temporary(std::string_view name) {
    constexpr std::string_view kOldStart = ".~AggiornaArchivio-";
    constexpr std::string_view kOldEnd = ".tmp";
    if (!name.starts_with(kOldStart) || !name.ends_with(kOldEnd)) return false;
    // For ".~AggiornaArchivio-1234-7.tmp" the middle is "1234-7", with one dash and digits on both
    // sides, so it is accepted. "12-", "-12" and "1-2-3" are rejected.
    const std::string_view middle = name.substr(kOldStart.size(), name.size() - kOldStart.size() - kOldEnd.size());
    const std::size_t dash = middle.find('-');
    return dash != std::string_view::npos && dash > 0 && dash + 1 < middle.size() &&
           middle.find_first_not_of("0123456789-") == std::string_view::npos &&
           middle.find('-', dash + 1) == std::string_view::npos;
}

}  // namespace

std::string temporary_name(const std::string& destination_name, unsigned number) {
    return destination_name + temporary_suffix(number);
}

bool is_temporary_name(std::string_view name, std::string_view destination_name) {
    constexpr std::size_t kSuffix = 8;  // ".~" and six hex digits
    // For destination "a.txt", "A.TXT.~00ff3c" passes: its length is 5 plus 8, ".~" sits at 5, six
    // lowercase hex digits follow, and the name part is equal as Windows compares names.
    // "a.txt.~00FF3C" fails the hex test and falls through to the older form.
    if (!destination_name.empty() && name.size() == destination_name.size() + kSuffix &&
        name.substr(destination_name.size(), 2) == ".~" &&
        name.substr(destination_name.size() + 2).find_first_not_of("0123456789abcdef") == std::string_view::npos &&
        same_name(name.substr(0, destination_name.size()), destination_name)) {
        return true;
    }
    return is_earlier_versions_temporary(name);
}

void remove_stale_temporaries(const std::wstring& folder, const std::string& destination_name,
                              const SystemCalls& calls) {
    WIN32_FIND_DATAW found;
    const ScopedFind search(FindFirstFileW(api_path(folder + L"*").c_str(), &found));
    if (!search.valid()) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        if (is_temporary_name(to_utf8(found.cFileName), destination_name)) {
            // The result is ignored. A temporary still open elsewhere was created without sharing,
            // so deleting it fails and it stays.
            calls.delete_file(api_path(folder + found.cFileName).c_str());
        }
    } while (FindNextFileW(search.get(), &found));
}

TemporaryFile::TemporaryFile(CallHandle handle, std::wstring path, bool use_mark, bool write_dac_refused)
    : handle_(std::move(handle)), path_(std::move(path)), write_dac_refused_(write_dac_refused) {
    // marked_ is true only when the mark was asked for and the file system accepted it. Otherwise
    // the destructor deletes the file by name.
    marked_ = use_mark && set_delete_mark(handle_, true);
}

TemporaryFile::~TemporaryFile() {
    if (kept_) return;
    // A marked file is marked again, since replace() may have cleared the mark. If that fails too,
    // the file is handled as unmarked.
    if (!marked_ || !set_delete_mark(handle_, true)) {
        const SystemCalls& calls = handle_.calls();
        // The handle was opened without sharing, so it must be closed before DeleteFileW can
        // remove the file.
        handle_.close();
        calls.delete_file(path_.c_str());
    }
}

DWORD TemporaryFile::replace(const std::wstring& destination) {
    // The mark must be cleared before the rename. It stays with the open file, so closing the
    // handle would otherwise delete the file under its new name, the destination.
    if (marked_ && !set_delete_mark(handle_, false)) return GetLastError();
    // FILE_RENAME_INFO ends in a variable-length name. For a 10-character destination, the buffer
    // is the offset of FileName plus 22 bytes: 20 counted in FileNameLength and 2 for the
    // terminator.
    std::vector<std::uint8_t> buffer(offsetof(FILE_RENAME_INFO, FileName) + (destination.size() + 1) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(destination.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, destination.c_str(), (destination.size() + 1) * sizeof(wchar_t));
    if (!handle_.calls().set_file_information_by_handle(handle_.get(), FileRenameInfo, rename,
                                                         static_cast<DWORD>(buffer.size()))) {
        // The error is taken before the mark is set again, because that call could overwrite the
        // thread's last error.
        const DWORD error = GetLastError();
        // Marked again at once: a kill while the replace is retried leaves nothing either.
        if (marked_) set_delete_mark(handle_, true);
        return error;
    }
    kept_ = true;
    return ERROR_SUCCESS;
}

TemporaryFile create_temporary(const NativePath& destination, bool use_mark, bool with_write_dac,
                               const SystemCalls& calls, DWORD more_access) {
    bool write_dac = with_write_dac;
    bool refused = false;
    std::string path;
    DWORD error = ERROR_FILE_EXISTS;
    // There are at most sixteen tries. A taken name (ERROR_FILE_EXISTS from CREATE_NEW) draws a
    // fresh suffix, a refused WRITE_DAC spends one try to retry without that right, and any other
    // error ends the loop.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The suffix is ASCII: the same characters in both forms. The long form is taken again,
        // since a destination just short of the limit has a temporary past it.
        const std::string suffix = temporary_suffix(random_number());
        path = destination.text + suffix;
        const std::wstring wide = api_path(destination.api + std::wstring(suffix.begin(), suffix.end()));
        const DWORD access = GENERIC_WRITE | DELETE | (write_dac ? WRITE_DAC : 0) | more_access;
        CallHandle handle(calls.create_file(wide.c_str(), access, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL), calls);
        if (handle.valid()) return TemporaryFile(std::move(handle), wide, use_mark, refused);
        error = GetLastError();
        if (write_dac && error == ERROR_ACCESS_DENIED) {
            // A share granting "Change" and not "Full control" refuses the right: the new file
            // keeps its folder's permissions instead.
            write_dac = false;
            refused = true;
            continue;
        }
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    // This is reached when the loop ends without a handle. It reports the last error together with
    // the text form of the last name tried.
    fail_not_destination("CreateFileW (temporary)", error, path);
}

}  // namespace aggiorna::windows
