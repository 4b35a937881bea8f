// Path comparison over GetLongPathNameW and CompareStringOrdinal.
#include "platform/windows/paths.h"

#include "platform/windows/win.h"

namespace aggiorna::windows {
namespace {

// Paths shorter than `from`, or already starting with "\\?\", are returned unchanged. A failure in
// either GetFullPathNameW call also leaves the path as given. A full path "\\server\share\x"
// becomes "\\?\UNC\server\share\x".
std::wstring long_api_path(const std::wstring& path, std::size_t from) {
    if (path.size() < from || path.starts_with(L"\\\\?\\")) return path;
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    // A length at or above `needed` means the buffer was too small for the result, so the path is
    // returned as given.
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// An ordinal comparison that ignores case (TRUE), with no locale rules.
bool same_text(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// When GetLongPathNameW fails, as it does for a path that does not exist, the parent is resolved
// recursively and the last part is kept as written. The recursion stops at a path with no
// separator or one starting with a separator.
std::wstring long_form(const std::wstring& path) {
    const DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (needed == 0) {
        const std::size_t separator = path.find_last_of(L"\\/");
        if (separator == std::wstring::npos || separator == 0) return path;
        return long_form(path.substr(0, separator)) + path.substr(separator);
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetLongPathNameW(path.c_str(), full.data(), needed);
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    return full;
}

// For example, "C:/a//b\" becomes "C:\a\b".
std::wstring with_plain_separators(std::wstring_view path) {
    std::wstring out;
    for (wchar_t c : path) {
        if (c == L'/') c = L'\\';
        if (c == L'\\' && !out.empty() && out.back() == L'\\') continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == L'\\') out.pop_back();
    return out;
}

bool lies_in(std::wstring_view path, std::wstring_view folder) {
    const std::wstring inner = with_plain_separators(long_form(std::wstring(path)));
    const std::wstring outer = with_plain_separators(long_form(std::wstring(folder)));
    if (outer.empty() || inner.size() < outer.size()) return false;
    // The next character must be a separator, so "C:\Prog" does not match "C:\Program Files".
    if (inner.size() > outer.size() && inner[outer.size()] != L'\\') return false;
    return same_text(std::wstring_view(inner).substr(0, outer.size()), outer);
}

std::wstring api_path(const std::wstring& path) { return long_api_path(path, MAX_PATH); }

// MAX_PATH - 12 is 248.
std::wstring api_folder_path(const std::wstring& path) { return long_api_path(path, MAX_PATH - 12); }

bool is_network_path(std::wstring_view path, const std::function<UINT(const std::wstring& root)>& drive_type) {
    // Either separator, but the two a network path starts with kept.
    std::wstring plain(path);
    for (wchar_t& c : plain) {
        if (c == L'/') c = L'\\';
    }
    if (plain.starts_with(L"\\\\?\\")) {
        if (same_text(std::wstring_view(plain).substr(4, 4), L"UNC\\")) return true;
        // After "\\?\" is removed, a drive path such as "C:\x" goes on to the drive check.
        plain.erase(0, 4);
    } else if (plain.starts_with(L"\\\\")) {
        return true;
    }
    if (plain.size() < 2 || plain[1] != L':' || !drive_type) return false;
    return drive_type(plain.substr(0, 2) + L"\\") == DRIVE_REMOTE;
}

std::wstring folder_of(std::wstring_view path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring_view::npos) return {};
    // "C:\a.exe" lies in the root "C:\", not in "C:" (the current folder of drive C:).
    if (separator == 2 && path.size() > 1 && path[1] == L':') return std::wstring(path.substr(0, 3));
    return std::wstring(path.substr(0, separator));
}

}  // namespace aggiorna::windows
