/*
 * Assembles shader source from stored text chunks, runs it through a preprocessor and reads
 * declarations out of shader text. Setup picks the chunks by target name and remembers that name
 * in targetName. Precompile later uses it to choose the version line, so Setup has to run first on
 * the same object. Precompile also replaces the diagnostics left by its previous run. GetParams
 * touches neither member: it splits the text with Tokenize and looks for a keyword followed by a
 * type and a name.
 */
#include <zorvo/render/zorvoShaderGen.h>

#include <algorithm>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/render/detail/ShaderPreprocessor.h>
#include <zorvo/shaders/detail/ShaderChunks.h>

namespace zorvo {

namespace {

void WriteChunk(std::ostream& out, ShaderChunkId id) {
    const ShaderChunk chunk = GetShaderChunk(id);
    out.write(chunk.text, static_cast<std::streamsize>(chunk.length));
}

bool IsIdentifierStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || (c >= '0' && c <= '9'); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Copies `source` to `text`, putting a space between a #define's name and a character that
// directly follows it other than a blank, "(" or the line end ("#define NAME;" becomes
// "#define NAME ;"), and ending the text in a line end.
void PrepareSource(std::string_view source, std::string& text) {
    // The spare 64 bytes leave room for inserted spaces and the final line end; a larger excess
    // just makes the string grow.
    text.reserve(source.size() + 64);
    size_t pos = 0;
    while (pos < source.size()) {
        size_t lineEnd = source.find('\n', pos);
        // The line keeps its '\n', so copying the pieces back preserves the line structure.
        lineEnd = lineEnd == std::string_view::npos ? source.size() : lineEnd + 1;
        const std::string_view line = source.substr(pos, lineEnd - pos);
        pos = lineEnd;

        size_t i = 0;
        while (i < line.size() && IsBlank(line[i])) {
            ++i;
        }
        // While this stays npos the line is copied unchanged.
        size_t insertAt = std::string_view::npos;
        if (i < line.size() && line[i] == '#') {
            ++i;
            while (i < line.size() && IsBlank(line[i])) {
                ++i;
            }
            constexpr std::string_view define = "define";
            // The blank after the word is required, so "#defined X" is not taken for a definition.
            if (line.substr(i, define.size()) == define && i + define.size() < line.size() &&
                IsBlank(line[i + define.size()])) {
                i += define.size();
                while (i < line.size() && IsBlank(line[i])) {
                    ++i;
                }
                if (i < line.size() && IsIdentifierStart(line[i])) {
                    while (i < line.size() && IsIdentifierChar(line[i])) {
                        ++i;
                    }
                    // '\r' counts as a line end too, so a bare "#define NAME" in text with CRLF
                    // endings gets no space.
                    if (i < line.size() && !IsBlank(line[i]) && line[i] != '(' && line[i] != '\n' &&
                        line[i] != '\r') {
                        insertAt = i;
                    }
                }
            }
        }
        if (insertAt == std::string_view::npos) {
            text.append(line);
        } else {
            text.append(line.substr(0, insertAt));
            text.push_back(' ');
            text.append(line.substr(insertAt));
        }
    }
    // An empty source becomes a single line end.
    if (text.empty() || text.back() != '\n') {
        text.push_back('\n');
    }
}

// Names outside the three GL families, MAYA among them, get an empty string, so nothing is written
// for them.
const char* VersionLine(const std::string& targetName) {
    if (targetName == "GL3VP" || targetName == "GL3FP") {
        return "#version 330\n";
    }
    if (targetName == "GLES2VP" || targetName == "GLES2FP") {
        return "#version 100\n";
    }
    if (targetName == "GLES3VP" || targetName == "GLES3FP") {
        return "#version 300 es\n";
    }
    return "";
}

} // namespace

// Splits in one pass, collecting characters in `current` until a delimiter ends the token.
// Delimiters vanish, while kept delimiters become one-character tokens: "a+b c" with ' ' as
// delimiter and '+' kept gives "a", "+", "b", "c". Earlier contents of `tokens` are discarded.
void Tokenize(std::string_view text, std::vector<std::string>& tokens, std::string_view delimiters,
              std::string_view keptDelimiters, std::string_view quotes, std::string_view escapes) {
    tokens.clear();
    std::string current;
    bool inQuotes = false;
    char openingQuote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        bool complete = false;
        char kept = 0;
        // Tested first, so an escape also works inside quotes and can protect a quote or
        // delimiter. An escape at the very end of the text is dropped.
        if (escapes.find(c) != std::string_view::npos) {
            if (i + 1 < text.size()) {
                current.push_back(text[++i]);
            }
        } else if (quotes.find(c) != std::string_view::npos && (!inQuotes || c == openingQuote)) {
            // Only the character that opened the quotes closes them; the other quote character
            // inside is ordinary text. The quotes themselves are not stored.
            inQuotes = !inQuotes;
            openingQuote = inQuotes ? c : 0;
        } else if (!inQuotes && delimiters.find(c) != std::string_view::npos) {
            // Runs of delimiters produce no empty tokens.
            complete = !current.empty();
        } else if (!inQuotes && keptDelimiters.find(c) != std::string_view::npos) {
            complete = !current.empty();
            kept = c;
        } else {
            current.push_back(c);
        }
        if (complete) {
            tokens.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it must be cleared before reuse.
            current.clear();
        }
        if (kept != 0) {
            tokens.emplace_back(1, kept);
        }
    }
    // Text that ends without a delimiter, or inside open quotes, still yields its last token.
    if (!current.empty()) {
        tokens.push_back(std::move(current));
    }
}

void zorvoShaderGen::Setup(std::string_view name, std::ostream& out) {
    WriteChunk(out, ShaderChunkId::Header);
    if (name == "MAYA") {
        WriteChunk(out, ShaderChunkId::VertexDeclarations);
        WriteChunk(out, ShaderChunkId::FragmentDeclarations);
        WriteChunk(out, ShaderChunkId::VertexMain);
        WriteChunk(out, ShaderChunkId::FragmentMain);
        WriteChunk(out, ShaderChunkId::EffectTechnique);
    } else if (name.find("VP") != std::string_view::npos) {
        WriteChunk(out, ShaderChunkId::VertexDeclarations);
        WriteChunk(out, ShaderChunkId::VertexMain);
    } else if (name.find("FP") != std::string_view::npos) {
        WriteChunk(out, ShaderChunkId::FragmentDeclarations);
        WriteChunk(out, ShaderChunkId::FragmentMain);
    }
    targetName.assign(name);
}

void zorvoShaderGen::Precompile(std::string_view source, std::ostream& out) {
    std::string text;
    PrepareSource(source, text);
    std::string result;
    result.reserve(text.size());
    diagnostics.clear();
    ShaderPreprocessor::Run(text, result, diagnostics);
    const size_t logged = std::min(diagnostics.size(), MaxLoggedDiagnostics);
    for (size_t i = 0; i < logged; ++i)
        zorvo_printf("shader generation : %s\n", diagnostics[i].c_str());
    if (diagnostics.size() > logged)
        zorvo_printf("shader generation : %zu more diagnostics\n", diagnostics.size() - logged);
    // Written straight to the output, after preprocessing and ahead of the result, because GLSL
    // requires #version to come before everything but comments and white space.
    out << VersionLine(targetName);
    out.write(result.data(), static_cast<std::streamsize>(result.size()));
    out << '\n';
    out.flush();
}

// Appends to `params` without clearing it. With keyword "uniform", "uniform mediump vec4 tint;"
// skips the precision word and adds name "tint" with type "vec4".
void zorvoShaderGen::GetParams(std::string_view source, std::vector<ShaderSourceParam>& params,
                               std::string_view keyword) const {
    std::vector<std::string> tokens;
    // Having '=' and ';' as delimiters frees the name from what follows: "k=0.5;" leaves "k" and
    // "0.5".
    Tokenize(source, tokens, " \t\n,=;", "", "'\"", "");
    // A keyword without the tokens of a whole declaration behind it ends the scan.
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] != keyword) {
            continue;
        }
        size_t type = i + 1;
        if (type < tokens.size() && (tokens[type] == "mediump" || tokens[type] == "lowp")) {
            ++type;
        }
        const size_t name = type + 1;
        if (name >= tokens.size()) {
            break;
        }
        params.push_back({tokens[name], tokens[type]});
        // Resumes after the name, so the tokens just used are not tested as keywords.
        i = name;
    }
}

} // namespace zorvo
