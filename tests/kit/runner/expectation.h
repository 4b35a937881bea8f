// What Wine is known to do otherwise, as Wine's own conformance tests mark it (todo_wine): a row
// with such an expectation runs under Wine too, its mismatch there is reported as expected, and a
// row that starts passing under Wine is reported so that the expectation is taken away.
#pragma once

namespace kit {

enum class RowResult { passed, failed, not_run };
enum class RowCount {
    passed,
    failed,
    not_run,
    expected_under_wine,  // failed under Wine, as its expectation says: a NOT RUN line, not a failure
    passes_under_wine,    // passed under Wine against its expectation: a failure, until the expectation goes
};

// Whether the runner runs a row: never one a person checks by hand; under Wine a row only Windows
// can run only when it carries an expectation of Wine.
bool row_runs(bool by_hand, bool windows_only, bool wine_differs, bool under_wine);

// How a row's result counts. On Windows, as it is; under Wine, a row with an expectation of Wine
// counts the other way round.
RowCount row_count(RowResult result, bool under_wine, bool wine_differs);

}  // namespace kit
