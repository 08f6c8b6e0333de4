/*
 * Closes the held stream on destruction or replacement; transfers null the source.
 */
#include <zorvo/core/ScopedFile.h>

#include <zorvo/core/zorvoFios.h>

namespace zorvo {

ScopedFile::~ScopedFile() {
    if (file_) zorvoFios::Close(file_);
}

ScopedFile& ScopedFile::operator=(ScopedFile&& other) noexcept {
    // Without this test, a self-move would close the stream.
    if (this != &other) {
        if (file_) zorvoFios::Close(file_);
        file_ = other.file_;
        other.file_ = nullptr;
    }
    return *this;
}

FILE* ScopedFile::Detach() {
    FILE* f = file_;
    file_ = nullptr;
    return f;
}

} // namespace zorvo
