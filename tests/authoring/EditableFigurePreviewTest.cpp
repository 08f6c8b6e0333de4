// labels: gl
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zorvo/authoring/detail/AnimationCompiler.h>
#include <zorvo/authoring/detail/EditableFigurePreview.h>
#include <zorvo/authoring/detail/FigureFileWriter.h>
#include <zorvo/authoring/zorvoEditableFigure.h>
#include <zorvo/authoring/detail/zorvoMemostream.h>
#include <zorvo/core/Vec.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoRenderTarget.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoShaderDescriptor.h>
#include <zorvo/render/zorvoTexture.h>
#include <zorvo/scene/zorvoFigure.h>
#include <zorvo/ogl/GLError.h>

#include "support/FigureLoader.h"
#include "support/GlScene.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;

// Width and height of the square render target in pixels. One pixel spans 2 / 64 = 0.03125 clip
// units, and the pixel limits written with kSize * kSize scale with it, while plain counts such as
// 150 or 40 were chosen for 64 and do not.
constexpr int kSize = 64;

// Shader texts given to the materials through the shader cache: positions are clip
// coordinates, skinned by two palette matrices (a file's mesh feeds as many components as it
// has influences; GL fills a missing w with 1), coloured by "DiffuseColor".
const char kSkinnedVertex[] =
    "#version 330\n"
    "in vec3 Position;\n"
    "in vec4 Indices;\n"
    "in vec4 Weights;\n"
    "uniform vec4 MatrixPalette[24];\n"
    "vec3 Bone(float b, vec4 p) {\n"
    "    int i = int(b + 0.5);\n"
    "    return vec3(dot(MatrixPalette[3 * i], p), dot(MatrixPalette[3 * i + 1], p),\n"
    "                dot(MatrixPalette[3 * i + 2], p));\n"
    "}\n"
    "void main() {\n"
    "    vec4 p = vec4(Position, 1.0);\n"
    "    vec3 r = Weights.x * Bone(Indices.x, p) + Weights.y * Bone(Indices.y, p);\n"
    "    gl_Position = vec4(r.xy, 0.0, 1.0);\n"
    "}\n";
// Takes the vertices as they are, so neither the pose nor the figure's placement moves them. Tests
// on this shader can probe fixed clip positions, and joints matter to them just as the condition
// for drawing at all.
const char kPlainVertex[] = "#version 330\n"
                            "in vec3 Position;\n"
                            "void main() { gl_Position = vec4(Position.xy, 0.0, 1.0); }\n";
// The identifier "missing" is declared nowhere, so the text is found in the cache but fails when
// GLSL compiles it.
const char kBrokenVertex[] = "#version 330\n"
                             "in vec3 Position;\n"
                             "void main() { gl_Position = vec4(Position, missing); }\n";
// Writes the uniform's alpha unchanged into the target, which lets a test read a mesh's alpha back
// from a pixel while blending is off.
const char kColorFragment[] = "#version 330\n"
                              "uniform vec4 DiffuseColor;\n"
                              "out vec4 color;\n"
                              "void main() { color = DiffuseColor; }\n";

// Descriptor words of the test materials (word 7 tells the shader texts apart).
const uint32_t kSkinnedWords[8] = {1, 0, 0, 0, 0, 0, 0, 0x30};
const uint32_t kPlainWords[8] = {0, 0, 0, 0, 0, 0, 0, 0x10};
const uint32_t kBrokenWords[8] = {0, 0, 0, 0, 0, 0, 0, 0x20};

// Name formed from the words alone. SetUp stores shader texts under it, so it must equal the name
// the preview asks for, or the preview will not find the text.
std::string PreviewShaderName(const uint32_t* words) {
    zorvoShaderDescriptor d;
    d.SetValue(words);
    return d.GetName();
}

// The shader name the loader forms for a mesh.
std::string LoadedShaderName(const uint32_t* words, uint32_t weights, uint32_t skinTransforms) {
    // Starts from the same words as PreviewShaderName but adds the bone condition and the binormal
    // flag, so one material can need two cache files: one for the preview and one for the loaded
    // figure.
    zorvoShaderDescriptor d;
    d.SetValue(words);
    d.SetBoneCondition(int32_t(weights), int32_t(skinTransforms));
    d.SetCalcBinormalInShader(true);
    return d.GetName();
}

zorvoShaderDescriptor Descriptor(const uint32_t* words) {
    zorvoShaderDescriptor d;
    d.SetValue(words);
    return d;
}

// An axis-aligned quad [x0, x1] x [y0, y1] of a Position-only mesh: 4 vertices, 2 triangles.
void AddQuad(std::vector<float>& positions, std::vector<uint32_t>& indices, float x0, float y0,
             float x1, float y1) {
    // Vertices already present, at three floats each. A second quad in the same arrays gets first
    // = 4 and the indices 4, 5, 6, 4, 6, 7.
    const uint32_t first = uint32_t(positions.size() / 3);
    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    // Corners run counter-clockwise from the lower left. The two triangles share the diagonal from
    // (x0, y0) to (x1, y1): 0, 1, 2 is the lower right half and 0, 2, 3 the upper left one.
    for (const auto& c : corners) positions.insert(positions.end(), {c[0], c[1], 0.0f});
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(first + i);
}

// 20 triangles, triangle t the lower-left half of cell t of a 5 x 4 grid over clip space.
void TriangleGrid(std::vector<float>& positions, std::vector<uint32_t>& indices) {
    // Cells are 0.4 wide and 0.5 high, counted along x first: t = 7 is column 2, row 1, with its
    // corner at (-0.2, -0.5). The 0.02 inset keeps neighbouring triangles apart, and no vertices
    // are shared, so triangle t owns vertices 3t to 3t + 2.
    for (uint32_t t = 0; t < 20; ++t) {
        const float x0 = -1.0f + 0.4f * float(t % 5), y0 = -1.0f + 0.5f * float(t / 5);
        const uint32_t first = uint32_t(positions.size() / 3);
        positions.insert(positions.end(), {x0 + 0.02f, y0 + 0.02f, 0.0f, x0 + 0.38f, y0 + 0.02f,
                                           0.0f, x0 + 0.02f, y0 + 0.48f, 0.0f});
        for (uint32_t i = 0; i < 3; ++i) indices.push_back(first + i);
    }
}

// Clip position inside grid triangle t.
void GridPoint(uint32_t t, float& x, float& y) {
    // The point lies 0.1 from both legs of the triangle. With legs of 0.36 and 0.46, 0.1 / 0.36 +
    // 0.1 / 0.46 is about 0.5, below 1 and so well inside the slanted edge. Triangle 7 is probed
    // at (-0.08, -0.38). The cell sizes must follow TriangleGrid.
    x = -1.0f + 0.4f * float(t % 5) + 0.12f;
    y = -1.0f + 0.5f * float(t / 5) + 0.12f;
}

// Indices in the mesh's own width.
void SetIndices(zorvoEditableFigure& f, int32_t mesh, const std::vector<uint32_t>& indices,
                uint32_t indexSize) {
    const uint32_t triangles = uint32_t(indices.size() / 3);
    if (indexSize == 2) {
        // Narrowing keeps the low 16 bits, so vertex numbers must stay below 65536; the largest
        // mesh here has 60 vertices.
        std::vector<uint16_t> narrow(indices.begin(), indices.end());
        // A failed ASSERT leaves just this helper. The calling test runs on and is still reported
        // as failed.
        ASSERT_TRUE(f.SetMeshIndices(mesh, 0, narrow.data(), triangles, 2, 1));
    } else {
        ASSERT_TRUE(f.SetMeshIndices(mesh, 0, indices.data(), triangles, 4, 1));
    }
}

// One root joint at the origin.
void AddRoot(zorvoEditableFigure& f) { ASSERT_TRUE(f.AddJoint(-1, Joint(), false, "root")); }

// A material `name` on `words` coloured `color`; returns its index.
uint32_t AddColorMaterial(zorvoEditableFigure& f, const char* name, const uint32_t* words,
                          const float color[4]) {
    // EXPECT is used because googletest's ASSERT macros need a function returning void, and this
    // one returns the index.
    EXPECT_TRUE(f.AddMaterial(name, Descriptor(words)));
    const int32_t m = f.GetMaterialIndex(GenerateNameHash(name));
    EXPECT_GE(m, 0);
    EXPECT_TRUE(f.SetMaterialParam(uint32_t(m), "DiffuseColor", color, SPDT_Vec4));
    return uint32_t(m);
}

// A Position-only mesh of `positions` and `indices` on `material`; returns its index.
int32_t AddPlainMesh(zorvoEditableFigure& f, const char* name, const char* material,
                     const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                     uint32_t indexSize = 2) {
    // The mesh refers to its material by name; the callers add that material first.
    EXPECT_TRUE(f.AddMesh(name, material));
    const int32_t mesh = f.GetMeshIndex(GenerateNameHash(name));
    EXPECT_GE(mesh, 0);
    EXPECT_TRUE(f.SetMeshVertexValues(mesh, positions.data(), uint32_t(positions.size() / 3),
                                      AttributePosition, 0, 1));
    SetIndices(f, mesh, indices, indexSize);
    return mesh;
}

// The quad from (-0.5, -0.5) to (0.5, 0.5) as mesh "quad" on material "paint".
int32_t AddCentredQuad(zorvoEditableFigure& f) {
    // On the 64-pixel target the quad spans pixels 16 to 47 both ways, 32 * 32 = 1024 pixels. The
    // material "paint" must be added by the caller.
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    AddQuad(positions, indices, -0.5f, -0.5f, 0.5f, 0.5f);
    return AddPlainMesh(f, "quad", "paint", positions, indices);
}

// Channels from 0 to 255, widened to int so that comparisons and failure messages treat them as
// plain numbers.
struct Rgba {
    int r, g, b, a;
};

// Fixture that gives each test a GL scene of its own over a temporary directory. SetUp fills the
// shader cache in that directory, the tests build figures through NewFigure and inspect the pixels
// that Draw returns, and TearDown deletes the figures while the scene still exists.
class EditableFigurePreviewTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure inside Begin returns from Begin alone. The wrapper passes it on, so
        // SetUp stops here instead of going on to GL calls without a context.
        ASSERT_NO_FATAL_FAILURE(scene.Begin({.root = dir.Path(), .shaderCache = "cache"}));
        rc = zorvoRenderContext::InstancePtr();
        CacheShader(PreviewShaderName(kSkinnedWords), kSkinnedVertex, kColorFragment);
        CacheShader(PreviewShaderName(kPlainWords), kPlainVertex, kColorFragment);
        CacheShader(PreviewShaderName(kBrokenWords), kBrokenVertex, kColorFragment);
        // glGetError hands out one recorded error per call, so the loop empties the record and
        // errors from the scene's start are not taken for a test's own.
        while (glGetError() != GL_NO_ERROR) {}
    }
    void TearDown() override {
        // googletest runs TearDown even after SetUp failed, so this has to cope with a scene that
        // never started.
        if (!GLEntryPointsLoaded()) return; // no GL context: SetUp stopped before making anything
        // The figures hold GL objects, so they go before scene.End().
        for (zorvoEditableFigure* f : figures) delete f;
        figures.clear();
        scene.End();
    }

    void CacheShader(const std::string& name, const char* vertex, const char* fragment) {
        // The cache file holds the vertex text, a separator line and the fragment text, under the
        // shader's name. It has to be written before a figure first asks for that shader.
        dir.WriteFile("cache/" + name + ".zors", std::string(vertex) + "\n?-?\n" + fragment);
    }

    // A figure the fixture deletes (GL current) at the end.
    zorvoEditableFigure* NewFigure(const char* name) {
        // The fixture owns the figure from here on, so an ASSERT that leaves a test early does not
        // leak it. Tests looping over cases keep the figures of earlier cases alive until
        // TearDown, several under the same name.
        auto* f = new zorvoEditableFigure(name);
        figures.push_back(f);
        return f;
    }

    // Poses and renders the drawable into a fresh target with the pass filter; its pixels.
    std::vector<uint8_t> Draw(zorvoDrawable* drawable, uint32_t passFilter) {
        // The target is cleared to zero in all four channels, which is what lets Covered take a
        // non-zero byte as drawn.
        return test::GlScene::DrawPixels(drawable, kSize, passFilter,
                                         Vec<4>(0.0f, 0.0f, 0.0f, 0.0f));
    }

    // Draw with the log captured into `log`.
    std::vector<uint8_t> DrawLogged(zorvoDrawable* drawable, uint32_t passFilter,
                                    std::string& log) {
        // googletest allows one stdout capture at a time, so this must not be called while another
        // capture is open.
        testing::internal::CaptureStdout();
        std::vector<uint8_t> pixels = Draw(drawable, passFilter);
        log = testing::internal::GetCapturedStdout();
        return pixels;
    }

    // RGBA of the pixel under clip position (x, y).
    static Rgba At(const std::vector<uint8_t>& pixels, float x, float y) {
        // Maps clip -1..1 to pixels 0..64 and truncates to the pixel holding the point: -0.5 gives
        // 16, 0 gives 32 and 0.5 gives 48. Row 0 is at y = -1. The point must stay below 1 on both
        // axes, since 1 itself would give pixel 64.
        const int px = int((x + 1.0f) * 0.5f * kSize);
        const int py = int((y + 1.0f) * 0.5f * kSize);
        const uint8_t* p = &pixels[(size_t(py) * kSize + px) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    // Counts pixels with a non-zero byte in some channel. Alpha takes part, so an opaque black
    // pixel counts as covered.
    static int Covered(const std::vector<uint8_t>& pixels) {
        int n = 0;
        for (size_t i = 0; i < pixels.size(); i += 4) {
            if (pixels[i] | pixels[i + 1] | pixels[i + 2] | pixels[i + 3]) ++n;
        }
        return n;
    }

    // Counts pixels, not bytes, that are not bit-for-bit equal; a rounding step of 1 in one
    // channel is enough. Two blank images differ in 0 pixels, so a caller has to check separately
    // that something was drawn.
    static int Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        int n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); i += 4) {
            if (std::memcmp(&a[i], &b[i], 4) != 0) ++n;
        }
        return n;
    }

    // Declared before the scene, so it is destroyed after it: the directory with the shader cache
    // outlives the scene that reads it.
    test::TempDir dir;
    test::GlScene scene;
    zorvoRenderContext* rc = nullptr;
    // Owning pointers, deleted in TearDown and not by the vector.
    std::vector<zorvoEditableFigure*> figures;
};

// Red and green share no colour channel, so a probe's r and g tell which of the two was drawn
// there.
const float kRed[4] = {1.0f, 0.0f, 0.0f, 1.0f};
const float kGreen[4] = {0.0f, 1.0f, 0.0f, 1.0f};

// ---------------------------------------------------------------------------------------------
// The preview against the same figure saved and loaded.

// A three-joint chain with a base pose away from the bind pose, in-bind poses that are the
// inverses of the bind (pure translations along x), and a skinned strip blended across the
// joints.
struct ChainFigure {
    // Number of joints, each the child of the one before it.
    static constexpr int kJoints = 3;
    // Bind positions of the joints (world, x only) and their base-pose rotations about z.
    static constexpr float kBindX[kJoints] = {-0.6f, -0.2f, 0.2f};
    // Angles are relative to the parent and add up along the chain: the base pose turns the joints
    // by 0.1, 0.25 and 0.15 in the figure's space.
    static constexpr float kBaseAngle[kJoints] = {0.1f, 0.15f, -0.1f};
    // Frame 0 of the clip, adding up to 0.25, 0.55 and 0.2. These stay well away from the base
    // angles so that the two poses give visibly different pictures.
    static constexpr float kAnimAngle[kJoints] = {0.25f, 0.3f, -0.35f};
    // Frame 1 of the clip. It differs from frame 0, so the rotations stay real two-key tracks.
    static constexpr float kEndAngle[kJoints] = {0.35f, 0.1f, 0.2f};

    static Joint Local(int j, float angle) {
        Joint joint;
        joint.rotation = Quat::Rotation(angle, Vec<3>(0.0f, 0.0f, 1.0f));
        // Offset from the parent: the root sits at -0.6, and joints 1 and 2 each lie 0.4 further
        // along x, for example -0.2 - (-0.6) = 0.4.
        joint.position = Vec<3>(j == 0 ? kBindX[0] : kBindX[j] - kBindX[j - 1], 0.0f, 0.0f);
        return joint;
    }

    // Joints come first, because the in-bind matrices written next are the figure's own array with
    // one entry per joint. The mesh follows with its vertex values, and the indices that refer to
    // them come last.
    static void Build(zorvoEditableFigure& f) {
        for (int j = 0; j < kJoints; ++j) {
            const std::string name = "joint" + std::to_string(j);
            ASSERT_TRUE(f.AddJoint(j - 1, Local(j, kBaseAngle[j]), false, name.c_str()));
        }
        ASSERT_NE(f.inbindPoses, nullptr);
        for (int j = 0; j < kJoints; ++j) {
            // A matrix is 12 floats, three rows of four, as the vertex shader reads its palette:
            // the diagonal is at 0, 5 and 10 and the x translation at 3. Negating the bind
            // position inverts it because the bind pose has no rotation; joint 0 gets +0.6.
            float* m = f.inbindPoses + 12 * j;
            std::memset(m, 0, 12 * sizeof(float));
            m[0] = m[5] = m[10] = 1.0f;
            m[3] = -kBindX[j];
        }
        AddColorMaterial(f, "skin", kSkinnedWords, kRed);
        ASSERT_TRUE(f.AddMesh("strip", "skin"));
        const int32_t mesh = f.GetMeshIndex(GenerateNameHash("strip"));
        // The test using this figure fetches the mesh by index 0.
        ASSERT_EQ(mesh, 0);
        std::vector<float> positions, weights;
        std::vector<int32_t> joints;
        constexpr int kColumns = 15;
        // Columns run from x = -0.7 to 0.7 in steps of 0.1, with a lower and an upper vertex each,
        // 30 vertices in total.
        for (int c = 0; c < kColumns; ++c) {
            const float x = -0.7f + 0.1f * float(c);
            // Rigid on each joint, blended over 0.2 across each joint boundary.
            int a = 0, b = 0;
            float t = 0.0f;
            if (x <= -0.3f) {
                a = b = 0;
            } else if (x < -0.1f) {
                // The weight moves linearly from joint 0 to joint 1 and is half and half at x =
                // -0.2, joint 1's bind position; the second blend is centred on joint 2 at 0.2 in
                // the same way. Rounding of x may put a column at a limit into either branch, but
                // t is then close to 0 or 1 and the vertex hardly moves.
                a = 0, b = 1, t = (x + 0.3f) / 0.2f;
            } else if (x <= 0.1f) {
                a = b = 1;
            } else if (x < 0.3f) {
                a = 1, b = 2, t = (x - 0.1f) / 0.2f;
            } else {
                a = b = 2;
            }
            for (float y : {-0.08f, 0.08f}) {
                positions.insert(positions.end(), {x, y, 0.0f});
                // The weights of a vertex add up to 1 in both branches, which matters because the
                // shader sums them without normalising. Unused influences name joint 0 with weight
                // 0, and no vertex has more than two, the number the shader reads.
                if (a == b) {
                    joints.insert(joints.end(), {a, 0, 0, 0});
                    weights.insert(weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
                } else {
                    joints.insert(joints.end(), {a, b, 0, 0});
                    weights.insert(weights.end(), {1.0f - t, t, 0.0f, 0.0f});
                }
            }
        }
        const uint32_t n = kColumns * 2;
        ASSERT_TRUE(f.SetMeshVertexValues(mesh, positions.data(), n, AttributePosition, 0, 1));
        ASSERT_TRUE(f.SetMeshVertexValues(mesh, joints.data(), n, AttributeIndices, 0, 1));
        ASSERT_TRUE(f.SetMeshVertexValues(mesh, weights.data(), n, AttributeWeights, 0, 1));
        std::vector<uint32_t> indices;
        for (uint32_t c = 0; c + 1 < kColumns; ++c) {
            // Vertex 2c is the lower and 2c + 1 the upper one of column c. The cell to the next
            // column becomes two triangles, for c = 0 the indices 0, 2, 3 and 0, 3, 1; 15 columns
            // give 14 cells and 28 triangles.
            const uint32_t v = 2 * c;
            indices.insert(indices.end(), {v, v + 2, v + 3, v, v + 3, v + 1});
        }
        SetIndices(f, mesh, indices, 2);
    }

    // Two frames at 30 fps: the animation pose, then another one.
    static Animation Clip() {
        // The end time is one period after the start because two frames have one interval between
        // them. The rotation keys lie exactly on the two frames.
        Animation a;
        a.startTime = 0.0f;
        a.endTime = 1.0f / 30.0f;
        a.framePeriod = 1.0f / 30.0f;
        a.frameCount = 2;
        for (int j = 0; j < kJoints; ++j) {
            JointAnimation ja;
            ja.jointIndex = j;
            const Quat q0 = Quat::Rotation(kAnimAngle[j], Vec<3>(0.0f, 0.0f, 1.0f));
            const Quat q1 = Quat::Rotation(kEndAngle[j], Vec<3>(0.0f, 0.0f, 1.0f));
            ja.rotationKeys = {{0.0f, Vec<4>(q0.x, q0.y, q0.z, q0.w)},
                               {1.0f / 30.0f, Vec<4>(q1.x, q1.y, q1.z, q1.w)}};
            // Just the offset is used, so the angle passed is irrelevant. One key holds it for the
            // whole clip, leaving the rotations as the sole motion.
            const Vec<3> p = Local(j, 0.0f).position;
            ja.translationKeys = {{0.0f, Vec<4>(p.x, p.y, p.z, 0.0f)}};
            ja.scaleKeys = {{0.0f, Vec<4>(1.0f, 1.0f, 1.0f, 0.0f)}};
            a.jointAnimations.push_back(ja);
        }
        return a;
    }
};

// The compiled blob of `animation` for the figure's skeleton, in a 16-byte-aligned block.
uint8_t* CompilePreviewAnimation(zorvoEditableFigure& f, const Animation& animation) {
    // Compiles against the figure's editing skeleton, so the joints must be in place and the
    // result fits that joint list. The blob is copied because the stream ends with this function.
    // The result is null when compiling or allocating fails, which callers check before use.
    zorvoMemostream stream;
    if (!CompileAnimation(stream, animation, *f.editSkeleton, AnimCompressionConfig(), true,
                          0.0003f))
        return nullptr;
    auto* blob = static_cast<uint8_t*>(AlignedAlloc(stream.Size(), 16));
    if (blob) std::memcpy(blob, stream.Data(), stream.Size());
    return blob;
}

// Draws one figure twice, straight from the editable form and again after saving and loading it,
// and expects the same joints and nearly the same pixels. The second case goes on with the figure
// of the first and adds an animation to it.
TEST_F(EditableFigurePreviewTest, PreviewMatchesTheSavedAndLoadedFigure) {
    zorvoEditableFigure* f = NewFigure("chain");
    ChainFigure::Build(*f);
    const Vec<3> place(0.05f, 0.02f, 0.0f);
    const Quat turn = Quat::Rotation(0.1f, Vec<3>(0.0f, 0.0f, 1.0f));

    struct Case {
        const char* name;
        bool animated;
    };
    // Slot 0 keeps the still image and slot 1 the animated one, for the comparison after the loop.
    std::vector<uint8_t> images[2];
    for (const Case& c : {Case{"still", false}, Case{"animated", true}}) {
        SCOPED_TRACE(c.name);
        // The first pose exports the skeleton; a preview animation set then plays from the next.
        f->Pose();
        if (c.animated) {
            // The figure gets the clip in two forms, the compiled blob and the source keys. Both
            // come from the same Animation, so the preview and the saved figure have the same
            // motion to show.
            const Animation clip = ChainFigure::Clip();
            f->previewAnimation = CompilePreviewAnimation(*f, clip);
            ASSERT_NE(f->previewAnimation, nullptr);
            f->baseAnimation = new Animation(clip);
        }
        // Both figures get the same non-trivial placement, so an error in applying the figure's
        // own transform would show as a difference.
        f->SetPosition(place);
        f->SetRotation(turn);
        // Pose() above has already marked the figure as posed. Clearing the mark makes the draw
        // pose again, now with the animation and the placement.
        f->ResetState(StatePosed);
        std::string log;
        const std::vector<uint8_t> preview = DrawLogged(f, 2, log);
        // The word must match the spelling in the logged message letter for letter; otherwise this
        // check would pass whatever was logged.
        EXPECT_EQ(log.find("skiped"), std::string::npos) << log;
        EXPECT_EQ(log.find("EditableFigurePreview.cpp"), std::string::npos) << log;

        // To be read after the draw: rendering builds the palette, and the weight and palette
        // counts are needed for the loaded figure's shader name below.
        EditableMesh* mesh = f->GetMesh(0);
        ASSERT_NE(mesh, nullptr);
        ASSERT_NE(mesh->palette, nullptr) << "Render converts the meshes for GPU skinning";
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(FigureFileWriter::SaveFigureToMemory(*f, bytes));
        // The loaded figure asks for its shader under another name, so the same texts are stored
        // again before it is drawn. Equal texts leave the figure data as the thing compared.
        CacheShader(LoadedShaderName(kSkinnedWords, mesh->weightsPerVertex, mesh->paletteCount),
                    kSkinnedVertex, kColorFragment);
        const std::string saved = std::string("saved_") + c.name;
        zorvoFigure* loaded = test::LoadFigure(
            dir, saved.c_str(),
            std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(loaded->IsBuidSuccess());
        loaded->SetPosition(place);
        loaded->SetRotation(turn);
        const std::vector<uint8_t> reference = Draw(loaded, 2);

        // Joints in world space: the preview's world matrices, not its skinning matrices.
        for (int j = 0; j < ChainFigure::kJoints; ++j) {
            const Joint a = f->GetJoint(j, SpaceWorld);
            const Joint b = loaded->GetJoint(j, SpaceWorld);
            EXPECT_NEAR(a.position.x, b.position.x, 1e-4f) << j;
            EXPECT_NEAR(a.position.y, b.position.y, 1e-4f) << j;
            // q and -q are the same rotation, so the absolute value of the dot product is compared
            // with 1.
            EXPECT_NEAR(std::fabs(a.rotation.x * b.rotation.x + a.rotation.y * b.rotation.y +
                                  a.rotation.z * b.rotation.z + a.rotation.w * b.rotation.w),
                        1.0f, 1e-4f)
                << j;
        }
        const int covered = Covered(reference);
        // Two blank images would match perfectly, so both must show the strip. Unbent it is about
        // 45 by 5 pixels, some 230, which leaves room above 150 for bending and edge rounding.
        EXPECT_GT(covered, 150);
        EXPECT_GT(Covered(preview), 150);
        // Integer division allows 4096 / 100 = 40 differing pixels for rounding along the edges.
        // The comparison of the two cases after the loop asks for more than 4096 / 50 = 81, so a
        // difference tolerated here cannot pass for the animation's effect.
        EXPECT_LE(Differing(preview, reference), kSize * kSize / 100)
            << "of " << covered << " covered pixels";
        images[c.animated ? 1 : 0] = preview;

        // Gives up the test's reference first; DeleteDaemon then removes resources that nothing
        // refers to, before the next case loads its own figure.
        loaded->DecReference();
        zorvoResourceManager::Instance().DeleteDaemon();
    }
    // The animation's first pose is not the base pose: the comparison above saw both.
    EXPECT_GT(Differing(images[0], images[1]), kSize * kSize / 50);
}

// ---------------------------------------------------------------------------------------------
// Posing.

TEST_F(EditableFigurePreviewTest, PosingNeedsJointsAndAJointAddedDropsThePreviewAnimation) {
    // Material and mesh are complete before the first draw, so the lack of joints is the one
    // reason for an empty picture.
    zorvoEditableFigure* f = NewFigure("poser");
    AddColorMaterial(*f, "paint", kPlainWords, kRed);
    AddCentredQuad(*f);

    // Without joints nothing poses and nothing is drawn.
    EXPECT_EQ(Covered(Draw(f, 2)), 0);
    EXPECT_FALSE(f->CheckState(StatePosed));

    AddRoot(*f);
    // The test does not call Pose() here: drawing poses the figure itself, exporting the skeleton
    // and clearing skeletonDirty on the way.
    EXPECT_GT(Covered(Draw(f, 2)), 0);
    EXPECT_TRUE(f->CheckState(StatePosed));
    EXPECT_FALSE(f->skeletonDirty);

    Animation still;
    // With a single key in each track the joint stays at x = 0.5 for the whole clip, so the result
    // does not depend on the time at which the pose is evaluated.
    still.endTime = 1.0f / 30.0f;
    still.framePeriod = 1.0f / 30.0f;
    still.frameCount = 2;
    JointAnimation ja;
    ja.rotationKeys = {{0.0f, Vec<4>(0.0f, 0.0f, 0.0f, 1.0f)}};
    ja.translationKeys = {{0.0f, Vec<4>(0.5f, 0.0f, 0.0f, 0.0f)}};
    ja.scaleKeys = {{0.0f, Vec<4>(1.0f, 1.0f, 1.0f, 0.0f)}};
    still.jointAnimations = {ja};
    f->previewAnimation = CompilePreviewAnimation(*f, still);
    ASSERT_NE(f->previewAnimation, nullptr);
    // The figure is still marked as posed from the draw above, so the mark is cleared to bring the
    // new animation into the pose.
    f->ResetState(StatePosed);
    f->Pose();
    // The base pose has the joint at 0, so 0.5 can come from the animation alone.
    EXPECT_NEAR(f->GetJoint(0, SpaceWorld).position.x, 0.5f, 1e-4f);

    // A new joint makes the skeleton stale: the next pose exports it again without the
    // animation compiled for the old one.
    ASSERT_TRUE(f->AddJoint(0, Joint(), false, "child"));
    // Adding the joint clears the mark by itself, so no ResetState is needed before the next
    // Pose().
    EXPECT_FALSE(f->CheckState(StatePosed));
    f->Pose();
    EXPECT_TRUE(f->CheckState(StatePosed));
    EXPECT_EQ(f->previewAnimation, nullptr);
    EXPECT_EQ(f->NumJoints(), 2);
    // Back at the base position, which shows that the dropped animation leaves no trace in the
    // pose.
    EXPECT_NEAR(f->GetJoint(0, SpaceWorld).position.x, 0.0f, 1e-6f);
}

TEST_F(EditableFigurePreviewTest, APreviewAnimationOfAnotherSkeletonShowsTheBasePose) {
    zorvoEditableFigure* wide = NewFigure("wide");
    // Parent j - 1 makes a chain, with -1 marking the root.
    for (int j = 0; j < 4; ++j) ASSERT_TRUE(wide->AddJoint(j - 1, Joint(), false, "j"));
    Animation clip;
    clip.endTime = 1.0f / 30.0f;
    clip.framePeriod = 1.0f / 30.0f;
    clip.frameCount = 2;
    for (int j = 0; j < 4; ++j) {
        JointAnimation ja;
        ja.jointIndex = j;
        ja.rotationKeys = {{0.0f, Vec<4>(0.0f, 0.0f, 0.0f, 1.0f)}};
        // Joint 0 would stand at y = 0.25, far from the base position -0.5 of the figure it is
        // tried on, so playing this clip by mistake could not go unnoticed.
        ja.translationKeys = {{0.0f, Vec<4>(0.0f, 0.25f * float(j + 1), 0.0f, 0.0f)},
                              {1.0f / 30.0f, Vec<4>(0.3f, 0.25f * float(j + 1), 0.0f, 0.0f)}};
        ja.scaleKeys = {{0.0f, Vec<4>(1.0f, 1.0f, 1.0f, 0.0f)}};
        clip.jointAnimations.push_back(ja);
    }
    uint8_t* blob = CompilePreviewAnimation(*wide, clip);
    ASSERT_NE(blob, nullptr);

    zorvoEditableFigure* f = NewFigure("narrow");
    Joint base;
    base.position = Vec<3>(0.0f, -0.5f, 0.0f);
    ASSERT_TRUE(f->AddJoint(-1, base, false, "root"));
    // Exports the skeleton while no animation is set. Had the blob been assigned first, this
    // export would have dropped it, as the test above shows, and the mismatch would never be
    // reached.
    f->Pose();
    // The blob, compiled for four joints, is given to a figure with one.
    f->previewAnimation = blob;
    f->ResetState(StatePosed);
    testing::internal::CaptureStdout();
    f->Pose();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("narrow : the preview animation does not fit the skeleton"),
              std::string::npos)
        << log;
    // A refused animation still ends in a complete pose, so the figure remains drawable.
    EXPECT_TRUE(f->CheckState(StatePosed));
    EXPECT_NEAR(f->GetJoint(0, SpaceWorld).position.y, -0.5f, 1e-6f);
}

// ---------------------------------------------------------------------------------------------
// Which meshes draw.

TEST_F(EditableFigurePreviewTest, MeshAlphaSkipsOrFadesTheDraw) {
    struct Case {
        float alpha;
        bool drawn;
        int pixelAlpha; // of the drawn pixel, blending off
    };
    // Alpha arrives as a byte: 0.5 * 255 = 127.5 is expected as 128 and 0.01 * 255 = 2.55 as 3,
    // each within 1. The limit below which a mesh is skipped lies between 0.005 and 0.01.
    const Case cases[] = {{1.0f, true, 255},
                          {0.5f, true, 128},
                          {0.01f, true, 3},
                          {0.005f, false, 0},
                          {0.0f, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alpha " << c.alpha);
        zorvoEditableFigure* f = NewFigure("faded");
        AddRoot(*f);
        const uint32_t m = AddColorMaterial(*f, "paint", kPlainWords, kRed);
        const int32_t mesh = AddCentredQuad(*f);
        f->SetMeshAlpha(uint32_t(mesh), c.alpha);
        const std::vector<uint8_t> pixels = Draw(f, 2);
        const Rgba p = At(pixels, 0.0f, 0.0f);
        if (c.drawn) {
            // Red stays at full strength because blending is off: mesh alpha reaches the pixel's
            // alpha and does not darken the colour.
            EXPECT_EQ(p.r, 255);
            EXPECT_NEAR(p.a, c.pixelAlpha, 1);
        } else {
            EXPECT_EQ(Covered(pixels), 0);
        }
        // The material keeps its own colour.
        float value[4];
        // The mesh alpha applies to the draw and must not be written back into the material, where
        // it would fade other meshes sharing it and add up over renders.
        std::memcpy(value, f->GetMaterialParam(m, "DiffuseColor")->value, sizeof value);
        EXPECT_EQ(value[3], 1.0f);
    }
}

TEST_F(EditableFigurePreviewTest, AWireFrameMeshDrawsItsIndicesAsALineStrip) {
    zorvoEditableFigure* f = NewFigure("wire");
    AddRoot(*f);
    AddColorMaterial(*f, "paint", kPlainWords, kRed);
    const int32_t mesh = AddCentredQuad(*f);
    // The filled draw comes first to prove that a probe inside a triangle is covered, so that a
    // clear pixel there later means lines and not a misplaced quad.
    const std::vector<uint8_t> filled = Draw(f, 2);
    EXPECT_EQ(At(filled, 0.25f, -0.25f).r, 255);
    f->SetMeshWireFrame(uint32_t(mesh), true);
    const std::vector<uint8_t> lines = Draw(f, 2);
    // The strip runs along the edges and the diagonal: the inside of each triangle stays clear.
    EXPECT_EQ(At(lines, 0.25f, -0.25f).r, 0);
    EXPECT_EQ(At(lines, -0.25f, 0.25f).r, 0);
    // Read as a strip, 0, 1, 2, 0, 2, 3 draws the bottom and right edges, the diagonal twice and
    // the top edge, but not the left one. That is roughly 4 * 32 = 128 pixels, between 40 and half
    // of the filled 1024.
    EXPECT_GT(Covered(lines), 40);
    EXPECT_LT(Covered(lines), Covered(filled) / 2);
}

TEST_F(EditableFigurePreviewTest, AShaderNotRegisteredIsMadeByTheCreatorAndReleasedByClearAll) {
    // Words that SetUp does not cache, so this shader name belongs to this test alone.
    const uint32_t otherWords[8] = {0, 0, 0, 0, 0, 0, 0, 0x40};
    CacheShader(PreviewShaderName(otherWords), kPlainVertex, kColorFragment);
    zorvoEditableFigure* f = NewFigure("late");
    AddRoot(*f);
    const uint32_t m = AddColorMaterial(*f, "paint", kPlainWords, kRed);
    AddCentredQuad(*f);
    // The host edits the material record's words: its shader is not registered yet.
    std::memcpy(f->materials[m]->shaderName, otherWords, sizeof otherWords);
    const std::string name = PreviewShaderName(otherWords);
    zorvoResourceManager& manager = zorvoResourceManager::Instance();
    // Makes sure the shader is absent beforehand; otherwise the draw could find it and the
    // creation would go untested.
    ASSERT_EQ(manager.GetResource(name.c_str(), TypeShader, 1), nullptr);

    EXPECT_EQ(At(Draw(f, 2), 0.0f, 0.0f).r, 255);
    zorvoResource* made = manager.GetResource(name.c_str(), TypeShader, 1);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(f->previewShaders.size(), 1u);
    EXPECT_EQ(f->previewShaders[0], made);
    // The one reference is the entry in previewShaders. The lookup through GetResource has added
    // none, so the test has nothing to give back.
    EXPECT_EQ(made->ReferenceCount(), 1);
    // Found registered from then on: no second reference.
    Draw(f, 2);
    EXPECT_EQ(f->previewShaders.size(), 1u);
    EXPECT_EQ(made->ReferenceCount(), 1);

    // ClearAll gives up the figure's reference, but the shader leaves the manager when
    // DeleteDaemon runs, so the lookup comes after both.
    f->ClearAll();
    EXPECT_TRUE(f->previewShaders.empty());
    manager.DeleteDaemon();
    EXPECT_EQ(manager.GetResource(name.c_str(), TypeShader, 1), nullptr);
}

TEST_F(EditableFigurePreviewTest, PassFilterChoosesByBlending) {
    zorvoEditableFigure* f = NewFigure("passes");
    AddRoot(*f);
    AddColorMaterial(*f, "opaque", kPlainWords, kRed);
    const uint32_t blended = AddColorMaterial(*f, "blended", kPlainWords, kGreen);
    const uint32_t on[4] = {1, 0, 0, 0};
    // Apart from their colours, this state is the sole difference between the two materials, so it
    // alone decides which passes draw the right-hand mesh.
    ASSERT_TRUE(f->SetMaterialState(blended, 224, on));
    std::vector<float> left, right;
    std::vector<uint32_t> leftIndices, rightIndices;
    AddQuad(left, leftIndices, -0.9f, -0.5f, -0.1f, 0.5f);
    AddQuad(right, rightIndices, 0.1f, -0.5f, 0.9f, 0.5f);
    AddPlainMesh(*f, "left", "opaque", left, leftIndices);
    AddPlainMesh(*f, "right", "blended", right, rightIndices);

    struct Case {
        uint32_t filter;
        bool opaqueDrawn, blendedDrawn;
    };
    // The filter is not a plain set of bits: 6 contains both 2 and 4, yet it draws the blended
    // mesh alone, as 4 and 1 do. Of the values tried, 2 is the one that draws opaque meshes.
    const Case cases[] = {{2, true, false}, {4, false, true}, {1, false, true}, {6, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "filter " << c.filter);
        const std::vector<uint8_t> pixels = Draw(f, c.filter);
        // The quads do not overlap, so each probe sees one mesh, in the channel of its own colour.
        EXPECT_EQ(At(pixels, -0.5f, 0.0f).r, c.opaqueDrawn ? 255 : 0);
        EXPECT_EQ(At(pixels, 0.5f, 0.0f).g, c.blendedDrawn ? 255 : 0);
    }
}

TEST_F(EditableFigurePreviewTest, DrawSetsDrawOnlyTheirTriangles) {
    // A range of triangles, counted in triangles and not in indices.
    struct Set {
        int32_t first, count;
        bool green; // a "DiffuseColor" parameter of its own
    };
    struct Case {
        const char* name;
        uint32_t indexSize;
        std::vector<Set> sets;
        std::vector<uint32_t> red, green; // triangles expected in each colour
    };
    // A set starting at triangle 10 begins at index 30, which is byte 60 with 16-bit and byte 120
    // with 32-bit indices, so both widths are tried. Triangles 18 and 19 are the last of the 20,
    // and a set starting at 25 must draw nothing rather than fall back to the whole mesh.
    const Case cases[] = {
        {"from triangle 10, 16-bit", 2, {{10, 4, false}}, {10, 11, 12, 13}, {}},
        {"from triangle 10, 32-bit", 4, {{10, 4, false}}, {10, 11, 12, 13}, {}},
        {"two sets, one with its colour", 2, {{0, 2, false}, {15, 3, true}}, {0, 1}, {15, 16, 17}},
        {"past the end is clamped", 2, {{18, 10, false}}, {18, 19}, {}},
        {"wholly past the end", 4, {{25, 3, false}}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zorvoEditableFigure* f = NewFigure("sets");
        AddRoot(*f);
        AddColorMaterial(*f, "paint", kPlainWords, kRed);
        std::vector<float> positions;
        std::vector<uint32_t> indices;
        TriangleGrid(positions, indices);
        const int32_t mesh = AddPlainMesh(*f, "grid", "paint", positions, indices, c.indexSize);
        for (size_t s = 0; s < c.sets.size(); ++s) {
            ASSERT_TRUE(f->AddMeshDrawSet(mesh, c.sets[s].first, c.sets[s].count));
            const float* color = c.sets[s].green ? kGreen : kRed;
            // Sets are numbered in the order they were added, so s names the set just made. The
            // red sets repeat the material's colour, and green shows that a set's parameter
            // overrides it for that set.
            ASSERT_TRUE(f->AddMeshDrawSetParam(mesh, int32_t(s), "DiffuseColor", color, SPDT_Vec4));
        }
        std::string log;
        const std::vector<uint8_t> pixels = DrawLogged(f, 2, log);
        // Clamped and empty sets are expected to pass without a message.
        EXPECT_EQ(log.find("EditableFigurePreview.cpp"), std::string::npos) << log;
        for (uint32_t t = 0; t < 20; ++t) {
            float x, y;
            GridPoint(t, x, y);
            const Rgba p = At(pixels, x, y);
            // All 20 triangles are probed, and one in neither list must be clear, so drawing too
            // much fails as surely as drawing too little.
            bool red = false, green = false;
            for (uint32_t r : c.red) red = red || r == t;
            for (uint32_t g : c.green) green = green || g == t;
            EXPECT_EQ(p.r, red ? 255 : 0) << "triangle " << t;
            EXPECT_EQ(p.g, green ? 255 : 0) << "triangle " << t;
        }
    }
}

TEST_F(EditableFigurePreviewTest, MeshesThatCannotBeDrawnAreSkippedWithTheMessage) {
    struct Case {
        const char* name;
        const uint32_t* words;
        uint32_t paletteCount;
        uint32_t paletteJoint;
        bool drawn;
        const char* message;
    };
    // 150 palette entries is the largest count that draws and 151 the first that does not. In the
    // third case the figure has just joint 0, so an entry naming joint 1 is one past the end.
    const Case cases[] = {
        {"150 palette entries", kSkinnedWords, 150, 0, true, nullptr},
        {"151 palette entries", kSkinnedWords, 151, 0, false, "DrawMesh of skips skiped !!"},
        {"a palette joint beyond the skeleton", kSkinnedWords, 2, 1, false,
         "DrawMesh of skips skiped !!"},
        {"a shader that does not compile", kBrokenWords, 0, 0, false,
         "DrawMesh of skips skiped !!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zorvoEditableFigure* f = NewFigure("skips");
        AddRoot(*f);
        AddColorMaterial(*f, "paint", c.words, kRed);
        ASSERT_TRUE(f->AddMesh("quad", "paint"));
        const int32_t mesh = f->GetMeshIndex(GenerateNameHash("quad"));
        std::vector<float> positions;
        std::vector<uint32_t> indices;
        AddQuad(positions, indices, -0.5f, -0.5f, 0.5f, 0.5f);
        ASSERT_TRUE(f->SetMeshVertexValues(mesh, positions.data(), 4, AttributePosition, 0, 1));
        SetIndices(*f, mesh, indices, 2);
        // Compares addresses, not contents: a copy of the skinned words in a case would not get
        // the vertex influences and the palette.
        if (c.words == kSkinnedWords) {
            const int32_t joints[16] = {};
            // Each vertex hangs with full weight on palette entry 0, which stands for the root, so
            // the quad keeps its place whenever it draws.
            const float weights[16] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
            ASSERT_TRUE(f->SetMeshVertexValues(mesh, joints, 4, AttributeIndices, 0, 1));
            ASSERT_TRUE(f->SetMeshVertexValues(mesh, weights, 4, AttributeWeights, 0, 1));
            // A palette of the host's own: every entry on the root, the last on paletteJoint.
            EditableMesh* m = f->GetMesh(mesh);
            // calloc leaves the entries at 0, the root joint, so just the last one has to be set.
            // This happens before the first draw, so that rendering meets the test's palette and
            // counts.
            m->palette = static_cast<uint32_t*>(std::calloc(c.paletteCount, sizeof(uint32_t)));
            ASSERT_NE(m->palette, nullptr);
            m->palette[c.paletteCount - 1] = c.paletteJoint;
            m->paletteCount = c.paletteCount;
            m->weightsPerVertex = 1;
        }
        // The second render shows that a skipped mesh is tried and reported afresh, and that a
        // drawn one stays drawn.
        for (int render = 0; render < 2; ++render) {
            std::string log;
            const std::vector<uint8_t> pixels = DrawLogged(f, 2, log);
            EXPECT_EQ(At(pixels, 0.0f, 0.0f).r, c.drawn ? 255 : 0);
            if (c.message) {
                // Once per render.
                const size_t at = log.find(c.message);
                EXPECT_NE(at, std::string::npos) << log;
                // Searching on from just behind the first hit finds a repeat of the message within
                // the same render.
                EXPECT_EQ(log.find(c.message, at + 1), std::string::npos) << log;
            } else {
                EXPECT_EQ(log.find("skiped"), std::string::npos) << log;
            }
        }
    }
}

TEST_F(EditableFigurePreviewTest, CountsBeyondTheMeshBuffersAreNotUploaded) {
    // The mesh records are the host's to fill: counts it sets past the buffers must not make
    // the upload read beyond them, nor GL fetch past the vertices.
    struct Case {
        const char* name;
        uint32_t numVertices, numTriangles;
        const char* reason;
    };
    // The buffers hold 4 vertices, 48 bytes, and 6 indices. 100 vertices would need 1200 bytes and
    // 50 triangles 150 indices. With 3 vertices both buffers are long enough, but the index 3 in
    // the second triangle no longer names a vertex.
    const Case cases[] = {
        {"as filled", 4, 2, nullptr},
        {"vertices past the buffer", 100, 2, "vertex data shorter than its layout"},
        {"triangles past the buffer", 4, 50, "index data shorter than its triangles"},
        {"an index beyond the vertices", 3, 2, "an index beyond its vertices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zorvoEditableFigure* f = NewFigure("short");
        AddRoot(*f);
        AddColorMaterial(*f, "paint", kPlainWords, kRed);
        const int32_t mesh = AddCentredQuad(*f);
        EditableMesh* m = f->GetMesh(mesh);
        // The counts are written straight into the record, after the setters have filled the
        // buffers and before the first draw uploads them.
        m->numVertices = c.numVertices;
        m->numTriangles = c.numTriangles;
        std::string log;
        const std::vector<uint8_t> pixels = DrawLogged(f, 2, log);
        if (c.reason) {
            EXPECT_EQ(Covered(pixels), 0);
            EXPECT_NE(log.find("short : mesh 0x"), std::string::npos) << log;
            EXPECT_NE(log.find(c.reason), std::string::npos) << log;
            // A refused upload leaves the mesh marked as not uploaded, so the draw finds nothing
            // to use.
            EXPECT_EQ(m->uploaded, 0);
        } else {
            EXPECT_EQ(At(pixels, 0.0f, 0.0f).r, 255);
            EXPECT_EQ(m->uploaded, 1);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// GL slots.

GLint BufferSize(GLuint buffer) {
    // Starts at -1, a size no buffer has, so a query that fails is not mistaken for an empty
    // buffer.
    GLint size = -1;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return size;
}

// Follows one figure's buffer slots through a first upload, a renewal, a cleared mesh, a second
// mesh and a Release. Each stage relies on the state left by the one before, so the order matters.
TEST_F(EditableFigurePreviewTest, SlotsAreRenewedFreedAndReused) {
    zorvoEditableFigure* f = NewFigure("slots");
    AddRoot(*f);
    AddColorMaterial(*f, "paint", kPlainWords, kRed);
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    AddQuad(positions, indices, -0.9f, -0.5f, -0.1f, 0.5f);
    int32_t mesh = AddPlainMesh(*f, "quad", "paint", positions, indices);

    std::vector<uint8_t> pixels = Draw(f, 2);
    EXPECT_EQ(At(pixels, -0.5f, 0.0f).r, 255);
    ASSERT_EQ(f->vertexBuffers.size(), 1u);
    // A copy, not a reference: the next draw writes new names into the slot, and the old ones are
    // needed for comparison.
    const VertexBufferSlot first = f->vertexBuffers[0];
    EXPECT_EQ(first.mesh, f->GetMesh(mesh));
    // Slot and mesh refer to each other, the slot by pointer and the mesh by index, and the two
    // must agree.
    EXPECT_EQ(f->GetMesh(mesh)->vertexBufferSlot, 0);
    EXPECT_EQ(f->GetMesh(mesh)->uploaded, 1);
    EXPECT_TRUE(glIsVertexArray(first.vertexArray));
    // 4 vertices of 3 components of 4 bytes, 48 bytes.
    EXPECT_EQ(BufferSize(first.vertexBuffer), 4 * 3 * 4);
    EXPECT_TRUE(glIsBuffer(first.indexBuffer));

    // New vertices: the next render deletes the old objects and uploads into the same slot.
    std::vector<float> moved;
    std::vector<uint32_t> unused;
    // The new indices are discarded because a lone quad has the same 0, 1, 2, 0, 2, 3 wherever it
    // stands, so the mesh's own indices still fit.
    AddQuad(moved, unused, 0.1f, -0.5f, 0.9f, 0.5f);
    ASSERT_TRUE(f->SetMeshVertices(mesh, moved.data(), 4));
    EXPECT_EQ(f->GetMesh(mesh)->uploaded, 0);
    // Changing the vertices just marks the slot. The GL objects go in the next render.
    EXPECT_EQ(f->vertexBuffers[0].stale, 1);
    pixels = Draw(f, 2);
    EXPECT_EQ(At(pixels, -0.5f, 0.0f).r, 0);
    EXPECT_EQ(At(pixels, 0.5f, 0.0f).r, 255);
    ASSERT_EQ(f->vertexBuffers.size(), 1u);
    const VertexBufferSlot renewed = f->vertexBuffers[0];
    EXPECT_EQ(renewed.stale, 0);
    EXPECT_EQ(renewed.mesh, f->GetMesh(mesh));
    EXPECT_NE(renewed.vertexBuffer, 0u);
    // GL may hand a deleted name out again; a name not handed out again is gone.
    for (GLuint old : {first.vertexBuffer, first.indexBuffer}) {
        if (old != renewed.vertexBuffer && old != renewed.indexBuffer) {
            EXPECT_FALSE(glIsBuffer(old));
        }
    }
    if (first.vertexArray != renewed.vertexArray) {
        EXPECT_FALSE(glIsVertexArray(first.vertexArray));
    }

    // A cleared mesh frees its slot at the next render; the next mesh takes it.
    f->ClearAllMeshes();
    // The slot outlives its mesh: it loses the pointer but stays in the list, still marked, until
    // a render deals with its GL objects.
    EXPECT_EQ(f->vertexBuffers[0].mesh, nullptr);
    EXPECT_EQ(f->vertexBuffers[0].stale, 1);
    mesh = AddPlainMesh(*f, "again", "paint", positions, indices);
    pixels = Draw(f, 2);
    EXPECT_EQ(At(pixels, -0.5f, 0.0f).r, 255);
    ASSERT_EQ(f->vertexBuffers.size(), 1u);
    EXPECT_EQ(f->GetMesh(mesh)->vertexBufferSlot, 0);
    EXPECT_EQ(f->vertexBuffers[0].mesh, f->GetMesh(mesh));
    if (first.vertexBuffer != f->vertexBuffers[0].vertexBuffer &&
        renewed.vertexBuffer != f->vertexBuffers[0].vertexBuffer) {
        EXPECT_FALSE(glIsBuffer(renewed.vertexBuffer));
    }

    // A second mesh takes a second slot; NewVBO hands out free slots first.
    std::vector<float> other;
    std::vector<uint32_t> otherIndices;
    AddQuad(other, otherIndices, 0.1f, -0.5f, 0.9f, 0.5f);
    const int32_t second = AddPlainMesh(*f, "second", "paint", other, otherIndices);
    pixels = Draw(f, 2);
    EXPECT_EQ(At(pixels, 0.5f, 0.0f).r, 255);
    // The first slot is taken by a live mesh and none is free, so the list grows.
    ASSERT_EQ(f->vertexBuffers.size(), 2u);
    EXPECT_EQ(f->GetMesh(second)->vertexBufferSlot, 1);

    // Release forgets the names (a lost context) and the next draw makes new ones in place.
    const VertexBufferSlot before = f->vertexBuffers[0];
    const VertexBufferSlot beforeSecond = f->vertexBuffers[1];
    // Unlike the stale path, nothing is deleted: the names are dropped, both meshes must upload
    // again, and no slot is left marked for deletion.
    EXPECT_TRUE(f->Release());
    EXPECT_EQ(f->GetMesh(mesh)->uploaded, 0);
    EXPECT_EQ(f->GetMesh(second)->uploaded, 0);
    EXPECT_EQ(f->vertexBuffers[0].stale, 0);
    pixels = Draw(f, 2);
    EXPECT_EQ(At(pixels, -0.5f, 0.0f).r, 255);
    EXPECT_EQ(At(pixels, 0.5f, 0.0f).r, 255);
    ASSERT_EQ(f->vertexBuffers.size(), 2u);
    EXPECT_EQ(f->GetMesh(mesh)->vertexBufferSlot, 0);
    // No condition is needed here, unlike in the checks above: the old buffer still exists in GL,
    // so its name cannot be handed out again.
    EXPECT_NE(f->vertexBuffers[0].vertexBuffer, before.vertexBuffer);
    // The context was not really lost: the forgotten objects are the test's to delete.
    for (const VertexBufferSlot& old : {before, beforeSecond}) {
        const GLuint forgotten[2] = {old.vertexBuffer, old.indexBuffer};
        glDeleteBuffers(2, forgotten);
        glDeleteVertexArrays(1, &old.vertexArray);
    }
}

} // namespace
