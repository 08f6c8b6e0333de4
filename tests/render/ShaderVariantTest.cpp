// labels: gl
// Generated programs of sampled descriptors, each built through the shader resource, compiled,
// linked and drawn once on the real context (llvmpipe compiles at the first draw), with an audit
// of every active uniform's GL type against its parameter-table entry.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoShaderDescriptor.h>

#include "support/GlScene.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;

// One field of the feature words: its word, first bit, width and the highest value within the
// descriptor's vocabulary (higher values of the field are codes the system does not define).
struct Field {
    uint32_t word;
    uint32_t shift;
    uint32_t width;
    uint32_t maxKnown;
};

constexpr uint32_t kChannel = 8; // ReferenceMapChannel
constexpr uint32_t kUVCode = 8;  // alpha + 3 x colour, sets 0 to 2

std::vector<Field> Fields() {
    std::vector<Field> f;
    auto bit = [&f](uint32_t word, uint32_t b) { f.push_back({word, b, 1, 1}); };
    auto bits = [&f](uint32_t word, uint32_t from, uint32_t to) {
        for (uint32_t b = from; b <= to; ++b) f.push_back({word, b, 1, 1});
    };
    // Word 0.
    bit(0, 0);
    f.push_back({0, 1, 3, 4});
    bit(0, 4);
    f.push_back({0, 5, 2, 3});
    f.push_back({0, 7, 3, 7});
    f.push_back({0, 10, 2, 2});
    bits(0, 12, 13);
    f.push_back({0, 14, 4, kChannel});
    f.push_back({0, 18, 4, kChannel});
    bits(0, 22, 29);
    // Word 1.
    for (uint32_t s = 0; s <= 16; s += 4) f.push_back({1, s, 4, kUVCode});
    bits(1, 20, 25);
    f.push_back({1, 26, 2, 3});
    bits(1, 28, 31);
    // Word 2.
    bits(2, 0, 1);
    f.push_back({2, 2, 4, kChannel});
    bits(2, 6, 9);
    f.push_back({2, 10, 2, 1});
    bits(2, 12, 18);
    f.push_back({2, 19, 4, kChannel});
    bits(2, 23, 29);
    // Word 3.
    f.push_back({3, 0, 4, kChannel});
    for (uint32_t s = 4; s <= 22; s += 2) f.push_back({3, s, 2, 3});
    bit(3, 24);
    f.push_back({3, 25, 4, kChannel});
    bits(3, 29, 30);
    // Word 4.
    f.push_back({4, 0, 4, kChannel});
    bits(4, 4, 16);
    f.push_back({4, 17, 2, 3});
    bits(4, 19, 29);
    // Word 5.
    f.push_back({5, 0, 4, kChannel});
    bits(5, 4, 9);
    return f;
}

void SetField(uint32_t* words, const Field& field, uint32_t value) {
    const uint32_t mask = ((1u << field.width) - 1u) << field.shift;
    words[field.word] = (words[field.word] & ~mask) | ((value << field.shift) & mask);
}

struct Base {
    const char* name;
    uint32_t words[8];
};

// Empty; a typical lit colour-mapped material; a heavy skinned one.
const Base kBases[] = {
    {"empty", {0, 0, 0, 0, 0, 0, 0, 0}},
    {"typical",
     {(1u << 23) | (1u << 5) | (1u << 10) | (1u << 13), (1u << 29) | (1u << 30), 1u << 27, 0, 0, 0,
      0, 0}},
    {"skinned",
     {1u | (4u << 1) | (3u << 5) | (7u << 7) | (2u << 10) | (1u << 13) | (1u << 22) | (1u << 23) |
          (1u << 24) | (1u << 25),
      (1u << 29) | (1u << 30) | (4u << 8), (1u << 7) | (1u << 27), 0, 0, 0, 0, 0}},
};

struct Variant {
    std::string name;
    bool known = true; // every field within the vocabulary
};

// Name of the descriptor whose feature words are `words` (as a material would give them).
std::string NameOf(const uint32_t* words) {
    zorvoShaderDescriptor descriptor;
    descriptor.SetValue(words);
    return descriptor.GetName();
}

// Any sampler type counts as a sampler: its upload is the unit (glUniform1i), which GL takes for
// a cube sampler as for a 2D one.
uint32_t GLTypeToDataType(GLenum type) {
    switch (type) {
    case GL_SAMPLER_2D:
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_2D_SHADOW: return SPDT_Sampler2D;
    case GL_FLOAT: return SPDT_Float;
    case GL_FLOAT_VEC2: return SPDT_Vec2;
    case GL_FLOAT_VEC3: return SPDT_Vec3;
    case GL_FLOAT_VEC4: return SPDT_Vec4;
    case GL_FLOAT_MAT4: return SPDT_Mat4;
    default: return 0xFFFFu;
    }
}

// ZORVO_SHADER_VARIANTS=n: n descriptors in each random set; 0 when unset (the default sizes).
// ZORVO_TEST_SAMPLE=N keeps every N-th variant of the exhaustive lists (the sanitizer runs take
// a sample; the plain run takes them all).
size_t SampleStep() {
    const char* env = std::getenv("ZORVO_TEST_SAMPLE");
    const long n = env && *env ? std::strtol(env, nullptr, 10) : 1;
    return n > 1 ? static_cast<size_t>(n) : 1;
}

size_t VariantCount() {
    const char* env = std::getenv("ZORVO_SHADER_VARIANTS");
    if (env && *env) {
        const long n = std::strtol(env, nullptr, 10);
        if (n > 0) return static_cast<size_t>(n);
    }
    return 0;
}

class ShaderVariantTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(scene.Begin({.root = dir.Path(), .shaderCache = ""}));
        glGenVertexArrays(1, &vao);
        while (glGetError() != GL_NO_ERROR) {}
    }
    void TearDown() override {
        glDeleteVertexArrays(1, &vao);
        scene.End();
    }

    // Builds every variant (on two threads), drops those whose texts an earlier one already
    // had, then initialises, audits and draws each on this thread.
    void Run(const char* label, const std::vector<Variant>& all) {
        std::vector<Variant> variants;
        for (size_t i = 0; i < all.size(); i += SampleStep()) variants.push_back(all[i]);
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<zorvoShader>> shaders(variants.size());
        std::atomic<size_t> next{0};
        auto builder = [&] {
            for (size_t i = next++; i < variants.size(); i = next++) {
                shaders[i] = std::make_unique<zorvoShader>(variants[i].name.c_str());
                shaders[i]->Build();
            }
        };
        std::thread helper(builder);
        builder();
        helper.join();

        std::unordered_set<std::string> seen;
        std::vector<std::string> failures;
        std::set<std::string> auditFailures;
        size_t compiled = 0;
        size_t unknownFailed = 0;
        for (size_t i = 0; i < variants.size(); ++i) {
            zorvoShader& shader = *shaders[i];
            const std::string& name = variants[i].name;
            if (!shader.IsBuidSuccess()) {
                failures.push_back(name + ": build failed");
                continue;
            }
            if (!seen.insert(std::string(shader.GetVertexText()) + "\n?-?\n" +
                             shader.GetFragmentText())
                     .second) {
                shaders[i].reset();
                continue;
            }
            testing::internal::CaptureStdout();
            shader.Initialize();
            if (shader.IsInitializeSuccess()) {
                shader.Render();
                glBindVertexArray(vao);
                glDrawArrays(GL_TRIANGLES, 0, 3);
                glFinish();
                glBindVertexArray(0);
            }
            const std::string log = testing::internal::GetCapturedStdout();
            const GLenum error = glGetError();
            while (glGetError() != GL_NO_ERROR) {}
            if (!shader.IsInitializeSuccess()) {
                // Out of the vocabulary a clean compile failure is allowed.
                if (!variants[i].known && shader.GetErrorCode() == ErrUnknown) {
                    ++unknownFailed;
                } else {
                    failures.push_back(name + ": " + log.substr(0, 400));
                }
                shaders[i].reset();
                continue;
            }
            ++compiled;
            if (error != GL_NO_ERROR || shader.GetErrorCode() != ErrNone) {
                char text[64];
                std::snprintf(text, sizeof text, ": draw GL error 0x%x, code 0x%x", error,
                              shader.GetErrorCode());
                failures.push_back(name + text + " " + log.substr(0, 200));
            }
            Audit(shader, auditFailures);
            shaders[i].reset();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %zu descriptors, %zu distinct, %zu compiled and drawn, %zu unknown codes "
                    "failed cleanly, %.1f s (%.1f descriptors/s)\n",
                    label, variants.size(), seen.size(), compiled, unknownFailed, seconds,
                    static_cast<double>(variants.size()) / seconds);
        for (size_t i = 0; i < failures.size() && i < 10; ++i)
            ADD_FAILURE() << label << " " << failures[i];
        EXPECT_EQ(failures.size(), 0u) << label;
        for (const std::string& failure : auditFailures) ADD_FAILURE() << label << " " << failure;
    }

    // Every active uniform with a table entry has the entry's data type in GL.
    static void Audit(const zorvoShader& shader, std::set<std::string>& failures) {
        const GLuint program = shader.GetProgram();
        GLint count = 0;
        glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
        for (GLint i = 0; i < count; ++i) {
            char name[256];
            GLsizei length = 0;
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, &length, &size, &type,
                               name);
            std::string base(name);
            if (base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0)
                base.resize(base.size() - 3);
            // The palette is a vec4 array uploaded by SetMatrixPalette, not a table value.
            if (base == "MatrixPalette") continue;
            const ShaderParameterInfo* info =
                zorvoRenderContext::GetShaderParameterInfoByName(base.c_str());
            // A uniform without an entry is a plain material parameter (the overlay parallax
            // biases, for example); only entries carry a type to compare.
            if (!info) continue;
            if (GLTypeToDataType(type) != info->dataType) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "uniform %s: GL type 0x%x, table data type %u (size %d)",
                              base.c_str(), type, static_cast<unsigned>(info->dataType), size);
                failures.insert(text);
            }
        }
    }

    test::TempDir dir;
    test::GlScene scene;
    GLuint vao = 0;
};

// Every value of every field, one field at a time, on one base.
std::vector<Variant> SingleFieldVariants(const Base& base) {
    std::vector<Variant> out;
    out.push_back({NameOf(base.words), true});
    for (const Field& field : Fields()) {
        for (uint32_t value = 0; value < (1u << field.width); ++value) {
            uint32_t words[8];
            std::memcpy(words, base.words, sizeof words);
            SetField(words, field, value);
            out.push_back({NameOf(words), value <= field.maxKnown});
        }
    }
    return out;
}

// Descriptors with each field set with probability `density` to a value within the vocabulary.
std::vector<Variant> RandomVariants(uint32_t seed, double density, size_t count) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    const std::vector<Field> fields = Fields();
    std::vector<Variant> out;
    for (size_t n = 0; n < count; ++n) {
        uint32_t words[8] = {};
        for (const Field& field : fields) {
            if (coin(random) >= density) continue;
            std::uniform_int_distribution<uint32_t> value(1, field.maxKnown);
            SetField(words, field, value(random));
        }
        out.push_back({NameOf(words), true});
    }
    return out;
}

TEST_F(ShaderVariantTest, EverySingleFieldOnTheEmptyBase) {
    Run("empty base", SingleFieldVariants(kBases[0]));
}

TEST_F(ShaderVariantTest, EverySingleFieldOnTheTypicalBase) {
    Run("typical base", SingleFieldVariants(kBases[1]));
}

TEST_F(ShaderVariantTest, EverySingleFieldOnTheSkinnedBase) {
    Run("skinned base", SingleFieldVariants(kBases[2]));
}

TEST_F(ShaderVariantTest, SparseRandomDescriptors) {
    const size_t count = VariantCount();
    Run("sparse", RandomVariants(0x5eed0001u, 0.08, count ? count : 250));
}

TEST_F(ShaderVariantTest, DenseRandomDescriptors) {
    const size_t count = VariantCount();
    Run("dense", RandomVariants(0x5eed0002u, 0.5, count ? count : 200));
}

} // namespace
