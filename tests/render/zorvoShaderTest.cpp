// labels: gl
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <zorvo/core/Vec.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/render/Sampler.h>
#include <zorvo/render/ShaderCacheValidator.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoShaderDescriptor.h>
#include <zorvo/render/zorvoTexture.h>

#include "support/FuzzSeed.h"
#include "support/GlScene.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;

// GL can hold several error flags at once, and each glGetError call returns and clears one of
// them. The loop therefore runs until GL_NO_ERROR; a single call could leave an older error behind
// for the next check to pick up.
void DrainGLErrors() {
    while (glGetError() != GL_NO_ERROR) {}
}

// Binary mode keeps carriage returns and NUL bytes as they are on disk, which the byte-for-byte
// comparisons with CacheFile rely on. A file that cannot be opened gives an empty string rather
// than an error, so callers compare the content or check that the file exists.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Joins two texts into the bytes of a cache file. With "V" and "F" the result is the seven bytes
// "V\n?-?\nF"; the line end before the separator and the one after it belong to neither text.
std::string CacheFile(const std::string& vertex, const std::string& fragment) {
    return vertex + "\n?-?\n" + fragment;
}

// ---------------------------------------------------------------------------------------------
// Cache file bytes.

struct LayoutCase {
    // Names the row twice over: as the fuzz seed written to disk and as the message of a failing
    // check, so it has to differ from row to row.
    const char* seed;
    // A std::string and not a char pointer, because some rows contain NUL bytes. Those rows need
    // the s suffix on their literal, or the text would end at the first NUL.
    std::string bytes;
    _ErrorCode code;
    // Both expected texts are compared only in rows whose code is ErrNone; the refused rows leave
    // them empty.
    std::string vertex;
    std::string fragment;
};

// Runs each row through Validate and cuts the texts out of the original bytes by the returned
// offsets and lengths, so a wrong offset shows up as a wrong text.
TEST(ShaderCacheValidatorTest, SplitsTheTextsOrRefusesTheFile) {
    using namespace std::string_literals;
    // At most one byte is dropped on each side of the separator. In the crlf row "V\r\n?-?\r\nF"
    // the '\n' before the separator goes and '\r' stays with the vertex text; after it the '\r'
    // goes and '\n' stays with the fragment text. The later "?-?" of the first_separator_counts
    // row is plain fragment text, and a NUL ends the text it stands in.
    const LayoutCase cases[] = {
        {"plain", "V\n?-?\nF", ErrNone, "V", "F"},
        {"crlf", "V\r\n?-?\r\nF", ErrNone, "V\r", "\nF"},
        {"separator_at_start", "?-?\nF", ErrNone, "", "F"},
        {"separator_at_end", "V\n?-?", ErrNone, "V", ""},
        {"separator_and_line_end_at_end", "V\n?-?\n", ErrNone, "V", ""},
        {"only_separator", "?-?", ErrNone, "", ""},
        {"first_separator_counts", "A\n?-?\nB\n?-?\nC", ErrNone, "A", "B\n?-?\nC"},
        {"nul_cuts_both", "V\0tail\n?-?\nF\0tail"s, ErrNone, "V", "F"},
        {"nul_first", "\0V\n?-?\n\0F"s, ErrNone, "", ""},
        {"no_separator", "void main() {}\n", ErrInvalidFormat, "", ""},
        {"cut_separator", "V\n?-", ErrInvalidFormat, "", ""},
        {"zero_size", "", ErrInvalidFormat, "", ""},
        {"two_bytes", "?-", ErrInvalidFormat, "", ""},
    };
    for (const LayoutCase& c : cases) {
        test::WriteFuzzSeed("ShaderCache", c.seed, c.bytes);
        // An exact-size heap copy: nothing past the bytes may be read.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.bytes.size() + 1]);
        std::memcpy(copy.get(), c.bytes.data(), c.bytes.size());
        ShaderCacheLayout layout;
        // A value no row expects. If Validate refused a file without writing the layout, the 99
        // would survive and fail the check for zero below.
        layout.vertexLength = 99;
        EXPECT_EQ(ShaderCacheValidator::Validate(copy.get(), c.bytes.size(), layout), c.code)
            << c.seed;
        if (c.code != ErrNone) {
            EXPECT_EQ(layout.vertexLength, 0u) << c.seed;
            continue;
        }
        // These two bounds must be fatal checks that come before the substr calls: substr throws
        // when the offset lies past the end, and silently shortens a length that is too large,
        // which would hide the mistake.
        ASSERT_LE(layout.vertexOffset + layout.vertexLength, c.bytes.size()) << c.seed;
        ASSERT_LE(layout.fragmentOffset + layout.fragmentLength, c.bytes.size()) << c.seed;
        EXPECT_EQ(c.bytes.substr(layout.vertexOffset, layout.vertexLength), c.vertex) << c.seed;
        EXPECT_EQ(c.bytes.substr(layout.fragmentOffset, layout.fragmentLength), c.fragment)
            << c.seed;
    }
    ShaderCacheLayout layout;
    // A null pointer is refused even though the size claims ten bytes.
    EXPECT_EQ(ShaderCacheValidator::Validate(nullptr, 10, layout), ErrInvalidFormat);
}

// The same buffer is passed with three sizes. Size 3 shows "V\n?", size 4 shows "V\n?-", and size
// 5 is the first to hold the whole separator "?-?", with an empty fragment text after it.
TEST(ShaderCacheValidatorTest, SeparatorIsSearchedOnlyInsideTheGivenSize) {
    // The separator follows the counted bytes: it must not be found.
    const char bytes[] = "V\n?-?\nF";
    ShaderCacheLayout layout;
    EXPECT_EQ(ShaderCacheValidator::Validate(reinterpret_cast<const uint8_t*>(bytes), 3, layout),
              ErrInvalidFormat);
    EXPECT_EQ(ShaderCacheValidator::Validate(reinterpret_cast<const uint8_t*>(bytes), 4, layout),
              ErrInvalidFormat);
    EXPECT_EQ(ShaderCacheValidator::Validate(reinterpret_cast<const uint8_t*>(bytes), 5, layout),
              ErrNone);
}

// ---------------------------------------------------------------------------------------------
// Class data.

TEST(ShaderClassTest, TypeNamesAndAttributeNames) {
    EXPECT_EQ(zorvoShader::ShaderParameterDataNameToType("sampler2D"), SPDT_Sampler2D);
    EXPECT_EQ(zorvoShader::ShaderParameterDataNameToType("float"), SPDT_Float);
    EXPECT_EQ(zorvoShader::ShaderParameterDataNameToType("vec2"), SPDT_Vec2);
    EXPECT_EQ(zorvoShader::ShaderParameterDataNameToType("vec3"), SPDT_Vec3);
    EXPECT_EQ(zorvoShader::ShaderParameterDataNameToType("vec4"), SPDT_Vec4);
    EXPECT_EQ(zorvoShader::ShaderParameterDataNameToType("mat4"), SPDT_Mat4);
    // Type names are matched exactly: a capital letter, a trailing space or an empty string all
    // give SPDT_UnknownType. Cube samplers and mat3 have no type of their own here, which is why
    // EnvSampler in kFragment ends up as an unknown type.
    for (const char* other : {"samplerCUBE", "samplerCube", "mat3", "Vec4", "vec4 ", "", "int"})
        EXPECT_EQ(zorvoShader::ShaderParameterDataNameToType(other), SPDT_UnknownType) << other;

    // Zero is the answer for a name that is not in the table, and matching is case sensitive:
    // "position" is unknown although "Position" is an attribute.
    EXPECT_EQ(zorvoShader::VertexAttributeNameToType("Unknown"), 0u);
    EXPECT_EQ(zorvoShader::VertexAttributeNameToType("position"), 0u);
    EXPECT_EQ(zorvoShader::VertexAttributeNameToType("Texcoord"), 0u);
    // Starts at 1 because id 0 means unknown. Looking each name up by its own id proves that the
    // table holds no name twice, since a duplicate would return the id of the other entry.
    for (uint32_t id = 1; id < 13; ++id)
        EXPECT_EQ(zorvoShader::VertexAttributeNameToType(zorvoShader::attributeNames[id]), id);
    EXPECT_STREQ(zorvoShader::attributeNames[12], "PointSize");
    EXPECT_EQ(zorvoShader("00000000").ResourceType(), TypeShader);
}

// A valid name is made of whole groups of eight hex digits in either case. Lengths 8 and 16 pass,
// while 0, 7, 9 and 15 fail. The last row consists of hex digits in whole groups and is still
// refused, so the length also has an upper limit. Slashes, dots and spaces fail as non-hex
// characters, which keeps a name from changing the folder it is read from.
TEST(ShaderClassTest, NameValidation) {
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"00000000", true},
        {"0123abcd", true},
        {"0123ABCD", true},
        {"0000000100000061", true},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true},
        {"", false},
        {"0000000", false},
        {"000000000", false},
        {"000000000000000", false},
        {"0000000g", false},
        {"0000 000", false},
        {"../../00", false},
        {"00000000.zors", false},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff00000000", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zorvoShader::IsValidName(c.name), c.valid) << c.name;
    EXPECT_FALSE(zorvoShader::IsValidName(nullptr));
}

// ---------------------------------------------------------------------------------------------
// The resource on the shared GL context.

// Texts of a small program that the cache tests read instead of generating.
const char kVertex[] = "#version 330\n"
                       "in vec4 Position;\n"
                       "in vec4 Normal;\n"
                       "uniform mat4 ViewProj;\n"
                       "uniform vec3 AmbientColor;\n"
                       "uniform vec4 DiffuseColor;\n"
                       "uniform vec4 MatrixPalette [150 * 4];\n"
                       "out vec3 vColor;\n"
                       "void main() {\n"
                       "    vec4 bone = MatrixPalette[int(Normal.w)];\n"
                       "    vColor = AmbientColor + DiffuseColor.rgb + bone.xyz;\n"
                       "    gl_Position = ViewProj * Position;\n"
                       "}\n";
// Each uniform covers one case: DiffuseColor is declared in both stages and gets two records,
// Unused is dropped by the GLSL compiler, the long name has 41 characters and does not fit a
// record, LocalMatrix is larger than a record's value, and EnvSampler has a type the shader class
// does not know. Renaming or reordering them breaks the index-based checks in the tests.
const char kFragment[] =
    "#version 330\n"
    "uniform vec4 DiffuseColor;\n"
    "uniform float Unused;\n"
    "uniform float AVeryLongUniformNameThatRunsPastThirtyOne;\n"
    "uniform mat4 LocalMatrix;\n"
    "uniform sampler2D ColorSampler;\n"
    "uniform sampler2D ShadowSampler;\n"
    "uniform samplerCube EnvSampler;\n"
    "in vec3 vColor;\n"
    "out vec4 fragColor;\n"
    "void main() {\n"
    "    vec4 c = texture(ColorSampler, vec2(0.5)) * texture(ShadowSampler, vec2(0.5));\n"
    "    c *= texture(EnvSampler, vec3(1.0));\n"
    "    fragColor = vec4(vColor, 1.0) * DiffuseColor * c * LocalMatrix[0]\n"
    "              + vec4(AVeryLongUniformNameThatRunsPastThirtyOne);\n"
    "}\n";

// A program uploading one global colour.
const char kAmbientVertex[] = "#version 330\n"
                              "in vec4 Position;\n"
                              "uniform vec3 AmbientColor;\n"
                              "out vec3 c;\n"
                              "void main() { c = AmbientColor; gl_Position = Position; }\n";
// The input has to stay a vec3 named c, because vertex texts other than kAmbientVertex are linked
// with this fragment text as well.
const char kAmbientFragment[] = "#version 330\n"
                                "in vec3 c;\n"
                                "out vec4 o;\n"
                                "void main() { o = vec4(c, 1.0); }\n";

// Gives each test its own temporary folder, an open GL scene and an empty vertex array object.
// Tests build shaders from texts they write to the folder, then read uniforms straight from the GL
// program to see what was really uploaded.
class ShaderTest : public testing::Test {
protected:
    void SetUp() override {
        // ASSERT_NO_FATAL_FAILURE returns from SetUp when the scene cannot be started, so the
        // lines below do not run GL calls without it.
        ASSERT_NO_FATAL_FAILURE(scene.Begin({.root = dir.Path(), .shaderCache = ""}));
        rc = zorvoRenderContext::InstancePtr();
        glGenVertexArrays(1, &vao);
        // Errors left by the setup are cleared here; otherwise the first glGetError check of a
        // test would blame the shader for them.
        DrainGLErrors();
    }
    void TearDown() override {
        // Deleted before the scene ends, while the GL context the name belongs to is still in use.
        glDeleteVertexArrays(1, &vao);
        scene.End();
    }

    // A shader read from "cache/<name>.zors" holding `bytes`.
    std::unique_ptr<zorvoShader> FromCache(const std::string& name, const std::string& bytes,
                                           bool initialize = true) {
        // The file has to be on disk before Build, which is the step that reads it. Writing the
        // same name again replaces the bytes for the next shader, as the tests that reuse
        // "00000000" expect.
        dir.WriteFile("cache/" + name + ".zors", bytes);
        // The folder is set through a static function and so applies to the whole class: shaders
        // built later in the same test read from "cache" too, until another folder is set.
        EXPECT_TRUE(zorvoShader::AutoReadShader("cache"));
        auto shader = std::make_unique<zorvoShader>(name.c_str());
        shader->Build();
        // Skipped after a failed build, and on request for texts that are not complete GLSL. The
        // shader is returned in every case, so callers must check its state themselves.
        if (initialize && shader->IsBuidSuccess()) shader->Initialize();
        return shader;
    }

    // Compares the name as stored in the record. A long uniform name is cut there, so searching
    // for its full text finds nothing. The result points into the given table, and nullptr means
    // no match.
    static const ShaderParameter* Find(ShaderParameter* params, int32_t count, const char* name) {
        for (int32_t i = 0; i < count; ++i)
            if (std::strcmp(params[i].name, name) == 0) return &params[i];
        return nullptr;
    }

    static std::vector<float> Uniform(const zorvoShader& shader, const char* name, int n) {
        // glGetUniformfv takes no buffer size and writes as many floats as the uniform has, up to
        // 16 for a mat4. The buffer is therefore always 16 long and is cut to n afterwards. A
        // uniform the program does not have leaves the -99 values in place, so a missing uniform
        // cannot pass for one holding zeros.
        std::vector<float> out(16, -99.0f);
        const GLint location = glGetUniformLocation(shader.GetProgram(), name);
        if (location >= 0) glGetUniformfv(shader.GetProgram(), location, out.data());
        out.resize(static_cast<size_t>(n));
        return out;
    }

    static GLint UniformInt(const zorvoShader& shader, const char* name) {
        // As in Uniform, -99 marks a uniform that the program does not have. Sampler uniforms are
        // read this way, and the integer is their texture unit.
        GLint value = -99;
        const GLint location = glGetUniformLocation(shader.GetProgram(), name);
        if (location >= 0) glGetUniformiv(shader.GetProgram(), location, &value);
        return value;
    }

    // No vertex data is bound: the point is that GL checks the current program and its samplers
    // against the bound state when a draw call is made. The caller must have made the program
    // current with Render first.
    void Draw() {
        glBindVertexArray(vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glFinish();
        glBindVertexArray(0);
    }

    // Starts and ends an empty scene. Tests call it to move on to a new scene, because a program
    // that has already uploaded its globals does not upload them again within the same one.
    void NewScene() {
        rc->BeginScene(nullptr, Vec<4>(0.0f, 0.0f, 0.0f, 0.0f), true, true);
        rc->EndScene();
    }

    // Declared before the scene that is rooted in it. Members are destroyed in reverse order, so
    // the folder outlives the scene.
    test::TempDir dir;
    test::GlScene scene;
    zorvoRenderContext* rc = nullptr;
    GLuint vao = 0;
};

// A shader that was constructed but not built. Attribute locations read 0 at this stage, and -1
// for a missing attribute appears only after initialization, so a location says nothing before
// IsInitializeSuccess.
TEST_F(ShaderTest, NewShaderHoldsNothing) {
    zorvoShader shader("00000000");
    EXPECT_EQ(shader.GetVertexText(), nullptr);
    EXPECT_EQ(shader.GetProgram(), 0u);
    EXPECT_EQ(shader.GetPaletteLocation(), -1);
    for (uint32_t id = 0; id < 13; ++id) EXPECT_EQ(shader.GetAttributeLocation(id), 0);
    EXPECT_FALSE(shader.Pass(0xFFFFFFFFu));
}

TEST_F(ShaderTest, InvalidNameFailsBeforeAnyFileIsTouched) {
    // A cache file exists under the bad name, and saving is on: neither may be used.
    dir.WriteFile("cache/0000000g.zors", CacheFile(kAmbientVertex, kAmbientFragment));
    ASSERT_TRUE(zorvoShader::AutoReadShader("cache"));
    ASSERT_TRUE(zorvoShader::AutoSaveShader("saved"));
    // Covers a bad digit, an empty name, a wrong length, a path that would lead to the existing
    // file, and a name with its extension.
    for (const char* name : {"0000000g", "", "0000000", "../cache/0000000g", "00000000.zors"}) {
        zorvoShader shader(name);
        testing::internal::CaptureStdout();
        shader.Build();
        const std::string log = testing::internal::GetCapturedStdout();
        // Ended and succeeded are separate states: a failed build still counts as ended.
        EXPECT_TRUE(shader.IsBuidEnd()) << name;
        EXPECT_FALSE(shader.IsBuidSuccess()) << name;
        EXPECT_EQ(shader.GetErrorCode(), ErrInvalidFormat) << name;
        EXPECT_NE(log.find("Invalid file format"), std::string::npos) << name;
        // Preset to a value that is not zero, to show that the getter writes the count even when
        // it returns no table.
        int32_t count = 7;
        EXPECT_EQ(shader.GetLocalParameters(count), nullptr);
        EXPECT_EQ(count, 0);
    }
    // is_empty throws for a missing path, so this also shows that AutoSaveShader created the
    // folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "saved"));
}

TEST_F(ShaderTest, FoldersKeepATrailingSlashAndRefuseWhatDoesNotFit) {
    char folder[128];
    ASSERT_TRUE(zorvoShader::AutoReadShader("shaders"));
    zorvoShader::GetReadFolder(folder);
    EXPECT_STREQ(folder, "shaders/");
    ASSERT_TRUE(zorvoShader::AutoReadShader("shaders/"));
    zorvoShader::GetReadFolder(folder);
    EXPECT_STREQ(folder, "shaders/");

    // The folder is kept with its slash and terminator in 128 characters: 126 + 1 + 1 just fits,
    // while a name of 127 would need 129. With the slash already given, the 127 characters are
    // taken as they are and no second slash is added.
    const std::string longest(126, 'a');
    ASSERT_TRUE(zorvoShader::AutoSaveShader(longest.c_str()));
    zorvoShader::GetSaveFolder(folder);
    EXPECT_EQ(std::string(folder), longest + "/");
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + longest));
    EXPECT_TRUE(zorvoShader::AutoReadShader((longest + "/").c_str()));

    testing::internal::CaptureStdout();
    EXPECT_FALSE(zorvoShader::AutoSaveShader(std::string(127, 'b').c_str()));
    EXPECT_FALSE(zorvoShader::AutoReadShader(std::string(300, 'c').c_str()));
    testing::internal::GetCapturedStdout();
    // A refused call leaves the earlier folder in force instead of clearing it or storing a cut
    // name.
    zorvoShader::GetSaveFolder(folder);
    EXPECT_EQ(std::string(folder), longest + "/");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + std::string(127, 'b')));

    // The 126-character folder works end to end: saved by one build, read by the next.
    zorvoShader first("00000000");
    // The read folder is still the long one and holds no file of this name yet, so the texts are
    // generated and then saved there.
    first.Build();
    ASSERT_TRUE(first.IsBuidSuccess());
    const std::string saved = ReadWholeFile(dir.Path() + longest + "/00000000.zors");
    EXPECT_EQ(saved, CacheFile(first.GetVertexText(), first.GetFragmentText()));
    // "V" and "F" are not GLSL, which is fine because Build only splits the file and scans the
    // texts; compiling is left to Initialize. Getting exactly these texts back proves that they
    // came from the file and were not generated.
    dir.WriteFile(longest + "/0000000a.zors", CacheFile("V", "F"));
    zorvoShader second("0000000a");
    second.Build();
    ASSERT_TRUE(second.IsBuidSuccess());
    EXPECT_STREQ(second.GetVertexText(), "V");
    EXPECT_STREQ(second.GetFragmentText(), "F");

    // The empty name is accepted and stays empty; adding a slash to it would give "/", the root of
    // the file system.
    EXPECT_TRUE(zorvoShader::AutoSaveShader(""));
    zorvoShader::GetSaveFolder(folder);
    EXPECT_STREQ(folder, "");
}

TEST_F(ShaderTest, CacheTextsFillTheParameterTablesAndAttributes) {
    auto shader = FromCache("00000001", CacheFile(kVertex, kFragment));
    ASSERT_TRUE(shader->IsBuidSuccess());
    EXPECT_STREQ(shader->GetVertexText(), kVertex);
    EXPECT_STREQ(shader->GetFragmentText(), kFragment);

    int32_t count = 0;
    uint32_t* attributes = shader->GetShaderAttributes(count);
    // Position and Normal in the order of their declarations. The entries are attribute ids and
    // not GL locations.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(attributes[0], 1u);
    EXPECT_EQ(attributes[1], 2u);

    int32_t globalCount = 0;
    ShaderParameter* globals = shader->GetGlobalParameters(globalCount);
    // Globals come in declaration order, vertex stage first. Having an info entry does not make a
    // uniform global: DiffuseColor has one and is still found in the local table.
    ASSERT_EQ(globalCount, 3);
    EXPECT_STREQ(globals[0].name, "ViewProj");
    EXPECT_EQ(globals[0].dataType, SPDT_Mat4);
    EXPECT_EQ(globals[0].info, zorvoRenderContext::GetShaderParameterInfoByKey(SPK_ViewProj));
    EXPECT_STREQ(globals[1].name, "AmbientColor");
    EXPECT_EQ(globals[1].nameHash, GenerateNameHash("AmbientColor"));
    EXPECT_STREQ(globals[2].name, "ShadowSampler");
    for (int32_t i = 0; i < globalCount; ++i) EXPECT_EQ(globals[i].lastFrame, 0u);

    int32_t localCount = 0;
    ShaderParameter* locals = shader->GetLocalParameters(localCount);
    // MatrixPalette is in neither table; DiffuseColor appears once per stage.
    const char* expected[] = {
        "DiffuseColor", "DiffuseColor", "Unused",    "AVeryLongUniformNameThatRunsPa",
        "LocalMatrix",  "ColorSampler", "EnvSampler"};
    ASSERT_EQ(localCount, 7);
    for (int32_t i = 0; i < localCount; ++i) {
        // The expected list holds the first 30 characters of the long name, so the comparison
        // stops there; the length check below covers the 31st. The other names are shorter and are
        // compared whole.
        EXPECT_EQ(std::string(locals[i].name).substr(0, 30), std::string(expected[i])) << i;
        EXPECT_EQ(Find(globals, globalCount, locals[i].name), nullptr);
    }
    EXPECT_EQ(std::strlen(locals[3].name), 31u);
    // The hash is taken from the full 41 characters and not from the 31 stored ones. A material
    // key made from the full name therefore still finds this record, and two long names that share
    // a beginning stay distinct.
    EXPECT_EQ(locals[3].nameHash, GenerateNameHash("AVeryLongUniformNameThatRunsPastThirtyOne"));
    EXPECT_EQ(locals[3].info, nullptr);
    EXPECT_EQ(locals[0].info, zorvoRenderContext::GetShaderParameterInfoByKey(SPK_DiffuseColor));
    EXPECT_EQ(locals[5].dataType, SPDT_Sampler2D);
    // A type the class does not know still gets a record; it is not skipped.
    EXPECT_EQ(locals[6].dataType, SPDT_UnknownType);

    ASSERT_TRUE(shader->IsInitializeSuccess());
    // Locations by the full name; the uniform the compiler dropped keeps its record at -1.
    EXPECT_GE(locals[3].location, 0);
    EXPECT_EQ(locals[2].location, -1);
    EXPECT_GE(locals[0].location, 0);
    EXPECT_GE(shader->GetPaletteLocation(), 0);
    EXPECT_GE(shader->GetAttributeLocation(1), 0);
    EXPECT_GE(shader->GetAttributeLocation(2), 0);
    // After initialization -1 covers id 0, a known attribute the text does not declare, and ids
    // outside the table, which must not be used as an index.
    EXPECT_EQ(shader->GetAttributeLocation(0), -1);
    EXPECT_EQ(shader->GetAttributeLocation(3), -1);
    EXPECT_EQ(shader->GetAttributeLocation(13), -1);
    EXPECT_EQ(shader->GetAttributeLocation(0xFFFFFFFFu), -1);
    EXPECT_EQ(shader->GetErrorCode(), ErrNone);
}

// As soon as the vertex text has "attribute" declarations, its "in" lines are ignored: Position is
// missing from the result. The precision word "lowp" is skipped, and the unknown name Bogus keeps
// its place with id 0, which gives 9, 11, 0.
TEST_F(ShaderTest, AttributeDeclarationsWinOverInDeclarations) {
    const std::string vertex = "attribute vec4 Color;\nin vec4 Position;\nattribute lowp vec4 "
                               "Weights;\nattribute vec2 Bogus;\n";
    // Not initialized, because these texts have no main and could not be linked.
    auto shader = FromCache("00000002", CacheFile(vertex, "uniform float Time;"), false);
    ASSERT_TRUE(shader->IsBuidSuccess());
    int32_t count = 0;
    uint32_t* attributes = shader->GetShaderAttributes(count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(attributes[0], 9u);
    EXPECT_EQ(attributes[1], 11u);
    EXPECT_EQ(attributes[2], 0u);
}

TEST_F(ShaderTest, HostileCacheFilesFailOrRegenerate) {
    // No separator: the build fails although generation would have worked.
    {
        testing::internal::CaptureStdout();
        auto shader = FromCache("00000000", "#version 330\nvoid main() {}\n");
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(shader->IsBuidEnd());
        EXPECT_FALSE(shader->IsBuidSuccess());
        EXPECT_EQ(shader->GetErrorCode(), ErrInvalidFormat);
        EXPECT_NE(log.find("00000000 : Invalid file format"), std::string::npos) << log;
        EXPECT_EQ(shader->GetVertexText(), nullptr);
        int32_t count = 5;
        EXPECT_EQ(shader->GetGlobalParameters(count), nullptr);
        EXPECT_EQ(count, 0);
        shader->Render(); // returns at once
    }
    // An empty file counts as missing: the texts are generated.
    {
        auto shader = FromCache("00000000", "", false);
        ASSERT_TRUE(shader->IsBuidSuccess());
        // rfind with position 0 can match only at the start, so this checks that the text begins
        // with the version line.
        EXPECT_EQ(std::string(shader->GetVertexText()).rfind("#version 330", 0), 0u);
        EXPECT_EQ(std::string(shader->GetFragmentText()).rfind("#version 330", 0), 0u);
    }
    // A separator at either end builds empty texts, which then fail to compile, cleanly.
    for (const std::string& bytes : {std::string("?-?\n") + kAmbientFragment,
                                     std::string(kAmbientVertex) + "\n?-?", std::string("?-?")}) {
        testing::internal::CaptureStdout();
        auto shader = FromCache("0000000c", bytes);
        testing::internal::GetCapturedStdout();
        // The build succeeds because the separator is there; an empty stage is a matter for the
        // compiler, so the failure comes from initialization with ErrUnknown and not
        // ErrInvalidFormat.
        ASSERT_TRUE(shader->IsBuidSuccess());
        EXPECT_TRUE(shader->IsInitializeEnd());
        EXPECT_FALSE(shader->IsInitializeSuccess());
        EXPECT_EQ(shader->GetErrorCode(), ErrUnknown);
        EXPECT_EQ(shader->GetProgram(), 0u);
    }
    // Embedded NUL bytes end the texts.
    {
        std::string bytes = CacheFile(kAmbientVertex, kAmbientFragment);
        // Inserted right after the vertex text and before the line end of the separator. The
        // explicit lengths 8 and 5 are needed because a string built from the plain literal would
        // stop at its leading NUL and be empty.
        bytes.insert(std::strlen(kAmbientVertex), std::string("\0garbage", 8));
        bytes += std::string("\0more", 5);
        auto shader = FromCache("0000000d", bytes);
        ASSERT_TRUE(shader->IsInitializeSuccess());
        EXPECT_STREQ(shader->GetVertexText(), kAmbientVertex);
        EXPECT_STREQ(shader->GetFragmentText(), kAmbientFragment);
    }
}

TEST_F(ShaderTest, CarriageReturnCacheFilesCompileAlike) {
    std::string vertex = kAmbientVertex;
    std::string fragment = kAmbientFragment;
    // Turns each line end into "\r\n", as an editor or a checkout on Windows may do.
    auto crlf = [](std::string text) {
        std::string out;
        for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    auto shader = FromCache("0000000e", crlf(vertex) + "\r\n?-?\r\n" + crlf(fragment));
    ASSERT_TRUE(shader->IsInitializeSuccess());
    // Splitting takes away one byte on each side of the separator, so half a line end stays on
    // each text. Both are harmless in GLSL, where only white space or comments may come before the
    // #version line.
    EXPECT_EQ(std::string(shader->GetVertexText()).back(), '\r');
    EXPECT_EQ(shader->GetFragmentText()[0], '\n');
    int32_t count = 0;
    ASSERT_NE(shader->GetGlobalParameters(count), nullptr);
    // AmbientColor is still recognised exactly once, so the carriage returns do not disturb the
    // search for declarations.
    EXPECT_EQ(count, 1);
}

TEST_F(ShaderTest, CacheRoundTripGivesTheSameShader) {
    zorvoShaderDescriptor typical;
    typical.SetColorTexture(true);
    typical.SetNumDirLamp(1);
    typical.SetAmbientType(1);
    typical.InterpolationDesc();
    // Copied after typical is finished, so the skinned case is the typical one with bones and a
    // normal texture added. InterpolationDesc is called again after the new settings and before
    // the name is taken.
    zorvoShaderDescriptor skinned = typical;
    skinned.SetBoneCondition(4, 40);
    skinned.SetNormalTexture(true);
    skinned.InterpolationDesc();

    // Reading and saving use the same folder, so the file saved by the first build of a name is
    // the one the second build reads.
    ASSERT_TRUE(zorvoShader::AutoReadShader("shaders"));
    ASSERT_TRUE(zorvoShader::AutoSaveShader("shaders"));
    for (const std::string& name :
         {std::string("00000000"), typical.GetName(), skinned.GetName()}) {
        const std::string path = dir.Path() + "shaders/" + name + ".zors";
        // A file already present would make the first build read it, and the test would then
        // compare the cache with itself.
        ASSERT_FALSE(std::filesystem::exists(path));
        zorvoShader generated(name.c_str());
        generated.Build();
        ASSERT_TRUE(generated.IsBuidSuccess()) << name;
        ASSERT_TRUE(std::filesystem::exists(path)) << name;
        EXPECT_EQ(ReadWholeFile(path),
                  CacheFile(generated.GetVertexText(), generated.GetFragmentText()));
        EXPECT_NE(generated.GetVertexText()[0], '\n');
        if (name == "00000000")
            test::WriteFuzzSeed("ShaderCache", "generated", ReadWholeFile(path));

        zorvoShader cached(name.c_str());
        cached.Build();
        ASSERT_TRUE(cached.IsBuidSuccess()) << name;
        EXPECT_STREQ(cached.GetVertexText(), generated.GetVertexText());
        EXPECT_STREQ(cached.GetFragmentText(), generated.GetFragmentText());
        // Pass 0 compares the global tables and pass 1 the local ones.
        for (int table = 0; table < 2; ++table) {
            int32_t a = 0;
            int32_t b = 0;
            ShaderParameter* pa =
                table ? generated.GetLocalParameters(a) : generated.GetGlobalParameters(a);
            ShaderParameter* pb =
                table ? cached.GetLocalParameters(b) : cached.GetGlobalParameters(b);
            // Fatal, because the loop below indexes both tables with the count of the first.
            ASSERT_EQ(a, b) << name << " table " << table;
            for (int32_t i = 0; i < a; ++i) {
                EXPECT_STREQ(pa[i].name, pb[i].name);
                EXPECT_EQ(pa[i].nameHash, pb[i].nameHash);
                EXPECT_EQ(pa[i].dataType, pb[i].dataType);
                EXPECT_EQ(pa[i].info, pb[i].info);
            }
        }
        int32_t a = 0;
        int32_t b = 0;
        uint32_t* aa = generated.GetShaderAttributes(a);
        uint32_t* ab = cached.GetShaderAttributes(b);
        ASSERT_EQ(a, b) << name;
        ASSERT_GT(a, 0) << name;
        EXPECT_EQ(std::vector<uint32_t>(aa, aa + a), std::vector<uint32_t>(ab, ab + b));
        std::vector<uint32_t> ids;
        zorvoShaderDescriptor descriptor;
        // The descriptor is rebuilt from nothing but the name. Its attribute ids must equal, in
        // the same order, those the shader found by scanning its text; this ties the generator and
        // the text scan together.
        descriptor.SetName(name.c_str());
        descriptor.GetAttributeID(ids);
        EXPECT_EQ(std::vector<uint32_t>(aa, aa + a), ids) << name;
    }
    // Only the cache files are left in the folder: no temporary file remains.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path() + "shaders")) {
        EXPECT_EQ(entry.path().extension(), ".zors") << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 3u);
}

// The cache is saved through the atomic writer: a cache file that is a link stays one, and the
// file it names is rewritten with its mode.
TEST_F(ShaderTest, CacheSavedThroughALinkKeepsTheLinkAndTheMode) {
    const std::string real = dir.WriteFile("real/00000000.zors", "stale");
    // A mode that a newly created file would not get under the common umask of 022, so replacing
    // the file instead of rewriting it would show.
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    std::filesystem::create_directories(dir.Path() + "shaders");
    const std::string link = dir.Path() + "shaders/00000000.zors";
    // A relative target is resolved from the folder of the link, here "shaders", and not from the
    // working directory.
    std::filesystem::create_symlink("../real/00000000.zors", link);
    ASSERT_TRUE(zorvoShader::AutoSaveShader("shaders"));
    zorvoShader generated("00000000");
    generated.Build();
    ASSERT_TRUE(generated.IsBuidSuccess());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadWholeFile(real),
              CacheFile(generated.GetVertexText(), generated.GetFragmentText()));
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // st_mode also holds the file type; the mask keeps only the permission and special bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ShaderTest, CompileFailureLogsTheCompilerAndNeverCompilesAgain) {
    const std::string broken = "#version 330\nout vec4 o;\nvoid main() { o = this is not glsl; }\n";
    testing::internal::CaptureStdout();
    auto shader = FromCache("00000003", CacheFile(kAmbientVertex, broken));
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shader->IsBuidSuccess());
    EXPECT_TRUE(shader->IsInitializeEnd());
    EXPECT_FALSE(shader->IsInitializeSuccess());
    EXPECT_EQ(shader->GetErrorCode(), ErrUnknown);
    EXPECT_NE(log.find("error"), std::string::npos) << log;
    EXPECT_EQ(shader->GetProgram(), 0u);
    EXPECT_EQ(shader->GetPaletteLocation(), -1);

    testing::internal::CaptureStdout();
    // With the program missing, each of these calls has to return without doing anything.
    // Initialize is the important one: a second compile would print the compiler's message again,
    // and the captured output must be empty.
    shader->Initialize();
    shader->Render();
    FigureMaterialParam param{};
    param.key = GenerateNameHash("DiffuseColor");
    param.type = SPDT_Vec4;
    shader->SetLocalParameter(param);
    // Twelve floats are one palette matrix, matching the count of 1 in the call below.
    float palette[12] = {};
    shader->SetMatrixPalette(1, palette);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A link failure: both stages compile, the fragment stage has no main.
    const std::string unlinked = "#version 330\nout vec4 o;\nvoid helper() { o = vec4(1.0); }\n";
    testing::internal::CaptureStdout();
    auto other = FromCache("00000004", CacheFile(kAmbientVertex, unlinked));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(other->IsInitializeEnd());
    EXPECT_FALSE(other->IsInitializeSuccess());
    EXPECT_EQ(other->GetErrorCode(), ErrUnknown);
    EXPECT_EQ(other->GetProgram(), 0u);
}

TEST_F(ShaderTest, LocalParametersUploadOnlyChangedValues) {
    auto shader = FromCache("00000005", CacheFile(kVertex, kFragment));
    ASSERT_TRUE(shader->IsInitializeSuccess());
    // Makes the program current. The glUniform calls write to the current program, so the
    // parameters set below need this first.
    shader->Render();

    auto vec4 = [](float a, float b, float c, float d) {
        FigureMaterialParam param{};
        const float values[4] = {a, b, c, d};
        // The value field is raw storage; the type field tells the shader how to read it.
        std::memcpy(param.value, values, sizeof values);
        param.key = GenerateNameHash("DiffuseColor");
        param.type = SPDT_Vec4;
        return param;
    };
    FigureMaterialParam first = vec4(0.25f, 0.5f, 0.75f, 1.0f);
    shader->SetLocalParameter(first);
    EXPECT_EQ(Uniform(*shader, "DiffuseColor", 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));

    // DiffuseColor is declared in both stages, so it has two records: the same value goes to
    // the second record once, and is then not uploaded again (a value written behind the
    // shader's back stays).
    shader->SetLocalParameter(first);
    glUniform4f(glGetUniformLocation(shader->GetProgram(), "DiffuseColor"), 9, 9, 9, 9);
    // The first call fills the first record and the second call the second one. This third call
    // finds both equal to the value and uploads nothing, so the nines written directly to GL
    // remain.
    shader->SetLocalParameter(first);
    EXPECT_EQ(Uniform(*shader, "DiffuseColor", 4), (std::vector<float>{9, 9, 9, 9}));

    FigureMaterialParam second = vec4(1, 2, 3, 4);
    shader->SetLocalParameter(second);
    EXPECT_EQ(Uniform(*shader, "DiffuseColor", 4), (std::vector<float>{1, 2, 3, 4}));

    // A mat4 record holds 16 bytes only: never uploaded, logged once.
    FigureMaterialParam matrix = vec4(5, 6, 7, 8);
    matrix.key = GenerateNameHash("LocalMatrix");
    matrix.type = SPDT_Mat4;
    const std::vector<float> before = Uniform(*shader, "LocalMatrix", 16);
    testing::internal::CaptureStdout();
    shader->SetLocalParameter(matrix);
    // Carries another value than the first matrix, so the missing second message cannot be
    // explained by an unchanged value.
    FigureMaterialParam matrix2 = vec4(1, 1, 1, 1);
    matrix2.key = matrix.key;
    matrix2.type = SPDT_Mat4;
    shader->SetLocalParameter(matrix2);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Uniform(*shader, "LocalMatrix", 16), before);
    EXPECT_NE(log.find("LocalMatrix"), std::string::npos);
    // The first and the last occurrence are at the same place, so the name was logged exactly
    // once.
    EXPECT_EQ(log.find("LocalMatrix"), log.rfind("LocalMatrix")) << log;

    // A key no uniform has changes nothing.
    FigureMaterialParam stray = vec4(3, 3, 3, 3);
    stray.key = GenerateNameHash("NoSuchUniform");
    shader->SetLocalParameter(stray);
    EXPECT_EQ(Uniform(*shader, "DiffuseColor", 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(shader->GetErrorCode(), ErrNone);
}

TEST_F(ShaderTest, SamplersGetDistinctUnitsAndBindOnTheirUnit) {
    auto shader = FromCache("00000006", CacheFile(kVertex, kFragment));
    ASSERT_TRUE(shader->IsInitializeSuccess());
    shader->Render();
    const GLint color = UniformInt(*shader, "ColorSampler");
    const GLint env = UniformInt(*shader, "EnvSampler");
    const GLint shadow = UniformInt(*shader, "ShadowSampler");
    EXPECT_NE(color, env);
    EXPECT_NE(color, shadow);
    EXPECT_NE(env, shadow);
    // For a global sampler the info entry's value points to a Sampler record, and the unit in the
    // program must be the one stored there.
    const Sampler* shadowRecord = static_cast<const Sampler*>(
        zorvoRenderContext::GetShaderParameterInfoByKey(SPK_ShadowSampler)->value);
    ASSERT_NE(shadowRecord, nullptr);
    EXPECT_EQ(shadow, shadowRecord->textureUnit);
    // A 2D and a cube sampler on one unit would fail the draw.
    Draw();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    zorvoTexture texture(4, 4, GL_RGBA, 0, "texture");
    texture.Initialize();
    ASSERT_TRUE(texture.IsInitializeSuccess());
    Sampler sampler;
    sampler.texture = &texture;
    sampler.textureUnit = 3;
    FigureMaterialParam param{};
    // The bytes of the Sampler are copied, including its pointer to the texture, so the texture
    // has to stay alive while the parameter is in use.
    std::memcpy(param.value, &sampler, sizeof sampler);
    param.key = GenerateNameHash("ColorSampler");
    param.type = SPDT_Sampler2D;
    // Asks GL what is bound on unit 3 and switches back to unit 0, so that the query does not
    // change the active unit for the calls that follow.
    auto boundOnUnit3 = [] {
        GLint bound = 0;
        glActiveTexture(GL_TEXTURE3);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glActiveTexture(GL_TEXTURE0);
        return static_cast<GLuint>(bound);
    };
    shader->SetLocalParameter(param);
    EXPECT_EQ(UniformInt(*shader, "ColorSampler"), 3);
    EXPECT_EQ(boundOnUnit3(), texture.GetTextureHandle());
    // In a new scene the same value is bound again but not uploaded again.
    NewScene();
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(shader->GetProgram());
    // The binding was removed and the uniform set to 5 behind the shader's back. After the next
    // call the texture must be back on unit 3 while the uniform still reads 5, which separates the
    // binding from the upload.
    glUniform1i(glGetUniformLocation(shader->GetProgram(), "ColorSampler"), 5);
    shader->SetLocalParameter(param);
    EXPECT_EQ(boundOnUnit3(), texture.GetTextureHandle());
    EXPECT_EQ(UniformInt(*shader, "ColorSampler"), 5);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(shader->GetErrorCode(), ErrNone);
}

TEST_F(ShaderTest, MatrixPaletteIsClampedTo150Matrices) {
    auto shader = FromCache("00000007", CacheFile(kVertex, kFragment));
    ASSERT_TRUE(shader->IsInitializeSuccess());
    shader->Render();
    // Exactly 150 matrices behind the pointer: a larger count must not read past them.
    const size_t floats = 150 * 12;
    std::unique_ptr<float[]> palette(new float[floats]);
    for (size_t i = 0; i < floats; ++i) palette[i] = static_cast<float>(i);
    shader->SetMatrixPalette(1000, palette.get());
    EXPECT_EQ(Uniform(*shader, "MatrixPalette[0]", 4), (std::vector<float>{0, 1, 2, 3}));
    // Entry 449 starts at float 449 * 4 = 1796 and is the last one written. Entry 450 still holds
    // the zeros GL gives uniforms at link time.
    EXPECT_EQ(Uniform(*shader, "MatrixPalette[449]", 4),
              (std::vector<float>{1796, 1797, 1798, 1799}));
    EXPECT_EQ(Uniform(*shader, "MatrixPalette[450]", 4), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(shader->GetErrorCode(), ErrNone);

    // A program without a palette does nothing.
    auto plain = FromCache("00000008", CacheFile(kAmbientVertex, kAmbientFragment));
    ASSERT_TRUE(plain->IsInitializeSuccess());
    EXPECT_EQ(plain->GetPaletteLocation(), -1);
    plain->SetMatrixPalette(1, palette.get());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShaderTest, GlobalStampsReachEveryProgramOncePerChange) {
    auto a = FromCache("0000000a", CacheFile(kAmbientVertex, kAmbientFragment));
    auto b = FromCache("0000000b", CacheFile(kAmbientVertex, kAmbientFragment));
    ASSERT_TRUE(a->IsInitializeSuccess());
    ASSERT_TRUE(b->IsInitializeSuccess());
    // The texts are equal but the programs must not be shared, or an upload to one would hide a
    // missing upload to the other.
    ASSERT_NE(a->GetProgram(), b->GetProgram());
    auto ambient = [](const zorvoShader& s) { return Uniform(s, "AmbientColor", 3); };
    const std::vector<float> initial = {0.5f, 0.5f, 0.5f};

    NewScene();
    a->Render();
    b->Render();
    EXPECT_EQ(ambient(*a), initial);
    EXPECT_EQ(ambient(*b), initial);

    // A second Render in the same scene uploads nothing.
    glUseProgram(a->GetProgram());
    // A value the engine does not set. It disappears if Render uploads AmbientColor again and
    // stays if the upload is skipped.
    glUniform3f(glGetUniformLocation(a->GetProgram(), "AmbientColor"), 7, 7, 7);
    a->Render();
    EXPECT_EQ(ambient(*a), (std::vector<float>{7, 7, 7}));

    // A change in a new scene reaches both programs.
    NewScene();
    rc->SetAmbientLight(Vec<3>(0.1f, 0.2f, 0.3f));
    a->Render();
    b->Render();
    EXPECT_EQ(ambient(*a), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(ambient(*b), (std::vector<float>{0.1f, 0.2f, 0.3f}));

    // A second change in the same scene does not reach a program that already uploaded, but
    // does reach one that has not drawn since the first.
    NewScene();
    // In this scene a draws with 0.4 and counts as up to date, so the change to 0.6 passes it by.
    // The first draw of b comes after that change and takes 0.6 directly. Code that needs a global
    // in every program has to set it before the first Render of the scene.
    rc->SetAmbientLight(Vec<3>(0.4f, 0.4f, 0.4f));
    a->Render();
    rc->SetAmbientLight(Vec<3>(0.6f, 0.6f, 0.6f));
    a->Render();
    b->Render();
    EXPECT_EQ(ambient(*a), (std::vector<float>{0.4f, 0.4f, 0.4f}));
    EXPECT_EQ(ambient(*b), (std::vector<float>{0.6f, 0.6f, 0.6f}));

    // After Release and Restore every global is uploaded again at the next Render.
    EXPECT_TRUE(a->Release());
    EXPECT_FALSE(a->IsInitializeSuccess());
    EXPECT_EQ(a->GetProgram(), 0u);
    EXPECT_TRUE(a->IsBuidSuccess());
    EXPECT_TRUE(a->Restore());
    ASSERT_TRUE(a->IsInitializeSuccess());
    a->Render();
    // The new program starts with zeros and receives the current 0.6, not the 0.4 that the old
    // program last had.
    EXPECT_EQ(ambient(*a), (std::vector<float>{0.6f, 0.6f, 0.6f}));
    EXPECT_EQ(a->GetErrorCode(), ErrNone);
    EXPECT_EQ(b->GetErrorCode(), ErrNone);
}

TEST_F(ShaderTest, ClonesFollowTheOriginalThroughRelease) {
    auto original = FromCache("0000000f", CacheFile(kAmbientVertex, kAmbientFragment));
    ASSERT_TRUE(original->IsInitializeSuccess());
    auto clone = std::make_unique<zorvoShader>(original.get());
    // The clone is rendered without a Build or Initialize call of its own; Render brings it to the
    // initialized state by way of the original.
    clone->Render();
    ASSERT_TRUE(clone->IsInitializeSuccess());
    EXPECT_EQ(clone->GetProgram(), original->GetProgram());
    EXPECT_STREQ(clone->GetVertexText(), original->GetVertexText());
    int32_t count = 0;
    // The returned pointers are equal, so both share one table. Both calls write to the same
    // count, which does not matter here because it is not read.
    EXPECT_EQ(clone->GetGlobalParameters(count), original->GetGlobalParameters(count));

    original->Release();
    // The clone holds no deleted name: its next draw waits for the original's new program.
    clone->Render();
    ASSERT_TRUE(clone->IsInitializeSuccess());
    // Nothing called Restore on the original, so it was the clone's Render that gave it a program
    // again.
    ASSERT_TRUE(original->IsInitializeSuccess());
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), original->GetProgram());
    EXPECT_TRUE(glIsProgram(original->GetProgram()));
    EXPECT_EQ(clone->GetAttributeLocation(1), original->GetAttributeLocation(1));

    // A clone's Restore restores through the original.
    original->Release();
    EXPECT_TRUE(clone->Restore());
    EXPECT_TRUE(original->IsInitializeSuccess());
    EXPECT_TRUE(clone->IsInitializeSuccess());
    EXPECT_EQ(clone->GetProgram(), original->GetProgram());

    // The last holder frees: here the original goes first.
    const GLuint name = original->GetProgram();
    original.reset();
    // The program survives its original as long as the clone holds it. GL also keeps a deleted
    // program alive while it is current, so the false result after the clone goes requires that
    // the program is no longer in use by then.
    EXPECT_TRUE(glIsProgram(name));
    clone.reset();
    EXPECT_FALSE(glIsProgram(name));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShaderTest, CloneOfAFailedBuildFailsToo) {
    auto original = FromCache("00000009", "no separator here");
    zorvoShader clone(original.get());
    int32_t count = 3;
    EXPECT_EQ(clone.GetLocalParameters(count), nullptr);
    EXPECT_EQ(count, 0);
    // The clone reports its own code instead of the ErrInvalidFormat of the original, so the cause
    // has to be looked up there.
    EXPECT_EQ(clone.GetErrorCode(), ErrCloneResource);
    clone.Render();
    EXPECT_FALSE(clone.IsInitializeSuccess());
}

TEST_F(ShaderTest, EngineCallsLeaveNoGLErrorBehind) {
    // GroundColor-like mismatch: the text declares vec3 for a vec4 entry. The failed upload is
    // the upload's own error and is neither left pending nor blamed on the shader.
    const std::string vertex =
        "#version 330\nin vec4 Position;\nuniform vec3 GroundColor;\nout vec3 c;\n"
        "void main() { c = GroundColor; gl_Position = Position; }\n";
    // A vec4 upload to a vec3 uniform makes GL raise GL_INVALID_OPERATION and leaves the uniform
    // unchanged. The shader itself compiles and links, so the mismatch first appears in Render.
    auto shader = FromCache("00000010", CacheFile(vertex, kAmbientFragment));
    ASSERT_TRUE(shader->IsInitializeSuccess());
    NewScene();
    shader->Render();
    Draw();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(shader->GetErrorCode(), ErrNone);

    // A stale error at a check site is reported and stored as a shader error.
    glBindTexture(0x1234, 1); // GL_INVALID_ENUM
    testing::internal::CaptureStdout();
    shader->Render();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("ogl/zorvoShaderOGL.cpp"), std::string::npos) << log;
    // Unlike the failed upload above, an error that was already pending when the check ran is
    // stored on the shader. Reading it has also cleared it, so GL reports nothing afterwards.
    EXPECT_EQ(shader->GetErrorCode(), ErrShader);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
