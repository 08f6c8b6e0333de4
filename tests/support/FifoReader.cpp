/*
 * Drains a FIFO in the background: the constructor opens both ends and starts a thread that
 * appends to bytes_, and Take ends that thread and hands over the bytes.
 */
#include "support/FifoReader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zorvo::test {

FifoReader::FifoReader(const std::string& path) {
    readEnd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (readEnd_ < 0) return;
    // The order matters: a non-blocking open for writing fails unless a reader already exists.
    writeEnd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const int flags = ::fcntl(readEnd_, F_GETFL);
    if (writeEnd_ < 0 || flags < 0 || ::fcntl(readEnd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        if (writeEnd_ >= 0) ::close(writeEnd_);
        writeEnd_ = -1;
        return;
    }
    thread_ = std::thread([this] {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(readEnd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            bytes_.append(buffer, std::size_t(n));
        }
    });
}

FifoReader::~FifoReader() {
    Take();
    if (readEnd_ >= 0) ::close(readEnd_);
}

std::string FifoReader::Take() {
    if (writeEnd_ >= 0) {
        ::close(writeEnd_);
        writeEnd_ = -1;
    }
    // bytes_ has no lock, so it may be read only after the join.
    if (thread_.joinable()) thread_.join();
    return bytes_;
}

} // namespace zorvo::test
