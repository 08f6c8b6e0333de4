// labels: gl
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <zorvo/render/ShaderParameterInfo.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoShaderDescriptor.h>
#include <zorvo/render/zorvoShaderGen.h>

#include "support/GlContext.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;
using Desc = zorvoShaderDescriptor;

// ---------------------------------------------------------------------------
// Generation
// ---------------------------------------------------------------------------

struct Stage {
    std::string text;
    std::vector<std::string> diagnostics;
};

// The caller's order for one stage: definition block, Setup, Precompile.
Stage Generate(const Desc& desc, const char* target) {
    std::ostringstream block;
    desc.WriteShaderDefinition(target, block);
    zorvoShaderGen gen;
    gen.Setup(target, block);
    std::ostringstream out;
    gen.Precompile(block.str(), out);
    return {out.str(), gen.GetDiagnostics()};
}

// Stages of one process, generated once (the preprocessor takes milliseconds per text).
const Stage& Cached(const Desc& desc, const char* target) {
    static std::map<std::string, Stage> cache;
    const std::string key = desc.GetName() + "/" + target;
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, Generate(desc, target)).first;
    return it->second;
}

Desc FromWords(std::array<uint32_t, 8> words) {
    Desc d;
    d.SetValue(words.data());
    return d;
}

// ---------------------------------------------------------------------------
// Sampled descriptors, all within the vocabulary of the descriptor
// ---------------------------------------------------------------------------

// One field of the feature words: word, first bit, width, largest value in the vocabulary.
struct Field {
    uint32_t word;
    uint32_t shift;
    uint32_t width;
    uint32_t maxValue;
};

std::vector<Field> VocabularyFields() {
    std::vector<Field> f;
    auto bit = [&](uint32_t w, uint32_t b) { f.push_back({w, b, 1, 1}); };
    // Word 0.
    bit(0, 0);
    f.push_back({0, 1, 3, 4}); // influences
    bit(0, 4);
    f.push_back({0, 5, 2, 3});  // directional lamps
    f.push_back({0, 7, 3, 7});  // point lamps
    f.push_back({0, 10, 2, 2}); // ambient type
    bit(0, 12);
    bit(0, 13);
    f.push_back({0, 14, 4, 8}); // specular channel
    f.push_back({0, 18, 4, 8}); // ambient occlusion channel
    for (uint32_t b = 22; b <= 29; ++b) bit(0, b);
    // Word 1: five UV codes, then flags.
    for (uint32_t s = 0; s < 20; s += 4) f.push_back({1, s, 4, 8});
    for (uint32_t b = 20; b <= 25; ++b) bit(1, b);
    f.push_back({1, 26, 2, 3}); // blend operation
    for (uint32_t b = 28; b <= 31; ++b) bit(1, b);
    // Word 2.
    bit(2, 0);
    bit(2, 1);
    f.push_back({2, 2, 4, 8}); // height map channel
    for (uint32_t b = 6; b <= 9; ++b) bit(2, b);
    f.push_back({2, 10, 2, 1}); // cover space
    for (uint32_t b = 12; b <= 18; ++b) bit(2, b);
    f.push_back({2, 19, 4, 8}); // overlay height map channel
    for (uint32_t b = 23; b <= 29; ++b) bit(2, b);
    // Word 3.
    f.push_back({3, 0, 4, 8});                                      // fog map channel
    for (uint32_t s = 4; s < 24; s += 2) f.push_back({3, s, 2, 3}); // wrap codes
    bit(3, 24);
    f.push_back({3, 25, 4, 8}); // transparency channel
    bit(3, 29);
    bit(3, 30);
    // Word 4.
    f.push_back({4, 0, 4, 8}); // diffuse-strength channel
    for (uint32_t b = 4; b <= 16; ++b) bit(4, b);
    f.push_back({4, 17, 2, 3}); // light combination
    for (uint32_t b = 19; b <= 29; ++b) bit(4, b);
    // Word 5.
    f.push_back({5, 0, 4, 8}); // diffuse-light channel
    for (uint32_t b = 4; b <= 9; ++b) bit(5, b);
    return f;
}

void SetField(std::array<uint32_t, 8>& words, const Field& f, uint32_t value) {
    const uint32_t mask = ((1u << f.width) - 1u) << f.shift;
    words[f.word] = (words[f.word] & ~mask) | ((value << f.shift) & mask);
}

// A colour and normal mapped mesh lit by two directional lamps and one point lamp.
std::array<uint32_t, 8> TypicalWords() {
    Desc d;
    d.SetNumDirLamp(2);
    d.SetNumPointLamp(1);
    d.SetAmbientType(1);
    d.SetColorTexture(true);
    d.SetNormalTexture(true);
    d.SetSpecular(true, Desc::NoMapChannel);
    std::array<uint32_t, 8> w{};
    std::copy(d.GetValue(), d.GetValue() + 8, w.begin());
    w[1] |= (1u << 29) | (1u << 30); // depth test and write
    return w;
}

// Skinned with four influences, several maps, fog and shadow.
std::array<uint32_t, 8> HeavyWords() {
    Desc d;
    d.SetBoneCondition(4, 40);
    d.SetNumDirLamp(3);
    d.SetNumPointLamp(4);
    d.SetAmbientType(2);
    d.SetColorTexture(true);
    d.SetNormalTexture(true);
    d.SetLightTexture(true);
    d.SetLightTextureUVChannel(1, 1);
    d.SetOverlayColorTexture(true);
    d.SetOverlayColorTextureUVChannel(2, 2);
    d.SetSpecular(true, Desc::NormalMapAlphaChannel);
    d.SetVertexColor(true);
    std::array<uint32_t, 8> w{};
    std::copy(d.GetValue(), d.GetValue() + 8, w.begin());
    w[1] |= (1u << 20) | (1u << 21);             // reflection, fresnel
    w[2] |= (1u << 7) | (1u << 27) | (1u << 14); // receive shadow, fog, scroll 0
    return w;
}

// Random words with every field inside the vocabulary; each field is set with `density`.
std::array<uint32_t, 8> RandomWords(std::mt19937& rng, const std::vector<Field>& fields,
                                    double density) {
    std::array<uint32_t, 8> w{};
    std::uniform_real_distribution<double> on(0.0, 1.0);
    for (const Field& f : fields) {
        if (on(rng) >= density) continue;
        std::uniform_int_distribution<uint32_t> value(1, f.maxValue);
        SetField(w, f, value(rng));
    }
    return w;
}

// Every value of every field on a typical base, the largest value of every field on an empty
// and on a heavy skinned base, and a sparse and a dense random set (fixed seed). With `many`,
// every value on all three bases and larger random sets. Duplicates by name are dropped.
std::vector<Desc> SampledDescriptors(bool many) {
    std::vector<Desc> out;
    std::set<std::string> names;
    auto add = [&](const Desc& d) {
        if (names.insert(d.GetName()).second) out.push_back(d);
    };

    const std::vector<Field> fields = VocabularyFields();
    const std::array<uint32_t, 8> bases[] = {TypicalWords(), {}, HeavyWords()};
    for (size_t b = 0; b < 3; ++b) {
        add(FromWords(bases[b]));
        for (const Field& f : fields) {
            const uint32_t first = (b == 0 || many) ? 1 : f.maxValue;
            for (uint32_t v = first; v <= f.maxValue; ++v) {
                auto w = bases[b];
                SetField(w, f, v);
                add(FromWords(w));
            }
        }
    }
    const size_t randomCount = many ? 1000 : 25;
    std::mt19937 rng(0x5eed1u);
    for (size_t i = 0; i < randomCount; ++i) add(FromWords(RandomWords(rng, fields, 0.08)));
    for (size_t i = 0; i < randomCount; ++i) add(FromWords(RandomWords(rng, fields, 0.5)));
    return out;
}

// Every n-th of `all`, the first few always kept.
// ZORVO_TEST_SAMPLE=N keeps every N-th sampled descriptor (the sanitizer runs take a sample).
size_t SampleStep() {
    const char* env = std::getenv("ZORVO_TEST_SAMPLE");
    const long n = env && *env ? std::strtol(env, nullptr, 10) : 1;
    return n > 1 ? static_cast<size_t>(n) : 1;
}

std::vector<Desc> Subset(const std::vector<Desc>& all, size_t step) {
    std::vector<Desc> out;
    for (size_t i = 0; i < all.size(); ++i)
        if (i < 8 || i % step == 0) out.push_back(all[i]);
    return out;
}

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

std::vector<ShaderSourceParam> Params(const std::string& text, const char* keyword) {
    zorvoShaderGen gen;
    std::vector<ShaderSourceParam> params;
    gen.GetParams(text, params, keyword);
    return params;
}

std::set<std::string> ParamNames(const std::string& text, const char* keyword) {
    std::set<std::string> names;
    for (const ShaderSourceParam& p : Params(text, keyword)) names.insert(p.name);
    return names;
}

// Declared vertex outputs ("out <precision> <type> <name>;"), name to type.
std::map<std::string, std::string> Outputs(const std::string& text) {
    std::map<std::string, std::string> outputs;
    std::vector<std::string> statements, words;
    Tokenize(text, statements, ";", "", "", "");
    for (const std::string& statement : statements) {
        Tokenize(statement, words, " \t\n", "", "", "");
        size_t i = 0;
        if (words.size() < 3 || words[i++] != "out") continue;
        if (words[i] == "mediump" || words[i] == "lowp") ++i;
        if (words.size() == i + 2) outputs[words[i + 1]] = words[i];
    }
    return outputs;
}

std::set<std::string> Keys(const std::map<std::string, std::string>& map) {
    std::set<std::string> keys;
    for (const auto& entry : map) keys.insert(entry.first);
    return keys;
}

// The text without any whitespace.
std::string Squeezed(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    return out;
}

// True when `code` (compared without whitespace) occurs in `text`.
bool HasCode(const std::string& text, const std::string& code) {
    return Squeezed(text).find(Squeezed(code)) != std::string::npos;
}

// True when the words `first` and `second` follow each other in `text`.
bool HasWords(const std::string& text, const std::string& first, const std::string& second) {
    std::vector<std::string> words;
    Tokenize(text, words, " \t\n{}", "", "", "");
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == first && words[i + 1] == second) return true;
    return false;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Describe(const Desc& d) { return "descriptor " + d.GetName(); }

// Runs a shell command; returns its exit status and its output (stdout and stderr).
int Run(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveValidator() {
    std::string out;
    return Run("command -v glslangValidator", out) == 0;
}

const std::vector<Desc>& Sampled() {
    static const std::vector<Desc> all =
        Subset(SampledDescriptors(std::getenv("ZORVO_UBER_SHADER_MANY")), SampleStep());
    return all;
}

// The part of the sample that every target is generated for.
constexpr size_t SubsetStep = 5;

// ---------------------------------------------------------------------------
// Preprocessing: every target of every sampled descriptor is clean
// ---------------------------------------------------------------------------

// No diagnostic, no directive left, never the cache separator.
void ExpectClean(const Desc& d, const char* target, size_t& failures) {
    const Stage& s = Cached(d, target);
    if (!s.diagnostics.empty() && ++failures <= 5)
        ADD_FAILURE() << Describe(d) << " " << target << ": " << s.diagnostics.front();
    EXPECT_FALSE(Contains(s.text, "?-?")) << Describe(d) << " " << target;
    const size_t hash = s.text.find('#', 1);
    EXPECT_EQ(hash, std::string::npos)
        << Describe(d) << " " << target << ": " << s.text.substr(hash, 60);
    EXPECT_EQ(s.text.back(), '\n') << Describe(d) << " " << target;
}

TEST(UberShaderTest, SampledDescriptorsPreprocessWithoutDiagnostics) {
    const std::vector<Desc>& all = Sampled();
    ASSERT_GT(all.size(), 250u / SampleStep());
    size_t failures = 0;
    for (const Desc& d : all) {
        ExpectClean(d, "GL3VP", failures);
        ExpectClean(d, "GL3FP", failures);
    }
    for (const Desc& d : Subset(all, SubsetStep))
        for (const char* target : {"GLES2VP", "GLES2FP", "GLES3VP", "GLES3FP", "MAYA"})
            ExpectClean(d, target, failures);
    EXPECT_EQ(failures, 0u);
}

// Codes outside the vocabulary still preprocess cleanly (influences 5-7, ambient type 3,
// channels and UV codes 9-15).
TEST(UberShaderTest, OutOfVocabularyCodesPreprocessWithoutDiagnostics) {
    std::vector<std::array<uint32_t, 8>> cases;
    for (uint32_t influences = 5; influences <= 7; ++influences)
        cases.push_back({1u | (influences << 1) | (1u << 5) | (1u << 24), 0, 0, 0, 0, 0, 0, 0});
    cases.push_back({(3u << 10) | (1u << 5), 0, 0, 0, 0, 0, 0, 0});
    for (uint32_t code = 9; code <= 15; ++code)
        cases.push_back({(1u << 23) | (1u << 24) | (1u << 5) | (code << 14), code | (code << 4), 0,
                         0, code, code, 0, 0});
    for (const auto& words : cases) {
        const Desc d = FromWords(words);
        for (const char* target : {"GL3VP", "GL3FP", "GLES2VP", "GLES3FP", "MAYA"}) {
            const Stage s = Generate(d, target);
            EXPECT_TRUE(s.diagnostics.empty())
                << Describe(d) << " " << target << ": " << s.diagnostics.front();
        }
    }
}

// ---------------------------------------------------------------------------
// Vertex stage declarations
// ---------------------------------------------------------------------------

// The inputs the text declares are the attributes the descriptor reports (plus the point size
// of particles, which has no attribute of its own in that list).
TEST(UberShaderTest, VertexInputsEqualDescriptorAttributes) {
    for (const Desc& d : Sampled()) {
        std::vector<uint32_t> ids;
        d.GetAttributeID(ids);
        std::vector<std::string> expected;
        for (uint32_t id : ids) expected.push_back(zorvoShader::attributeNames[id]);
        if (d.m_value[2] & (1u << 8)) expected.push_back("PointSize");

        std::vector<std::string> declared;
        for (const ShaderSourceParam& p : Params(Cached(d, "GL3VP").text, "in"))
            declared.push_back(p.name);
        EXPECT_EQ(declared, expected) << Describe(d) << " GL3VP";
    }
    for (const Desc& d : Subset(Sampled(), SubsetStep)) {
        std::vector<uint32_t> ids;
        d.GetAttributeID(ids);
        std::vector<std::string> expected;
        for (uint32_t id : ids) expected.push_back(zorvoShader::attributeNames[id]);
        if (d.m_value[2] & (1u << 8)) expected.push_back("PointSize");
        std::vector<std::string> declared;
        for (const ShaderSourceParam& p : Params(Cached(d, "GLES2VP").text, "attribute"))
            declared.push_back(p.name);
        EXPECT_EQ(declared, expected) << Describe(d) << " GLES2VP";
        declared.clear();
        for (const ShaderSourceParam& p : Params(Cached(d, "GLES3VP").text, "in"))
            declared.push_back(p.name);
        EXPECT_EQ(declared, expected) << Describe(d) << " GLES3VP";
    }
}

// Every uniform whose name the parameter table knows is declared with the table's type.
TEST(UberShaderTest, UniformTypesMatchParameterTable) {
    const std::map<std::string, ShaderParameterDataType> glslTypes = {
        {"float", SPDT_Float}, {"vec2", SPDT_Vec2}, {"vec3", SPDT_Vec3},
        {"vec4", SPDT_Vec4},   {"mat4", SPDT_Mat4}, {"sampler2D", SPDT_Sampler2D}};
    std::map<std::string, ShaderParameterDataType> table;
    for (uint32_t key = 1; key < SPK_RenderStateFirst; ++key) {
        const ShaderParameterInfo& e = ShaderParameterTable()[key];
        if (std::strcmp(e.name, "_________") != 0) table[e.name] = e.dataType;
    }
    for (const Desc& d : Sampled()) {
        for (const char* target : {"GL3VP", "GL3FP"}) {
            for (const ShaderSourceParam& p : Params(Cached(d, target).text, "uniform")) {
                if (p.name == "MatrixPalette") {
                    EXPECT_EQ(p.type, "vec4");
                    continue;
                }
                const auto entry = table.find(p.name);
                const auto type = glslTypes.find(p.type);
                if (entry == table.end() || type == glslTypes.end()) continue;
                EXPECT_EQ(static_cast<int>(type->second), static_cast<int>(entry->second))
                    << Describe(d) << " " << target << ": " << p.type << " " << p.name;
            }
        }
    }
}

TEST(UberShaderTest, ColourMapWithOneLampDeclaresTheMinimalVertexStage) {
    Desc d;
    d.SetColorTexture(true);
    d.SetNumDirLamp(1);
    d.InterpolationDesc();
    const std::string vs = Generate(d, "GL3VP").text;
    EXPECT_EQ(ParamNames(vs, "in"), (std::set<std::string>{"Position", "Normal", "Texcoord0"}));
    EXPECT_EQ(Keys(Outputs(vs)), (std::set<std::string>{"vTexcoord0", "vNormal"}));
    EXPECT_EQ(ParamNames(vs, "uniform"),
              (std::set<std::string>{"ViewProj", "World", "WorldInverse"}));
    EXPECT_EQ(vs.rfind("#version 330\n", 0), 0u);
}

TEST(UberShaderTest, SkinnedStagesUsePaletteInsteadOfWorld) {
    struct Case {
        int influences;
        std::set<std::string> inputs;
    };
    const Case cases[] = {
        {0, {"Position", "Normal"}},
        {1, {"Position", "Normal", "Indices"}},
        {2, {"Position", "Normal", "Indices", "Weights"}},
        {4, {"Position", "Normal", "Indices", "Weights"}},
    };
    for (const Case& c : cases) {
        Desc d;
        d.SetNumDirLamp(1);
        d.SetBoneCondition(c.influences, c.influences == 0 ? 1 : 30);
        d.InterpolationDesc();
        const std::string vs = Generate(d, "GL3VP").text;
        const std::set<std::string> uniforms = ParamNames(vs, "uniform");
        EXPECT_EQ(uniforms.count("World"), 0u) << c.influences;
        EXPECT_EQ(uniforms.count("WorldInverse"), 0u) << c.influences;
        EXPECT_TRUE(Contains(vs, "uniform vec4 MatrixPalette [150 * 4];")) << c.influences;
        EXPECT_EQ(ParamNames(vs, "in"), c.inputs) << c.influences;
        // Normals leave in world space, without another transform.
        EXPECT_TRUE(HasCode(vs, "vNormal.xyz = wnrm;")) << c.influences;
    }
    // Zero influences read palette rows 0 to 2 for every vertex.
    Desc d;
    d.SetBoneCondition(0, 1);
    d.InterpolationDesc();
    const std::string vs = Generate(d, "GL3VP").text;
    EXPECT_TRUE(HasCode(vs, "vsSkinPoint(0, wpos)")) << vs;
}

TEST(UberShaderTest, FogFactorRidesInTheNormalOrHasItsOwnInterpolator) {
    std::array<uint32_t, 8> lit{};
    lit[0] = 1u << 5; // one directional lamp
    lit[2] = 1u << 27;
    const std::string withLamp = Generate(FromWords(lit), "GL3VP").text;
    EXPECT_EQ(Outputs(withLamp)["vNormal"], "vec4") << withLamp;
    EXPECT_TRUE(HasCode(withLamp, "vNormal.w =")) << withLamp;
    EXPECT_EQ(Outputs(withLamp).count("vFogFactor"), 0u);

    std::array<uint32_t, 8> unlit{};
    unlit[2] = 1u << 27;
    const std::string alone = Generate(FromWords(unlit), "GL3VP").text;
    EXPECT_EQ(Keys(Outputs(alone)), (std::set<std::string>{"vFogFactor"}));
    EXPECT_EQ(Outputs(alone)["vFogFactor"], "float");

    std::array<uint32_t, 8> mapped{};
    mapped[0] = 1u << 23; // colour map, no lamps: UV set 0 carries it
    mapped[2] = 1u << 27;
    const std::string uv = Generate(FromWords(mapped), "GL3VP").text;
    EXPECT_EQ(Outputs(uv)["vTexcoord0"], "vec3") << uv;
    EXPECT_TRUE(HasCode(uv, "vTexcoord0.z =")) << uv;
}

// ---------------------------------------------------------------------------
// The ES texts compile and link
// ---------------------------------------------------------------------------

// Writes the ES 1.00 and 3.00 pairs of `descs` (unique texts only) and checks them with the
// validator: every file compiled in one call, then each pair linked.
void ValidateEsPairs(const std::vector<Desc>& descs) {
    test::TempDir dir;
    std::set<std::string> seen;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string files;
    for (const Desc& d : descs) {
        for (const char* es : {"GLES2", "GLES3"}) {
            const Stage& vs = Cached(d, (std::string(es) + "VP").c_str());
            const Stage& fs = Cached(d, (std::string(es) + "FP").c_str());
            if (!seen.insert(vs.text + '\1' + fs.text).second) continue;
            const std::string stem = d.GetName() + "_" + es;
            const std::string v = dir.WriteFile(stem + ".vert", vs.text);
            const std::string f = dir.WriteFile(stem + ".frag", fs.text);
            pairs.emplace_back(v, f);
            files += " '" + v + "' '" + f + "'";
        }
    }
    ASSERT_FALSE(pairs.empty());

    std::string output;
    const int compiled = Run("glslangValidator" + files, output);
    EXPECT_EQ(compiled, 0) << output.substr(0, 6000);
    if (compiled != 0) return;

    std::string script;
    for (const auto& [v, f] : pairs)
        script += "glslangValidator -l '" + v + "' '" + f +
                  "' > /dev/null 2>&1 || "
                  "{ echo 'LINK FAILED: " +
                  v + "'; glslangValidator -l '" + v + "' '" + f + "'; }\n";
    const std::string scriptPath = dir.WriteFile("link.sh", script);
    const int linked = Run("sh '" + scriptPath + "'", output);
    EXPECT_EQ(linked, 0);
    EXPECT_FALSE(Contains(output, "LINK FAILED")) << output.substr(0, 6000);
}

TEST(UberShaderTest, EsTextsOfSampledDescriptorsCompileAndLink) {
    if (!HaveValidator()) GTEST_SKIP() << "glslangValidator is not installed";
    ValidateEsPairs(Subset(Sampled(), SubsetStep));
}

TEST(UberShaderTest, EsTextsOfEdgeCaseDescriptorsCompileAndLink) {
    if (!HaveValidator()) GTEST_SKIP() << "glslangValidator is not installed";
    std::vector<Desc> descs;
    auto words = [&](std::array<uint32_t, 8> w) { descs.push_back(FromWords(w)); };
    words({}); // zero descriptor
    words({1u | (4u << 1) | (1u << 5) | (1u << 24) | (1u << 4), 0, 0, 0, 0, 0, 0,
           0});                                          // skin, calc binormal
    words({1u | (1u << 5), 0, 1u << 25, 0, 0, 0, 0, 0}); // skinned billboard, 0 influences
    words({(1u << 5) | (1u << 23), 0, (1u << 25) | (1u << 26) | (1u << 27) | (1u << 28), 0, 0, 0, 0,
           0});                                                 // y-locked billboard, height fog
    words({1u << 23, 0, 1u << 8, 0, 0, 0, 0, 0});               // point particle
    words({1u << 22, 0, 0, 0, 1u << 5, 1u << 5, 0, 0});         // fat paint
    words({7u << 7, 0, (1u << 9) | (1u << 10), 0, 0, 0, 0, 0}); // cover in world space, 7 lamps
    words({1u << 23, (1u << 23), (1u << 7), 0, 1u << 16, 0, 0, 0}); // glass, shadow, z bias
    words({(1u << 23) | (1u << 25), 4u << 8, (7u << 14) | (1u << 17) | (3u << 23), 0,
           (7u << 7) | (7u << 10) | (3u << 13), 0, 0, 0}); // UV animation, projected sets
    words({1u << 5, 0, 0, 0, (1u << 20) | (1u << 23), 1u << 7, 0, 0}); // glow with offset view
    words({0, 0, (1u << 1) | (1u << 18) | (1u << 2), 0, 0, 0, 0, 0});  // parallax, no maps
    ValidateEsPairs(descs);
}

// ---------------------------------------------------------------------------
// The effect file
// ---------------------------------------------------------------------------

TEST(UberShaderTest, EffectFileIsOneTechniqueWithoutDirectives) {
    for (const Desc& d : Subset(Sampled(), SubsetStep)) {
        const Stage& fx = Cached(d, "MAYA");
        EXPECT_TRUE(fx.diagnostics.empty()) << Describe(d);
        EXPECT_FALSE(Contains(fx.text, "#version")) << Describe(d);
        EXPECT_FALSE(Contains(fx.text, "#"))
            << Describe(d) << ": " << fx.text.substr(fx.text.find('#'), 80);
        EXPECT_TRUE(HasWords(fx.text, "technique", "Main")) << Describe(d);
        EXPECT_TRUE(HasWords(fx.text, "pass", "p0")) << Describe(d);
        // Both stage functions, the vertex inputs as its parameter list.
        EXPECT_TRUE(Contains(fx.text, "std_VS(")) << Describe(d);
        EXPECT_TRUE(Contains(fx.text, "in float4 Position :POSITION,")) << Describe(d);
        EXPECT_TRUE(Contains(fx.text, "out float4 vHPosition : POSITION)")) << Describe(d);
        EXPECT_TRUE(Contains(fx.text, "std_PS")) << Describe(d);
        // No GLSL spellings in the effect file.
        EXPECT_FALSE(Contains(fx.text, "gl_Position")) << Describe(d);
        EXPECT_FALSE(Contains(fx.text, "uniform vec")) << Describe(d);
    }
}

TEST(UberShaderTest, EffectFileSplitsPackedParameters) {
    std::array<uint32_t, 8> w{};
    w[0] = (2u << 7) | (1u << 23);                           // two point lamps, colour map
    w[2] = (1u << 14) | (1u << 17) | (1u << 27) | (1u << 9); // scroll, offset, fog, cover
    w[4] = (1u << 10) | (1u << 7);                           // scale, rotation
    const std::string fx = Generate(FromWords(w), "MAYA").text;
    for (const char* name :
         {"ScrollSpeedSet1U", "ScrollSpeedSet1V", "OffsetSet1U", "OffsetSet1V", "ScaleSet1U",
          "ScaleSet1V", "RotationSet1", "FogNear", "FogFar", "FogAlpha", "PointLamp01Pos",
          "PointLamp02Range", "PointLamp02Intensity", "CoverScaleH", "CoverOffsetY"})
        EXPECT_TRUE(
            Contains(fx, std::string("float") + (Contains(name, "Pos") ? "4 " : " ") + name))
            << name;
    EXPECT_FALSE(Contains(fx, "FogParams"));
    EXPECT_FALSE(Contains(fx, "CameraPosition"));
}

// ---------------------------------------------------------------------------
// What the vertex stage computes, captured by transform feedback on the GL context
// ---------------------------------------------------------------------------

using Vec4 = std::array<float, 4>;
// A matrix as the engine uploads it: the rows of the column-vector matrix, one after another.
using Rows = std::array<float, 16>;

constexpr Rows Identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Rows Translation(float x, float y, float z) {
    return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
}

struct Uniforms {
    std::map<std::string, Rows> matrices;
    std::map<std::string, std::vector<float>> vectors; // by component count 1-4
    std::vector<Vec4> palette;
};

// Compiles the GL3VP text of `desc`, sets constant inputs and the uniforms, draws one point and
// returns the captured `varyings` (with their float counts), in order. Empty on failure.
std::vector<float> RunVertexStage(const Desc& desc, const std::map<std::string, Vec4>& inputs,
                                  const Uniforms& uniforms,
                                  const std::vector<std::pair<const char*, int>>& varyings) {
    const std::string text = Generate(desc, "GL3VP").text;
    const GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    const char* source = text.c_str();
    glShaderSource(vs, 1, &source, nullptr);
    glCompileShader(vs);
    GLint ok = 0;
    glGetShaderiv(vs, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(vs, sizeof log, nullptr, log);
        ADD_FAILURE() << log << text;
        glDeleteShader(vs);
        return {};
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    GLuint location = 0;
    for (const auto& input : inputs) glBindAttribLocation(program, location++, input.first.c_str());
    std::vector<const char*> names;
    int floats = 0;
    for (const auto& [name, count] : varyings) {
        names.push_back(name);
        floats += count;
    }
    glTransformFeedbackVaryings(program, static_cast<GLsizei>(names.size()), names.data(),
                                GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(program);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    std::vector<float> result;
    if (!ok) {
        char log[2048] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        ADD_FAILURE() << log;
    } else {
        glUseProgram(program);
        for (const auto& [name, rows] : uniforms.matrices)
            glUniformMatrix4fv(glGetUniformLocation(program, name.c_str()), 1, GL_FALSE,
                               rows.data());
        for (const auto& [name, v] : uniforms.vectors) {
            const GLint at = glGetUniformLocation(program, name.c_str());
            switch (v.size()) {
            case 1: glUniform1fv(at, 1, v.data()); break;
            case 2: glUniform2fv(at, 1, v.data()); break;
            case 3: glUniform3fv(at, 1, v.data()); break;
            default: glUniform4fv(at, 1, v.data()); break;
            }
        }
        if (!uniforms.palette.empty())
            glUniform4fv(glGetUniformLocation(program, "MatrixPalette"),
                         static_cast<GLsizei>(uniforms.palette.size()),
                         uniforms.palette.front().data());

        GLuint vao = 0, buffer = 0;
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        location = 0;
        for (const auto& input : inputs) glVertexAttrib4fv(location++, input.second.data());
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
        glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, floats * sizeof(float), nullptr, GL_STATIC_READ);
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
        glEnable(GL_RASTERIZER_DISCARD);
        glBeginTransformFeedback(GL_POINTS);
        glDrawArrays(GL_POINTS, 0, 1);
        glEndTransformFeedback();
        glDisable(GL_RASTERIZER_DISCARD);
        result.resize(floats);
        glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, floats * sizeof(float), result.data());
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
        glDeleteBuffers(1, &buffer);
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &vao);
        glUseProgram(0);
    }
    glDeleteProgram(program);
    glDeleteShader(vs);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return result;
}

void ExpectNear(const std::vector<float>& actual, const std::vector<float>& expected,
                const char* what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " [" << i << "]";
}

class UberShaderVertexTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::GlContext::Ensure()) GTEST_SKIP() << "no GL context";
    }
};

// World translation, fat along the normal, UV offset then scale.
TEST_F(UberShaderVertexTest, FatWorldAndUvAnimation) {
    const Desc d = FromWords({(1u << 5) | (1u << 23), 0, 1u << 17, 0, (1u << 5) | (1u << 10)});
    Uniforms u;
    u.matrices = {{"ViewProj", Identity},
                  {"World", Translation(1, 2, 3)},
                  {"WorldInverse", Translation(-1, -2, -3)}};
    u.vectors = {{"Fat", {0.5f}}, {"OffsetSet1", {0.5f, 0.25f}}, {"ScaleSet1", {2, 4}}};
    const auto out = RunVertexStage(
        d,
        {{"Position", {1, 0, 0, 1}}, {"Normal", {0, 2, 0, 0}}, {"Texcoord0", {0.25f, 0.5f, 0, 1}}},
        u, {{"gl_Position", 4}, {"vNormal", 3}, {"vTexcoord0", 2}});
    ExpectNear(out, {2, 3, 3, 1, 0, 1, 0, 1.5f, 3}, "fat");
}

// With fat paint a vertex whose colour red is 0 stays in place.
TEST_F(UberShaderVertexTest, FatPaintWithRedZeroKeepsThePosition) {
    const Desc d = FromWords({1u << 5, 0, 0, 0, 1u << 5, 1u << 5});
    Uniforms u;
    u.matrices = {{"ViewProj", Identity}, {"World", Identity}, {"WorldInverse", Identity}};
    u.vectors = {{"Fat", {1.0f}}};
    const auto out = RunVertexStage(
        d, {{"Position", {1, 2, 3, 1}}, {"Normal", {0, 1, 0, 0}}, {"Color", {0, 1, 1, 1}}}, u,
        {{"gl_Position", 4}});
    ExpectNear(out, {1, 2, 3, 1}, "fat paint");
}

// Direction and linear attenuation; a lamp beyond its range contributes 0.
TEST_F(UberShaderVertexTest, PointLampDirectionAndAttenuation) {
    const Desc d = FromWords({2u << 7});
    Uniforms u;
    u.matrices = {{"ViewProj", Identity}, {"World", Identity}, {"WorldInverse", Identity}};
    u.vectors = {{"PointLamp01Pos", {3, 0, 0, 6}}, {"PointLamp02Pos", {0, 0, 5, 4}}};
    const auto out = RunVertexStage(d, {{"Normal", {0, 1, 0, 0}}, {"Position", {0, 0, 0, 1}}}, u,
                                    {{"vPointLamp01Dir", 4}, {"vPointLamp02Dir", 4}});
    ExpectNear(out, {1, 0, 0, 0.5f, 0, 0, 1, 0}, "point lamps");
}

// Palette rows of two translations (first matrix rows 0-2, second rows 3-5).
std::vector<Vec4> TwoBonePalette() {
    return {{1, 0, 0, 4}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 1, 0, 8}, {-1, 0, 0, 0}};
}

// Zero influences: every vertex uses palette rows 0-2; the normal leaves in world space.
TEST_F(UberShaderVertexTest, ZeroInfluencesUseTheFirstPaletteMatrix) {
    Desc d;
    d.SetNumDirLamp(1);
    d.SetBoneCondition(0, 1);
    d.InterpolationDesc();
    Uniforms u;
    u.matrices = {{"ViewProj", Identity}};
    u.palette = TwoBonePalette();
    const auto out = RunVertexStage(d, {{"Position", {1, 1, 1, 1}}, {"Normal", {0, 0, 1, 0}}}, u,
                                    {{"gl_Position", 4}, {"vNormal", 3}});
    ExpectNear(out, {5, 1, 1, 1, 0, 0, 1}, "zero influences");
}

// Two influences: weights as given, indices times three rows.
TEST_F(UberShaderVertexTest, WeightedInfluencesBlendPaletteMatrices) {
    Desc d;
    d.SetNumDirLamp(1);
    d.SetBoneCondition(2, 2);
    d.InterpolationDesc();
    Uniforms u;
    u.matrices = {{"ViewProj", Identity}};
    u.palette = TwoBonePalette();
    const auto out = RunVertexStage(d,
                                    {{"Position", {1, 0, 0, 1}},
                                     {"Normal", {1, 0, 0, 0}},
                                     {"Indices", {0, 1, 0, 0}},
                                     {"Weights", {0.25f, 0.75f, 0, 0}}},
                                    u, {{"gl_Position", 4}, {"vNormal", 3}});
    // 0.25 (5, 0, 0) + 0.75 (0, 8, -1); normal 0.25 (1, 0, 0) + 0.75 (0, 0, -1), normalised.
    const float n = 1.0f / std::sqrt(0.25f * 0.25f + 0.75f * 0.75f);
    ExpectNear(out, {1.25f, 6, -0.75f, 1, 0.25f * n, 0, -0.75f * n}, "two influences");
}

// Distance fog from the clip w, height fog from the world height; alpha scales both.
TEST_F(UberShaderVertexTest, FogFactorFromDepthOrHeight) {
    struct Case {
        uint32_t word2;
        float expected;
    };
    // Fog near 0, far 10: A = 1, B = -0.1, alpha 0.5; clip w = 4, world height 7.
    const Case cases[] = {{1u << 27, 0.2f}, {(1u << 27) | (1u << 28), 0.35f}};
    for (const Case& c : cases) {
        const Desc d = FromWords({0, 0, c.word2});
        Uniforms u;
        Rows viewProj = Identity;
        viewProj[15] = 4;
        u.matrices = {{"ViewProj", viewProj}, {"World", Translation(0, 7, 0)}};
        u.vectors = {{"FogParams", {1.0f, -0.1f, 0.5f}}};
        const auto out = RunVertexStage(d, {{"Position", {0, 0, 0, 1}}}, u, {{"vFogFactor", 1}});
        ExpectNear(out, {c.expected}, "fog");
    }
}

} // namespace
