#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <zorvo/Export.h>

namespace zorvo {

// One declaration found in shader text.
struct ShaderSourceParam {
    std::string name;
    std::string type;
};

// Splits `text` into `tokens` (emptied first). Delimiters end a token and are dropped; kept
// delimiters end a token and are emitted as one-character tokens; a quote character opens a run
// that only the same character closes (quotes are dropped, delimiters inside are kept); an escape
// character makes the next character literal. Empty tokens are never produced.
ZORVO_API void Tokenize(std::string_view text, std::vector<std::string>& tokens,
                        std::string_view delimiters, std::string_view keptDelimiters,
                        std::string_view quotes, std::string_view escapes);

// Turns a definition block into the shader source of one target ("GL3VP", "GL3FP", "GLES2VP",
// "GLES2FP", "GLES3VP", "GLES3FP", "MAYA"). For one stage: the definition block into a stream T,
// Setup into T, Precompile of T's text into a stream O, GetParams over O's text.
// A generator is used by one thread at a time; different generators are independent.
class ZORVO_API zorvoShaderGen {
public:
    zorvoShaderGen() = default;
    zorvoShaderGen(const zorvoShaderGen&) = default;
    zorvoShaderGen(zorvoShaderGen&&) noexcept = default;
    zorvoShaderGen& operator=(const zorvoShaderGen&) = default;
    zorvoShaderGen& operator=(zorvoShaderGen&&) noexcept = default;
    ~zorvoShaderGen() = default;

    // Appends the uber-shader chunks the target needs and stores the target name.
    void Setup(std::string_view targetName, std::ostream& out);
    // Diagnostics a Precompile logs; the rest are counted in one more line.
    static constexpr size_t MaxLoggedDiagnostics = 8;

    // Preprocesses `source` and appends the target's version line, the result and a line end.
    // Diagnostics of the preprocessor replace those of the previous call; each is logged as
    // "shader generation : <diagnostic>" (at most MaxLoggedDiagnostics of them).
    void Precompile(std::string_view source, std::ostream& out);
    // Appends {name, type} for every declaration that `keyword` introduces in `source`
    // ("mediump" and "lowp" between the keyword and the type are skipped).
    void GetParams(std::string_view source, std::vector<ShaderSourceParam>& params,
                   std::string_view keyword) const;

    const std::string& GetTargetName() const { return targetName; }
    // Messages of the last Precompile, one per diagnostic; empty when the text was clean.
    const std::vector<std::string>& GetDiagnostics() const { return diagnostics; }

private:
    std::string targetName;
    std::vector<std::string> diagnostics;
};

} // namespace zorvo
