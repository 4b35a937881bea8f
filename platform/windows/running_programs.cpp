// The running processes from a Toolhelp snapshot, each program file from QueryFullProcessImageNameW.
#include "platform/windows/running_programs.h"

#include "platform/windows/handles.h"
#include "platform/windows/paths.h"
#include "platform/windows/text.h"

#include <tlhelp32.h>

namespace aggiorna::windows {

std::vector<RunningProgram> running_programs() {
    std::vector<RunningProgram> programs;
    const ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return programs;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
        // The limited right is granted for most processes, an elevated host's included.
        const ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process.valid()) continue;
        std::wstring image(32768, L'\0');
        DWORD size = static_cast<DWORD>(image.size());
        if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) continue;
        image.resize(size);
        programs.push_back({entry.th32ProcessID, std::move(image)});
    }
    return programs;
}

std::vector<std::string> programs_in(const std::vector<RunningProgram>& programs, const std::wstring& folder) {
    std::vector<std::string> found;
    if (folder.empty()) return found;
    for (const RunningProgram& program : programs) {
        if (program.image.empty() || !lies_in(program.image, folder)) continue;
        const std::size_t slash = program.image.find_last_of(L"\\/");
        const std::wstring name = slash == std::wstring::npos ? program.image : program.image.substr(slash + 1);
        found.push_back(to_utf8(name) + " (process " + std::to_string(program.id) + ")");
    }
    return found;
}

}  // namespace aggiorna::windows
