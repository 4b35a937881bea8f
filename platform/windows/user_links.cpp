// Each component of a path looked at through its own handle (CreateFileW with
// FILE_FLAG_OPEN_REPARSE_POINT, GetFileInformationByHandle).
#include "platform/windows/user_links.h"

#include "platform/windows/desktop_user.h"
#include "platform/windows/handles.h"
#include "platform/windows/paths.h"

#include <sddl.h>

namespace aggiorna::windows {

OwnAttributes own_attributes(const std::wstring& path) {
    // No access but the attributes; a folder opens only with FILE_FLAG_BACKUP_SEMANTICS.
    const ScopedHandle handle(CreateFileW(api_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
    if (!handle.valid()) return {0, GetLastError()};
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!GetFileInformationByHandle(handle.get(), &information)) return {0, GetLastError()};
    return {information.dwFileAttributes, ERROR_SUCCESS};
}

DWORD set_file_owner(HANDLE file, const std::wstring& sid) {
    PSID owner = nullptr;
    if (!ConvertStringSidToSidW(sid.c_str(), &owner)) return GetLastError();
    const ScopedLocal owned(owner);
    const EnabledPrivilege restore(L"SeRestorePrivilege");
    return SetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr, nullptr);
}

bool run_is_elevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const ScopedHandle owned(token);
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated != 0;
}

std::optional<LinkOnTheWay> link_on_the_way(const std::wstring& top, const std::wstring& path,
                                            const OwnAttributesQuery& query) {
    // A user's folder on a share is not looked at component by component: not written.
    if (path.starts_with(L"\\\\") || path.starts_with(L"//")) return LinkOnTheWay{path, false, ERROR_BAD_PATHNAME};
    // Both in their long form, so that a short name compares as the name it stands for.
    const std::wstring target = with_plain_separators(long_form(path));
    const std::wstring profile = with_plain_separators(long_form(top));
    // Below the profile, or else below the drive ("C:").
    std::size_t from = !profile.empty() && lies_in(target, profile) ? profile.size() : target.find(L'\\');
    for (std::size_t end = from; end != std::wstring::npos && end < target.size();) {
        end = target.find(L'\\', end + 1);
        const std::wstring component = target.substr(0, end);
        const OwnAttributes found = query(component);
        if (found.error == ERROR_FILE_NOT_FOUND || found.error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        if (found.error != ERROR_SUCCESS) return LinkOnTheWay{component, false, found.error};
        if ((found.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return LinkOnTheWay{component, true, ERROR_SUCCESS};
    }
    return std::nullopt;
}

}  // namespace aggiorna::windows
