#pragma once

#include <cstdint>
#include <string>
#include <vector>

// File-system services of the host system: current folder, folder creation, file status and
// folder listing.
namespace zorvo::platform {

enum class FileKind { Missing, Regular, Folder, Other };

// Kind of the object at `path`, following symbolic links; `size` receives the byte size of a
// regular file (0 otherwise) when not null.
FileKind QueryFile(const char* path, uint64_t* size);

// Writes the absolute current folder (no trailing separator) into `out`; false when it does
// not fit or cannot be read.
bool GetCurrentFolder(char* out, std::size_t outSize);
bool ChangeFolder(const char* path);
// Creates one folder; true when it exists afterwards.
bool MakeFolder(const char* path);

struct FolderEntry {
    std::string name;
    bool isFolder;     // a folder, possibly reached through a symbolic link
    bool isLinkFolder; // a symbolic link that leads to a folder
};

// Entries of `folder` except "." and "..", sorted by name. False when it cannot be listed.
bool ListFolder(const char* folder, std::vector<FolderEntry>& out);

// Shell wildcard match of a file name ("*.zord").
bool MatchPattern(const char* pattern, const char* name);

} // namespace zorvo::platform
