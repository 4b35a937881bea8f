// Links (junctions, symbolic links, mount points) in a user's folders, which an elevated run must
// not write through: the user made them, and could point them at any file of the machine.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/windows/win.h"

namespace aggiorna::windows {

// The attributes of `path` itself, read through a handle opened on it with
// FILE_FLAG_OPEN_REPARSE_POINT (a link is not followed); ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND in `error` when nothing of that name exists.
struct OwnAttributes {
    DWORD attributes = 0;
    DWORD error = ERROR_SUCCESS;
};
OwnAttributes own_attributes(const std::wstring& path);
using OwnAttributesQuery = std::function<OwnAttributes(const std::wstring& path)>;

// What stands in the way of a write to `path` below `top` (the user's profile folder; where
// `path` is not below it, its drive's root): the first component below `top`, `path` itself
// included, that is a reparse point or that cannot be looked at (any error but "not there": what
// is not there yet is made by the write itself, below what was looked at). nullopt when nothing
// stands in the way.
struct LinkOnTheWay {
    std::wstring at;   // the component
    bool link = true;  // a reparse point; false: it could not be looked at (`error`)
    DWORD error = ERROR_SUCCESS;
};
std::optional<LinkOnTheWay> link_on_the_way(const std::wstring& top, const std::wstring& path,
                                            const OwnAttributesQuery& query = own_attributes);

// Gives an open file (opened with WRITE_OWNER) to the user whose SID `sid` is (as text), with
// SeRestorePrivilege enabled for the call (an owner not in this run's token needs it). The Windows
// error, ERROR_SUCCESS when done.
DWORD set_file_owner(HANDLE file, const std::wstring& sid);

// Whether this run is elevated (TokenElevation): only then do the user's links matter, since a
// run that is not writes nothing the user could not write.
bool run_is_elevated();

}  // namespace aggiorna::windows
