// errno mapped to the program's codes.
#include "platform/portable/file_errors.h"

#include <cstring>
#include <string>

namespace aggiorna::portable {
namespace fs = std::filesystem;

int code_for_errno(int err, Role role) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return role == Role::source ? code::file_not_found : code::path_not_found;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return code::permission_denied;
        case ENOSPC:
        case EDQUOT:
            return code::disk_full;
        // The host running is told only by the processes that hold the file (fail_held): a busy
        // file or mount point is refused for another reason.
        case ETXTBSY:
        case EBUSY:
            return code::permission_denied;
        case EMFILE:
        case ENFILE:
            return kTooManyFiles;
        default:
            return kDeviceIoError;
    }
}

Side side_of(Role role) { return role == Role::source ? Side::source : Side::destination; }

[[noreturn]] void fail(int code, std::string_view call, int err, const fs::path& path, Side side) {
    std::string detail{call};
    detail += ": ";
    detail += err ? std::strerror(err) : "failed";
    detail += " (errno " + std::to_string(err) + "): " + path.string();
    throw Error(code, detail, side);
}

[[noreturn]] void fail_errno(std::string_view call, int err, const fs::path& path, Role role) {
    fail(code_for_errno(err, role), call, err, path, side_of(role));
}

}  // namespace aggiorna::portable
