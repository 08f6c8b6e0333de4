/*
 * Synthetic motion is compiled to a blob inside the timed loop, and the blob of the last iteration
 * is then decoded and judged outside it. MakeClip builds the source keys, CompileClip times
 * CompileAnimation over them, and Report hands the blob to Measure, which plays it back through
 * the runtime at each source frame and folds the differences into maxima. Sizes and errors become
 * counters beside their targets, and missing a target fails nothing. A separate benchmark times
 * the key reduction alone on a straight line.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <zorvo/authoring/detail/AnimInterpolation.h>
#include <zorvo/authoring/detail/AnimationCompiler.h>
#include <zorvo/authoring/detail/KeyReduction.h>
#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/anim/PoseBuffer.h>

#include "HumanoidSkeleton.h"

// The animation compiler on a generated 60-joint humanoid clip of 30 s (fixed seed): per joint
// an axis-angle rotation of four sinusoids per axis (f_k = 0.25 2^k U(0.8, 1.25) Hz, a_k = 20
// deg 2^-k, the root's half), the root translating by sums of 1 m 2^-k sinusoids at 0.1 2^k Hz,
// other translations and all scales at the base pose; keys on every frame at 30 and 120 fps.
// Each benchmark reports the blob's figures beside the targets.

namespace {

using namespace zorvo;

// Sizes the generated clip as well as the arrays in Measure, so HumanoidParents has to return this
// many entries.
constexpr uint32_t kJoints = 60;
constexpr float kSeconds = 30.0f;
constexpr float kPi = 3.14159265358979f;

struct Clip {
    Skeleton skeleton;
    Animation animation;
    size_t keys = 0;
};

using bench::HumanoidParents;

// Treats (x, y, z) as a rotation vector whose length is the angle in radians. Dividing sin(angle /
// 2) by the angle normalises the axis in the same step: (0, 0, 1.5708) gives s = 0.4502 and the
// quaternion (0, 0, 0.7071, 0.7071). A near-zero vector returns the identity, since its axis is
// undefined and the division would fail.
Vec<4> AxisAngleQuat(float x, float y, float z) {
    const float angle = std::sqrt(x * x + y * y + z * z);
    if (angle < 1e-12f) return Vec<4>(0, 0, 0, 1);
    const float s = std::sin(angle * 0.5f) / angle;
    return Vec<4>(x * s, y * s, z * s, std::cos(angle * 0.5f));
}

// The order of the draws from rng defines the clip, so a new or moved draw changes all that follow
// it. Without jitter no draw depends on fps, and the 30 and 120 fps clips sample the same curves.
// With jitter the noise draws fall between the joints' parameters, so joints after the root move
// differently from those of the clean clip.
Clip MakeClip(float fps, float jitter) {
    Clip c;
    std::mt19937 rng(60);
    std::uniform_real_distribution<float> spread(0.8f, 1.25f), phase(0.0f, 2 * kPi),
        length(0.05f, 0.4f);
    // The distribution requires a positive deviation; with jitter 0 the 1 only satisfies that and
    // nothing is drawn from it.
    std::normal_distribution<float> noise(0.0f, jitter > 0 ? jitter : 1.0f);
    const std::vector<int> parents = HumanoidParents();
    Skeleton& s = c.skeleton;
    s.numJoints = kJoints;
    s.parents.assign(parents.begin(), parents.end());
    s.basePose.resize(kJoints);
    // The root keeps its default position; every other joint sits 5 to 40 cm along its parent's y
    // axis.
    for (uint32_t j = 1; j < kJoints; ++j) s.basePose[j].position = Vec<3>(0, length(rng), 0);
    for (Joint& j : s.basePose) j.position.w = 0;

    // The extra frame puts a key at both ends: 30 s at 30 fps gives 901 frames, the last one at
    // endTime.
    const uint32_t frames = uint32_t(kSeconds * fps) + 1;
    const float period = 1.0f / fps;
    Animation& a = c.animation;
    a.framePeriod = period;
    a.frameCount = frames;
    a.endTime = kSeconds;
    a.jointAnimations.resize(kJoints);
    struct Axis {
        float f[4], a[4], p[4];
    };
    for (uint32_t j = 0; j < kJoints; ++j) {
        Axis axes[3];
        for (Axis& ax : axes)
            for (int k = 0; k < 4; ++k) {
                ax.f[k] = 0.25f * float(1 << k) * spread(rng);
                // The root aside, the four amplitudes are 20, 10, 5 and 2.5 degrees. An axis thus
                // peaks at 37.5 degrees and the whole rotation vector at about 65, well short of a
                // half turn.
                ax.a[k] = 20.0f * kPi / 180.0f / float(1 << k) * (j == 0 ? 0.5f : 1.0f);
                ax.p[k] = phase(rng);
            }
        JointAnimation& ja = a.jointAnimations[j];
        ja.jointIndex = int32_t(j);
        for (uint32_t f = 0; f < frames; ++f) {
            const float t = float(f) * period;
            float v[3];
            for (int i = 0; i < 3; ++i) {
                v[i] = 0;
                for (int k = 0; k < 4; ++k)
                    v[i] += axes[i].a[k] * std::sin(2 * kPi * axes[i].f[k] * t + axes[i].p[k]);
            }
            Vec<4> q = AxisAngleQuat(v[0], v[1], v[2]);
            if (jitter > 0) {
                // Noise on the separate components breaks the unit length, which Measure assumes
                // of the source rotations, so the quaternion is normalised again.
                for (int i = 0; i < 4; ++i) q[i] += noise(rng);
                q.Normalize();
            }
            AnimationKey key;
            key.time = t;
            key.value = q;
            ja.rotationKeys.push_back(key);
        }
    }
    Axis root[3];
    for (Axis& ax : root)
        for (int k = 0; k < 4; ++k) {
            ax.f[k] = 0.1f * float(1 << k) * spread(rng);
            ax.a[k] = 1.0f / float(1 << k);
            ax.p[k] = phase(rng);
        }
    for (uint32_t f = 0; f < frames; ++f) {
        const float t = float(f) * period;
        // A new key for each frame, because the sums below add onto its components.
        AnimationKey key;
        key.time = t;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 4; ++k)
                key.value[i] += root[i].a[k] * std::sin(2 * kPi * root[i].f[k] * t + root[i].p[k]);
        key.value.w = 0;
        a.jointAnimations[0].translationKeys.push_back(key);
    }
    // One rotation track per joint plus the root's translation track: 901 * 61 = 54,961 keys at 30
    // fps. Report uses this as the base of the kept percentage and of the key rate.
    c.keys = size_t(frames) * (kJoints + 1);
    return c;
}

// A "20SE" blob with every joint in root space: the runtime then returns local joints as
// decoded; world positions are composed below.
std::vector<uint8_t> SkeletonBlob(const Skeleton& s) {
    auto align16 = [](size_t x) { return (x + 15) & ~size_t(15); };
    const uint32_t joints = s.numJoints, quads = (joints + 3) / 4;
    // Each section starts on a multiple of 16. For 60 joints there are 15 quads, so the poses
    // start at 64 + 240 = 304, the parents at 3184, the hashes at 3312 (3304 rounded up), and the
    // blob ends at 3552.
    const size_t pose = align16(64 + 16 * size_t(quads));
    const size_t parents = align16(pose + 48 * size_t(joints));
    const size_t hashes = align16(parents + 2 * size_t(joints));
    const size_t total = align16(hashes + 4 * size_t(joints));
    std::vector<uint8_t> b(total, 0);
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    put32(0, 0x45533032u);
    put32(4, uint32_t(total));
    put32(12, uint32_t(total - hashes));
    put16(16, uint16_t(joints));
    put16(20, uint16_t(quads));
    // Offsets are relative to the field that holds them, hence the subtraction of the field's own
    // position: the poses at 304 are stored in the field at 24 as 280. Moving a field means
    // changing both numbers.
    put32(24, uint32_t(pose - 24));
    put32(28, uint32_t(parents - 28));
    put32(32, uint32_t(hashes - 32));
    put32(36, uint32_t(hashes + 4 * joints - 36));
    put32(40, uint32_t(hashes + 4 * joints - 40));
    put32(44, uint32_t(hashes - 44));
    for (uint32_t q = 0; q < quads; ++q)
        for (uint32_t k = 0; k < 4; ++k) {
            // Each quad entry is a joint index followed by its parent's. A last quad that is not
            // full repeats the last joint: 62 joints would end in 60, 61, 61, 61.
            put16(64 + 16 * q + 4 * k, uint16_t(std::min(q * 4 + k, joints - 1)));
            // 0xFFFF marks a joint without a parent; the parent array below has to say the same.
            put16(64 + 16 * q + 4 * k + 2, 0xFFFF);
        }
    for (uint32_t j = 0; j < joints; ++j) {
        const Joint& joint = s.basePose[j];
        const float f[12] = {joint.rotation.x, joint.rotation.y, joint.rotation.z, joint.rotation.w,
                             joint.position.x, joint.position.y, joint.position.z, 1,
                             joint.scale.x,    joint.scale.y,    joint.scale.z,    1};
        std::memcpy(&b[pose + 48 * j], f, sizeof f);
        put16(parents + 2 * j, 0xFFFF);
    }
    return b;
}

// Computes q v q* with the conjugate in place of the inverse, which is exact for unit quaternions
// only. A q off unit length also scales the result by its squared length.
Vec<3> Rotate(const Vec<4>& q, const Vec<3>& v) {
    const Quat p = Quat(q.x, q.y, q.z, q.w) * Quat(v.x, v.y, v.z, 0) * Quat(-q.x, -q.y, -q.z, q.w);
    return Vec<3>(p.x, p.y, p.z);
}

struct WorldJoint {
    Vec<4> rotation;
    Vec<3> position;
};

// A single forward pass, so a parent must have a lower index than its children; its world entry is
// then already written. Resizing before the loop keeps the reference p valid while entries are
// assigned.
void ComposeWorld(const std::vector<int>& parents, const std::vector<Vec<4>>& rotations,
                  const std::vector<Vec<3>>& positions, std::vector<WorldJoint>& world) {
    world.resize(parents.size());
    for (size_t j = 0; j < parents.size(); ++j) {
        if (parents[j] < 0) {
            world[j] = {rotations[j], positions[j]};
            continue;
        }
        const WorldJoint& p = world[size_t(parents[j])];
        const Quat q = Quat(p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w) *
                       Quat(rotations[j].x, rotations[j].y, rotations[j].z, rotations[j].w);
        world[j] = {Vec<4>(q.x, q.y, q.z, q.w), p.position + Rotate(p.rotation, positions[j])};
    }
}

// The error members are running maxima that start from zero: maxComponent in quaternion units,
// maxDegrees in degrees, and the last three in millimetres.
struct Figures {
    size_t bytes = 0;
    uint32_t sets = 0, sizeHeader = 0, largestCopy = 0;
    size_t keptKeys = 0;
    float maxComponent = 0, maxDegrees = 0, rootMm = 0, object3cm = 0, object1m = 0;
};

// Samples the blob at every frame and compares it with the source keys.
Figures Measure(const Clip& clip, const std::vector<uint8_t>& bytes) {
    Figures fig;
    fig.bytes = bytes.size();
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up to
    // 16.
    uint8_t* blob =
        static_cast<uint8_t*>(std::aligned_alloc(16, (bytes.size() + 15) & ~size_t(15)));
    std::memcpy(blob, bytes.data(), bytes.size());
    const AnimationSet h = AnimationSet::ReadHeader(blob);
    fig.sets = h.numFrameSets;
    fig.sizeHeader = h.sizeHeader;
    const uint8_t* dma = blob + h.FrameSetDmaArrayPos();
    for (uint32_t s = 0; s < h.numFrameSets; ++s) {
        uint16_t size;
        // Entries are 8 bytes apart, with the 16-bit copy size at byte 2. The largest one is kept
        // because Report adds it to the header size.
        std::memcpy(&size, dma + 8 * s + 2, 2);
        fig.largestCopy = std::max<uint32_t>(fig.largestCopy, size);
    }
    const std::vector<uint8_t> skeletonBytes = SkeletonBlob(clip.skeleton);
    uint8_t* skeleton = static_cast<uint8_t*>(std::aligned_alloc(16, skeletonBytes.size()));
    std::memcpy(skeleton, skeletonBytes.data(), skeletonBytes.size());
    const uint64_t workSize = AnimDmaBuffersSize + 8ull * PoseBuffer::Size(kJoints, 0);
    uint8_t* work = static_cast<uint8_t*>(std::aligned_alloc(16, (workSize + 15) & ~15ull));
    std::vector<float> worldMatrices(12 * kJoints);
    std::vector<Joint> local(kJoints);
    const Animation& a = clip.animation;
    const std::vector<int> parents(clip.skeleton.parents.begin(), clip.skeleton.parents.end());
    std::vector<Vec<4>> srcR(kJoints), outR(kJoints);
    std::vector<Vec<3>> srcT(kJoints), outT(kJoints);
    std::vector<WorldJoint> srcW, outW;
    for (uint32_t f = 0; f < a.frameCount; ++f) {
        // One leaf and no branches make the tree return the clip's own pose, written to local.
        // Leaf and context are built anew for each frame.
        BlendTreeLeaf leaf{};
        leaf.animation = blob;
        leaf.headerSize = h.sizeHeader;
        // The same product as the key times in MakeClip, so the source key of frame f is compared
        // directly, without interpolation.
        leaf.evalTime = float(f) * a.framePeriod;
        AnimScratchContext context{};
        ProcessBlendTree(worldMatrices.data(), &context, 0,
                         reinterpret_cast<const AnimSkeleton*>(skeleton), nullptr, 0, &leaf, 1,
                         Joint(), work, workSize, nullptr, local.data());
        for (uint32_t j = 0; j < kJoints; ++j) {
            const Vec<4> s = a.jointAnimations[j].rotationKeys[f].value;
            const Vec<4> o(local[j].rotation.x, local[j].rotation.y, local[j].rotation.z,
                           local[j].rotation.w);
            fig.maxComponent = std::max(fig.maxComponent, RotationError(s, o));
            // The absolute value is taken because q and -q are the same rotation, and the decoded
            // length is divided out so that only direction counts. The cap at 1 keeps rounding
            // from making acos return NaN. The largest float below 1 already gives about 0.04
            // degrees, so finer angles cannot be told apart here.
            const float dot =
                std::min(1.0f, std::fabs(s.x * o.x + s.y * o.y + s.z * o.z + s.w * o.w) /
                                   std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z + o.w * o.w));
            fig.maxDegrees = std::max(fig.maxDegrees, 2.0f * std::acos(dot) * 180.0f / kPi);
            srcR[j] = s;
            outR[j] = o;
            // Only the root has translation keys, so the base pose is the reference for the
            // others; entry 0 is replaced after this loop.
            srcT[j] = clip.skeleton.basePose[j].position;
            outT[j] = local[j].position;
        }
        const Vec<4>& rt = a.jointAnimations[0].translationKeys[f].value;
        srcT[0] = Vec<3>(rt.x, rt.y, rt.z);
        for (int i = 0; i < 3; ++i)
            fig.rootMm = std::max(fig.rootMm, 1000.0f * std::fabs(srcT[0][i] - outT[0][i]));
        ComposeWorld(parents, srcR, srcT, srcW);
        ComposeWorld(parents, outR, outT, outW);
        for (uint32_t j = 0; j < kJoints; ++j)
            for (int axis = 0; axis < 3; ++axis)
                for (float d : {0.03f, 1.0f}) {
                    // Errors are taken at points 3 cm and 1 m from the joint along each axis, in
                    // root space, so errors of the ancestors add up in them. A rotation error of
                    // 0.1 degree alone moves these points by about 0.05 mm and 1.75 mm.
                    Vec<3> offset(0, 0, 0);
                    offset[axis] = d;
                    const Vec<3> ps = srcW[j].position + Rotate(srcW[j].rotation, offset);
                    const Vec<3> po = outW[j].position + Rotate(outW[j].rotation, offset);
                    float& slot = d < 0.5f ? fig.object3cm : fig.object1m;
                    slot = std::max(slot, 1000.0f * Vec<3>::Length(ps - po));
                }
    }
    std::free(work);
    std::free(skeleton);
    std::free(blob);
    return fig;
}

// Reduces a copy, since the reduction works in place and the clip is still needed. The tolerance
// Report passes has to equal the one CompileClip compiles with, or the percentage describes
// another blob.
size_t KeptKeys(const Clip& clip, float tolerance) {
    Animation reduced = clip.animation;
    ReduceAnimationKeys(reduced, tolerance);
    size_t n = 0;
    for (const JointAnimation& j : reduced.jointAnimations)
        n += j.rotationKeys.size() + j.translationKeys.size() + j.scaleKeys.size();
    return n;
}

void Report(benchmark::State& state, const Clip& clip, const std::vector<uint8_t>& bytes,
            double targetBytesPerJointSecond, double targetComponent, const char* label) {
    const Figures fig = Measure(clip, bytes);
    // The clip spans 60 * 30 = 1800 joint-seconds, so 200 B/joint/s corresponds to a blob of
    // 360,000 bytes.
    const double perJointSecond = double(fig.bytes) / kJoints / kSeconds;
    const double raw = 40.0 * kJoints * clip.animation.frameCount;
    state.counters["B/joint/s"] = perJointSecond;
    state.counters["target_B/joint/s"] = targetBytesPerJointSecond;
    state.counters["raw_ratio"] = raw / double(fig.bytes);
    state.counters["kept_%"] = 100.0 * double(KeptKeys(clip, 0.0003f)) / double(clip.keys);
    state.counters["sets"] = fig.sets;
    state.counters["header+copy"] = double(fig.sizeHeader) + fig.largestCopy;
    state.counters["max_component"] = fig.maxComponent;
    state.counters["target_component"] = targetComponent;
    state.counters["max_deg"] = fig.maxDegrees;
    state.counters["root_mm"] = fig.rootMm; // largest component
    state.counters["target_root_mm"] = 0.3;
    state.counters["obj_3cm_mm"] = fig.object3cm;
    state.counters["obj_1m_mm"] = fig.object1m;
    // A rate counter is divided by the time of the whole run, so the keys are multiplied by the
    // iterations first.
    state.counters["Mkeys/s"] = benchmark::Counter(
        double(clip.keys) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel(label);
}

void CompileClip(benchmark::State& state, float fps, bool packed, float jitter, double target,
                 double targetComponent, const char* label) {
    const Clip clip = MakeClip(fps, jitter);
    AnimCompressionConfig config;
    if (packed)
        config.compressionTypeR = config.compressionTypeT = config.compressionTypeS =
            config.compressionTypeUser = COMPRESSION_TYPE_BITPACKED;
    // Lives outside the loop so that the last blob is still there for Report.
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        // A new stream for each iteration, so that one blob is not appended to another.
        zorvoMemostream stream;
        const bool ok =
            CompileAnimation(stream, clip.animation, clip.skeleton, config, true, 0.0003f);
        if (!ok) {
            state.SkipWithError("the clip did not compile");
            // Leaves before Report, which would otherwise read a header from an empty blob.
            return;
        }
        bytes.assign(stream.Data(), stream.Data() + stream.Size());
        benchmark::DoNotOptimize(bytes.data());
    }
    Report(state, clip, bytes, target, targetComponent, label);
}

// Savers' configuration: <= 200 and <= 320 B/joint/s, error <= 4.3e-4 per component and 0.1
// degree, root <= 0.3 mm; >= 8 M source keys/s (the 120 fps clip in <= 28 ms).
void BM_CompileSavers30(benchmark::State& state) {
    CompileClip(state, 30, false, 0, 200, 4.3e-4, "model 190 B/joint/s, 99.8% R kept, 23 sets");
}
void BM_CompileSavers120(benchmark::State& state) {
    CompileClip(state, 120, false, 0, 320, 4.3e-4, "model 306 B/joint/s, 38.5% kept, 37 sets");
}
// All four bit-packed at 3e-4: <= 0.9 x the savers' size, error <= 2 tol + 1e-5; <= 3 s at
// 120 fps.
void BM_CompileBitPacked30(benchmark::State& state) {
    // The size target is 0.9 * 190 = 171 B/joint/s, taken from the modelled size of the 30 fps
    // savers' row and not from its limit of 200.
    CompileClip(state, 30, true, 0, 0.9 * 190, 6.1e-4, "target <= 0.9 x savers");
}
void BM_CompileBitPacked120(benchmark::State& state) {
    CompileClip(state, 120, true, 0, 0.9 * 306, 6.1e-4, "target <= 0.9 x savers, <= 3 s");
}
// Quaternion components with N(0, 0.0005) noise: report only.
void BM_CompileJittery30(benchmark::State& state) {
    // The size target of 0 only fills the counter; the component target stays that of the clean
    // clip.
    CompileClip(state, 30, false, 0.0005f, 0, 4.3e-4, "jittery, report only");
}
void BM_CompileJittery120(benchmark::State& state) {
    CompileClip(state, 120, false, 0.0005f, 0, 4.3e-4, "jittery, report only");
}

// The worst case of ReduceKeys: a 10,000-key straight line is one run, about 5e7
// interpolations; target <= 1 s.
void BM_ReduceKeysStraightLine(benchmark::State& state) {
    std::vector<AnimationKey> line(10000);
    for (size_t i = 0; i < line.size(); ++i) {
        line[i].time = float(i) / 30.0f;
        // Both varying components are linear in time, so interpolating between the end keys
        // reproduces the inner ones up to rounding, far below the tolerance.
        line[i].value = Vec<4>(0.001f * float(i), -0.002f * float(i), 0.5f, 0);
    }
    for (auto _ : state) {
        // The reduction shortens the vector in place, so every iteration needs the full line
        // again; the copy is part of the measured time.
        std::vector<AnimationKey> keys = line;
        ReduceKeys(keys, &LerpValue, &VectorError, 0.0003f);
        benchmark::DoNotOptimize(keys.data());
        if (keys.size() != 2) state.SkipWithError("the line did not reduce to two keys");
    }
    state.SetLabel("target <= 1 s");
}

} // namespace

BENCHMARK(BM_CompileSavers30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileSavers120)->Unit(benchmark::kMillisecond);
// The bit-packed rows run a single iteration, so their time is one sample; the savers' rows leave
// the count to the library.
BENCHMARK(BM_CompileBitPacked30)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CompileBitPacked120)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CompileJittery30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileJittery120)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceKeysStraightLine)->Unit(benchmark::kMillisecond)->Iterations(1);
