// The user whose desktop the program runs on, and that user's folders.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/handles.h"

namespace aggiorna::windows {

// Started with "Run as administrator" and another account's password (a standard user typing an
// administrator's), the process is that account's; the desktop, the host and its virtual files
// are the user's signed in to this session. That user is found without opening anything of
// theirs (another account's token does not open, whatever privilege the run holds): the
// session's user name, its SID, its profile folder from the machine's ProfileList, and its
// folders from its own registry hive (loaded while it is signed in). No shell is needed: with
// Explorer crashed, another shell or a remote application, the session's user is still the one.
struct DesktopUserQueries {
    // The session's user, "DOMAIN" and "name" (WTSQuerySessionInformationW, WTS_CURRENT_SESSION);
    // nullopt when it cannot be asked, an empty name when nobody is signed in to the session.
    std::function<std::optional<std::pair<std::wstring, std::wstring>>()> session_user;
    // The SID of an account as text (LookupAccountNameW); empty when it is not found.
    std::function<std::wstring(const std::wstring& domain, const std::wstring& name)> sid_of;
    // This run's own SID as text.
    std::function<std::wstring()> own_sid;
    // ProfileImagePath of HKLM\...\ProfileList\<SID>, expanded; empty when there is none.
    std::function<std::wstring(const std::wstring& sid)> profile_of;
    // A value of HKEY_USERS\<SID>\...\Explorer\User Shell Folders as stored (variables not
    // expanded); nullopt when it is missing (or the hive is not loaded).
    std::function<std::optional<std::wstring>(const std::wstring& sid, const std::wstring& value)> shell_folder;
    // A folder (CSIDL_*) of this run's own user, SHGetFolderPathW; empty when it gives none.
    std::function<std::wstring(int csidl)> own_folder;
    // Expands the variables of a path as this process would (ExpandEnvironmentStringsW).
    std::function<std::wstring(const std::wstring& text)> expand;
};
DesktopUserQueries system_desktop_user_queries();

struct DesktopUser {
    std::string name;      // "DOMAIN\name" as the session has it; empty when not known
    std::wstring sid;      // empty when not known
    std::wstring profile;  // the profile folder of another account; empty for this run's own
    bool other = false;    // the session's user is not this run's account
    bool unknown = false;  // it is (or may be) another account, whose folders cannot be had
};
DesktopUser find_desktop_user(const DesktopUserQueries& queries);

// A folder (CSIDL_LOCAL_APPDATA, CSIDL_APPDATA, CSIDL_DESKTOPDIRECTORY, CSIDL_STARTMENU) of the
// desktop's user as found by `queries`.
struct UserFolder {
    std::string path;      // empty when it cannot be had
    bool other = false;    // the desktop's user is not this run's
    bool unknown = false;  // that other user's folder could not be had: `path` is empty, never this run's own
    std::string profile;   // another user's profile folder, below which every write refuses links
};
UserFolder desktop_user_folder_of(int csidl, const DesktopUserQueries& queries);
UserFolder user_folder_of(const DesktopUser& user, int csidl, const DesktopUserQueries& queries);
// The path alone, asked of Windows.
std::string desktop_user_folder(int csidl);

// A value of User Shell Folders as Windows takes it for the user whose profile is `profile`:
// %USERPROFILE% is that profile (never this run's), other variables as `expand` expands them.
std::wstring expand_for_profile(const std::wstring& stored, const std::wstring& profile,
                                const std::function<std::wstring(const std::wstring&)>& expand);

// A folder (CSIDL_*) of the user `token` stands for, or of this process's own profile when
// `token` is empty. Empty text when it gives none.
std::string user_folder(int csidl, HANDLE token);

// A privilege of this process's token enabled for the object's life, then put back as it was.
// Does nothing where the token lacks the privilege.
class EnabledPrivilege {
public:
    explicit EnabledPrivilege(const wchar_t* name);
    ~EnabledPrivilege();
    EnabledPrivilege(const EnabledPrivilege&) = delete;
    EnabledPrivilege& operator=(const EnabledPrivilege&) = delete;
    // Whether this object enabled it (it was held, and disabled before).
    bool changed() const { return changed_; }

private:
    ScopedHandle token_;
    TOKEN_PRIVILEGES previous_ = {};
    bool changed_ = false;
};

// "DOMAIN\name" of the account a token stands for; its SID as text when the name cannot be found.
std::string account_name(HANDLE token);

// Signed-in users of other sessions (fast user switching, Remote Desktop), as their sessions
// name them: "DOMAIN\name" and SID. Empty where it cannot be asked.
struct SessionUser {
    std::string name;
    std::wstring sid;
};
std::vector<SessionUser> other_session_users();

}  // namespace aggiorna::windows
