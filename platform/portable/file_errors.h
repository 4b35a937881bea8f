// A POSIX error met on a file, as the program's code with the call, the error and the path.
#pragma once

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "platform/platform.h"

namespace aggiorna::portable {

inline constexpr int kTooManyFiles = 67;
inline constexpr int kDeviceIoError = 57;

// What a path was to the operation that failed: a missing source is "file not found", a
// missing destination folder is "path not found".
enum class Role { source, destination };

// The program's code for an errno met while working on a file.
int code_for_errno(int err, Role role);
Side side_of(Role role);

// Throws Error with `code` and the detail (call, error and its meaning, path).
[[noreturn]] void fail(int code, std::string_view call, int err, const std::filesystem::path& path,
                       Side side = Side::unknown);
// The same with code_for_errno, on the side of a copy that `role` stands for.
[[noreturn]] void fail_errno(std::string_view call, int err, const std::filesystem::path& path, Role role);

// Runs `call` again while it fails with EINTR.
template <typename Call>
auto retrying(Call call) {
    for (;;) {
        auto result = call();
        if (!(result < 0 && errno == EINTR)) return result;
    }
}

}  // namespace aggiorna::portable
