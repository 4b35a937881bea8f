// Windows paths compared as Windows compares them: either separator, case, short names.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/windows/win.h"

namespace aggiorna::windows {

// Backslashes only, none repeated and none at the end.
std::wstring with_plain_separators(std::wstring_view path);
// Whether `path` is `folder` or lies below it. Both are taken in their long form where they
// exist ("C:\PROGRA~1" is "C:\Program Files"), with plain separators, without regard to case.
bool lies_in(std::wstring_view path, std::wstring_view folder);
// The long form of the part of `path` that exists ("C:\PROGRA~2\Q" is "C:\Program Files (x86)\Q"),
// the rest as written (a file not there yet).
std::wstring long_form(const std::wstring& path);
// The form of a path that CreateFileW and DeleteFileW accept beyond MAX_PATH characters: the
// full path after "\\?\" (or "\\?\UNC\" for a share). Shorter paths stay as they are.
std::wstring api_path(const std::wstring& path);
// The same for a folder to be made: CreateDirectoryW takes 248 characters at most in the plain
// form (room for a file name of 8.3 characters in it), so the long form is taken from 248.
std::wstring api_folder_path(const std::wstring& path);
// Whether `path` is on a network share: a UNC path ("\\server\share\...", "\\?\UNC\..."), or a
// path on a drive whose root (as "X:\") `drive_type` (GetDriveTypeW) says is DRIVE_REMOTE, as a
// drive letter mapped to a share is.
bool is_network_path(std::wstring_view path, const std::function<UINT(const std::wstring& root)>& drive_type);
// The folder that holds `path`: the text before its last separator ("C:\" for "C:\a.exe").
std::wstring folder_of(std::wstring_view path);

}  // namespace aggiorna::windows
