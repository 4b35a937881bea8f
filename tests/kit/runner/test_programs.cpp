// A test program through a pipe, read without blocking so that its bound holds even while it
// prints nothing, and Google Test's closing lines read back.
#include "test_programs.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <sstream>

#include "platform/windows/handles.h"
#include "platform/windows/text.h"
#include "processes.h"

namespace kit {
namespace {

using aggiorna::windows::ScopedHandle;
using aggiorna::windows::to_utf8;

// "N test." / "N tests." after a mark, or "N test(s), listed below:": the number, when the rest of
// the line is exactly that.
std::optional<int> count_in(const std::string& rest, bool listed) {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits > 9) return std::nullopt;
    const std::string tail = rest.substr(digits);
    const bool matches = listed ? tail == " test, listed below:" || tail == " tests, listed below:"
                                : tail == " test." || tail == " tests.";
    if (!matches) return std::nullopt;
    return std::stoi(rest.substr(0, digits));
}

std::string hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

}  // namespace

std::optional<int> listed_tests(const std::string& output) {
    std::istringstream lines(output);
    int tests = 0;
    bool suite = false, disabled_suite = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] != ' ') {
            // "Suite." or "Suite.  # TypeParam = ...": a suite's line. Another line (gtest_main's
            // "Running main() from ...") is no part of the list.
            const std::string name = line.substr(0, line.find("  #"));
            if (name.empty() || name.back() != '.' || name.find(' ') != std::string::npos) continue;
            suite = true;
            disabled_suite = name.starts_with("DISABLED_");
        } else if (suite && line.starts_with("  ") && line.size() > 2 && line[2] != ' ') {
            if (!disabled_suite && !line.substr(2).starts_with("DISABLED_")) ++tests;
        }
    }
    if (!suite && output.find_first_not_of(" \r\n") != std::string::npos) return std::nullopt;
    return tests;
}

std::wstring without_test_settings(const wchar_t* block) {
    std::wstring kept;
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring text = entry;
        std::wstring head = text.substr(0, 6);
        for (wchar_t& c : head) c = static_cast<wchar_t>(std::towupper(c));
        if (head == L"GTEST_") continue;
        kept += text;
        kept.push_back(L'\0');
    }
    if (kept.empty()) kept.push_back(L'\0');
    kept.push_back(L'\0');
    return kept;
}

ProgramResult verdict(const std::string& output, std::optional<DWORD> exit_status, const std::string& why_not,
                      std::optional<int> tests_listed) {
    static const std::string kPassed = "[  PASSED  ] ", kFailed = "[  FAILED  ] ", kSkipped = "[  SKIPPED ] ",
                             kRan = "[==========] ";
    std::optional<int> passed, failed, skipped, ran;
    ProgramResult result;
    // The two counts followed by the names they count.
    struct Listed {
        const std::string& mark;
        std::optional<int>& count;
        std::vector<std::string>& names;
    };
    const Listed listed[] = {{kFailed, failed, result.failed_tests}, {kSkipped, skipped, result.skipped_tests}};
    const Listed* listing = nullptr;  // the list that follows the last count line read
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto rest_after = [&](const std::string& mark) {
            return line.compare(0, mark.size(), mark) == 0 ? std::optional(line.substr(mark.size())) : std::nullopt;
        };
        const Listed* next = nullptr;
        if (const auto rest = rest_after(kRan)) {
            // "N test(s) from M test suite(s) ran. (T ms total)"
            std::size_t digits = 0;
            while (digits < rest->size() && (*rest)[digits] >= '0' && (*rest)[digits] <= '9') ++digits;
            const std::size_t ends = rest->find(" ran.");
            if (digits > 0 && digits <= 9 && ends != std::string::npos &&
                (rest->compare(digits, 10, " test from") == 0 || rest->compare(digits, 11, " tests from") == 0)) {
                ran = std::stoi(rest->substr(0, digits));
            }
        }
        if (const auto rest = rest_after(kPassed)) {
            if (const auto n = count_in(*rest, false)) passed = n;
        }
        for (const Listed& list : listed) {
            const auto rest = rest_after(list.mark);
            if (!rest) continue;
            if (const auto n = count_in(*rest, true)) {
                list.count = n;
                list.names.clear();
                next = &list;
            } else if (listing == &list) {
                list.names.push_back(*rest);
                next = &list;
            }
        }
        listing = next;
    }
    result.passed = passed.value_or(0);
    result.failed = failed.value_or(0);
    if (!exit_status) {
        result.problems.push_back(why_not);
    } else if (*exit_status >= 0xC0000000) {
        result.problems.push_back("crashed (status " + hex(*exit_status) + ")");
    } else if (*exit_status != 0) {
        result.problems.push_back("ended with exit status " + std::to_string(*exit_status));
    } else if (!passed) {
        result.problems.push_back("ended without its count line (\"[  PASSED  ] N tests.\")");
    } else if (result.failed > 0) {
        result.problems.push_back("counted " + std::to_string(result.failed) + " failed tests but ended with exit status 0");
    } else if (ran.value_or(result.passed + skipped.value_or(0)) == 0) {
        result.problems.push_back("ran no test");
    } else if (tests_listed && ran.value_or(result.passed + skipped.value_or(0)) < *tests_listed) {
        result.problems.push_back("ran " + std::to_string(ran.value_or(result.passed + skipped.value_or(0))) +
                                  " of the " + std::to_string(*tests_listed) + " tests it lists");
    }
    if (!result.problems.empty()) result.failed = std::max(result.failed, 1);
    // Skipped tests are named only where the program counted them; one counted and not named is
    // reported all the same.
    if (!skipped) result.skipped_tests.clear();
    while (skipped && static_cast<int>(result.skipped_tests.size()) < *skipped) {
        result.skipped_tests.push_back("(a test counted as skipped, not named)");
    }
    return result;
}

namespace {

struct Ran {
    std::string output;
    std::optional<DWORD> status;  // none: `why_not` says why
    std::string why_not;
};

// Runs `exe` to its end or its bound, its output gathered (and passed through when `echo`).
Ran run_captured(const std::wstring& exe, const std::wstring& arguments, DWORD bound_ms, const std::wstring& environment,
                 bool echo) {
    Ran ran;
    const std::wstring folder = exe.substr(0, exe.find_last_of(L'\\'));
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        ran.why_not = "no pipe for its output";
        return ran;
    }
    const ScopedHandle reading(read_end);
    ScopedHandle writing(write_end);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION info = {};
    // A program that crashes ends at once with its status, instead of waiting on an error dialog
    // that nobody answers (the mode is inherited by the programs a process starts).
    const UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const bool started = create_in_job(exe, L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments), folder,
                                       startup, true, info, &environment);
    const DWORD error = GetLastError();
    SetErrorMode(mode);
    if (!started) {
        ran.why_not = "did not start (error " + std::to_string(error) + ")";
        return ran;
    }
    const ScopedHandle process(info.hProcess);
    CloseHandle(info.hThread);
    writing.close();

    std::string& output = ran.output;
    const auto drain = [&] {
        char buffer[4096];
        DWORD available = 0, got = 0;
        bool any = false;
        while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
               ReadFile(read_end, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) && got > 0) {
            output.append(buffer, got);
            if (echo) std::fwrite(buffer, 1, got, stdout);
            any = true;
        }
        if (any && echo) std::fflush(stdout);
    };
    const ULONGLONG give_up = GetTickCount64() + bound_ms;
    std::string why_not;
    for (;;) {
        drain();
        // A program that ended is read to the end of what it wrote, not to the end of the pipe:
        // a process it left behind may hold the pipe open.
        if (WaitForSingleObject(process.get(), 20) == WAIT_OBJECT_0) break;
        if (stop_requested()) why_not = "stopped with the kit";
        else if (GetTickCount64() > give_up) why_not = "ran past its bound of " + std::to_string(bound_ms / 1000) + " s: ended by the kit";
        if (!why_not.empty()) {
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), 5000);
            break;
        }
    }
    drain();
    if (echo && !output.empty() && output.back() != '\n') std::printf("\n");
    DWORD status = 0;
    if (!why_not.empty() || !GetExitCodeProcess(process.get(), &status)) {
        ran.why_not = why_not.empty() ? "its exit status cannot be read" : why_not;
        return ran;
    }
    ran.status = status;
    return ran;
}

}  // namespace

ProgramResult run_test_program(const std::wstring& exe, const std::wstring& arguments, DWORD bound_ms) {
    if (GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return verdict("", std::nullopt, "is not in the kit");
    }
    // The runner's prompt may hold GTEST_FILTER or a shard's variables: a test program of the kit
    // runs all its tests whatever they say.
    const LPWCH block = GetEnvironmentStringsW();
    const std::wstring environment = without_test_settings(block);
    if (block != nullptr) FreeEnvironmentStringsW(block);
    const Ran list = run_captured(exe, L"--gtest_list_tests", bound_ms, environment, false);
    // Its exit status is the run's to judge: the list is taken from what it printed.
    const std::optional<int> listed = list.status ? listed_tests(list.output) : std::nullopt;
    if (!listed) {
        return verdict(list.output, std::nullopt,
                       list.status ? "its list of tests (--gtest_list_tests) cannot be read" : list.why_not);
    }
    const Ran ran = run_captured(exe, arguments, bound_ms, environment, true);
    return verdict(ran.output, ran.status, ran.why_not, listed);
}

}  // namespace kit
