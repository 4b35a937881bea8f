// The kit's job object, the processes kept by their handle beside it, and a watch thread for the
// scenarios' bound.
#include "processes.h"

#include <atomic>
#include <vector>

namespace kit {
namespace {

// Puts every process the kit starts into one job that kills its members when its handle closes. A
// process that cannot join is kept by a duplicated handle, so end_all_processes can end both
// kinds. A watch thread checks the scenario's deadline every 200 ms and ends everything once per
// deadline. open_job must run first, since it makes the lock that keep and end_all_processes take.
HANDLE job = nullptr;
// Processes outside the job, ended by their handle. Guarded: the console's handler runs on a
// thread of its own.
CRITICAL_SECTION kept_lock;
std::vector<HANDLE> kept;
std::atomic<ULONGLONG> deadline{0};
std::atomic<bool> deadline_passed{false};
std::atomic<bool> stopping{false};

void keep(HANDLE process) {
    HANDLE copy = nullptr;
    // A copy of its own, so the kept handle stays valid after the caller closes theirs; if
    // duplication fails, the process is neither in the job nor kept.
    if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return;
    }
    EnterCriticalSection(&kept_lock);
    // Those that ended are let go, so that the list stays short.
    std::erase_if(kept, [](HANDLE h) {
        if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
        CloseHandle(h);
        return true;
    });
    kept.push_back(copy);
    LeaveCriticalSection(&kept_lock);
}

DWORD WINAPI watch(void*) {
    for (;;) {
        const ULONGLONG until = deadline.load();
        // The exchange lets only the first pass after the deadline end the processes, though the
        // loop keeps polling.
        if (until != 0 && GetTickCount64() > until && !deadline_passed.exchange(true)) end_all_processes();
        Sleep(200);
    }
}

}  // namespace

bool open_job() {
    // Made even when the job cannot be, because kept processes still need the lock.
    InitializeCriticalSection(&kept_lock);
    job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(job);
            job = nullptr;
        }
    }
    // The watch starts whether or not the job was made; its handle is closed at once and the
    // thread runs until the process ends.
    if (HANDLE thread = CreateThread(nullptr, 0, watch, nullptr, 0, nullptr)) CloseHandle(thread);
    return job != nullptr;
}

void adopt(HANDLE process) {
    if (job != nullptr && AssignProcessToJobObject(job, process)) return;
    keep(process);
}

bool create_in_job(const std::wstring& exe, std::wstring command, const std::wstring& folder, STARTUPINFOW& startup,
                   bool inherit_handles, PROCESS_INFORMATION& info, const std::wstring* environment) {
    std::wstring block = environment != nullptr ? *environment : std::wstring();
    // Suspended so that none of the new process's code runs before adopt has placed it.
    const DWORD flags = CREATE_SUSPENDED | (environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0);
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, inherit_handles ? TRUE : FALSE, flags,
                        environment != nullptr ? block.data() : nullptr, folder.empty() ? nullptr : folder.c_str(),
                        &startup, &info)) {
        return false;
    }
    adopt(info.hProcess);
    ResumeThread(info.hThread);
    return true;
}

void end_all_processes() {
    if (job != nullptr) TerminateJobObject(job, 1);
    EnterCriticalSection(&kept_lock);
    for (HANDLE process : kept) TerminateProcess(process, 1);
    LeaveCriticalSection(&kept_lock);
}

void set_scenario_deadline(ULONGLONG until) {
    // Zeroed first so the watch, seeing 0, cannot act on an old, already-passed deadline in the
    // moment after deadline_passed is cleared.
    deadline = 0;
    deadline_passed = false;
    deadline = until;
}

bool scenario_deadline_passed() { return deadline_passed.load(); }

void request_stop() {
    stopping = true;
    end_all_processes();
}

bool stop_requested() { return stopping.load(); }

}  // namespace kit
