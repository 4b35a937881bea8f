// Windows file errors mapped to the program's codes.
#include "platform/windows/file_errors.h"

#include <utility>

#include "platform/platform.h"
#include "platform/windows/paths.h"
#include "platform/windows/text.h"

namespace aggiorna::windows {

int file_error_code(std::uint32_t native_error) {
    // Every code not listed maps to kDeviceIoError; ERROR_NOT_READY, for example, counts as
    // path_not_found rather than a device error.
    switch (native_error) {
        case ERROR_FILE_NOT_FOUND:
            return code::file_not_found;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_NOT_READY:
            return code::path_not_found;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_CURRENT_DIRECTORY:
            return code::permission_denied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return code::path_file_access;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return code::disk_full;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_DIRECTORY:
            return code::bad_file_name_or_number;
        default:
            return kDeviceIoError;
    }
}

void fail(std::string_view call, DWORD native_error, std::string_view path, Side side) {
    // Always throws; the detail carries the call's name, the native code and the path.
    throw Error(file_error_code(native_error), native_detail(call, native_error, path), side);
}

void fail_not_destination(std::string_view call, DWORD native_error, std::string_view path, Side side) {
    int code = file_error_code(native_error);
    // Sharing and lock conflicts are reported as permission_denied here: ERROR_SHARING_VIOLATION
    // gives path_file_access through fail but permission_denied through this.
    if (code == code::path_file_access) code = code::permission_denied;
    throw Error(code, native_detail(call, native_error, path), side);
}

// Text that does not convert is given the bad_file_name_or_number code.
std::wstring wide_path(const std::string& path) { return to_wide(path, code::bad_file_name_or_number); }

std::wstring long_path(const std::string& path) { return api_path(wide_path(path)); }

// `wide` is built from `text` and `api` from `wide`, so the members must stay declared in that
// order for the initializers to read filled values.
NativePath::NativePath(std::string path) : text(std::move(path)), wide(wide_path(text)), api(api_path(wide)) {}

}  // namespace aggiorna::windows
