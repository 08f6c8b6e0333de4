#pragma once

#include <cstddef>

#include <zorvo/Export.h>

namespace zorvo {

enum class AtomicWriteStatus {
    Ok,
    CannotOpen,  // the target cannot be opened for writing, or is refused; it is unchanged
    CannotWrite, // writing, closing or renaming failed; a replaced file is unchanged (see below)
};

struct AtomicWriteChunk {
    const void* data;
    std::size_t size;
};

// Saves a file. The kernel resolves the path, links included (with its link protections, such
// as fs.protected_symlinks); no link is followed here but for the end of a dangling one. What
// happens then depends on what the kernel opened:
// - a regular file with one name, or none yet: the bytes go to a temporary in the folder of that
//   file, unnamed where the file system allows (so a process killed while writing leaves
//   nothing) and named ".zorvo-<pid>-<n>.tmp" only for the rename. It takes the replaced file's
//   permission bits, and its owner and group where the process may give them. Once complete it
//   is renamed over the file's name while that name holds a regular file with one name (the
//   file opened, or what another save put there meanwhile: the last save wins); a new file is
//   linked in with no-replace. A reader sees the old file or the new one; a link goes on naming
//   the new bytes; on any failure the old file stays as it was and the temporary goes. A save
//   whose name changed under it (the file it opened was replaced or moved away, a new name
//   appeared) starts over, a few times at most; one whose name came to hold anything else (a link, a folder, a
//   file with other links) fails (CannotWrite). No fsync.
// - a regular file with other hard links, or one whose folder takes no temporary or whose name
//   may not be replaced (a read-only or sticky folder; any file without /proc, where the folder
//   of an open file cannot be found): rewritten in place from its start and cut to the new size,
//   so every name sees the new bytes and mode and owner stay; saves of one such file take turns
//   (an exclusive flock on it, waited for a second at most). Not atomic: a size over the file
//   size limit or the free space is refused first, file unchanged, but a write that fails after
//   that leaves the new bytes up to the failure and the old ones after them (CannotWrite).
// - a character device or a FIFO: the bytes are written through it; a FIFO nobody reads is
//   refused (CannotOpen) instead of waiting for a reader.
// - a block device, a socket or a folder: refused (CannotOpen), untouched.
// A dangling link the kernel followed (it found no file at its end) is read here to its end,
// under the kernel's rule for following links, and that end's folder is opened through the
// kernel; the new file appears there only complete, as above.
class ZORVO_API AtomicFileWriter {
public:
    // `fullPath` is a native path (already resolved).
    static AtomicWriteStatus Write(const char* fullPath, const void* data, std::size_t size);
    static AtomicWriteStatus WriteChunks(const char* fullPath, const AtomicWriteChunk* chunks,
                                         std::size_t count);
};

} // namespace zorvo
