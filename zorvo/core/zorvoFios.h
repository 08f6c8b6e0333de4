#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <zorvo/core/zorvoObject.h>
#include <zorvo/Export.h>

namespace zorvo {

// File access relative to one process-wide root folder.
//
// A path is absolute when it begins with "\" (its backslashes become "/", so "\tmp\x" is
// "/tmp/x") or when its second character is ":" and its third "/" or "\"; every other path,
// one beginning with "/" included, is appended to the root. A resolved path that would not fit
// in 259 characters is refused: the operation fails as for a missing file.
class ZORVO_API zorvoFios : public zorvoObject {
public:
    static zorvoFios& Instance();

    // Sets the root (null or "." mean the current folder). The root is kept with "/" separators
    // and a trailing "/"; a relative root is stored as the absolute folder it names. A non-null
    // root also becomes the current folder. A root that does not fit is refused (logged).
    // Any thread may resolve paths while the host sets the root.
    static void SetRoot(const char* root);
    // A copy of the root owned by the calling thread, valid until its next call.
    static const char* GetRoot();
    static int32_t RootLength();

    // Writes the resolved path into the 260-byte `out`; false (and `out` empty) when refused.
    static bool GetFullPath(const char* path, char* out);

    // Modes "rb"; "wb" (write + truncate); "ab" (write without truncate). Null on failure.
    static FILE* Open(const char* path, bool write, bool truncate);
    static void Close(FILE* file);
    static uint32_t Read(FILE* file, void* buffer, uint32_t length);
    // True only when the file opened, the seek succeeded and exactly `length` bytes were read.
    static bool Read(const char* path, void* buffer, uint32_t length, uint32_t offset);
    // 1 when the whole block was written (a block of 0 bytes counts as written), else 0.
    static uint32_t Write(FILE* file, const void* data, uint32_t length);
    // True when the file opened, every byte was written and the file closed cleanly.
    static bool Write(const char* path, const void* data, uint32_t length, bool truncate);
    // Origin 0 the start, 1 the current position, 2 the end.
    static bool Seek(FILE* file, uint32_t offset, int32_t origin);
    // Size of a regular file; 0 for a missing file, a folder, a FIFO or device, or a file too
    // large for the 32-bit size.
    static int32_t Size(const char* path);
    // Creates the folders of a root-relative path up to its first "." (see the source).
    static bool MakeDir(const char* path);
    // Appends every non-folder entry matching `pattern` below `folder`, depth first, as paths
    // relative to `folder`. Folders whose names begin with "." and symbolic links to folders are
    // not entered; entries are visited in name order.
    static void SearchFiles(const char* folder, const char* pattern, std::vector<std::string>& out);

    // The same operations on a path that is already resolved (never joined with the root again).
    ZORVO_INTERNAL static FILE* OpenResolved(const char* fullPath, bool write, bool truncate);
    ZORVO_INTERNAL static int32_t SizeResolved(const char* fullPath);
    ZORVO_INTERNAL static bool ReadResolved(const char* fullPath, void* buffer, uint32_t length,
                                            uint32_t offset);

    zorvoFios(const zorvoFios&) : zorvoObject() {}
    zorvoFios& operator=(const zorvoFios&) { return *this; }

private:
    zorvoFios() = default;
};

} // namespace zorvo
