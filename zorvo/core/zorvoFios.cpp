/*
 * Turns caller paths into full paths in fixed-size buffers and hands them to C stdio or the
 * platform layer. Path-taking calls go through Resolve, which joins a relative path to a locked
 * copy of the root, while the Resolved variants start after that step; MakeDir adds the root
 * itself. The root text and its length are shared between threads, and SetRoot replaces both under
 * one lock. Failures come back as false, null or zero.
 */
#include <zorvo/core/zorvoFios.h>

#include <cstring>
#include <limits>
#include <mutex>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/PathUtil.h>
#include <zorvo/platform/detail/zorvoPlatformFile.h>

namespace zorvo {
namespace {

// The host sets the root while builds on the builder thread resolve paths with it: both sides
// go through the lock, and readers work on a copy.
std::mutex g_rootMutex;
char g_root[kPathBufferSize] = "";
// Length of g_root without its terminator. Both change under the same lock, so
// g_root[g_rootLength] is the terminator whenever the lock is free.
int32_t g_rootLength = 0;

// Copies the root into `out` (kPathBufferSize bytes); its length.
std::size_t CopyRoot(char* out) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    const std::size_t length = static_cast<std::size_t>(g_rootLength);
    // The extra byte is the terminator, so out is a usable string even while the root is empty and
    // the length is 0.
    std::memcpy(out, g_root, length + 1);
    return length;
}

bool IsAbsolute(const char* path) {
    // The tests stop at a terminator, so "" and "C" are not read past their end. "C:maps" counts
    // as relative because its third character is not a separator.
    return path[0] == '\\' || (path[0] && path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
}

// The length excludes the terminator: 259 characters fit because the 260-byte buffers keep one
// byte for it.
bool Fits(std::size_t length) { return length <= static_cast<std::size_t>(kMaxPath); }

bool Resolve(const char* path, char* out) {
    // Emptied first, so a refusal below leaves an empty string instead of stale text.
    out[0] = '\0';
    if (!path) return false;
    const std::size_t length = std::strlen(path);
    if (path[0] == '\\') {
        // This platform's absolute form: every separator becomes "/".
        if (!Fits(length)) return false;
        for (std::size_t i = 0; i <= length; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
        return true;
    }
    if (IsAbsolute(path)) {
        if (!Fits(length)) return false;
        std::memcpy(out, path, length + 1);
        return true;
    }
    char root[kPathBufferSize];
    const std::size_t rootLength = CopyRoot(root);
    // The sum is checked before either copy. With the 6-character root "/data/", a path of 253
    // characters gives 259 and passes, while 254 gives 260 and is refused.
    if (!Fits(rootLength + length)) return false;
    std::memcpy(out, root, rootLength);
    std::memcpy(out + rootLength, path, length + 1);
    return true;
}

// Appends "/" when missing; false when the text would not fit.
bool EndWithSlash(char* text) {
    const std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '/') return true;
    if (!Fits(length + 1)) return false;
    text[length] = '/';
    text[length + 1] = '\0';
    return true;
}

bool CurrentFolderWithSlash(char* out) {
    return platform::GetCurrentFolder(out, kPathBufferSize) && EndWithSlash(out);
}

// Lists one folder, adds its matching files, then recurses, so files come before the contents of
// subfolders. The full path, which must end in "/", is used for listing, and the relative one
// builds the results: searching "maps/" reports "maps/a/b.txt" as "a/b.txt". A folder that cannot
// be listed is skipped without an error.
void Walk(const std::string& full, const std::string& relative, const char* pattern,
          std::vector<std::string>& out) {
    std::vector<platform::FolderEntry> entries;
    if (!platform::ListFolder(full.c_str(), entries)) return;
    for (const auto& e : entries)
        if (!e.isFolder && platform::MatchPattern(pattern, e.name.c_str()))
            out.push_back(relative + e.name);
    // Not entering linked folders keeps a link to a parent from causing endless recursion. The dot
    // test also excludes "." and "..".
    for (const auto& e : entries)
        if (e.isFolder && !e.isLinkFolder && e.name[0] != '.')
            Walk(full + e.name + "/", relative + e.name + "/", pattern, out);
}

} // namespace

zorvoFios& zorvoFios::Instance() {
    static zorvoFios instance;
    return instance;
}

void zorvoFios::SetRoot(const char* root) {
    char text[kPathBufferSize];
    char old[kPathBufferSize];
    // Taken before anything changes, so the refusal messages can name the root that stays in
    // force.
    CopyRoot(old);
    const bool current = !root || std::strcmp(root, ".") == 0;
    if (current) {
        if (!platform::GetCurrentFolder(text, sizeof text)) {
            zorvo_printf("The current folder cannot be used as the file root; the root stays %s\n",
                         old);
            return;
        }
    } else {
        if (!Fits(std::strlen(root))) {
            zorvo_printf("File root too long; the root stays %s\n(%s)\n", old, root);
            return;
        }
        std::strcpy(text, root);
    }
    ReplaceSep(text);
    if (!EndWithSlash(text)) {
        zorvo_printf("File root too long; the root stays %s\n(%s)\n", old, text);
        return;
    }
    // ChangeFolder comes first in the condition so that an absolute root becomes the current
    // folder too; the leading "/" then only decides whether the text must be replaced by its
    // absolute form.
    if (root && platform::ChangeFolder(text) && text[0] != '/') {
        // A relative root names a folder below the old current folder: keep its absolute form so
        // that paths are not resolved against it twice.
        char absolute[kPathBufferSize];
        if (!CurrentFolderWithSlash(absolute)) {
            zorvo_printf("File root too long; the root stays %s\n(%s)\n", old, text);
            return;
        }
        std::strcpy(text, absolute);
    }
    // Locked only for the final store. CopyRoot takes the same non-recursive mutex, so it must not
    // be called from here on. Text and length change together, so a reader cannot pair a new root
    // with an old length.
    std::lock_guard<std::mutex> lock(g_rootMutex);
    std::strcpy(g_root, text);
    g_rootLength = static_cast<int32_t>(std::strlen(g_root));
}

// A copy per thread: the root may change while the caller reads it.
const char* zorvoFios::GetRoot() {
    static thread_local char copy[kPathBufferSize];
    CopyRoot(copy);
    return copy;
}

// Locks separately from GetRoot, so the two results can belong to different roots if SetRoot runs
// between the calls.
int32_t zorvoFios::RootLength() {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    return g_rootLength;
}

bool zorvoFios::GetFullPath(const char* path, char* out) {
    if (!out) return false;
    return Resolve(path, out);
}

FILE* zorvoFios::Open(const char* path, bool write, bool truncate) {
    char full[kPathBufferSize];
    return Resolve(path, full) ? OpenResolved(full, write, truncate) : nullptr;
}

FILE* zorvoFios::OpenResolved(const char* fullPath, bool write, bool truncate) {
    if (!fullPath || !*fullPath) return nullptr;
    // The truncate flag has no effect when write is false.
    return std::fopen(fullPath, !write ? "rb" : truncate ? "wb" : "ab");
}

void zorvoFios::Close(FILE* file) {
    if (file) std::fclose(file);
}

uint32_t zorvoFios::Read(FILE* file, void* buffer, uint32_t length) {
    if (!file || (!buffer && length)) return 0;
    // An item size of 1 makes fread count bytes, so a short read returns the number actually read.
    return static_cast<uint32_t>(std::fread(buffer, 1, length, file));
}

bool zorvoFios::Read(const char* path, void* buffer, uint32_t length, uint32_t offset) {
    char full[kPathBufferSize];
    return Resolve(path, full) && ReadResolved(full, buffer, length, offset);
}

bool zorvoFios::ReadResolved(const char* fullPath, void* buffer, uint32_t length, uint32_t offset) {
    FILE* file = OpenResolved(fullPath, false, false);
    if (!file) return false;
    // A read that meets the end of the file early fails as a whole, though the buffer may already
    // hold the first bytes.
    const bool ok = std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
                    Read(file, buffer, length) == length;
    std::fclose(file);
    return ok;
}

uint32_t zorvoFios::Write(FILE* file, const void* data, uint32_t length) {
    if (!file) return 0;
    // Handled before fwrite, which returns 0 for an empty block and would make it look like a
    // failure.
    if (length == 0) return 1;
    if (!data) return 0;
    return std::fwrite(data, length, 1, file) == 1 ? 1 : 0;
}

bool zorvoFios::Write(const char* path, const void* data, uint32_t length, bool truncate) {
    FILE* file = Open(path, true, truncate);
    if (!file) return false;
    const bool written = Write(file, data, length) == 1;
    // Buffered bytes may reach the file only at fclose, so its result counts too. The file is
    // closed even after a failed write.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

bool zorvoFios::Seek(FILE* file, uint32_t offset, int32_t origin) {
    if (!file) return false;
    int whence;
    switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return false;
    }
    return std::fseek(file, static_cast<long>(offset), whence) == 0;
}

int32_t zorvoFios::Size(const char* path) {
    char full[kPathBufferSize];
    return Resolve(path, full) ? SizeResolved(full) : 0;
}

int32_t zorvoFios::SizeResolved(const char* fullPath) {
    uint64_t size = 0;
    if (platform::QueryFile(fullPath, &size) != platform::FileKind::Regular) return 0;
    // Sizes above 2147483647 would not survive the cast. The caller cannot tell this 0 from that
    // of an empty file.
    if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return 0;
    return static_cast<int32_t>(size);
}

// Walks `path` character by character after the root and stops at the first "."; every "/"
// and the end of the path mark a folder, created when missing. So "cache/shaders/" makes two
// folders, "out/model.bin" only "out/" and "a/b.c/d" only "a/".
bool zorvoFios::MakeDir(const char* path) {
    if (!path) return false;
    char folder[kPathBufferSize];
    std::size_t length = CopyRoot(folder);
    for (const char* c = path;; ++c) {
        if (*c == '.') return true;
        if (*c) {
            if (!Fits(length + 1)) return false;
            folder[length++] = *c;
            folder[length] = '\0';
        }
        // The folder text is tested with its trailing "/" included. After "cache/" the end of the
        // path tests the same folder again, finds it present and creates nothing. An empty path
        // with a non-empty root checks the root itself.
        if ((*c == '/' || *c == '\0') && length > 0) {
            if (platform::QueryFile(folder, nullptr) != platform::FileKind::Folder &&
                !platform::MakeFolder(folder))
                return false;
        }
        if (!*c) return true;
    }
}

void zorvoFios::SearchFiles(const char* folder, const char* pattern,
                            std::vector<std::string>& out) {
    char full[kPathBufferSize];
    if (!pattern || !Resolve(folder ? folder : "", full)) return;
    std::string start(full);
    if (!start.empty() && start.back() != '/') start += '/';
    // An empty start means that neither a root nor a folder was given, so the walk begins in the
    // current folder.
    Walk(start.empty() ? std::string("./") : start, std::string(), pattern, out);
}

} // namespace zorvo
