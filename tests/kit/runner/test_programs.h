// The kit's Google Test programs: each run to its end or to its bound, its output passed through
// as it comes, and its verdict taken from its exit status first and its own count lines after.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/windows/win.h"

namespace kit {

struct ProgramResult {
    int passed = 0;
    int failed = 0;
    std::vector<std::string> failed_tests;  // as the program names them
    std::vector<std::string> skipped_tests;
    // Why the program counts as failing beyond its own count: its exit status, a crash, no
    // summary, its bound. Each makes it at least one failure.
    std::vector<std::string> problems;
};

// The verdict from what a program printed and how it ended. The counts come from Google Test's
// count lines only ("[==========] N tests from M test suites ran.", "[  PASSED  ] N tests.",
// "[  FAILED  ] N tests, listed below:", "[  SKIPPED ] N tests, listed below:"), never from a line
// naming a test; the names listed after them are kept for the report (a skipped test counted but
// not named is still reported, as such). An exit status other than 0 is a failure whatever was
// printed; so is a program that ran no test, or fewer than the `listed` tests it lists.
// `exit_status` is nullopt when the program did not end by itself: `why_not` says why.
ProgramResult verdict(const std::string& output, std::optional<DWORD> exit_status, const std::string& why_not = {},
                      std::optional<int> listed = std::nullopt);

// How many tests a program's "--gtest_list_tests" output lists (disabled ones left out, since they
// never run); nullopt when the output is not such a list.
std::optional<int> listed_tests(const std::string& output);

// `block` (the runner's environment: "name=value" strings, each ended by a null, then one more)
// without Google Test's variables (GTEST_*, in any case), which would choose, shard or repeat the
// tests of a program the kit starts.
std::wstring without_test_settings(const wchar_t* block);

// Runs `exe` with `arguments` in its own folder, inside the kit's job, in the runner's environment
// without Google Test's variables, its output and errors passed through to the runner's output.
// Its list of tests is read first, from the same environment. Past `bound_ms`, or when the kit is
// asked to stop, it is ended and counts as failed.
ProgramResult run_test_program(const std::wstring& exe, const std::wstring& arguments, DWORD bound_ms);

}  // namespace kit
