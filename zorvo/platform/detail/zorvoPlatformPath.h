#pragma once

#include <string_view>

namespace zorvo::platform {

// The four parts of a path. "/" and "\" both separate folders; a drive is present only when
// the second character is ":"; the extension runs from the last "." of the final component.
struct PathParts {
    std::string_view drive;  // "C:" or empty
    std::string_view folder; // everything up to and including the last separator
    std::string_view name;   // final component without its extension
    std::string_view ext;    // extension with its leading ".", or empty
};

PathParts SplitPath(std::string_view path);

} // namespace zorvo::platform
