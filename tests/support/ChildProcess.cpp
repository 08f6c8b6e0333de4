/*
 * Runs test bodies in forked children, so that limits, dropped privileges and fatal signals stay
 * out of the test process. A child that finishes leaves through _exit, which skips the exit
 * handlers and buffered output inherited from the parent. The parent reads the result from
 * waitpid, retrying when a signal interrupts the wait. A reserved exit code separates a failed
 * set-up from the body's own result.
 */
#include "support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvo::test {

namespace {

// A body that itself returns 250 through RunInChild is therefore reported as -1.
constexpr int kSetupFailed = 250;

// The exit code of the child `pid` once it ends, or -1 when it died from a signal.
int WaitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::vector<int> RunInChildren(std::size_t count, const std::function<int(std::size_t)>& body) {
    std::vector<int> codes(count, -1);
    // Every child waits for the end of this pipe, which comes when the parent closes it.
    int start[2];
    if (::pipe(start) != 0) return codes;
    std::vector<pid_t> pids(count, -1);
    for (std::size_t i = 0; i < count; ++i) {
        pids[i] = ::fork();
        // The child closes its own write end first; while any copy stays open, its read would not
        // see the end of the pipe and it would wait forever.
        if (pids[i] == 0) {
            ::close(start[1]);
            char byte;
            while (::read(start[0], &byte, 1) < 0 && errno == EINTR) {}
            ::_exit(body(i));
        }
    }
    ::close(start[0]);
    ::close(start[1]);
    // Waiting in index order works whatever order they end in, since an ended child stays waitable
    // until collected.
    for (std::size_t i = 0; i < count; ++i)
        if (pids[i] > 0) codes[i] = WaitForExit(pids[i]);
    return codes;
}

int RunInChild(const ChildOptions& options, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (options.fileSizeLimit != 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(kSetupFailed);
        }
        if (options.dropRoot && ::geteuid() == 0) {
            // The groups go before the user ID, because changing them needs the privilege that
            // setresuid gives up.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(kSetupFailed);
        }
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (!WIFEXITED(status)) return -1;
    const int code = WEXITSTATUS(status);
    return code == kSetupFailed ? -1 : code;
}

int SignalEndingChild(uint64_t fileSizeLimit, const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const rlimit noCore{0, 0};
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        // An ignored signal stays ignored across fork, so the default action is restored
        // explicitly.
        std::signal(SIGXFSZ, SIG_DFL);
        if (::setrlimit(RLIMIT_CORE, &noCore) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(kSetupFailed);
        body();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return WIFEXITED(status) && WEXITSTATUS(status) != kSetupFailed ? 0 : -1;
}

} // namespace zorvo::test
