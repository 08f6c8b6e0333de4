#include <zorvo/core/AtomicFileWriter.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvo {

namespace {

std::atomic<uint32_t> g_temporaryCounter{0};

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

// Links followed at most, as the kernel does for one path.
constexpr int kMaxLinks = 40;

// The file `path` names once symbolic links are followed: each link's target in turn (a
// relative one taken from the link's folder), which need not exist (a dangling link names the
// file to create). `existing` is filled when that file exists. False for a link that cannot be
// read, an empty one, or a chain too long or looping.
bool ResolveLinks(const char* path, std::string& resolved, struct stat& existing, bool& exists) {
    resolved = path;
    exists = false;
    for (int links = 0;; ++links) {
        if (::lstat(resolved.c_str(), &existing) != 0) return true; // absent (or unreachable)
        if (!S_ISLNK(existing.st_mode)) {
            exists = true;
            return true;
        }
        if (links == kMaxLinks) return false;
        std::string target(existing.st_size > 0 ? std::size_t(existing.st_size) + 1 : 256, '\0');
        ssize_t n;
        while ((n = ::readlink(resolved.c_str(), target.data(), target.size())) >= 0 &&
               std::size_t(n) == target.size())
            target.resize(target.size() * 2); // the link changed or its size was not given
        if (n <= 0) return false;
        target.resize(std::size_t(n));
        if (target[0] != '/') {
            const std::size_t slash = resolved.rfind('/');
            target.insert(0, slash == std::string::npos ? std::string()
                                                        : resolved.substr(0, slash + 1));
        }
        resolved.swap(target);
    }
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

} // namespace

AtomicWriteStatus AtomicFileWriter::Write(const char* fullPath, const void* data,
                                          std::size_t size) {
    const AtomicWriteChunk chunk{data, size};
    return WriteChunks(fullPath, &chunk, 1);
}

AtomicWriteStatus AtomicFileWriter::WriteChunks(const char* fullPath,
                                                const AtomicWriteChunk* chunks, std::size_t count) {
    if (!fullPath || !*fullPath || (!chunks && count)) return AtomicWriteStatus::CannotOpen;
    // A link stays: the file it names is the one replaced.
    std::string target;
    struct stat old;
    bool exists;
    if (!ResolveLinks(fullPath, target, old, exists)) return AtomicWriteStatus::CannotOpen;
    // rename() would replace a read-only file; such a target counts as not writable.
    if (exists && ::access(target.c_str(), W_OK) != 0) return AtomicWriteStatus::CannotOpen;
    for (std::size_t i = 0; i < count; ++i)
        if (!chunks[i].data && chunks[i].size) return AtomicWriteStatus::CannotWrite;
    std::string temporary;
    temporary.reserve(target.size() + 24);
    temporary = target;
    temporary += ".tmp";
    temporary += std::to_string(::getpid());
    temporary += '_';
    temporary += std::to_string(g_temporaryCounter.fetch_add(1));
    // Private until it has the replaced file's owner and mode.
    const bool replacesFile = exists && S_ISREG(old.st_mode);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          replacesFile ? 0600 : 0666);
    if (fd < 0) return AtomicWriteStatus::CannotOpen;
    bool ok = !replacesFile || TakeOwnerAndMode(fd, old);
    for (std::size_t i = 0; ok && i < count; ++i) {
        if (chunks[i].size == 0) continue;
        ok = WriteAll(fd, static_cast<const uint8_t*>(chunks[i].data), chunks[i].size);
    }
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return AtomicWriteStatus::CannotWrite;
    }
    return AtomicWriteStatus::Ok;
}

} // namespace zorvo
