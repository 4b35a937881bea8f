// The shortcuts that start the host's program, and whether one is set to run it as administrator
// ("Esegui come amministratore" in a shortcut's Advanced properties): a host started through one
// runs elevated, and reads the real files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/win.h"

namespace aggiorna::windows {

// What a shortcut holds that matters here.
struct Shortcut {
    std::wstring target;  // the program file, variables expanded
    DWORD flags = 0;      // SLDF_*: SLDF_RUNAS_USER when set to run as administrator
};
// A shortcut file read through the shell's link object (IShellLinkW, IShellLinkDataList::GetFlags);
// nullopt when it cannot be read. Needs a COM apartment on the calling thread.
std::optional<Shortcut> read_shortcut(const std::wstring& link);
using ShortcutReader = std::function<std::optional<Shortcut>(const std::wstring& link)>;

// The shortcuts (.lnk) in `places` and in the folders below them (a link to a folder elsewhere is
// not followed), as `read` reads them (a test's stand-in where Wine's link object keeps no
// flags); one that cannot be read is left out. Opens a COM apartment on the calling thread when
// it has none.
std::vector<Shortcut> find_shortcuts(const std::vector<std::wstring>& places, const ShortcutReader& read = read_shortcut);

// Where the host's shortcuts are: the desktop user's Desktop, Start menu and the programs pinned
// to their taskbar, and the common Desktop and Start menu.
std::vector<std::wstring> shortcut_places();

}  // namespace aggiorna::windows
