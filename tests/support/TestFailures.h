#pragma once

namespace zorvo::test {

// How many failed assertions the running test has recorded so far; a test compares two counts
// to tell whether the steps between them failed.
int FailedParts();

} // namespace zorvo::test
