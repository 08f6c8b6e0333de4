/*
 * Answers questions about paths and folders through POSIX calls and reports failure by return
 * value, a null path included. Relative paths resolve against the working folder of the process,
 * so ChangeFolder alters what later calls see on every thread.
 */
#include <zorvo/platform/detail/zorvoPlatformFile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvo::platform {

FileKind QueryFile(const char* path, uint64_t* size) {
    if (size) *size = 0;
    struct stat st;
    // stat follows links, so a link to a folder reports Folder. A dangling link, or a path that
    // may not be searched, reports Missing.
    if (!path || ::stat(path, &st) != 0) return FileKind::Missing;
    if (S_ISDIR(st.st_mode)) return FileKind::Folder;
    if (!S_ISREG(st.st_mode)) return FileKind::Other;
    if (size) *size = static_cast<uint64_t>(st.st_size);
    return FileKind::Regular;
}

bool GetCurrentFolder(char* out, std::size_t outSize) {
    if (!out || outSize == 0) return false;
    if (!::getcwd(out, outSize)) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool ChangeFolder(const char* path) { return path && ::chdir(path) == 0; }

bool MakeFolder(const char* path) {
    if (!path || !*path) return false;
    if (::mkdir(path, 0777) == 0) return true;
    // errno has to be tested before QueryFile runs, since its stat call may overwrite it. A folder
    // that already exists counts as success, a file of that name does not.
    return errno == EEXIST && QueryFile(path, nullptr) == FileKind::Folder;
}

bool ListFolder(const char* folder, std::vector<FolderEntry>& out) {
    DIR* dir = folder ? ::opendir(folder) : nullptr;
    if (!dir) return false;
    std::string base(folder);
    if (!base.empty() && base.back() != '/') base += '/';
    std::vector<FolderEntry> entries;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        const std::string full = base + e->d_name;
        struct stat lst;
        // An entry removed since readdir returned it is skipped instead of failing the whole
        // listing.
        if (::lstat(full.c_str(), &lst) != 0) continue;
        FolderEntry entry{e->d_name, false, false};
        if (S_ISDIR(lst.st_mode)) {
            entry.isFolder = true;
        } else if (S_ISLNK(lst.st_mode)) {
            struct stat st;
            // A dangling link fails here and stays listed as a plain entry.
            if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                entry.isFolder = true;
                entry.isLinkFolder = true;
            }
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    // readdir gives no particular order; sorting by name makes the result repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    out = std::move(entries);
    return true;
}

bool MatchPattern(const char* pattern, const char* name) {
    // With flags 0, wildcards also match a slash and a leading dot.
    return pattern && name && ::fnmatch(pattern, name, 0) == 0;
}

} // namespace zorvo::platform
