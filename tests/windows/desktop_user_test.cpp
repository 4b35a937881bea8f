// The user at the desktop when the run is another account's (started with an administrator's
// password): who it is, and that their folders are never swapped for the run's own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/windows/desktop_user.h"
#include "platform/windows/text.h"
#include "platform/windows/win.h"

namespace aggiorna::windows {
namespace desktop_user_test {

constexpr DWORD kFolderRights = TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE;

// A real token handle (this process's own), for the account's name.
ScopedHandle some_token() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), kFolderRights, &token));
    return ScopedHandle(token);
}

// What Windows answers, in the cases a run elevated with another account's password meets (Wine
// runs every program for one user, and always with a shell).
struct Answers {
    bool session_known = true;
    const wchar_t* name = L"mario";  // the session's user; empty: nobody signed in
    const wchar_t* sid = L"S-1-5-21-1-2-3-1001";
    const wchar_t* own_sid = L"S-1-5-21-1-2-3-500";
    const wchar_t* profile = L"C:\\Users\\mario";
    const wchar_t* local_appdata = nullptr;  // stored in the user's hive; nullptr: not there
};

DesktopUserQueries queries_from(const Answers& a) {
    return {[=]() -> std::optional<std::pair<std::wstring, std::wstring>> {
                if (!a.session_known) return std::nullopt;
                return std::pair<std::wstring, std::wstring>{L"PC", a.name};
            },
            [=](const std::wstring& domain, const std::wstring& name) {
                EXPECT_EQ(domain, L"PC");
                EXPECT_EQ(name, a.name);
                return std::wstring(a.sid);
            },
            [=] { return std::wstring(a.own_sid); },
            [=](const std::wstring& sid) {
                EXPECT_EQ(sid, a.sid);
                return std::wstring(a.profile);
            },
            [=](const std::wstring& sid, const std::wstring& value) -> std::optional<std::wstring> {
                EXPECT_EQ(sid, a.sid);
                if (value != L"Local AppData" || a.local_appdata == nullptr) return std::nullopt;
                return std::wstring(a.local_appdata);
            },
            [](int) { return std::wstring(L"C:\\Users\\admin\\AppData\\Local"); },
            [](const std::wstring& text) {
                // The run's own environment: an administrator's profile, never the user's.
                std::wstring out = text;
                const std::wstring drive = L"%SystemDrive%";
                if (const std::size_t at = out.find(drive); at != std::wstring::npos) out.replace(at, drive.size(), L"C:");
                const std::wstring profile = L"%USERPROFILE%";
                if (const std::size_t at = out.find(profile); at != std::wstring::npos) {
                    out.replace(at, profile.size(), L"C:\\Users\\admin");
                }
                return out;
            }};
}

// The session's user decides, found without opening anything of theirs; with or without a shell
// (nothing here asks for one). Another account's folders come from its profile and its own hive,
// never from this run's; only what cannot be had is unknown.
TEST(DesktopUser, IsTheSessionsUserWithTheirOwnFolders) {
    struct Case { const char* what; Answers answers; std::string name; bool other; bool unknown; std::string local; };
    const Case cases[] = {
        {"the run's own user", {.sid = L"S-1-5-21-1-2-3-500"}, "PC\\mario", false, false,
         "C:\\Users\\admin\\AppData\\Local"},
        {"another account, its folder where the profile keeps it", {}, "PC\\mario", true, false,
         "C:\\Users\\mario\\AppData\\Local"},
        {"another account, its folder moved (stored with %USERPROFILE%)",
         {.local_appdata = L"%USERPROFILE%\\Dati locali"}, "PC\\mario", true, false, "C:\\Users\\mario\\Dati locali"},
        {"another account, its folder on another drive", {.local_appdata = L"%SystemDrive%\\Locale\\mario"}, "PC\\mario",
         true, false, "C:\\Locale\\mario"},
        {"another account, the variable in other letters", {.local_appdata = L"%userprofile%\\AppData\\Local"}, "PC\\mario",
         true, false, "C:\\Users\\mario\\AppData\\Local"},
        {"another account without a profile", {.profile = L""}, "PC\\mario", true, true, ""},
        {"an account that cannot be looked up", {.sid = L""}, "PC\\mario", true, true, ""},
        {"the session cannot be asked", {.session_known = false}, "", true, true, ""},
        {"nobody signed in to the session: the run's own", {.name = L""}, "", false, false,
         "C:\\Users\\admin\\AppData\\Local"},
    };
    for (const Case& c : cases) {
        const DesktopUserQueries queries = queries_from(c.answers);
        const DesktopUser user = find_desktop_user(queries);
        EXPECT_EQ(user.name, c.name) << c.what;
        EXPECT_EQ(user.other, c.other) << c.what;
        EXPECT_EQ(user.unknown, c.unknown) << c.what;
        const UserFolder local = desktop_user_folder_of(CSIDL_LOCAL_APPDATA, queries);
        EXPECT_EQ(local.path, c.local) << c.what;
        EXPECT_EQ(local.unknown, c.unknown) << c.what;
        EXPECT_EQ(local.profile, c.other && !c.unknown ? to_utf8(c.answers.profile) : "") << c.what;
    }
}

// The other folders the run looks at (the shortcuts' places) follow the same rule.
TEST(DesktopUser, AnotherAccountsFoldersAreInTheirProfile) {
    const DesktopUserQueries queries = queries_from({});
    const std::pair<int, const char*> cases[] = {
        {CSIDL_APPDATA, "C:\\Users\\mario\\AppData\\Roaming"},
        {CSIDL_DESKTOPDIRECTORY, "C:\\Users\\mario\\Desktop"},
        {CSIDL_DESKTOP, "C:\\Users\\mario\\Desktop"},
        {CSIDL_STARTMENU, "C:\\Users\\mario\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
        {CSIDL_PERSONAL, ""},  // none this run looks for: never its own instead
    };
    for (const auto& [csidl, path] : cases) EXPECT_EQ(desktop_user_folder_of(csidl, queries).path, path) << csidl;
}

// Under Wine the session's user is this process's: its folders are the process's own.
TEST(DesktopUser, UnderWineItIsThisRunsUser) {
    const DesktopUser user = find_desktop_user(system_desktop_user_queries());
    EXPECT_FALSE(user.other) << user.name;
    EXPECT_FALSE(user.unknown);
    wchar_t name[256] = {};
    DWORD size = 256;
    ASSERT_TRUE(GetUserNameW(name, &size));
    EXPECT_NE(user.name.find(to_utf8(name)), std::string::npos) << user.name;
    EXPECT_TRUE(other_session_users().empty());
}

// Whether this process's token holds a privilege, and enabled: nullopt when it does not hold it.
std::optional<bool> privilege_enabled(const wchar_t* name) {
    LUID luid = {};
    if (!LookupPrivilegeValueW(nullptr, name, &luid)) return std::nullopt;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
    const ScopedHandle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> data(size);
    if (size == 0 || !GetTokenInformation(token, TokenPrivileges, data.data(), size, &size)) return std::nullopt;
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(data.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID& at = privileges->Privileges[i].Luid;
        if (at.LowPart == luid.LowPart && at.HighPart == luid.HighPart) {
            return (privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
        }
    }
    return std::nullopt;
}

// A privilege is enabled only for the scope that needs it, and put back as it was after.
TEST(EnabledPrivilege, IsEnabledForItsScopeAndPutBackAfter) {
    for (const wchar_t* name : {L"SeDebugPrivilege", L"SeShutdownPrivilege"}) {
        const std::optional<bool> before = privilege_enabled(name);
        {
            const EnabledPrivilege enabled(name);
            if (before.has_value()) {
                EXPECT_EQ(privilege_enabled(name), true) << to_utf8(name);
                EXPECT_EQ(enabled.changed(), !*before) << to_utf8(name);
            } else {
                EXPECT_FALSE(enabled.changed()) << to_utf8(name);
            }
        }
        EXPECT_EQ(privilege_enabled(name), before) << to_utf8(name);
    }
    const EnabledPrivilege unknown(L"SeNoSuchPrivilege");
    EXPECT_FALSE(unknown.changed());
}

TEST(AccountName, IsTheDomainAndTheNameOfTheTokensUser) {
    const ScopedHandle token = some_token();
    const std::string name = account_name(token.get());
    EXPECT_FALSE(name.empty());
    wchar_t user[256] = {};
    DWORD size = 256;
    ASSERT_TRUE(GetUserNameW(user, &size));
    const std::string plain = to_utf8(user);
    const std::size_t separator = name.find('\\');
    EXPECT_EQ(separator == std::string::npos ? name : name.substr(separator + 1), plain) << name;
}

}  // namespace desktop_user_test
}  // namespace aggiorna::windows
