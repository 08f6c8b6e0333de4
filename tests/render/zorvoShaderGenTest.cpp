// labels: thread
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zorvo/render/zorvoShaderGen.h>
#include <zorvo/shaders/detail/ShaderChunks.h>

namespace {

using namespace zorvo;
using Chunk = ShaderChunkId;

// The string is built from pointer and length because the chunk text is not relied on to end in a
// NUL; reading it as a C string could run past its end.
std::string ChunkText(Chunk id) {
    const ShaderChunk chunk = GetShaderChunk(id);
    return std::string(chunk.text, chunk.length);
}

// The dot counts as a word character so that a number such as 2.0 stays one token; a member access
// like a.b therefore stays whole too.
bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
}

// The tokens of `text` joined by single spaces: words and numbers whole, every other visible
// character on its own, so the spacing the preprocessor chose does not matter.
std::string Squeeze(const std::string& text) {
    // The separator goes in front of each token except the first, so the result has no leading or
    // trailing space. "MUL(x, 2.0)" becomes "MUL ( x , 2.0 )", and an operator of two characters
    // is split, ">=" giving "> =". Expected strings in the tables must be written in that form.
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        if (!out.empty()) out.push_back(' ');
        if (IsWordChar(c)) {
            while (i < text.size() && IsWordChar(text[i])) out.push_back(text[i++]);
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

// Each call collects into a fresh stream, so the result holds the text of one run. Diagnostics
// stay in the generator, which is why it is passed by reference and the caller can inspect them
// afterwards.
std::string Precompile(zorvoShaderGen& gen, const std::string& source) {
    std::ostringstream out;
    gen.Precompile(source, out);
    return out.str();
}

TEST(ShaderChunksTest, EveryChunkIsEmbeddedWithoutTerminator) {
    // Count serves as the end of the ids, so the loop covers every chunk as long as the
    // enumerators run from 0 without gaps and Count stays last.
    for (uint32_t i = 0; i < static_cast<uint32_t>(Chunk::Count); ++i) {
        const ShaderChunk chunk = GetShaderChunk(static_cast<Chunk>(i));
        // A fatal check, since the pointer is used to build a string two lines further on.
        ASSERT_NE(chunk.text, nullptr);
        EXPECT_GT(chunk.length, 0u) << i;
        EXPECT_EQ(std::string(chunk.text, chunk.length).find('\0'), std::string::npos) << i;
    }
    // An id past the last chunk must still give a usable pointer with length 0, so a caller that
    // appends by length adds nothing and needs no null test.
    const ShaderChunk outside = GetShaderChunk(Chunk::Count);
    ASSERT_NE(outside.text, nullptr);
    EXPECT_EQ(outside.length, 0u);
}

// One target name and the chunks Setup must write for it. The order in the vector matters, because
// the test joins the chunk texts and compares the whole output.
struct SetupCase {
    const char* target;
    std::vector<Chunk> chunks;
};

TEST(ShaderGenTest, SetupAppendsTheChunksOfTheTarget) {
    const std::vector<SetupCase> cases = {
        {"GL3VP", {Chunk::Header, Chunk::VertexDeclarations, Chunk::VertexMain}},
        {"GLES2VP", {Chunk::Header, Chunk::VertexDeclarations, Chunk::VertexMain}},
        {"GL3FP", {Chunk::Header, Chunk::FragmentDeclarations, Chunk::FragmentMain}},
        {"GLES3FP", {Chunk::Header, Chunk::FragmentDeclarations, Chunk::FragmentMain}},
        {"MAYA",
         {Chunk::Header, Chunk::VertexDeclarations, Chunk::FragmentDeclarations, Chunk::VertexMain,
          Chunk::FragmentMain, Chunk::EffectTechnique}},
        // Only the exact name is the effect file; "VP" is looked for before "FP".
        {"MAYAVP", {Chunk::Header, Chunk::VertexDeclarations, Chunk::VertexMain}},
        {"FPVP", {Chunk::Header, Chunk::VertexDeclarations, Chunk::VertexMain}},
        {"maya", {Chunk::Header}},
        {"GL3", {Chunk::Header}},
        {"", {Chunk::Header}},
    };
    for (const SetupCase& c : cases) {
        // The stream already holds a define before Setup runs. Expecting it in front of the chunks
        // shows that Setup adds to what the caller wrote instead of replacing it.
        std::string expected = "#define A 1\n";
        for (Chunk id : c.chunks) expected += ChunkText(id);
        std::ostringstream out;
        out << "#define A 1\n";
        zorvoShaderGen gen;
        gen.Setup(c.target, out);
        EXPECT_EQ(out.str(), expected) << c.target;
        // The name is kept exactly as given, even where it selects nothing beyond the header, as
        // with "maya" or the empty string.
        EXPECT_EQ(gen.GetTargetName(), c.target);
    }
}

// The version line follows from the exact, case-sensitive target name: "gl3vp" and "GL3VP " with a
// trailing space both get none. Those names still preprocess normally and raise no diagnostic.
TEST(ShaderGenTest, PrecompileWritesTheVersionLineOfTheTarget) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"GL3VP", "#version 330\n"},
        {"GL3FP", "#version 330\n"},
        {"GLES2VP", "#version 100\n"},
        {"GLES2FP", "#version 100\n"},
        {"GLES3VP", "#version 300 es\n"},
        {"GLES3FP", "#version 300 es\n"},
        {"MAYA", ""},
        {"", ""},
        {"gl3vp", ""},
        {"GL3VP ", ""},
    };
    for (const auto& [target, version] : cases) {
        std::ostringstream sink;
        zorvoShaderGen gen;
        // Setup is called here for the target name it stores. Its chunks go to a stream that is
        // never read, so the text to preprocess is just the one short declaration.
        gen.Setup(target, sink);
        const std::string out = Precompile(gen, "float x;\n");
        const std::string v = version;
        // Fatal because the next line cuts the text at v.size(), which would throw if the output
        // were shorter. Where no version is expected this comparison is trivially true, and it is
        // the squeezed remainder that would expose an unwanted version line.
        ASSERT_EQ(out.substr(0, v.size()), v) << target;
        EXPECT_EQ(Squeeze(out.substr(v.size())), "float x ;") << target;
        EXPECT_EQ(out.back(), '\n');
        EXPECT_TRUE(gen.GetDiagnostics().empty()) << target;
    }
}

TEST(ShaderGenTest, EffectFileHasNoVersionLineAndNoTerminator) {
    std::ostringstream source;
    zorvoShaderGen gen;
    gen.Setup("MAYA", source);
    // Setup's own output is fed back in, so the real chunks of the effect file go through the
    // preprocessor, not a short sample.
    const std::string out = Precompile(gen, source.str());
    EXPECT_EQ(out.find("#version"), std::string::npos);
    EXPECT_EQ(out.find('\0'), std::string::npos);
}

// A source and the text that must remain of it. The name merely labels a failure.
struct PreprocessCase {
    const char* name;
    const char* source;
    const char* expected; // squeezed
};

TEST(ShaderGenTest, PreprocessesTheDirectivesTheTextUses) {
    // Some cases traced: with N as 3 the first branch fails and 3 >= 3 && 3 < 5 holds, leaving
    // "three". In "#define E;" the name ends at the semicolon, which becomes the value, so "a E b"
    // turns into "a ; b". G is function-like, so G(1) expands to 1+1 while the bare G after it
    // stays as it is.
    const std::vector<PreprocessCase> cases = {
        {"object macro", "#define TYPE vec4\nuniform TYPE Color;\n", "uniform vec4 Color ;"},
        {"function macro", "#define MUL(a, b) ((a) * (b))\nfloat y = MUL(x, 2.0);\n",
         "float y = ( ( x ) * ( 2.0 ) ) ;"},
        {"undef", "#define A 1\n#undef A\n#ifdef A\nyes\n#else\nno\n#endif\n", "no"},
        {"elif chain",
         "#define N 3\n#if N == 1\none\n#elif N >= 3 && N < 5\nthree\n#else\nx\n#endif\n", "three"},
        {"defined", "#define B\n#if defined(B) && !defined C\nb\n#endif\n", "b"},
        {"nested skip", "#if 0\n#if 1\nin\n#endif\nout\n#endif\nafter\n", "after"},
        {"comments", "a // line\n/* block\n spanning */ b\n", "a b"},
        {"pragma dropped", "#pragma optimize(on)\nc\n", "c"},
        {"no line end at the end", "#define D 2\nint d = D;", "int d = 2 ;"},
        // A macro name directly followed by a character still defines the macro.
        {"name then semicolon",
         "#define DISCARD_COLOR_MAP_RGB;\n#ifdef DISCARD_COLOR_MAP_RGB\nyes\n#endif\n", "yes"},
        {"name then semicolon, value", "#define E;\na E b\n", "a ; b"},
        {"indented name then character", "  #  define\tF+1\nF\n", "+ 1"},
        {"name then parenthesis stays function-like", "#define G(x) x+x\nG(1) G\n", "1 + 1 G"},
        {"undefined macro in if is zero", "#if UNDEFINED_NAME\nu\n#else\nz\n#endif\n", "z"},
    };
    for (const PreprocessCase& c : cases) {
        // Setup is not called, so the target name is empty and no version line precedes the
        // expected text.
        zorvoShaderGen gen;
        const std::string out = Precompile(gen, c.source);
        EXPECT_EQ(Squeeze(out), c.expected) << c.name;
        EXPECT_TRUE(gen.GetDiagnostics().empty())
            << c.name << ": " << (gen.GetDiagnostics().empty() ? "" : gen.GetDiagnostics()[0]);
    }
}

// Skipped blocks, comments and pragmas leave no line markers or directives behind.
TEST(ShaderGenTest, OutputCarriesNoDirectives) {
    std::string source = "#pragma once\n";
    // The condition cycles through 0, 1 and 2, so every third line is dropped: line0, line3, line6
    // and so on. The comments and blank lines between the blocks make gaps where a preprocessor
    // might otherwise write a line marker.
    for (int i = 0; i < 40; ++i) {
        source += "#if " + std::to_string(i % 3) + "\nline" + std::to_string(i) +
                  "\n#endif\n/* c\n\n\n */\n\n\n";
    }
    zorvoShaderGen gen;
    std::ostringstream sink;
    gen.Setup("GL3VP", sink);
    const std::string out = Precompile(gen, source);
    EXPECT_TRUE(gen.GetDiagnostics().empty());
    // The search starts at index 1 to step over the '#' of the version line, which stands at index
    // 0. Any other '#' would be a directive or marker left behind.
    EXPECT_EQ(out.find('#', 1), std::string::npos) << out;
    // The line end in the pattern keeps line10 to line19 from matching line1, and line30 to line39
    // from matching line3 below. 1 % 3 is 1, so line1 stays; 3 % 3 is 0, so line3 goes.
    EXPECT_NE(out.find("line1\n"), std::string::npos);
    EXPECT_EQ(out.find("line3\n"), std::string::npos);
}

TEST(ShaderGenTest, DiagnosticsAreCollectedAndReplacedByTheNextRun) {
    const std::vector<std::pair<const char*, const char*>> broken = {
        {"missing endif", "#if 1\na\n"},
        {"unbalanced endif", "a\n#endif\n"},
        {"bad expression", "#if (1 +\n#endif\n"},
        {"error directive", "#error stop here\n"},
        {"too many arguments", "#define F(x) x\nF(1, 2)\n"},
        {"unknown directive", "#extension GL_foo : enable\n"},
    };
    for (const auto& [name, source] : broken) {
        zorvoShaderGen gen;
        std::ostringstream out;
        // The capture spans the single run, so the log can be compared exactly. Googletest allows
        // one stdout capture at a time, so it has to be fetched before another begins.
        testing::internal::CaptureStdout();
        gen.Precompile(source, out);
        const std::string log = testing::internal::GetCapturedStdout();
        // Fatal because the first diagnostic is read by index further down.
        ASSERT_FALSE(gen.GetDiagnostics().empty()) << name;
        // Each diagnostic is logged too, one line each.
        std::string expected;
        // The log is rebuilt in the order of the list. This exact match needs each case to stay
        // within MaxLoggedDiagnostics; beyond that the log would end in a summary line instead of
        // the remaining entries.
        for (const std::string& d : gen.GetDiagnostics())
            expected += "shader generation : " + d + "\n";
        EXPECT_EQ(log, expected) << name;
        // Reported under the name the text was given, not under a path.
        EXPECT_EQ(gen.GetDiagnostics()[0].rfind("shader:", 0), 0u)
            << name << ": " << gen.GetDiagnostics()[0];
        // The same generator is used again on purpose: a fresh one would start without diagnostics
        // and could not show that a run discards those of the run before.
        gen.Precompile("float ok;\n", out);
        EXPECT_TRUE(gen.GetDiagnostics().empty()) << name;
    }
}

// A text with very many faults logs a bounded number of lines and says how many it left out.
TEST(ShaderGenTest, LoggedDiagnosticsAreBounded) {
    std::string source;
    // Each line is a directive the preprocessor does not know, the same fault as "unknown
    // directive" in the test above, so the faults pile up without ending the run.
    for (int i = 0; i < 100; ++i) source += "#extension GL_x" + std::to_string(i) + " : enable\n";
    zorvoShaderGen gen;
    std::ostringstream out;
    testing::internal::CaptureStdout();
    gen.Precompile(source, out);
    const std::string log = testing::internal::GetCapturedStdout();
    const size_t count = gen.GetDiagnostics().size();
    // The list must hold more entries than get logged, as the bound limits the log and not the
    // list. Being fatal, the check also keeps the unsigned subtraction below from wrapping.
    ASSERT_GT(count, zorvoShaderGen::MaxLoggedDiagnostics);
    // The extra line is the summary. If the bound were 10 and the list held 100 entries, there
    // would be 10 lines plus one reporting 90 more.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'),
              static_cast<std::ptrdiff_t>(zorvoShaderGen::MaxLoggedDiagnostics + 1));
    EXPECT_NE(log.find("shader generation : " +
                       std::to_string(count - zorvoShaderGen::MaxLoggedDiagnostics) +
                       " more diagnostics\n"),
              std::string::npos)
        << log;
    // A clean text logs nothing.
    testing::internal::CaptureStdout();
    gen.Precompile("float ok;\n", out);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Generators on different threads are independent: each run gives the single-threaded text.
TEST(ShaderGenTest, GeneratorsRunOnSeveralThreads) {
    std::vector<std::string> sources;
    for (int i = 0; i < 4; ++i) {
        std::string source = "#define N " + std::to_string(i) + "\n#define F(x) (x * N)\n";
        for (int line = 0; line < 200; ++line) {
            source += "#if N == " + std::to_string(line % 4) + "\nuniform float A" +
                      std::to_string(line) + " = F(" + std::to_string(line) + ");\n#endif\n";
        }
        sources.push_back(source);
    }
    // The reference texts are made before any thread starts, one generator per source.
    std::vector<std::string> expected;
    for (const std::string& source : sources) {
        zorvoShaderGen gen;
        expected.push_back(Precompile(gen, source));
    }
    // Twelve slots, three per source, sized before the threads start. Each thread writes its own
    // element alone, so no lock is needed, but neither vector may be resized while threads run.
    std::vector<std::string> results(sources.size() * 3);
    std::vector<size_t> diagnostics(results.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        // The index is captured by value because the loop variable changes while threads are
        // running. The vectors are captured by reference and must outlive the join below.
        threads.emplace_back([&, t] {
            zorvoShaderGen gen;
            // One generator is reused for all rounds, so state left over from a run would show up.
            // The slot ends up with the text of the last round, while the diagnostic counts add up
            // over all five.
            for (int round = 0; round < 5; ++round) {
                results[t] = Precompile(gen, sources[t % sources.size()]);
                diagnostics[t] += gen.GetDiagnostics().size();
            }
        });
    }
    // All threads must be joined before the results are read, and before the vectors they refer to
    // go out of scope.
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < results.size(); ++t) {
        EXPECT_EQ(results[t], expected[t % sources.size()]) << t;
        EXPECT_EQ(diagnostics[t], 0u) << t;
    }
}

// A text, the keyword to look for and the declarations expected from it, in text order. An empty
// list means that nothing may be added.
struct ParamsCase {
    const char* name;
    const char* source;
    const char* keyword;
    std::vector<std::pair<std::string, std::string>> expected; // {name, type}
};

TEST(ShaderGenTest, GetParamsReadsDeclarations) {
    // After the keyword come the type and then the name, with lowp and mediump skipped and highp
    // read as the type. In "uniform uniform x uniform vec2 y;" the second word is the type and x
    // the name, then scanning resumes and finds y. A text that ends before the name adds nothing.
    const std::vector<ParamsCase> cases = {
        {"plain", "uniform vec4 DiffuseColor;\n", "uniform", {{"DiffuseColor", "vec4"}}},
        {"mediump skipped",
         "uniform mediump vec3 AmbientColor;",
         "uniform",
         {{"AmbientColor", "vec3"}}},
        {"lowp skipped", "uniform lowp float Fat;", "uniform", {{"Fat", "float"}}},
        {"other qualifier taken as type",
         "uniform highp vec4 ViewProj;",
         "uniform",
         {{"vec4", "highp"}}},
        {"two inputs in text order",
         "in vec4 Position;\nin vec3 Normal;\n",
         "in",
         {{"Position", "vec4"}, {"Normal", "vec3"}}},
        {"initialiser without space",
         "uniform float AlphaRef=0.5;",
         "uniform",
         {{"AlphaRef", "float"}}},
        {"comma list takes the first", "uniform float A, B;", "uniform", {{"A", "float"}}},
        {"array name runs to the delimiter",
         "uniform vec4 MatrixPalette[150 * 4];",
         "uniform",
         {{"MatrixPalette[150", "vec4"}}},
        {"met twice, appended twice",
         "uniform vec2 S;\nuniform vec2 S;\n",
         "uniform",
         {{"S", "vec2"}, {"S", "vec2"}}},
        {"keyword must match whole",
         "uniforms vec4 A; myuniform vec4 B; Uniform vec4 C;",
         "uniform",
         {}},
        {"other keyword ignored",
         "attribute vec4 Position;\nuniform mat4 World;\n",
         "attribute",
         {{"Position", "vec4"}}},
        {"scan goes on after the name",
         "uniform uniform x uniform vec2 y;",
         "uniform",
         {{"x", "uniform"}, {"y", "vec2"}}},
        {"quoted run is one token",
         "uniform 'vec 4' \"my name\";",
         "uniform",
         {{"my name", "vec 4"}}},
        {"keyword without a whole declaration",
         "uniform vec4 A;\nuniform mediump vec4",
         "uniform",
         {{"A", "vec4"}}},
        {"keyword last", "uniform", "uniform", {}},
        {"empty", "", "uniform", {}},
    };
    for (const ParamsCase& c : cases) {
        zorvoShaderGen gen;
        // The entry placed here beforehand must survive at index 0, which shows that GetParams
        // appends to the caller's list. Hence the + 1 in the size and index below.
        std::vector<ShaderSourceParam> params = {{"kept", "float"}};
        gen.GetParams(c.source, params, c.keyword);
        ASSERT_EQ(params.size(), c.expected.size() + 1) << c.name;
        EXPECT_EQ(params[0].name, "kept");
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(params[i + 1].name, c.expected[i].first) << c.name << " #" << i;
            EXPECT_EQ(params[i + 1].type, c.expected[i].second) << c.name << " #" << i;
        }
    }
}

// The caller's order for one stage: the preprocessed text's declarations are found.
TEST(ShaderGenTest, GetParamsOverPreprocessedText) {
    zorvoShaderGen gen;
    std::ostringstream out;
    std::ostringstream sink;
    gen.Setup("GLES2FP", sink);
    // The macros must be expanded first: LOWP becomes lowp, which GetParams skips, and float4
    // becomes vec4. Hidden disappears with its block. The space before the bracket ends the name
    // at MatrixPalette, unlike the table case without a space, where "[150" stays attached.
    gen.Precompile(
        "#define float4 vec4\n#define LOWP lowp\nuniform LOWP float4 Color;\n"
        "#if 0\nuniform float Hidden;\n#endif\nuniform float4 MatrixPalette [150 * 4];\n",
        out);
    std::vector<ShaderSourceParam> params;
    gen.GetParams(out.str(), params, "uniform");
    ASSERT_EQ(params.size(), 2u) << out.str();
    EXPECT_EQ(params[0].name, "Color");
    EXPECT_EQ(params[0].type, "vec4");
    EXPECT_EQ(params[1].name, "MatrixPalette");
    EXPECT_EQ(params[1].type, "vec4");
}

// The four character sets play different parts: delimiters separate and vanish, kept ones separate
// and come back as tokens, quotes group, escapes make the next character literal. The text is a
// std::string so that one case can contain a NUL.
struct TokenizeCase {
    const char* name;
    std::string text;
    const char* delimiters;
    const char* kept;
    const char* quotes;
    const char* escapes;
    std::vector<std::string> expected;
};

TEST(TokenizeTest, Table) {
    // In the escaped quote case the first quote is literal, the second opens a run holding " b"
    // and the third closes it, giving the single token "'a b". In '+'+ the quoted plus is ordinary
    // text and the second is a kept delimiter, so two equal tokens result.
    const std::vector<TokenizeCase> cases = {
        {"runs of delimiters act as one", "  a,, b\t\nc ;", " \t\n,;", "", "", "", {"a", "b", "c"}},
        {"empty text", "", " ", "", "", "", {}},
        {"only delimiters", " ,, ", " ,", "", "", "", {}},
        {"no delimiters", "abc def", "", "", "", "", {"abc def"}},
        {"kept delimiter after a token", "a+b", "", "+", "", "", {"a", "+", "b"}},
        {"kept delimiters alone", "++ a", " ", "+", "", "", {"+", "+", "a"}},
        {"quotes make one token", "x 'a b,c' y", " ,", "", "'", "", {"x", "a b,c", "y"}},
        {"quotes join with neighbours", "a'b c'd", " ", "", "'", "", {"ab cd"}},
        {"other quote inside a run is kept", "'a\"b' \"c'd\"", " ", "", "'\"", "", {"a\"b", "c'd"}},
        {"empty quotes give no token", "'' a", " ", "", "'", "", {"a"}},
        {"unterminated quote runs to the end", "a 'b c", " ", "", "'", "", {"a", "b c"}},
        {"kept delimiter inside quotes", "'+'+", "", "+", "'", "", {"+", "+"}},
        {"escaped delimiter", "a\\ b c", " ", "", "", "\\", {"a b", "c"}},
        {"escaped quote", "\\'a' b'", " ", "", "'", "\\", {"'a b"}},
        {"escaped escape", "a\\\\b", "", "", "", "\\", {"a\\b"}},
        {"escape at the end adds nothing", "ab\\", "", "", "", "\\", {"ab"}},
        {"embedded NUL is a character",
         std::string("a\0b c", 5),
         " ",
         "",
         "",
         "",
         {std::string("a\0b", 3), "c"}},
    };
    for (const TokenizeCase& c : cases) {
        // The stale entry must be gone afterwards: Tokenize replaces the contents of the list,
        // whereas GetParams adds to it.
        std::vector<std::string> tokens = {"stale"};
        Tokenize(c.text, tokens, c.delimiters, c.kept, c.quotes, c.escapes);
        EXPECT_EQ(tokens, c.expected) << c.name;
    }
}

// Covers copy and move, by construction and by assignment, passing the name from a through to e. A
// moved-from generator is not read again, so nothing is required of its state.
TEST(ShaderGenTest, CopiesAndMovesCarryTheTargetName) {
    std::ostringstream sink;
    zorvoShaderGen a;
    EXPECT_EQ(a.GetTargetName(), "");
    a.Setup("GLES3VP", sink);
    zorvoShaderGen b(a);
    EXPECT_EQ(b.GetTargetName(), "GLES3VP");
    zorvoShaderGen c(std::move(b));
    EXPECT_EQ(c.GetTargetName(), "GLES3VP");
    zorvoShaderGen d;
    d = c;
    EXPECT_EQ(d.GetTargetName(), "GLES3VP");
    zorvoShaderGen e;
    e = std::move(d);
    // Running the last generator shows that the carried name still selects the version line, not
    // just that the getter returns it. rfind with position 0 can match at the very start alone, so
    // this is a prefix test.
    EXPECT_EQ(Precompile(e, "x\n").rfind("#version 300 es\n", 0), 0u);
}

} // namespace
