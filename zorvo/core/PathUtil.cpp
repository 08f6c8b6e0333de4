/*
 * Splits, normalises and shortens path text, and builds full paths for output files. Results go to
 * caller buffers sized by kPathBufferSize or to a string, and the functions that return false
 * leave an empty result.
 */
#include <zorvo/core/PathUtil.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/platform/detail/zorvoPlatformPath.h>

namespace zorvo {

bool GetPartOfFilePath(const char* fullPath, PartToGetFromPath part, char* out) {
    if (!out) return false;
    out[0] = '\0';
    if (!fullPath) return false;
    const platform::PathParts p = platform::SplitPath(fullPath);
    std::string text;
    switch (part) {
    case PathFileName: text = p.name; break;
    case PathExtension: text = p.ext; break;
    case PathFileNameExt: text.append(p.name).append(p.ext); break;
    case PathFolder:
        // A path without a folder yields empty text and still succeeds, even if it has a drive.
        if (!p.folder.empty()) {
            text.append(p.drive).append(p.folder);
            text.pop_back(); // the folder part always ends in its separator
        }
        break;
    default: return false;
    }
    if (text.size() > static_cast<std::size_t>(kMaxPath)) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

void ReplaceSep(char* path) {
    if (!path) return;
    while (*path == '\\') ++path;
    // Only separators after the leading run change: \\srv\a\b becomes \\srv/a/b.
    for (; *path; ++path)
        if (*path == '\\') *path = '/';
}

void ConvertLongTextureName(char* name) {
    if (!name || std::strlen(name) <= 13) return;
    // The hash must be taken before the name is overwritten. The result has eight characters,
    // space-padded on the left, so a second call leaves it alone.
    const uint32_t hash = GenerateNameHash(name);
    std::snprintf(name, kPathBufferSize, "%8x", hash);
}

namespace {

bool HasParentComponent(const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        // Only a whole component counts: "a/../b" matches, "a..b" does not.
        if (end - start == 2 && path[start] == '.' && path[start + 1] == '.') return true;
        start = end + 1;
    }
    return false;
}

} // namespace

bool ResolveOutputPath(const char* path, const char* extension, std::string& out) {
    out.clear();
    if (!path || !*path) return false;
    std::string joined(path);
    if (extension) joined += extension;
    // Checking after the join also catches a ".." formed across it, such as "a/." plus ".".
    if (joined.size() > static_cast<std::size_t>(kMaxPath) || HasParentComponent(joined))
        return false;
    char full[kPathBufferSize];
    if (!zorvoFios::GetFullPath(joined.c_str(), full)) return false;
    out = full;
    return true;
}

} // namespace zorvo
