#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zorvo::test {

struct ChildOptions {
    // Bytes a file may grow to in the child (RLIMIT_FSIZE, SIGXFSZ ignored so writes fail with
    // EFBIG); 0 leaves the limit alone.
    uint64_t fileSizeLimit = 0;
    // Run as user and group 65534 when the test runs as root, so permission bits apply.
    bool dropRoot = false;
};

// Runs `body` in a forked child and returns its exit code (body's result), or -1 when the child
// could not be started, could not take the options, or died from a signal.
int RunInChild(const ChildOptions& options, const std::function<int()>& body);

// Runs `body(i)` for i = 0 .. count - 1, each in a forked child of its own; the children are
// all started before any of them begins `body`, so they run at once. Returns each child's exit
// code (its body's result), or -1 for one that could not be started or died from a signal.
std::vector<int> RunInChildren(std::size_t count, const std::function<int(std::size_t)>& body);

// Runs `body` in a forked child whose files may not grow past `fileSizeLimit` bytes, with the
// file size signal (SIGXFSZ) left to end it and no core file; returns the signal that ended the
// child, 0 when it exited, or -1 when it could not be started or set up.
int SignalEndingChild(uint64_t fileSizeLimit, const std::function<void()>& body);

} // namespace zorvo::test
