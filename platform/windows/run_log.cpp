// The run's log over CreateDirectoryW, CreateFileW (FILE_APPEND_DATA) and WriteFile.
#include "platform/windows/run_log.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/windows/desktop_user.h"
#include "platform/windows/paths.h"
#include "platform/windows/text.h"
#include "platform/windows/user_links.h"

namespace aggiorna::windows {
namespace {

constexpr std::string_view kPrefix = "AggiornaArchivio-";
constexpr std::string_view kSuffix = ".log";

struct DefaultFolder {
    std::string folder;
    std::string guarded_top;
};
DefaultFolder default_folder() {
    UserFolder local = desktop_user_folder_of(CSIDL_LOCAL_APPDATA, system_desktop_user_queries());
    std::string profile = local.profile;
    if (local.path.empty() || profile.empty()) profile = user_folder(CSIDL_PROFILE, nullptr);
    if (local.path.empty()) local.path = user_folder(CSIDL_LOCAL_APPDATA, nullptr);
    if (local.path.empty()) return {};
    // The user's folders are theirs to change: an elevated run follows no link they made there.
    return {local.path + "\\Aggiorna Archivio", run_is_elevated() ? profile : std::string()};
}

bool digits(std::string_view text, std::size_t count) {
    return text.size() == count && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string run_log_name(const SYSTEMTIME& utc, DWORD process_id) {
    char name[96];
    std::snprintf(name, sizeof name, "AggiornaArchivio-%04u%02u%02u-%02u%02u%02u-%03u-%lu.log", unsigned{utc.wYear},
                  unsigned{utc.wMonth}, unsigned{utc.wDay}, unsigned{utc.wHour}, unsigned{utc.wMinute},
                  unsigned{utc.wSecond}, unsigned{utc.wMilliseconds}, static_cast<unsigned long>(process_id));
    return name;
}

bool is_run_log_name(std::string_view name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
    const std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    // YYYYMMDD-HHMMSS-mmm-pid
    if (middle.size() < 21 || middle[8] != '-' || middle[15] != '-' || middle[19] != '-') return false;
    return digits(middle.substr(0, 8), 8) && digits(middle.substr(9, 6), 6) && digits(middle.substr(16, 3), 3) &&
           digits(middle.substr(20), middle.size() - 20);
}

void keep_last_run_logs(const std::string& folder, std::size_t kept, const std::string& own) {
    const std::wstring base = with_plain_separators(to_wide_lossy(folder)) + L"\\";
    struct Log {
        ULONGLONG written;
        std::wstring name;
    };
    std::vector<Log> logs;
    WIN32_FIND_DATAW found;
    const ScopedFind search(FindFirstFileW(api_path(base + L"AggiornaArchivio-*.log").c_str(), &found));
    if (!search.valid()) return;
    do {
        const std::string name = to_utf8(found.cFileName);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && is_run_log_name(name) && name != own) {
            logs.push_back({(ULONGLONG{found.ftLastWriteTime.dwHighDateTime} << 32) | found.ftLastWriteTime.dwLowDateTime,
                            found.cFileName});
        }
    } while (FindNextFileW(search.get(), &found));
    // Newest first; of two written at once, the later name first.
    std::sort(logs.begin(), logs.end(), [](const Log& a, const Log& b) {
        return a.written != b.written ? a.written > b.written : a.name > b.name;
    });
    for (std::size_t i = kept > 0 ? kept - 1 : 0; i < logs.size(); ++i) DeleteFileW(api_path(base + logs[i].name).c_str());
}

FileRunLog::FileRunLog() {
    DefaultFolder where = default_folder();
    folder_ = std::move(where.folder);
    guarded_top_ = std::move(where.guarded_top);
    SYSTEMTIME now = {};
    GetSystemTime(&now);
    name_ = run_log_name(now, GetCurrentProcessId());
}

FileRunLog::FileRunLog(std::string folder, std::string guarded_top)
    : folder_(std::move(folder)), guarded_top_(std::move(guarded_top)) {
    SYSTEMTIME now = {};
    GetSystemTime(&now);
    name_ = run_log_name(now, GetCurrentProcessId());
}

bool FileRunLog::open() {
    if (tried_) return file_.valid();
    tried_ = true;
    if (folder_.empty()) return false;
    const std::wstring folder = to_wide_lossy(folder_);
    if (!guarded_top_.empty() &&
        link_on_the_way(to_wide_lossy(guarded_top_), folder + L"\\" + to_wide_lossy(name_)).has_value()) {
        return false;
    }
    if (!CreateDirectoryW(api_folder_path(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    path_ = folder_ + "\\" + name_;
    file_ = ScopedHandle(CreateFileW(api_path(to_wide_lossy(path_)).c_str(), FILE_APPEND_DATA,
                                     FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_.valid()) return false;
    keep_last_run_logs(folder_, kRunLogsKept, name_);
    return true;
}

bool FileRunLog::also_write_to(const std::string& file) noexcept try {
    if (file.empty() || also_.valid()) return false;
    const std::wstring given = to_wide_lossy(file);
    const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return false;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return false;
    full.resize(length);
    // Each folder on the way that is missing; the root, a share, or one already there refuses
    // harmlessly, and the file's own opening says whether it can be had.
    for (std::size_t separator = full.find(L'\\', 3); separator != std::wstring::npos;
         separator = full.find(L'\\', separator + 1)) {
        CreateDirectoryW(api_path(full.substr(0, separator)).c_str(), nullptr);
    }
    also_ = ScopedHandle(CreateFileW(api_path(full).c_str(), FILE_APPEND_DATA,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    return also_.valid();
} catch (...) {
    return false;
}

void FileRunLog::write_line(std::string_view line) noexcept try {
    const bool own = open();
    if (!own && !also_.valid()) return;
    std::string text(line);
    text += "\r\n";
    DWORD written = 0;
    if (own) WriteFile(file_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    if (also_.valid()) WriteFile(also_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
} catch (...) {
}

}  // namespace aggiorna::windows
