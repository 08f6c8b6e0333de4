#pragma once

#include <cstddef>

#include <zorvo/zorvoExport.h>

namespace zorvo {

enum class AtomicWriteStatus {
    Ok,
    CannotOpen,  // the temporary file could not be created, or the target is not writable
    CannotWrite, // writing, closing or renaming failed; the target is unchanged
};

struct AtomicWriteChunk {
    const void* data;
    std::size_t size;
};

// Replaces a file as a whole: the bytes go to "<target>.tmp<pid>_<n>" in the target's folder,
// which is closed and renamed over the target, so a reader sees either the old file or the new
// one. On any failure the temporary file is removed and the old file stays. No fsync.
// A target that is a symbolic link stays one: the file at the end of its chain of links (which a
// dangling link names) is the one written. A replaced file's permission bits are kept, and its
// owner and group where the process may give them.
class ZORVO_API AtomicFileWriter {
public:
    // `fullPath` is a native path (already resolved).
    static AtomicWriteStatus Write(const char* fullPath, const void* data, std::size_t size);
    static AtomicWriteStatus WriteChunks(const char* fullPath, const AtomicWriteChunk* chunks,
                                         std::size_t count);
};

} // namespace zorvo
