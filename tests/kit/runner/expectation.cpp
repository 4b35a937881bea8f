// The decision on rows that Wine is known to run otherwise than Windows.
#include "expectation.h"

namespace kit {

bool row_runs(bool by_hand, bool windows_only, bool wine_differs, bool under_wine) {
    if (by_hand) return false;
    return !under_wine || !windows_only || wine_differs;
}

RowCount row_count(RowResult result, bool under_wine, bool wine_differs) {
    switch (result) {
        case RowResult::not_run: return RowCount::not_run;
        case RowResult::passed:
            return under_wine && wine_differs ? RowCount::passes_under_wine : RowCount::passed;
        case RowResult::failed:
            return under_wine && wine_differs ? RowCount::expected_under_wine : RowCount::failed;
    }
    return RowCount::failed;
}

}  // namespace kit
