#pragma once

#include <string>

#include <zorvo/Export.h>

namespace zorvo {

// Longest path text the engine keeps; path buffers hold this many characters plus the zero.
inline constexpr int kMaxPath = 259;
inline constexpr int kPathBufferSize = kMaxPath + 1;

enum PartToGetFromPath {
    PathFileName = 0,    // file name without extension
    PathExtension = 1,   // extension with its leading "."
    PathFileNameExt = 2, // file name with extension
    PathFolder = 3,      // drive and folder, one trailing separator removed
};

// Writes one part of `fullPath` into the 260-byte `out`. A part that does not fit is refused:
// `out` becomes empty and the result is false.
ZORVO_API bool GetPartOfFilePath(const char* fullPath, PartToGetFromPath part, char* out);

// Skips leading "\" characters (a network path keeps them) and turns every further "\" into "/".
ZORVO_API void ReplaceSep(char* path);

// Replaces a name of more than 13 characters, in place, by its name hash written with "%8x".
// `name` must hold 260 bytes.
ZORVO_API void ConvertLongTextureName(char* name);

// Resolves the path of a file the engine is about to write: "<path><extension>" (`extension`
// may be null or empty) through zorvoFios::GetFullPath, so a leading "/" is relative to the root.
// Refused (false, `out` empty) when `path` is null or empty, has a ".." component (with either
// separator), or the joined or resolved text is longer than kMaxPath. Logs nothing.
ZORVO_API bool ResolveOutputPath(const char* path, const char* extension, std::string& out);

} // namespace zorvo
