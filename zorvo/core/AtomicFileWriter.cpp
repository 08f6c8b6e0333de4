#include <zorvo/core/AtomicFileWriter.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvo {

namespace {

std::atomic<uint32_t> g_temporaryCounter{0};

// Owns one descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now; false when the close reports an error (a write the file system gave back).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0 || errno == EINTR;
    }

private:
    int fd_;
};

// Keeps SIGPIPE away from the calling thread while it lives, so a write to a FIFO whose reader
// went away fails with EPIPE instead of ending the process; a SIGPIPE raised meanwhile is taken.
class QuietBrokenPipe {
public:
    QuietBrokenPipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        wasPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        blocked_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
    }
    ~QuietBrokenPipe() {
        if (!blocked_) return;
        const int saved = errno;
        sigset_t pending;
        if (!wasPending_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{0, 0};
            while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {}
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        errno = saved;
    }
    QuietBrokenPipe(const QuietBrokenPipe&) = delete;
    QuietBrokenPipe& operator=(const QuietBrokenPipe&) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
    bool wasPending_ = false;
    bool blocked_ = false;
};

struct Chunks {
    const AtomicWriteChunk* list;
    std::size_t count;

    uint64_t Total() const {
        uint64_t total = 0;
        for (std::size_t i = 0; i < count; ++i) total += list[i].size;
        return total;
    }
};

bool WriteAll(int fd, const uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteChunksTo(int fd, const Chunks& chunks) {
    for (std::size_t i = 0; i < chunks.count; ++i)
        if (chunks.list[i].size != 0 &&
            !WriteAll(fd, static_cast<const uint8_t*>(chunks.list[i].data), chunks.list[i].size))
            return false;
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `folder` is (not through a link) the file `file`.
bool NamesFile(int folder, const std::string& name, const struct stat& file) {
    struct stat now;
    return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, file);
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Unnamed temporaries are linked in through /proc; without it they cannot be.
bool ProcFdUsable() {
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

// A name for a temporary, short whatever the target's name: ".zorvo-<pid>-<n>.tmp".
std::string TemporaryName() {
    return ".zorvo-" + std::to_string(::getpid()) + '-' +
           std::to_string(g_temporaryCounter.fetch_add(1)) + ".tmp";
}

// Gives the new file the replaced one's owner and group where the process may (best effort: a
// process that may not give a file away keeps it, with the group where it may), then the
// permission bits, after the owner since a change of owner clears the set-id bits.
bool TakeOwnerAndMode(int fd, const struct stat& old) {
    struct stat now;
    if (::fstat(fd, &now) != 0) return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid) {
        const int groupOnly = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        (void)groupOnly;
    }
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// A temporary file in one folder: unnamed (O_TMPFILE) where the file system has them, so that a
// process that dies before the file is complete leaves nothing; otherwise under a short name of
// its own, removed on every failure.
class Temporary {
public:
    explicit Temporary(int folder) : folder_(folder) {}
    ~Temporary() { Discard(); }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    int Fd() const { return fd_.Get(); }

    // False with errno set when the folder takes no new file.
    bool Create(mode_t mode) {
        if (ProcFdUsable()) {
            fd_.Reset(::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
            if (fd_.Valid()) return true;
            // Anything but a file system without unnamed files is the folder's answer.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
        }
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string name = TemporaryName();
            fd_.Reset(
                ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
            if (fd_.Valid()) {
                name_.swap(name);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    // Puts the complete file in at `name`, which must not exist yet (EEXIST when it does).
    bool PlaceNew(const std::string& name) {
        if (name_.empty()) {
            if (!Link(name)) return false;
            if (fd_.Close()) return true;
            ::unlinkat(folder_, name.c_str(), 0);
            return false;
        }
        if (!fd_.Close()) return false;
        if (::renameat2(folder_, name_.c_str(), folder_, name.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS) return false;
            // No such rename here: a second link, then the temporary name goes.
            if (::linkat(folder_, name_.c_str(), folder_, name.c_str(), 0) != 0) return false;
            ::unlinkat(folder_, name_.c_str(), 0);
        }
        name_.clear();
        return true;
    }

    // Gives an unnamed temporary a name of its own, for Replace.
    bool Name() {
        for (int attempt = 0; name_.empty(); ++attempt) {
            std::string name = TemporaryName();
            if (Link(name))
                name_.swap(name);
            else if (errno != EEXIST || attempt == 15)
                return false;
        }
        return true;
    }

    bool Close() { return fd_.Close(); }

    // Renames the finished file over `name`.
    bool Replace(const std::string& name) {
        if (::renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) return false;
        name_.clear();
        return true;
    }

    void Discard() {
        const int saved = errno;
        fd_.Reset();
        if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
        name_.clear();
        errno = saved;
    }

private:
    bool Link(const std::string& name) {
        return ::linkat(AT_FDCWD, ProcPath(fd_.Get()).c_str(), folder_, name.c_str(),
                        AT_SYMLINK_FOLLOW) == 0;
    }

    int folder_;
    Descriptor fd_;
    std::string name_; // empty while unnamed, or once placed
};

enum class Step {
    Done,
    CannotOpen,
    CannotWrite,
    InPlace,   // the folder cannot take the replacement: write through the descriptor
    NameTaken, // a name appeared where none was (a dangling link): open through the kernel
};

AtomicWriteStatus StatusOf(Step step) {
    switch (step) {
    case Step::Done: return AtomicWriteStatus::Ok;
    case Step::CannotWrite: return AtomicWriteStatus::CannotWrite;
    default: return AtomicWriteStatus::CannotOpen;
    }
}

// The folder and name of the file open at `fd` (described by `file`), from /proc and checked by
// device and inode. False where it cannot be found.
bool FindPlace(int fd, const struct stat& file, Descriptor& folder, std::string& name) {
    if (!ProcFdUsable()) return false;
    char path[PATH_MAX + 1];
    const ssize_t n = ::readlink(ProcPath(fd).c_str(), path, sizeof path);
    if (n <= 0 || n == ssize_t(sizeof path) || path[0] != '/') return false;
    const std::string full(path, std::size_t(n));
    const std::size_t slash = full.rfind('/');
    name = full.substr(slash + 1);
    if (name.empty()) return false;
    folder.Reset(
        ::open(slash == 0 ? "/" : full.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder.Valid() && NamesFile(folder.Get(), name, file);
}

// A new file at `fullPath`, which names nothing: complete in the folder before it gets the name.
Step SaveNew(const char* fullPath, const Chunks& chunks) {
    const std::string path(fullPath);
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return Step::CannotOpen;
    const std::string folderPath = slash == std::string::npos ? std::string(".")
                                   : slash == 0               ? std::string("/")
                                                              : path.substr(0, slash);
    const Descriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) return Step::CannotOpen;
    struct stat there;
    if (::fstatat(folder.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        return Step::NameTaken;
    Temporary temporary(folder.Get());
    if (!temporary.Create(0666)) return Step::CannotOpen;
    if (!WriteChunksTo(temporary.Fd(), chunks)) return Step::CannotWrite;
    if (!temporary.PlaceNew(name)) return errno == EEXIST ? Step::NameTaken : Step::CannotWrite;
    return Step::Done;
}

// Replaces the single-link regular file open at `fd` by a complete temporary renamed over its
// name in its folder.
Step Replace(int fd, const struct stat& file, const Chunks& chunks, Descriptor& folder,
             std::string& name) {
    if (!FindPlace(fd, file, folder, name)) return Step::InPlace;
    Temporary temporary(folder.Get());
    // Private until it has the replaced file's owner and mode.
    if (!temporary.Create(0600)) return Step::InPlace;
    if (!TakeOwnerAndMode(temporary.Fd(), file) || !WriteChunksTo(temporary.Fd(), chunks))
        return Step::CannotWrite;
    if (!temporary.Name()) return Step::InPlace;
    if (!temporary.Close()) return Step::CannotWrite;
    // The name must still be the file the kernel opened: a link to it then names the new bytes.
    if (!NamesFile(folder.Get(), name, file)) return Step::CannotWrite;
    if (temporary.Replace(name)) return Step::Done;
    // A sticky folder (another user's file) or a mount on the name: the name stays as it is.
    return errno == EPERM || errno == EACCES || errno == EBUSY ? Step::InPlace : Step::CannotWrite;
}

// Rewrites the regular file open at `fd` in place, from its start, and cuts it to the new size.
// What the file size limit or the free space forbid is refused before a byte changes.
Step RewriteInPlace(int fd, const Chunks& chunks) {
    const uint64_t total = chunks.Total();
    rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        total > limit.rlim_cur)
        return Step::CannotWrite;
    if (total > 0 && total <= uint64_t(INT64_MAX) &&
        ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(total)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        return Step::CannotWrite;
    if (!WriteChunksTo(fd, chunks) || ::ftruncate(fd, off_t(total)) != 0) return Step::CannotWrite;
    return Step::Done;
}

// A character device or FIFO: the bytes go through in order.
Step WriteThrough(int fd, const Chunks& chunks) {
    const QuietBrokenPipe quiet;
    return WriteChunksTo(fd, chunks) ? Step::Done : Step::CannotWrite;
}

// Writes to the file the kernel opened at `fd`. `created`: the kernel made it for this save (at
// the end of a dangling link), so a failed save removes it again.
Step SaveOpened(int fd, const Chunks& chunks, bool created) {
    struct stat file;
    if (::fstat(fd, &file) != 0) return Step::CannotOpen;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Step::CannotOpen;
    if (S_ISCHR(file.st_mode) || S_ISFIFO(file.st_mode)) return WriteThrough(fd, chunks);
    // A block device (a disk) is never a save's target; nor is anything else but a file.
    if (!S_ISREG(file.st_mode)) return Step::CannotOpen;
    if (file.st_nlink == 0) return Step::CannotWrite; // its name went away meanwhile
    Descriptor folder;
    std::string name;
    Step step = file.st_nlink == 1 ? Replace(fd, file, chunks, folder, name) : Step::InPlace;
    if (step == Step::InPlace) step = RewriteInPlace(fd, chunks);
    if (step != Step::Done && created && folder.Valid() && NamesFile(folder.Get(), name, file))
        ::unlinkat(folder.Get(), name.c_str(), 0);
    return step;
}

} // namespace

AtomicWriteStatus AtomicFileWriter::Write(const char* fullPath, const void* data,
                                          std::size_t size) {
    const AtomicWriteChunk chunk{data, size};
    return WriteChunks(fullPath, &chunk, 1);
}

AtomicWriteStatus AtomicFileWriter::WriteChunks(const char* fullPath,
                                                const AtomicWriteChunk* chunks, std::size_t count) {
    if (!fullPath || !*fullPath || (!chunks && count)) return AtomicWriteStatus::CannotOpen;
    for (std::size_t i = 0; i < count; ++i)
        if (!chunks[i].data && chunks[i].size) return AtomicWriteStatus::CannotWrite;
    const Chunks all{chunks, count};
    // The kernel resolves every link, with its protections. Without blocking, so that a FIFO
    // nobody reads is refused (ENXIO) instead of waiting, and with no terminal taken over.
    constexpr int kOpen = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const Descriptor target(::open(fullPath, kOpen));
    if (target.Valid()) return StatusOf(SaveOpened(target.Get(), all, false));
    if (errno != ENOENT) return AtomicWriteStatus::CannotOpen;
    const Step step = SaveNew(fullPath, all);
    if (step != Step::NameTaken) return StatusOf(step);
    // A dangling link (or a file made meanwhile): the kernel follows it and makes its end.
    const Descriptor made(::open(fullPath, kOpen | O_CREAT, 0666));
    if (!made.Valid()) return AtomicWriteStatus::CannotOpen;
    struct stat file;
    const bool created = ::fstat(made.Get(), &file) == 0 && S_ISREG(file.st_mode) &&
                         file.st_size == 0 && file.st_nlink == 1 && file.st_uid == ::geteuid();
    return StatusOf(SaveOpened(made.Get(), all, created));
}

} // namespace zorvo
