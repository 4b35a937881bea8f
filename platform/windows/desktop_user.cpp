// The desktop's user from the session (wtsapi32.dll, loaded from System32 only), LookupAccountNameW,
// the ProfileList and the user's own hive; this run's folders through SHGetFolderPathW.
#include "platform/windows/desktop_user.h"

#include <vector>

#include "platform/windows/text.h"
#include "platform/windows/win.h"

#include <sddl.h>
#include <wtsapi32.h>

namespace aggiorna::windows {
namespace {

// Ends in "\" so that a SID appended to it names that account's subkey directly.
constexpr const wchar_t* kProfileList = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
// Begins with "\" so that it follows a SID under HKEY_USERS, giving "<SID>\Software\...\User Shell
// Folders".
constexpr const wchar_t* kShellFolders = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// wtsapi32.dll is not one of the DLLs Windows always takes from System32: loaded by name it could
// come from the download folder the program was started from.
HMODULE wts_library() {
    // A function-local static, so the load is tried once on the first call and its result is kept
    // for the process; a null result is kept too, so a failed load is never retried.
    static const HMODULE module = [] {
        HMODULE loaded = LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (loaded != nullptr) return loaded;
        // Vista and 7 without KB2533623 know no such flag: the full path instead.
        wchar_t system[MAX_PATH + 1] = {};
        // GetSystemDirectoryW returns the length without the NUL when the text fits, or the size
        // it needs when it does not, so a length above MAX_PATH means the buffer was too small.
        const UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
        if (length == 0 || length > MAX_PATH) return static_cast<HMODULE>(nullptr);
        // A full path with LOAD_WITH_ALTERED_SEARCH_PATH makes the DLL's own folder, System32, the
        // first place its dependencies are searched.
        return LoadLibraryExW((std::wstring(system, length) + L"\\wtsapi32.dll").c_str(), nullptr,
                              LOAD_WITH_ALTERED_SEARCH_PATH);
    }();
    return module;
}

template <typename Function>
Function wts_function(const char* name) {
    const HMODULE module = wts_library();
    return module == nullptr ? nullptr
                             : reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

using QuerySession = BOOL(WINAPI*)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
using EnumerateSessions = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, PWTS_SESSION_INFOW*, DWORD*);
using FreeMemory = void(WINAPI*)(PVOID);

// Null or nullopt at each failure: both exports must be found and the query must succeed with a
// buffer.
std::optional<std::wstring> session_text(DWORD session, WTS_INFO_CLASS what) {
    const auto query = wts_function<QuerySession>("WTSQuerySessionInformationW");
    const auto release = wts_function<FreeMemory>("WTSFreeMemory");
    if (query == nullptr || release == nullptr) return std::nullopt;
    LPWSTR text = nullptr;
    DWORD size = 0;
    if (!query(WTS_CURRENT_SERVER_HANDLE, session, what, &text, &size) || text == nullptr) return std::nullopt;
    // The text is copied before WTSFreeMemory releases the buffer the query allocated.
    std::wstring value(text);
    release(text);
    return value;
}

// The pair holds the domain first and the name second; nullopt unless both queries succeed, while
// an empty name still comes back as a pair.
std::optional<std::pair<std::wstring, std::wstring>> user_of_session(DWORD session) {
    const auto name = session_text(session, WTSUserName);
    const auto domain = session_text(session, WTSDomainName);
    if (!name || !domain) return std::nullopt;
    return std::pair{*domain, *name};
}

std::wstring sid_text(PSID sid) {
    wchar_t* text = nullptr;
    // Empty text when the conversion fails; otherwise the allocated string is held by ScopedLocal
    // until it has been copied into the return value.
    if (!ConvertSidToStringSidW(sid, &text)) return {};
    const ScopedLocal owned(text);
    return text;
}

std::wstring account_sid(const std::wstring& domain, const std::wstring& name) {
    // A bare name is looked up when the session gives no domain.
    const std::wstring account = domain.empty() ? name : domain + L"\\" + name;
    DWORD sid_size = 0, domain_size = 0;
    SID_NAME_USE use = SidTypeUnknown;
    // The first call has no buffers and only reports the sizes; a SID size of 0 means the account
    // was not found.
    LookupAccountNameW(nullptr, account.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
    if (sid_size == 0) return {};
    std::vector<BYTE> sid(sid_size);
    // One spare unit beyond the reported domain size.
    std::vector<wchar_t> found_domain(domain_size + 1);
    if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sid_size, found_domain.data(), &domain_size, &use)) {
        return {};
    }
    return sid_text(sid.data());
}

// The TOKEN_USER of a token, in a buffer of its own; empty when it cannot be read.
std::vector<BYTE> token_user(HANDLE token) {
    DWORD size = 0;
    // Same two-call pattern: a size of 0 from the sizing call means the token's user cannot be
    // read.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<BYTE> user(size);
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) return {};
    return user;
}

std::wstring own_sid() {
    HANDLE token = nullptr;
    // The process token, not a thread's impersonation token, so this is the account the run itself
    // is.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    const ScopedHandle owned(token);
    const std::vector<BYTE> user = token_user(token);
    return user.empty() ? std::wstring() : sid_text(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
}

std::optional<std::wstring> string_value(HKEY root, const std::wstring& key, const wchar_t* name, DWORD flags) {
    DWORD size = 0;
    // The first call gives the size in bytes; a missing value, a type outside `flags` or a size of
    // 0 all give nullopt.
    if (RegGetValueW(root, key.c_str(), name, flags, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) {
        return std::nullopt;
    }
    // One wide character more than needed: 22 bytes (ten characters and the NUL) become a 12-unit
    // buffer passed as 24 bytes.
    std::vector<wchar_t> value(size / sizeof(wchar_t) + 1);
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(root, key.c_str(), name, flags, nullptr, value.data(), &size) != ERROR_SUCCESS) return std::nullopt;
    // The copy stops at the first NUL, so a REG_MULTI_SZ-like tail would be dropped.
    return std::wstring(value.data());
}

std::wstring profile_of(const std::wstring& sid) {
    // The ProfileList is the machine's, in the 64-bit view too; RRF_RT_REG_SZ expands REG_EXPAND_SZ.
    const auto profile = string_value(HKEY_LOCAL_MACHINE, std::wstring(kProfileList) + sid, L"ProfileImagePath", RRF_RT_REG_SZ);
    return profile ? *profile : std::wstring();
}

std::optional<std::wstring> shell_folder(const std::wstring& sid, const std::wstring& value) {
    // RRF_NOEXPAND keeps a REG_EXPAND_SZ as stored, so expand_for_profile can put the other user's
    // profile in for %USERPROFILE% instead of this process's.
    return string_value(HKEY_USERS, sid + kShellFolders, value.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND);
}

// A null token asks for this process's own user.
std::wstring own_folder(int csidl) { return to_wide_lossy(user_folder(csidl, nullptr)); }

std::wstring expand(const std::wstring& text) {
    // The first call returns the size needed in characters, NUL included; 0 means failure and the
    // text is returned unexpanded.
    const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (needed == 0) return text;
    std::wstring out(needed, L'\0');
    const DWORD length = ExpandEnvironmentStringsW(text.c_str(), out.data(), needed);
    // A length above `needed` means the result no longer fits; the text is then returned as it
    // was.
    if (length == 0 || length > needed) return text;
    // Drops the NUL counted in `length`: "%A%" expanding to "xyz" gives 4, resized to 3.
    out.resize(length - 1);
    return out;
}

// The value of User Shell Folders for a folder, and where it is in a profile without one.
struct ShellFolder {
    int csidl;
    const wchar_t* value;
    const wchar_t* in_profile;
};
// Scanned in order by CSIDL; `in_profile` is relative to the profile folder and used when the
// user's hive has no value or an empty one.
constexpr ShellFolder kShellFolderValues[] = {
    {CSIDL_LOCAL_APPDATA, L"Local AppData", L"AppData\\Local"},
    {CSIDL_APPDATA, L"AppData", L"AppData\\Roaming"},
    {CSIDL_DESKTOPDIRECTORY, L"Desktop", L"Desktop"},
    {CSIDL_DESKTOP, L"Desktop", L"Desktop"},  // the host's preferences name it so
    {CSIDL_STARTMENU, L"Start Menu", L"AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
};

}  // namespace

EnabledPrivilege::EnabledPrivilege(const wchar_t* name) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    // Held before the privilege lookup, so the token is closed on every early return while
    // `changed_` stays false.
    token_ = ScopedHandle(token);
    TOKEN_PRIVILEGES wanted = {};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid)) return;
    DWORD size = 0;
    // The previous state lists only what the call changed: nothing when it was enabled already.
    if (!AdjustTokenPrivileges(token, FALSE, &wanted, sizeof previous_, &previous_, &size)) return;
    // AdjustTokenPrivileges succeeds with ERROR_NOT_ALL_ASSIGNED when the token lacks the
    // privilege, so the last error is checked too.
    changed_ = GetLastError() == ERROR_SUCCESS && previous_.PrivilegeCount > 0;
}

EnabledPrivilege::~EnabledPrivilege() {
    // Writes back the previous state, which lists the privilege as it was before, that is
    // disabled.
    if (changed_) AdjustTokenPrivileges(token_.get(), FALSE, &previous_, 0, nullptr, nullptr);
}

DesktopUserQueries system_desktop_user_queries() {
    return {[] { return user_of_session(WTS_CURRENT_SESSION); }, account_sid, own_sid, profile_of, shell_folder,
            own_folder, expand};
}

DesktopUser find_desktop_user(const DesktopUserQueries& queries) {
    DesktopUser user;
    // Without a session answer the result is other and unknown with no name or SID.
    const auto session = queries.session_user();
    if (!session) {
        // Nobody to ask: whoever it is may be another account.
        user.other = true;
        user.unknown = true;
        return user;
    }
    const auto& [domain, name] = *session;
    // Nobody signed in to the session (a service's): the run's own account is the only user.
    if (name.empty()) return user;
    user.name = to_utf8(domain.empty() ? name : domain + L"\\" + name);
    user.sid = queries.sid_of(domain, name);
    const std::wstring own = queries.own_sid();
    // The SIDs compare ordinally, ignoring case; when either SID is empty the user is taken as
    // another account.
    if (!user.sid.empty() && !own.empty() &&
        CompareStringOrdinal(user.sid.c_str(), -1, own.c_str(), -1, TRUE) == CSTR_EQUAL) {
        return user;
    }
    user.other = true;
    // The profile comes only from the ProfileList; with no SID or no ProfileImagePath the user is
    // unknown.
    if (!user.sid.empty()) user.profile = queries.profile_of(user.sid);
    user.unknown = user.profile.empty();
    return user;
}

std::wstring expand_for_profile(const std::wstring& stored, const std::wstring& profile,
                                const std::function<std::wstring(const std::wstring&)>& expand) {
    constexpr std::wstring_view kProfile = L"%USERPROFILE%";
    std::wstring text;
    std::size_t at = 0;
    // Each case-insensitive "%USERPROFILE%" becomes `profile` and every other character is copied:
    // "%userprofile%\Desktop" with profile "D:\P" gives "D:\P\Desktop" before `expand` runs.
    while (at < stored.size()) {
        if (stored.size() - at >= kProfile.size() &&
            CompareStringOrdinal(stored.c_str() + at, static_cast<int>(kProfile.size()), kProfile.data(),
                                 static_cast<int>(kProfile.size()), TRUE) == CSTR_EQUAL) {
            text += profile;
            at += kProfile.size();
        } else {
            text += stored[at++];
        }
    }
    return expand(text);
}

// Any exception gives a folder that is other and unknown with no path, so a failure never yields
// this run's own folder.
UserFolder user_folder_of(const DesktopUser& user, int csidl, const DesktopUserQueries& queries) try {
    UserFolder folder{{}, user.other, user.unknown, {}};
    if (user.unknown) return folder;
    if (!user.other) {
        // The run's own user: the folder as SHGetFolderPathW gives it, through `own_folder`.
        folder.path = to_utf8(queries.own_folder(csidl));
        return folder;
    }
    folder.profile = to_utf8(user.profile);
    for (const ShellFolder& known : kShellFolderValues) {
        if (known.csidl != csidl) continue;
        const auto stored = queries.shell_folder(user.sid, known.value);
        // A missing or empty stored value falls back to the profile plus the table's relative
        // path, e.g. "<profile>\AppData\Local" for CSIDL_LOCAL_APPDATA.
        const std::wstring path = stored && !stored->empty() ? expand_for_profile(*stored, user.profile, queries.expand)
                                                             : user.profile + L"\\" + known.in_profile;
        folder.path = to_utf8(path);
        return folder;
    }
    // A folder of theirs that is not among these is never this run's own.
    folder.unknown = true;
    return folder;
} catch (...) {
    return {{}, true, true, {}};
}

UserFolder desktop_user_folder_of(int csidl, const DesktopUserQueries& queries) {
    return user_folder_of(find_desktop_user(queries), csidl, queries);
}

std::string desktop_user_folder(int csidl) {
    return desktop_user_folder_of(csidl, system_desktop_user_queries()).path;
}

std::string user_folder(int csidl, HANDLE token) try {
    wchar_t path[MAX_PATH + 1] = {};
    // SHGetFolderPathW needs a buffer of at least MAX_PATH; a failed call or an empty path gives
    // empty text.
    if (SHGetFolderPathW(nullptr, csidl, token, SHGFP_TYPE_CURRENT, path) == S_OK && path[0] != L'\0') {
        return to_utf8(path);
    }
    return {};
} catch (...) {
    return {};
}

std::string account_name(HANDLE token) try {
    const std::vector<BYTE> user = token_user(token);
    if (user.empty()) return {};
    PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    wchar_t name[256] = {};
    wchar_t domain[256] = {};
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use = SidTypeUnknown;
    // Names or domains longer than the 256-unit buffers make the lookup fail, and the SID text is
    // returned instead.
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
        return domain[0] != L'\0' ? to_utf8(domain) + "\\" + to_utf8(name) : to_utf8(name);
    }
    return to_utf8(sid_text(sid));
} catch (...) {
    return {};
}

std::vector<SessionUser> other_session_users() try {
    std::vector<SessionUser> users;
    const auto enumerate = wts_function<EnumerateSessions>("WTSEnumerateSessionsW");
    const auto release = wts_function<FreeMemory>("WTSFreeMemory");
    DWORD own_session = 0;
    // Nothing is enumerated unless both exports are found and this process's session is known,
    // since that session is left out.
    if (enumerate == nullptr || release == nullptr || !ProcessIdToSessionId(GetCurrentProcessId(), &own_session)) {
        return users;
    }
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    // Reserved argument 0 and version 1, as WTSEnumerateSessionsW requires.
    if (!enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) return users;
    for (DWORD i = 0; i < count; ++i) {
        if (sessions[i].SessionId == own_session) continue;
        const auto user = user_of_session(sessions[i].SessionId);
        // Sessions that cannot be asked, have nobody signed in, or whose account has no SID are
        // skipped.
        if (!user || user->second.empty()) continue;
        const std::wstring sid = account_sid(user->first, user->second);
        if (sid.empty()) continue;
        users.push_back({to_utf8(user->first.empty() ? user->second : user->first + L"\\" + user->second), sid});
    }
    release(sessions);
    return users;
} catch (...) {
    return {};
}

}  // namespace aggiorna::windows
