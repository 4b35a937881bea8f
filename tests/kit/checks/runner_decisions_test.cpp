// The kit runner's decisions on tables of cases: a test program's verdict from its output and exit
// status, and whether a standard user's run through the desktop shell can show what it claims.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/kit/runner/run.h"
#include "tests/kit/runner/system_facts.h"
#include "tests/kit/runner/test_programs.h"

namespace kit {
namespace {

// In these cases a program never shows as all passed once a problem is found. If the output counts
// no failure, failed becomes 1. Failed test names come only from the lines after the counted "N
// tests, listed below:" line, never from per-test FAILED lines.
TEST(Verdict, ComesFromTheExitStatusAndTheCountLinesOnly) {
    // Real Google Test output with one pass and one failure; the name after "listed below:" gives
    // failed_tests {"A.Ko"}.
    const std::string failing =
        "[ RUN      ] A.Ok\n[       OK ] A.Ok (0 ms)\n[ RUN      ] A.Ko\n[  FAILED  ] A.Ko (1 ms)\n"
        "[==========] 2 tests from 1 test suite ran. (1 ms total)\n[  PASSED  ] 1 test.\n"
        "[  FAILED  ] 1 test, listed below:\n[  FAILED  ] A.Ko\n\n 1 FAILED TEST\n";
    const struct {
        const char* what;
        std::string output;
        // No status means the program did not end within its bound; verdict then reports the text
        // it is given as its third argument.
        std::optional<DWORD> status;
        int passed, failed;
        // Each case expects either no problem or exactly one, and matches part of its text.
        const char* problem;  // a part of the one problem expected; empty: none
        std::vector<std::string> failed_tests;
    } cases[] = {
        {"all passed", "[==========] 3 tests ran.\n[  PASSED  ] 3 tests.\n", 0, 3, 0, "", {}},
        {"one test, CR LF", "[  PASSED  ] 1 test.\r\n", 0, 1, 0, "", {}},
        {"a failing test", failing, 1, 1, 1, "ended with exit status 1", {"A.Ko"}},
        // The last FAILED line names a test: it counts nothing, the status decides.
        {"failures named, never counted", "[ RUN      ] A.Ko\n[  FAILED  ] A.Ko (1 ms)\n", 1, 0, 1,
         "ended with exit status 1", {}},
        {"a clean summary and a failing status", "[  PASSED  ] 2 tests.\n", 1, 2, 1, "ended with exit status 1", {}},
        {"a crash", "[ RUN      ] A.Crash\n", 0xC0000005, 0, 1, "crashed (status 0xC0000005)", {}},
        {"no count line", "[ RUN      ] A.Ok\n[       OK ] A.Ok (0 ms)\n", 0, 0, 1, "without its count line", {}},
        {"failures counted and status 0", "[  PASSED  ] 1 test.\n[  FAILED  ] 2 tests, listed below:\n[  FAILED  ] A.X\n"
         "[  FAILED  ] A.Y\n", 0, 1, 2, "counted 2 failed tests but ended with exit status 0", {"A.X", "A.Y"}},
        {"a count line inside another line", "note: [  PASSED  ] 5 tests.\n", 0, 0, 1, "without its count line", {}},
        {"a count line with more after it", "[  PASSED  ] 5 tests. (and some)\n", 0, 0, 1, "without its count line", {}},
        {"past its bound", "[  PASSED  ] 1 test.\n", std::nullopt, 1, 1, "ran past its bound", {}},
        // A filter that names no test: Google Test runs nothing and ends with status 0.
        {"no test ran", "[==========] 0 tests from 0 test suites ran. (0 ms total)\n[  PASSED  ] 0 tests.\n", 0, 0, 1,
         "ran no test", {}},
        {"a shard of the listed tests", "[==========] 2 tests from 1 test suite ran. (3 ms total)\n[  PASSED  ] 2 tests.\n",
         0, 2, 1, "ran 2 of the 8 tests it lists", {}},
        {"all listed tests, some skipped", "[==========] 8 tests from 2 test suites ran. (3 ms total)\n[  PASSED  ] 7 tests.\n"
         "[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] A.S\n", 0, 7, 0, "", {}},
    };
    // The check for tests that ran is fed 8 as the listed count. It applies only to outputs with a
    // "[==========] N tests from" summary. Thus 2 of 8 is a problem, and 8 ran with 7 passed and 1
    // skipped is not.
    for (const auto& c : cases) {
        const bool counted_run = c.output.find("[==========] ") != std::string::npos &&
                                 c.output.find(" from ") != std::string::npos;
        // Outputs without that summary get no listed count, so verdict skips the comparison for
        // them.
        const ProgramResult r =
            verdict(c.output, c.status, "ran past its bound of 5 s", counted_run ? std::optional(8) : std::nullopt);
        EXPECT_EQ(r.passed, c.passed) << c.what;
        EXPECT_EQ(r.failed, c.failed) << c.what;
        EXPECT_EQ(r.failed_tests, c.failed_tests) << c.what;
        // An empty expected problem means none may appear; the first one found is printed to show
        // why.
        if (*c.problem == '\0') {
            EXPECT_TRUE(r.problems.empty()) << c.what << ": " << (r.problems.empty() ? "" : r.problems[0]);
        } else {
            // ASSERT ends the test here, so problems[0] below is never read from an empty vector.
            ASSERT_EQ(r.problems.size(), 1u) << c.what;
            EXPECT_NE(r.problems[0].find(c.problem), std::string::npos) << c.what << ": " << r.problems[0];
        }
    }
}

// Skipped names come from the lines after the counted "N tests, listed below:" line, and skipped
// tests add nothing to failed.
TEST(Verdict, NamesTheSkippedTestsItCounted) {
    const ProgramResult r = verdict(
        "[  PASSED  ] 1 test.\n[  SKIPPED ] 2 tests, listed below:\n[  SKIPPED ] A.X\n[  SKIPPED ] A.Y\n\n", 0);
    EXPECT_EQ(r.skipped_tests, (std::vector<std::string>{"A.X", "A.Y"}));
    EXPECT_EQ(r.failed, 0);
    // A skip printed while the tests run is no count: nothing is named from it.
    EXPECT_TRUE(verdict("[  SKIPPED ] A.X (0 ms)\n[  PASSED  ] 0 tests.\n", 0).skipped_tests.empty());
    // Counted and not named: still one line each.
    const ProgramResult unnamed = verdict("[  PASSED  ] 1 test.\n[  SKIPPED ] 2 tests, listed below:\n[  SKIPPED ] A.X\n", 0);
    // Two skips are counted but only A.X is named. The list still holds two entries, and only the
    // first is checked.
    ASSERT_EQ(unnamed.skipped_tests.size(), 2u);
    EXPECT_EQ(unnamed.skipped_tests[0], "A.X");
}

// From these cases, listed_tests reads --gtest_list_tests output: a suite line ends in '.' and
// tests are indented under it. Text after '#' is dropped, CR LF is accepted, and DISABLED_ tests
// and whole DISABLED_ suites are left out. gtest_main's opening line is passed over. Empty output
// gives 0, but output with no suite, or a test before any suite, gives no count.
TEST(Verdict, CountsTheListedTestsThatCanRun) {
    const struct {
        const char* what;
        std::string output;
        std::optional<int> tests;
    } cases[] = {
        {"two suites", "A.\n  Uno\n  Due\nB.\n  Tre\n", 3},
        {"CR LF and a parameter", "P/A.  # TypeParam = int\r\n  Uno/0  # GetParam() = 1\r\n  Uno/1  # GetParam() = 2\r\n", 2},
        {"disabled tests never run", "A.\n  Uno\n  DISABLED_Due\nDISABLED_B.\n  Tre\n", 1},
        {"nothing", "", 0},
        {"gtest_main's line first", "Running main() from gtest_main.cc\nA.\n  Uno\n", 1},
        {"no suite at all", "Running main() from gtest_main.cc\n", std::nullopt},
        {"a test before any suite", "  Uno\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(listed_tests(c.output), c.tests) << c.what;
}

// Every variable whose name starts with GTEST_, in any case, is removed. GTESTX and the "=C:"
// drive entry stay.
TEST(Environment, KeepsAllButGoogleTestsVariables) {
    // The literal's own closing null follows the last string, so the block ends in two nulls as an
    // environment block does.
    const wchar_t block[] = L"=C:=C:\\kit\0PATH=C:\\Windows\0GTEST_FILTER=Nessuno.*\0gtest_total_shards=4\0"
                            L"GTEST_SHARD_INDEX=1\0GTESTX=1\0TEMP=C:\\Temp\0";
    const std::wstring kept = without_test_settings(block);
    // sizeof counts the literal's closing null, so expected keeps the block's final double null.
    const wchar_t expected[] = L"=C:=C:\\kit\0PATH=C:\\Windows\0GTESTX=1\0TEMP=C:\\Temp\0";  // and the closing null
    EXPECT_EQ(kept, std::wstring(expected, sizeof expected / sizeof(wchar_t)));
    // A block left with no variable is still two nulls, not an empty string.
    EXPECT_EQ(without_test_settings(L"GTEST_FILTER=x\0"), std::wstring(L"\0\0", 2));
}

// With no problems a row that cannot go on counts as not_run and the list is untouched. With
// problems it fails, and the reason is appended after "then it could not go on: ".
TEST(RowVerdict, ARowWithProblemsFailsEvenWhenItCannotGoOn) {
    std::vector<std::string> none;
    EXPECT_EQ(row_verdict(none, "the shell is not there"), Outcome::not_run);
    EXPECT_TRUE(none.empty());
    std::vector<std::string> found = {"box 1: got another text"};
    EXPECT_EQ(row_verdict(found, "the shell is not there"), Outcome::failed);
    EXPECT_EQ(found, (std::vector<std::string>{"box 1: got another text", "then it could not go on: the shell is not there"}));
}

// standard_user_unavailable gives an empty string when the run can go ahead, or else a reason. The
// run needs UAC on and an elevated runner. It also needs a readable token of the same user on the
// shell, of the limited type, with virtualization allowed.
TEST(StandardUserRun, RunsOnlyThroughTheRunnersOwnUserWithAFilteredShellToken) {
    TokenFacts admin;
    admin.user = {1, 1, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0};
    admin.user_name = "PC\\vendor";
    admin.elevation_type = TokenElevationTypeFull;
    admin.elevated = true;
    TokenFacts filtered = admin;
    filtered.elevation_type = TokenElevationTypeLimited;
    filtered.elevated = false;
    filtered.virtualization_allowed = true;
    // A process id of 0 with no token means no shell at all; a nonzero id with no token means the
    // shell's token could not be read.
    const auto shell = [](std::optional<TokenFacts> token, DWORD id = 1234) { return ShellFacts{id, std::move(token)}; };
    TokenFacts other = filtered;
    // Changing one byte of the user is enough to make the shell another user's.
    other.user.back() = 9;
    other.user_name = "PC\\other";
    TokenFacts elevated_shell = admin;
    TokenFacts unfiltered_shell = filtered;
    unfiltered_shell.elevation_type = TokenElevationTypeDefault;
    TokenFacts no_virtualization = filtered;
    no_virtualization.virtualization_allowed = false;
    // A copy of the shell's filtered token, so the runner is not elevated.
    TokenFacts runner_not_elevated = filtered;

    const struct {
        const char* what;
        bool uac;
        TokenFacts runner;
        ShellFacts shell;
        const char* reason;  // a part of the reason expected; empty: it can run
    } cases[] = {
        {"as it should be", true, admin, shell(filtered), ""},
        {"UAC off", false, admin, shell(filtered), "UAC is off"},
        {"a runner not elevated", true, runner_not_elevated, shell(filtered), "not elevated"},
        {"no shell", true, admin, shell(std::nullopt, 0), "no desktop shell"},
        {"a shell whose token cannot be read", true, admin, shell(std::nullopt), "cannot be read"},
        {"a shell of another user", true, admin, shell(other), "runs as PC\\other, the runner as PC\\vendor"},
        {"an elevated shell", true, admin, shell(elevated_shell), "not a filtered (limited) one"},
        {"a shell with an unfiltered token", true, admin, shell(unfiltered_shell), "not a filtered (limited) one"},
        {"virtualization not allowed", true, admin, shell(no_virtualization), "does not allow UAC virtualization"},
    };
    // An empty expected reason means the run must be possible, so the whole reason must be empty.
    for (const auto& c : cases) {
        const std::string reason = standard_user_unavailable(c.uac, c.runner, c.shell);
        if (*c.reason == '\0') {
            EXPECT_EQ(reason, "") << c.what;
        } else {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": \"" << reason << "\"";
        }
    }
}

}  // namespace
}  // namespace kit
