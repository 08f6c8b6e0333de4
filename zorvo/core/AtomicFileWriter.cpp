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

} // namespace

AtomicWriteStatus AtomicFileWriter::Write(const char* fullPath, const void* data,
                                          std::size_t size) {
    const AtomicWriteChunk chunk{data, size};
    return WriteChunks(fullPath, &chunk, 1);
}

AtomicWriteStatus AtomicFileWriter::WriteChunks(const char* fullPath,
                                                const AtomicWriteChunk* chunks, std::size_t count) {
    if (!fullPath || !*fullPath || (!chunks && count)) return AtomicWriteStatus::CannotOpen;
    // rename() would replace a read-only file; such a target counts as not writable.
    if (::access(fullPath, F_OK) == 0 && ::access(fullPath, W_OK) != 0)
        return AtomicWriteStatus::CannotOpen;
    for (std::size_t i = 0; i < count; ++i)
        if (!chunks[i].data && chunks[i].size) return AtomicWriteStatus::CannotWrite;
    std::string temporary;
    temporary.reserve(std::char_traits<char>::length(fullPath) + 24);
    temporary = fullPath;
    temporary += ".tmp";
    temporary += std::to_string(::getpid());
    temporary += '_';
    temporary += std::to_string(g_temporaryCounter.fetch_add(1));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return AtomicWriteStatus::CannotOpen;
    bool ok = true;
    for (std::size_t i = 0; ok && i < count; ++i) {
        if (chunks[i].size == 0) continue;
        ok = WriteAll(fd, static_cast<const uint8_t*>(chunks[i].data), chunks[i].size);
    }
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), fullPath) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return AtomicWriteStatus::CannotWrite;
    }
    return AtomicWriteStatus::Ok;
}

} // namespace zorvo
