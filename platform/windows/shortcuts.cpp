// Shortcut files read through the shell's link object (IShellLinkW, IShellLinkDataList).
#include "platform/windows/shortcuts.h"

#include "platform/windows/desktop_user.h"
#include "platform/windows/handles.h"
#include "platform/windows/paths.h"
#include "platform/windows/text.h"
#include "platform/windows/win.h"

#include <shobjidl.h>

namespace aggiorna::windows {
namespace {

// A COM apartment for this scope where the thread has none (the run has one already: then
// nothing changes).
class Apartment {
public:
    // SUCCEEDED counts S_FALSE (the thread already had a single-threaded apartment) as well as
    // S_OK, and each of those needs its own CoUninitialize. RPC_E_CHANGED_MODE (a multithreaded
    // apartment already there) does not, so initialized_ stays false.
    Apartment() : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~Apartment() {
        if (initialized_) CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

private:
    bool initialized_;
};

void links_in(const std::wstring& place, const ShortcutReader& read, int depth, std::vector<Shortcut>& found_links) {
    // An empty place is skipped rather than searched from the root. depth counts folders below a
    // place, so levels 0 through 8 are read and anything deeper is ignored.
    if (place.empty() || depth > 8) return;
    const std::wstring base = with_plain_separators(place) + L"\\";
    WIN32_FIND_DATAW found;
    const ScopedFind search(FindFirstFileW(api_path(base + L"*").c_str(), &found));
    if (!search.valid()) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // A link to a folder elsewhere is not followed: the Start menu's own folders only.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) links_in(base + name, read, depth + 1, found_links);
            continue;
        }
        // The length test leaves out a file named just ".lnk". The extension compares without
        // regard to case, so "App.LNK" counts.
        if (name.size() > 4 && CompareStringOrdinal(name.c_str() + name.size() - 4, 4, L".lnk", 4, TRUE) == CSTR_EQUAL) {
            // A shortcut that `read` cannot read is dropped, and the rest of the folder is still
            // searched.
            if (std::optional<Shortcut> shortcut = read(base + name)) found_links.push_back(std::move(*shortcut));
        }
    } while (FindNextFileW(search.get(), &found));
}

}  // namespace

std::optional<Shortcut> read_shortcut(const std::wstring& link) {
    ComPtr<IShellLinkW> shell_link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                shell_link.put_void()))) {
        return std::nullopt;
    }
    ComPtr<IPersistFile> file;
    if (FAILED(shell_link->QueryInterface(IID_IPersistFile, file.put_void())) ||
        FAILED(file->Load(link.c_str(), STGM_READ))) {
        return std::nullopt;
    }
    wchar_t target[MAX_PATH + 1] = {};
    // GetPath returns S_FALSE when the link has no file path, and the S_OK test rejects that along
    // with failures. SLGP_RAWPATH leaves environment variables unexpanded.
    if (shell_link->GetPath(target, MAX_PATH + 1, nullptr, SLGP_RAWPATH) != S_OK || target[0] == L'\0') {
        return std::nullopt;
    }
    Shortcut shortcut{target, 0};
    // A raw target may hold variables ("%ProgramFiles%\...").
    wchar_t expanded[MAX_PATH + 1] = {};
    const DWORD length = ExpandEnvironmentStringsW(target, expanded, MAX_PATH + 1);
    // The result counts the terminator and exceeds the buffer when the expansion does not fit. In
    // that case, or on failure (0), the raw target is kept.
    if (length > 0 && length <= MAX_PATH + 1) shortcut.target = expanded;
    ComPtr<IShellLinkDataList> data;
    if (FAILED(shell_link->QueryInterface(IID_IShellLinkDataList, data.put_void())) ||
        FAILED(data->GetFlags(&shortcut.flags))) {
        // A link object without the data list or its flags reads as no flags set, so
        // SLDF_RUNAS_USER counts as clear.
        shortcut.flags = 0;
    }
    return shortcut;
}

std::vector<Shortcut> find_shortcuts(const std::vector<std::wstring>& places, const ShortcutReader& read) try {
    // The apartment spans the whole scan because read_shortcut creates the link object on this
    // thread. Any exception during the scan yields an empty list rather than a partial one.
    const Apartment apartment;
    std::vector<Shortcut> found;
    for (const std::wstring& place : places) links_in(place, read, 0, found);
    return found;
} catch (...) {
    return {};
}

std::vector<std::wstring> shortcut_places() {
    std::vector<std::wstring> places;
    for (const int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_STARTMENU}) {
        const std::string place = desktop_user_folder(csidl);
        if (!place.empty()) places.push_back(to_wide_lossy(place));
    }
    // Programs pinned to the taskbar start from shortcuts kept here.
    const std::string roaming = desktop_user_folder(CSIDL_APPDATA);
    if (!roaming.empty()) {
        places.push_back(to_wide_lossy(roaming + "\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar"));
    }
    for (const int csidl : {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_STARTMENU}) {
        const std::string place = user_folder(csidl, nullptr);
        if (!place.empty()) places.push_back(to_wide_lossy(place));
    }
    return places;
}

}  // namespace aggiorna::windows
