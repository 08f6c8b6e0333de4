/*
 * Counts failed parts in the current test's result; call it inside a test, because
 * current_test_info() is null elsewhere.
 */
#include "support/TestFailures.h"

#include <gtest/gtest.h>

namespace zorvo::test {

int FailedParts() {
    const testing::TestResult* result =
        testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

} // namespace zorvo::test
