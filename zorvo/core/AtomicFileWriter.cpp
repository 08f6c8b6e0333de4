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
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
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

// Whether `fullPath` still leads, through its links, to the file `file`. A file moved or replaced
// since the save opened it is not where the save's bytes go (its new name may be a backup).
bool StillAt(const char* fullPath, const struct stat& file) {
    struct stat now;
    return ::stat(fullPath, &now) == 0 && SameFile(now, file);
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
    InPlace, // the folder cannot take the replacement: write through the descriptor
    Again,   // the name changed under the save (another save replaced the file opened, or a
             // name appeared where none was): the save starts over from the open
};

// Saves that find the name changed under them start over this many times at most.
constexpr int kSaveTries = 8;

// Links followed at most on the way to a new file's place, as the kernel does.
constexpr int kMaxLinks = 40;

AtomicWriteStatus StatusOf(Step step) {
    switch (step) {
    case Step::Done: return AtomicWriteStatus::Ok;
    case Step::CannotOpen: return AtomicWriteStatus::CannotOpen;
    default: return AtomicWriteStatus::CannotWrite;
    }
}

// Splits `path` into its folder ("." when it has none) and its last name; false when that name
// is empty, "." or "..".
bool SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    folder = slash == std::string::npos ? std::string(".")
             : slash == 0               ? std::string("/")
                                        : path.substr(0, slash);
    return !name.empty() && name != "." && name != "..";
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

// Whether the kernel's link protection (fs.protected_symlinks, taken as on where it cannot be
// read) lets the process follow `link`, a link in `folder`: in a sticky folder anyone may write
// to, only a link of the process's own user or of the folder's owner.
bool MayFollow(int folder, const struct stat& link) {
    char setting = '1';
    const Descriptor sysctl(::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC));
    if (sysctl.Valid() && ::read(sysctl.Get(), &setting, 1) == 1 && setting == '0') return true;
    struct stat dir;
    if (::fstat(folder, &dir) != 0) return false;
    const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

// The folder and name where a new file for `fullPath` goes, which the kernel found no file at:
// the path's own name, or the end of the dangling link (or chain of links) there. Those links
// are read here, under the kernel's rule for following them (one may have appeared since the
// kernel looked); their folders are opened through the kernel. Again when a name other than a
// link is found (made meanwhile).
Step FindNewPlace(const char* fullPath, Descriptor& folder, std::string& name) {
    std::string path(fullPath);
    for (int links = 0; links <= kMaxLinks; ++links) {
        std::string folderPath;
        if (!SplitPath(path, folderPath, name)) return Step::CannotOpen;
        folder.Reset(::openat(folder.Valid() ? folder.Get() : AT_FDCWD, folderPath.c_str(),
                              O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder.Valid()) return Step::CannotOpen;
        struct stat there;
        if (::fstatat(folder.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? Step::Done : Step::CannotOpen;
        if (!S_ISLNK(there.st_mode)) return Step::Again;
        if (!MayFollow(folder.Get(), there)) return Step::CannotOpen;
        char target[PATH_MAX + 1];
        const ssize_t n = ::readlinkat(folder.Get(), name.c_str(), target, sizeof target);
        if (n <= 0 || n == ssize_t(sizeof target)) return Step::CannotOpen;
        path.assign(target, std::size_t(n)); // relative to the link's folder
    }
    return Step::CannotOpen;
}

// Puts the complete `temporary` at `name` in `folder`. A missing name gets it with no-replace.
// A name that holds a regular file with one name (the file being replaced, or another save's
// that replaced it meanwhile) has the temporary renamed over it when `replacing`; a new file
// whose name appeared starts over. Whatever else the name became (a link, a folder, a file with
// other links) is left alone.
Step Place(Temporary& temporary, int folder, const std::string& name, bool replacing) {
    struct stat there;
    if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return Step::CannotWrite;
        if (temporary.PlaceNew(name)) return Step::Done;
        return errno == EEXIST ? Step::Again : Step::CannotWrite;
    }
    // No links left: another save's rename replaced it as it was looked at.
    if (!replacing || there.st_nlink == 0) return Step::Again;
    if (!S_ISREG(there.st_mode) || there.st_nlink != 1) return Step::CannotWrite;
    if (!temporary.Name()) return Step::InPlace;
    if (!temporary.Close()) return Step::CannotWrite;
    if (temporary.Replace(name)) return Step::Done;
    // A sticky folder (another user's file) or a mount on the name: the name stays as it is.
    return errno == EPERM || errno == EACCES || errno == EBUSY ? Step::InPlace : Step::CannotWrite;
}

// A new file for `fullPath`, where the kernel found none: complete in its folder before it gets
// its name.
Step SaveNew(const char* fullPath, const Chunks& chunks) {
    Descriptor folder;
    std::string name;
    const Step found = FindNewPlace(fullPath, folder, name);
    if (found != Step::Done) return found;
    Temporary temporary(folder.Get());
    if (!temporary.Create(0666)) return Step::CannotOpen;
    if (!WriteChunksTo(temporary.Fd(), chunks)) return Step::CannotWrite;
    return Place(temporary, folder.Get(), name, false);
}

// Replaces the single-link regular file open at `fd`, which `fullPath` led to, by a complete
// temporary renamed over its name in its folder. The place found is the file's name now: one
// the file was moved to meanwhile is not replaced, the save starts over.
Step Replace(const char* fullPath, int fd, const struct stat& file, const Chunks& chunks) {
    Descriptor folder;
    std::string name;
    if (!FindPlace(fd, file, folder, name)) return Step::InPlace;
    if (!StillAt(fullPath, file)) return Step::Again;
    Temporary temporary(folder.Get());
    // Private until it has the replaced file's owner and mode, which it takes once written: a
    // write by a process without the capability clears the set-id bits.
    if (!temporary.Create(0600)) return Step::InPlace;
    if (!WriteChunksTo(temporary.Fd(), chunks) || !TakeOwnerAndMode(temporary.Fd(), file))
        return Step::CannotWrite;
    return Place(temporary, folder.Get(), name, true);
}

// Saves of one file rewritten in place wait this long at most for their turn, in milliseconds.
constexpr int kTurnWaitMs = 1000;

// Takes an exclusive lock on the file open at `fd`, which goes with the descriptor, so that
// saves rewriting one file in place take turns: the bytes of two at once would mix (the longer's
// tail after the shorter's, or the shorter padded to the longer's size). A lock held longer (by
// another program, or the caller's own) or a file system without locks does not stop the save.
void TakeTurn(int fd) {
    for (int waited = 0; waited < kTurnWaitMs; ++waited) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR)) return;
        const timespec millisecond{0, 1000000};
        ::nanosleep(&millisecond, nullptr);
    }
}

// Rewrites the regular file open at `fd` in place, from its start, and cuts it to the new size,
// in its turn. What the file size limit or the free space forbid is refused before a byte
// changes.
Step RewriteInPlace(int fd, const Chunks& chunks) {
    TakeTurn(fd);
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

// Writes to the file the kernel opened at `fd` for `fullPath`.
Step SaveOpened(const char* fullPath, int fd, const Chunks& chunks) {
    struct stat file;
    if (::fstat(fd, &file) != 0) return Step::CannotOpen;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Step::CannotOpen;
    if (S_ISCHR(file.st_mode) || S_ISFIFO(file.st_mode)) return WriteThrough(fd, chunks);
    // A block device (a disk) is never a save's target; nor is anything else but a file.
    if (!S_ISREG(file.st_mode)) return Step::CannotOpen;
    const Step step = file.st_nlink == 1 ? Replace(fullPath, fd, file, chunks) : Step::InPlace;
    if (step != Step::InPlace) return step;
    // A file the path no longer leads to (another save replaced it, or it was moved) is not
    // written in place, where the bytes would miss the name: the save starts over at the name.
    return StillAt(fullPath, file) ? RewriteInPlace(fd, chunks) : Step::Again;
}

// One save: what the kernel opens at `fullPath` decides how it is written.
Step SaveOnce(const char* fullPath, const Chunks& chunks) {
    // The kernel resolves every link, with its protections. Without blocking, so that a FIFO
    // nobody reads is refused (ENXIO) instead of waiting, and with no terminal taken over. No
    // file is created here: a new one gets its name only once complete.
    const Descriptor target(::open(fullPath, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (target.Valid()) return SaveOpened(fullPath, target.Get(), chunks);
    return errno == ENOENT ? SaveNew(fullPath, chunks) : Step::CannotOpen;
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
    for (int attempt = 1;; ++attempt) {
        const Step step = SaveOnce(fullPath, all);
        if (step != Step::Again) return StatusOf(step);
        if (attempt == kSaveTries) return AtomicWriteStatus::CannotWrite;
    }
}

} // namespace zorvo
