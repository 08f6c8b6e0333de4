/*
 * Cuts a path into drive, folder, name and extension, each step working on what the previous one
 * left.
 */
#include <zorvo/platform/detail/zorvoPlatformPath.h>

namespace zorvo::platform {

PathParts SplitPath(std::string_view path) {
    PathParts parts;
    if (path.size() >= 2 && path[1] == ':') {
        parts.drive = path.substr(0, 2);
        path.remove_prefix(2);
    }
    const std::size_t sep = path.find_last_of("/\\");
    std::string_view last = path;
    if (sep != std::string_view::npos) {
        parts.folder = path.substr(0, sep + 1);
        last = path.substr(sep + 1);
    }
    // The last dot decides: "C:/a/b.tar.gz" gives "C:", "/a/", "b.tar" and ".gz".
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) {
        parts.name = last;
    } else {
        parts.name = last.substr(0, dot);
        parts.ext = last.substr(dot);
    }
    return parts;
}

} // namespace zorvo::platform
