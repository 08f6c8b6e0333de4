#pragma once

#include <string>
#include <thread>

namespace zorvo::test {

// Reads a FIFO on a thread of its own from construction until Take(). It holds a write end of
// its own as well, so its reads wait for data instead of ending before a writer comes, and a
// writer that opens the FIFO without blocking finds a reader.
class FifoReader {
public:
    explicit FifoReader(const std::string& path);
    ~FifoReader();
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    bool Opened() const { return readEnd_ >= 0 && writeEnd_ >= 0; }
    // Gives up the reader's own write end and returns what arrived once every writer is gone.
    std::string Take();

private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
    std::string bytes_;
    std::thread thread_;
};

} // namespace zorvo::test
