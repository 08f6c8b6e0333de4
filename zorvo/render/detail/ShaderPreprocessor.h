#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvo {

// The C preprocessor (Boost.Wave) over shader text: object- and function-like macros, conditionals
// and comment removal, under the file name "shader". Emits no line markers, no pragmas and no
// comments, and includes nothing. Kept in its own source because it is slow to compile.
class ShaderPreprocessor {
public:
    // Appends the preprocessed `source` to `output`. Every diagnostic of the preprocessor is
    // appended to `diagnostics` as "file:line: severity: text"; after a recoverable one the run
    // goes on, after any other it stops with what was produced so far.
    static void Run(std::string_view source, std::string& output,
                    std::vector<std::string>& diagnostics);
};

} // namespace zorvo
