// One copy that replaces its destination in one step, the checks of a destination, and the sum of
// a delivered file read as the copy reads it. Paths come converted (NativePath) and every file
// call goes through the table of calls given.
#pragma once

#include <cstdint>
#include <string>

#include "platform/windows/file_errors.h"
#include "platform/windows/system_calls.h"
#include "platform/windows/system_queries.h"

namespace aggiorna::windows {

// Where one copy goes.
struct CopyTarget {
    NativePath destination;
    std::wstring host_folder;         // where the host's program files are: the holders that count
    bool first_virtual_copy = false;  // the copy makes the user's first virtual copy (decide_dacl_handover)
    // The SID (as text) of the user the new file is to belong to, as Windows' own virtualization
    // makes a user's virtual copy theirs; empty: the file is this run's, as made.
    std::wstring owner_sid = {};
};

struct CopyResult {
    std::uint64_t bytes = 0;
    std::string sha256;  // of the bytes copied, taken as they were read
    // The replaced file had permissions of its own, and the right to give them to the new file
    // was refused: it has its folder's.
    bool permissions_not_handed_over = false;
    // The file could not be given to the user `owner_sid` names: it belongs to this run's account.
    bool owner_not_set = false;
    bool itself = false;  // the destination is the source itself: read, and nothing written
};

// See WindowsFileSystem::copy_file. With `expected_sha256`, bytes that are none or not of that
// sum replace nothing: 321, Side::source.
CopyResult replace_file(const NativePath& source, const CopyTarget& target, const SystemQueries& system,
                        const SystemCalls& calls, const std::string& expected_sha256 = {});

// The SHA-256 of a delivered file, opened as the copy opens it: sharing only reading, so that one
// another program still writes is refused, after the wait of about two seconds for brief holds.
// One whose size or last write changed while it was read is 57.
std::string delivered_sha256(const NativePath& source, const SystemCalls& calls);

// Whether the file at `path` could be replaced now (see FileSystem::check_replaceable): nothing
// for a missing file or folder; 70 for a read-only file or a folder; 75 when another program
// holds it after the wait for brief holds, naming the holders that are not the host in
// `host_folder`.
void check_destination(const NativePath& path, const std::wstring& host_folder, const SystemQueries& system,
                       const SystemCalls& calls);

}  // namespace aggiorna::windows
