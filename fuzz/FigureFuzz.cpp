// Figure files from arbitrary bytes through the figure resource itself: the bytes become
// "<root>/fuzzfigure.zorf" and zorvoFigure::Build reads them through the resource manager into
// an exact-size image, checks, relocates and binds them, and makes the materials, meshes and
// embedded animators. A built figure is then driven as a host drives it without GL: queries,
// the embedded animators bound on every slot, weights, steps and evaluation times, poses through
// the render context's animation buffer, boxes (skinning matrices and palettes), a clone posed
// the same way, and the text dump. The shaders the meshes name come from cache files the harness
// writes, so the inputs exercise the figure path, not the shader generator.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <zorvo/core/Vec.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/scene/detail/FigureDump.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/FigureValidator.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/anim/zorvoAnimator.h>
#include <zorvo/scene/zorvoFigure.h>

#include "FuzzScratch.h"

namespace {

using namespace zorvo;

constexpr char kName[] = "fuzzfigure";

std::string g_root;
FILE* g_sink = nullptr;

void Fail(const char* what) {
    std::fprintf(stderr, "FigureFuzz: %s\n", what);
    std::abort();
}

// The cache text of every shader a mesh names.
constexpr std::string_view kShaderText =
    "#version 330\nin vec3 Position;\nin vec4 Weights;\nuniform vec4 MatrixPalette[12];\n"
    "uniform vec4 DiffuseColor;\nuniform sampler2D ColorMap;\nvoid main() {}\n\n?-?\n"
    "#version 330\nvoid main() {}\n";

bool WriteFigureFile(const uint8_t* data, size_t size) {
    FILE* file = std::fopen((g_root + kName + ".zorf").c_str(), "wb");
    if (!file) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

// The embedded animators in table order (the base animation first).
std::vector<zorvoAnimator*> EmbeddedAnimators(zorvoFigure& figure) {
    std::vector<zorvoAnimator*> found;
    const FigureHeader* h = figure.GetHeader();
    if (!h || !h->animations) return found;
    const uint8_t* table = reinterpret_cast<const uint8_t*>(h->animations);
    for (uint32_t k = 0; k < h->numAnimes; ++k) {
        const uint8_t* blob = LoadUnaligned<const uint8_t*>(table + 8 * size_t(k));
        if (!blob) continue;
        const uint32_t key = k == 0
                                 ? GenerateNameHash(".BaseAnime")
                                 : LoadUnaligned<uint32_t>(blob + offsetof(AnimationSet, nameHash));
        if (zorvoAnimator* a = figure.GetEmbeddedAnimator(key)) found.push_back(a);
    }
    return found;
}

void ReadJoints(zorvoFigure& figure) {
    const int joints = figure.NumJoints();
    float sum = 0.0f;
    for (int j = 0; j < joints; ++j) {
        if (const float* m = figure.GetJointMatrix(j)) sum += m[3] + m[7] + m[11];
        figure.GetJointParentIndex(j);
    }
    if (joints > 0) {
        figure.GetJoint(joints - 1, SpaceWorld);
        figure.GetJoint(joints - 1, SpaceParent);
        figure.GetJoint(0, SpaceBasePose);
    }
    // Keeps the reads.
    volatile float keep = sum;
    (void)keep;
}

void Boxes(zorvoFigure& figure) {
    float lo[3], hi[3];
    for (int32_t mode : {0, 1, -1}) figure.CalcAABBox(-1, lo, hi, mode);
    const uint32_t meshes = figure.NumMeshes();
    for (uint32_t i = 0; i < meshes && i < 4; ++i) figure.CalcAABBox(int32_t(i), lo, hi, 1);
}

// Binds the embedded animators on every slot, then steps, seeks and poses.
void Animate(zorvoFigure& figure, const std::vector<zorvoAnimator*>& embedded) {
    figure.SetPosition(Vec<3>(1.0f, -2.0f, 0.5f));
    figure.Pose();
    ReadJoints(figure);
    if (!embedded.empty()) {
        for (int32_t slot = AnimatorSlot1; slot < NumAnimatorSlots; ++slot)
            figure.BindAnimator(AnimatorSlot(slot), embedded[size_t(slot) % embedded.size()]);
        figure.SetBlendingWeight(0, 0.25f);
        figure.SetBlendingWeight(1, 0.5f);
        figure.SetBlendingWeight(2, 1.0f);
    }
    for (float dt : {0.0f, 1.0f / 30.0f, 0.4f, 7.25f}) {
        figure.Step(dt);
        figure.Pose();
    }
    ReadJoints(figure);
    const float end = embedded.empty() ? 1.0f : embedded[0]->GetEndTime();
    for (float t : {0.0f, 0.5f * end, end, 2.5f * end + 0.1f, -0.3f}) {
        figure.SetEvalTime(t);
        figure.Pose();
    }
    ReadJoints(figure);
    // Slots emptied one by one: the blend tree shrinks back to the base animation.
    for (int32_t slot = NumAnimatorSlots - 1; slot >= AnimatorSlot1; --slot) {
        figure.BindAnimator(AnimatorSlot(slot), static_cast<zorvoAnimator*>(nullptr));
        if (slot % 2 == 1) {
            figure.SetEvalTime(0.25f * float(slot));
            figure.Pose();
        }
    }
    Boxes(figure);
}

// Queries of every record group; what the checked image guarantees is checked.
void Query(zorvoFigure& figure) {
    const FigureHeader* h = figure.GetHeader();
    if (!h) Fail("a built figure has no header");
    const uint32_t meshes = figure.NumMeshes();
    const uint32_t materials = figure.NumMaterials();
    for (uint32_t i = 0; i <= meshes; ++i) {
        figure.GetMeshName(i);
        figure.SetMeshAlpha(i, 0.5f);
        figure.GetMeshAlpha(i);
        figure.SetMeshWireFrame(i, i % 2 == 0);
        figure.GetMeshWireFrame(i);
        if (i == meshes) break;
        const FigureMesh m = LoadRecord<FigureMesh>(reinterpret_cast<const uint8_t*>(h->meshes) +
                                                    sizeof(FigureMesh) * i);
        if (m.material >= materials) Fail("a mesh names no material of the file");
        if (figure.GetMeshIndex(m.nameHash) > int32_t(i)) Fail("mesh look-up past its record");
    }
    for (uint32_t m = 0; m <= materials; ++m) {
        // A listed name need not hash to its record's key.
        if (const char* name = figure.GetMaterialName(m))
            figure.GetMaterialIndex(GenerateNameHash(name));
        figure.GetShaderName(int32_t(m));
        figure.GetMaterialParam(m, "DiffuseColor");
        figure.GetMaterialParam(m, "ColorMap");
    }
    for (uint32_t t = 0; t <= figure.NumTextures(); ++t) figure.GetTextureName(t);
    const int joints = figure.NumJoints();
    for (int j = 0; j <= joints; ++j) figure.GetJointName(uint32_t(j));
    // Embedded animations bound by their listed names, then the slots given back.
    for (int32_t a = 0; a <= figure.NumEmbeddedAnimations(); ++a) {
        if (const char* name = figure.GetEmbeddedAnimationName(uint32_t(a))) {
            const AnimatorSlot slot = AnimatorSlot(AnimatorSlot1 + a % 6);
            figure.BindAnimator(slot, name);
            figure.GetBindedAnimator(slot);
        }
    }
    for (int32_t slot = AnimatorSlot1; slot < NumAnimatorSlots; ++slot)
        figure.BindAnimator(AnimatorSlot(slot), static_cast<zorvoAnimator*>(nullptr));
    figure.NumAnimations();
}

void Drive(zorvoFigure& figure) {
    zorvoResourceManager& manager = zorvoResourceManager::Instance();
    Query(figure);
    Animate(figure, EmbeddedAnimators(figure));

    // A clone shares the image and poses on its own animator clones.
    auto* clone = new zorvoFigure(&figure);
    if (!manager.AddResource(clone)) Fail("clone not registered");
    if (!clone->WaitBuild()) Fail("a clone of a built figure fails");
    // Posed under the original's last joint.
    const int joints = figure.NumJoints();
    if (joints > 0) clone->SetParentJoint(&figure, figure.GetJointMatrix(joints - 1));
    Animate(*clone, EmbeddedAnimators(*clone));
    for (uint32_t w = 0; w < 3; ++w) clone->GetBlendingWeight(w);
    FigureDump::Write(*clone, g_sink);
    clone->DecReference();

    FigureDump::Write(figure, g_sink);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_root = fuzz::StartScratch("figure", "shaders/");
    g_sink = std::fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFFu) return 0;
    // The loader's check on an exact-size, 16-byte-aligned copy decides whether the caches are
    // needed.
    void* copy = nullptr;
    if (size != 0 && posix_memalign(&copy, 16, size) == 0) {
        std::memcpy(copy, data, size);
        if (ValidateFigureImage(copy, size) == ErrNone)
            fuzz::WriteShaderCaches(static_cast<const uint8_t*>(copy), kShaderText);
        std::free(copy);
    }
    if (!WriteFigureFile(data, size)) return 0;
    zorvoResourceManager& manager = zorvoResourceManager::Instance();
    auto* figure = new zorvoFigure(kName);
    if (!manager.AddResource(figure)) Fail("figure not registered");
    figure->Build();
    if (figure->IsBuidSuccess()) Drive(*figure);
    figure->DecReference();
    while (manager.DeleteDaemon()) {}
    if (manager.GetResource(kName, TypeFigure, 1)) Fail("a released figure stays registered");
    return 0;
}
