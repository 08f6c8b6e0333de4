#pragma once

#include <cstdio>

#include <zorvo/Export.h>

namespace zorvo {

// Closes a stream opened through zorvoFios when it goes out of scope.
class ZORVO_API ScopedFile {
public:
    explicit ScopedFile(FILE* file = nullptr) : file_(file) {}
    ~ScopedFile();
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    ScopedFile(ScopedFile&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }
    ScopedFile& operator=(ScopedFile&& other) noexcept;

    FILE* Get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    // Gives up ownership without closing.
    FILE* Detach();

private:
    FILE* file_;
};

} // namespace zorvo
