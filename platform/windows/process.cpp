// The process: the single-run mutex, the run's facts from its token and the kernel, ExitProcess.
#include "platform/windows/process.h"

#include <cstdio>

#include "platform/windows/desktop_user.h"
#include "platform/windows/running_programs.h"
#include "platform/windows/text.h"
#include "platform/windows/win.h"

#include <sddl.h>

namespace aggiorna::windows {
namespace {

// Every user may wait on the lock and release it (SYNCHRONIZE | MUTEX_MODIFY_STATE); its
// integrity label is medium, so that an elevated run's lock stays within reach of a standard
// user's run. Without the label where the system cannot read one.
constexpr const wchar_t* kLockDescriptors[] = {
    L"D:(A;;0x00100001;;;WD)S:(ML;;NW;;;ME)",
    L"D:(A;;0x00100001;;;WD)",
};

// Tries each descriptor in turn, the one with the label first. If none of them makes a mutex, an
// existing one is opened with SYNCHRONIZE only; an invalid handle means neither worked.
ScopedHandle create_or_open(const std::wstring& name) {
    for (const wchar_t* sddl : kLockDescriptors) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
            continue;
        }
        // Kept for the rest of this attempt, so the converted descriptor is handed back whether or
        // not the mutex is made.
        const ScopedLocal owned(descriptor);
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
        // Only the right to wait is asked: an existing lock made by another user's run opens with it.
        ScopedHandle lock(CreateMutexExW(&attributes, name.c_str(), 0, SYNCHRONIZE));
        if (lock.valid()) return lock;
    }
    return ScopedHandle(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
}

// Looks up an export of ntdll.dll, which is already loaded, so no library is loaded. The result is
// null when the module or the export is missing.
template <typename Function>
Function ntdll_function(const char* name) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, name)));
}

// Reads a token class whose value fits a DWORD; nullopt when the token cannot be opened or the
// query fails.
std::optional<bool> token_flag(TOKEN_INFORMATION_CLASS what) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
    const ScopedHandle owned(token);
    DWORD value = 0;
    DWORD size = 0;
    if (!GetTokenInformation(token, what, &value, sizeof value, &size)) return std::nullopt;
    return value != 0;
}

// The run's account, followed by the desktop user when that is another account; empty when the
// process token cannot be opened.
std::string run_user_text() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    const ScopedHandle owned(token);
    std::string text = account_name(token);
    const DesktopUser desktop = find_desktop_user(system_desktop_user_queries());
    if (desktop.other) {
        text += desktop.name.empty() ? " (at the desktop: another user, not known)"
                                     : " (at the desktop: " + desktop.name +
                                           (desktop.unknown ? ", whose folders cannot be had)" : ")");
    }
    return text;
}

}  // namespace

// A wait of zero never blocks. A successful or abandoned wait leaves the mutex owned by this
// thread and kept in `held`; otherwise the handle is closed.
LockClaim claim_lock(const std::wstring& name, ScopedHandle& held) {
    held = create_or_open(name);
    if (!held.valid()) return LockClaim::unavailable;
    switch (WaitForSingleObject(held.get(), 0)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:  // its holder was killed: nothing of that run goes on
            return LockClaim::taken_by_us;
        case WAIT_TIMEOUT:
            held.close();
            return LockClaim::held_by_another;
        default:
            held.close();
            return LockClaim::unavailable;
    }
}

// RtlGetVersion reports the actual Windows version, whatever the program's compatibility manifest
// says. Without it the text is just "Windows".
std::string windows_version_text() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    const auto get_version = ntdll_function<RtlGetVersionFn>("RtlGetVersion");
    char text[96] = "Windows";
    if (get_version != nullptr && get_version(&version) == 0) {
        std::snprintf(text, sizeof text, "Windows %lu.%lu build %lu", static_cast<unsigned long>(version.dwMajorVersion),
                      static_cast<unsigned long>(version.dwMinorVersion),
                      static_cast<unsigned long>(version.dwBuildNumber));
    }
    BOOL wow64 = FALSE;
    // A 64-bit build can only run on 64-bit Windows; a 32-bit build under WOW64 also means 64-bit
    // Windows.
    const bool windows_64 = sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
    return std::string(text) + (windows_64 ? ", 64-bit" : ", 32-bit");
}

WindowsProcess::~WindowsProcess() {
    // Only the owner may release the mutex.
    if (owned_) ReleaseMutex(lock_.get());
}

// A repeat call once the mutex is owned returns at once, without waiting on it again. When the
// lock cannot be had at all the run goes on as if it were the only one; only a lock held by
// another run returns false.
bool WindowsProcess::claim_single_run() {
    if (owned_) return true;
    switch (claim_lock(lock_name_, lock_)) {
        case LockClaim::taken_by_us:
            owned_ = true;
            return true;
        case LockClaim::held_by_another:
            return false;
        case LockClaim::unavailable:
            return true;
    }
    return true;
}

// elevated and virtualized stay nullopt when the token cannot be read.
RunFacts WindowsProcess::facts() {
    RunFacts facts;
    facts.program = std::string("AggiornaArchivio ") + AGGIORNA_VERSION + (sizeof(void*) == 8 ? " (64-bit)" : " (32-bit)");
    facts.system = windows_version_text();
    facts.elevated = token_flag(TokenElevation);
    facts.virtualized = token_flag(TokenVirtualizationEnabled);
    facts.user = run_user_text();
    return facts;
}

void WindowsProcess::end_process(int exit_code) { ExitProcess(static_cast<UINT>(exit_code)); }

std::vector<std::string> WindowsProcess::programs_running_from(const std::string& folder) {
    try {
        // The folder is converted to UTF-16 with to_wide_lossy, and the running programs are
        // matched against it.
        return programs_in(running_programs(), to_wide_lossy(folder));
    } catch (...) {
        return {};  // out of memory: nothing seen
    }
}

}  // namespace aggiorna::windows
