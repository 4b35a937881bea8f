// The rows Wine is known to run otherwise than Windows (as Wine's todo_wine): which run, and how
// each result counts.
#include <gtest/gtest.h>

#include "tests/kit/runner/expectation.h"

namespace kit {
namespace {

// From these cases, a row marked by hand never runs. A Windows-only row runs under Wine only when
// it also expects Wine to differ. The ordinary rows shown run on both systems.
TEST(WineExpectation, DecidesWhichRowsRun) {
    // The four flags are row_runs's arguments in order; what is the label printed when a row's
    // check fails.
    struct Case { const char* what; bool by_hand, windows_only, wine_differs, under_wine, runs; };
    const Case cases[] = {
        {"an ordinary row, on Windows", false, false, false, false, true},
        {"an ordinary row, under Wine", false, false, false, true, true},
        {"Windows only, on Windows", false, true, false, false, true},
        {"Windows only, under Wine", false, true, false, true, false},
        {"Windows only with an expectation of Wine, under Wine", false, true, true, true, true},
        {"by hand, on Windows", true, false, false, false, false},
        {"by hand with an expectation, under Wine", true, true, true, true, false},
    };
    // Each case is checked on its own with EXPECT, so one wrong answer still lets the other rows
    // be checked.
    for (const Case& c : cases) {
        EXPECT_EQ(row_runs(c.by_hand, c.windows_only, c.wine_differs, c.under_wine), c.runs) << c.what;
    }
}

// Only under Wine with an expectation does a result change meaning. A failure counts as
// expected_under_wine and a pass as passes_under_wine. Elsewhere a result counts as itself, and
// not_run stays not_run.
TEST(WineExpectation, CountsAMismatchAsExpectedAndAPassAsAFailure) {
    struct Case { const char* what; RowResult result; bool under_wine, wine_differs; RowCount count; };
    const Case cases[] = {
        {"passed on Windows", RowResult::passed, false, true, RowCount::passed},
        {"failed on Windows, whatever Wine does", RowResult::failed, false, true, RowCount::failed},
        {"failed under Wine as expected", RowResult::failed, true, true, RowCount::expected_under_wine},
        {"passed under Wine against the expectation", RowResult::passed, true, true, RowCount::passes_under_wine},
        {"not run under Wine", RowResult::not_run, true, true, RowCount::not_run},
        {"failed under Wine without an expectation", RowResult::failed, true, false, RowCount::failed},
        {"passed under Wine without an expectation", RowResult::passed, true, false, RowCount::passed},
    };
    // The streamed label names the case that failed.
    for (const Case& c : cases) EXPECT_EQ(row_count(c.result, c.under_wine, c.wine_differs), c.count) << c.what;
}

}  // namespace
}  // namespace kit
