// Which programs run from a folder: every process's program file, as Windows gives its path.
#pragma once

#include <string>
#include <vector>

#include "platform/windows/win.h"

namespace aggiorna::windows {

struct RunningProgram {
    DWORD id = 0;
    std::wstring image;  // the full path of its program file (QueryFullProcessImageNameW)
};

// Every process on the machine other than this one whose program file's path this run may ask
// for (PROCESS_QUERY_LIMITED_INFORMATION); the others are left out.
std::vector<RunningProgram> running_programs();

// Those of `programs` whose program file lies in `folder` or below it (long names, either
// separator, any case), each as "name (process N)".
std::vector<std::string> programs_in(const std::vector<RunningProgram>& programs, const std::wstring& folder);

}  // namespace aggiorna::windows
