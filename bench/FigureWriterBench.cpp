/*
 * Measures how fast FigureFileWriter turns an editable figure into file bytes in memory, with and
 * without animations. MakeFigure builds the figure from fixed random seeds and saves it once,
 * SaveToMemory repeats the save in the timed loop, and Report converts the size of the last output
 * into throughput counters beside the target. The two registered benchmarks differ only in the
 * flag that makes MakeFigure add the clips from Clip.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../fuzz/FigureWriterFuzzInput.h"
#include <zorvo/authoring/detail/FigureFileWriter.h>
#include <zorvo/authoring/zorvoEditableFigure.h>

#include "HumanoidSkeleton.h"

// The figure writer on a generated figure: 60 joints, one mesh of 100,000 skinned vertices
// (Position, Normal, Tangent, Texcoord0, Color, Indices, Weights: 44 bytes each written) and
// 200,000 triangles (32-bit indices), four materials, about 6.8 MB of file. SaveFigure into memory against the
// 300 MB/s target (23 ms), and with a base animation and two more of the compiler benchmark's
// kind (a 60-joint humanoid clip of 30 s at 30 fps, four sinusoids per axis and joint).

namespace {

using namespace zorvo;
using namespace zorvo::figureinput;

constexpr uint32_t kJoints = 60;
constexpr uint32_t kVertices = 100000;
constexpr uint32_t kTriangles = 200000;
constexpr uint32_t kMaterials = 4;
// MakeFigure divides the vertex and triangle totals by this and names one material per mesh, so it
// must not be zero or exceed kMaterials.
constexpr uint32_t kMeshes = 1;
// Only reported next to the measured rate; missing it does not fail the run.
constexpr double kTargetMBs = 300.0;
constexpr float kPi = 3.14159265358979f;

using bench::HumanoidParents;

Animation* Clip(const Skeleton& s, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> spread(0.8f, 1.25f), phase(0.0f, 2 * kPi);
    auto* a = new Animation;
    const float fps = 30.0f, seconds = 30.0f;
    // The extra frame puts a key on the end time as well: 30 s at 30 fps gives 901 keys, the last
    // at t = 30.
    const uint32_t frames = uint32_t(seconds * fps) + 1;
    a->framePeriod = 1.0f / fps;
    a->frameCount = frames;
    a->endTime = seconds;
    a->jointAnimations.resize(s.numJoints);
    for (uint32_t j = 0; j < s.numJoints; ++j) {
        float f[3][4], amp[3][4], ph[3][4];
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 4; ++k) {
                // Each step of k doubles the base frequency, from 0.25 to 2 Hz before the random
                // spread, and halves the amplitude, from 20 to 2.5 degrees. Joint 0 swings half as
                // far. The draws share one generator, so reordering them changes the clip.
                f[i][k] = 0.25f * float(1 << k) * spread(rng);
                amp[i][k] = 20.0f * kPi / 180.0f / float(1 << k) * (j == 0 ? 0.5f : 1.0f);
                ph[i][k] = phase(rng);
            }
        JointAnimation& ja = a->jointAnimations[j];
        ja.jointIndex = int32_t(j);
        for (uint32_t fr = 0; fr < frames; ++fr) {
            const float t = float(fr) / fps;
            float v[3] = {0, 0, 0};
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 4; ++k)
                    v[i] += amp[i][k] * std::sin(2 * kPi * f[i][k] * t + ph[i][k]);
            // Treats v as a rotation vector, whose length is the angle, and turns it into a unit
            // quaternion. For v = (0.2, 0, 0), sn is sin(0.1) / 0.2 = 0.499, giving x = 0.0998 and
            // w = 0.995. The threshold avoids dividing by zero and yields the identity.
            const float angle = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            const float sn = angle > 1e-12f ? std::sin(angle * 0.5f) / angle : 0.0f;
            AnimationKey key;
            key.time = t;
            key.value = Vec<4>(v[0] * sn, v[1] * sn, v[2] * sn, std::cos(angle * 0.5f));
            ja.rotationKeys.push_back(key);
        }
    }
    return a;
}

zorvoEditableFigure* MakeFigure(bool animations) {
    auto* figure = new zorvoEditableFigure("bench");
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), uv(0.0f, 1.0f);
    // Must hold at least kJoints entries, since the loop indexes it up to that count. Parents
    // precede their children in the list, so a joint's parent has already been added.
    const std::vector<int> parents = HumanoidParents();
    for (uint32_t j = 0; j < kJoints; ++j) {
        Joint joint;
        joint.position = Vec<3>(0.0f, j ? 0.2f : 1.0f, 0.0f);
        joint.position.w = 0.0f;
        figure->AddJoint(parents[j], joint, false, ("joint" + std::to_string(j)).c_str());
    }
    const uint32_t words[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t m = 0; m < kMaterials; ++m)
        AddMaterialRecord(*figure, "mate" + std::to_string(m), words,
                          {FloatParam("DiffuseColor", 1, 1, 1, 1)}, {StateParam(224, 0)}, 1);
    for (uint32_t m = 0; m < kMeshes; ++m) {
        const uint32_t nv = kVertices / kMeshes, nt = kTriangles / kMeshes;
        // The position of an attribute in this list is the last argument of the VertexAt calls
        // below, and the memcpy sizes follow its component count, so the two must change together.
        EditableMesh* mesh =
            AddMeshRecord(*figure, "mesh" + std::to_string(m), "mate" + std::to_string(m),
                          {Attr(AttributePosition, 3), Attr(AttributeNormal, 3, kFloat, 1),
                           Attr(AttributeTangent, 4, kFloat, 1), Attr(AttributeTexcoord0, 2),
                           Attr(AttributeColor, 4, kFloat, 1), Attr(AttributeIndices, 4, kInt),
                           Attr(AttributeWeights, 4)},
                          nv, nt);
        for (uint32_t v = 0; v < nv; ++v) {
            const float p[3] = {unit(rng), unit(rng) + 1.0f, unit(rng)};
            // Normal and tangent are constant, of unit length and perpendicular to each other.
            const float n[3] = {0.6f, 0.8f, 0.0f};
            const float t[4] = {0.0f, 0.0f, 1.0f, 1.0f};
            const float tc[2] = {uv(rng), uv(rng)};
            const float c[4] = {uv(rng), uv(rng), uv(rng), 1.0f};
            const int32_t j = int32_t(rng() % kJoints);
            // Three neighbouring joints, wrapping at the end (59 gives 59, 0, 1), with weights
            // that sum to 1. The fourth slot is unused: index -1 and weight 0.
            const int32_t idx[4] = {j, (j + 1) % int32_t(kJoints), (j + 2) % int32_t(kJoints), -1};
            const float w[4] = {0.5f, 0.3f, 0.2f, 0.0f};
            std::memcpy(VertexAt(*mesh, v, 0), p, 12);
            std::memcpy(VertexAt(*mesh, v, 1), n, 12);
            std::memcpy(VertexAt(*mesh, v, 2), t, 16);
            std::memcpy(VertexAt(*mesh, v, 3), tc, 8);
            std::memcpy(VertexAt(*mesh, v, 4), c, 16);
            std::memcpy(VertexAt(*mesh, v, 5), idx, 16);
            std::memcpy(VertexAt(*mesh, v, 6), w, 16);
        }
        // Indices are drawn at random over the whole mesh, so neighbouring triangles share no
        // pattern.
        for (uint32_t i = 0; i < 3 * nt; ++i) SetIndex(*mesh, i, uint32_t(rng() % nv));
    }
    if (animations) {
        // Clip reads the joint count from the skeleton, so the joints must have been added by now.
        // Different seeds give three different clips, and the names pair with `animations` by
        // position.
        figure->baseAnimation = Clip(*figure->editSkeleton, 60);
        figure->animations = {Clip(*figure->editSkeleton, 61), Clip(*figure->editSkeleton, 62)};
        figure->animationNames = {"second", "third"};
    }
    // The first save converts the meshes for GPU skinning; the measured saves do not.
    std::vector<uint8_t> warm;
    FigureFileWriter::SaveFigureToMemory(*figure, warm);
    return figure;
}

void Report(benchmark::State& state, size_t bytes, bool ok) {
    state.counters["file_MB"] = double(bytes) / 1e6;
    state.counters["MB/s"] = benchmark::Counter(double(bytes) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
    state.counters["target_MB/s"] = kTargetMBs;
    // The time one save may take at the target rate: 6.8 MB / 300 MB/s is about 22.7 ms.
    state.counters["target_ms"] = double(bytes) / 1e6 / kTargetMBs * 1e3;
    if (!ok) state.SkipWithError("the figure was not saved");
}

void SaveToMemory(benchmark::State& state, bool animations) {
    zorvoEditableFigure* figure = MakeFigure(animations);
    std::vector<uint8_t> out;
    bool ok = true;
    for (auto _ : state) {
        // The call stands before `&& ok` so that it still runs after a failed save, while one
        // failure keeps `ok` false to the end.
        ok = FigureFileWriter::SaveFigureToMemory(*figure, out) && ok;
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, out.size(), ok);
    figure->ClearAll();
    delete figure;
}

void BM_SaveFigureToMemory(benchmark::State& state) { SaveToMemory(state, false); }

void BM_SaveFigureWithAnimations(benchmark::State& state) { SaveToMemory(state, true); }

} // namespace

BENCHMARK(BM_SaveFigureToMemory)->Unit(benchmark::kMillisecond);
// Fixed at three saves instead of letting the library choose the iteration count.
BENCHMARK(BM_SaveFigureWithAnimations)->Unit(benchmark::kMillisecond)->Iterations(3);
