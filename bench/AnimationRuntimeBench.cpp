#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <zorvo/scene/anim/AnimationBlobValidator.h>
#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/anim/detail/FrameSetDecoder.h>
#include <zorvo/scene/anim/JointMatrices.h>
#include <zorvo/scene/anim/detail/PoseBlend.h>
#include <zorvo/scene/anim/PoseBuffer.h>
#include <zorvo/scene/anim/detail/RotationLanes.h>
#include <zorvo/scene/anim/zorvoAnimator.h>

#include "AnimationBenchScene.h"

// The animation runtime per stage (decode, blend, local-to-world, in ns per joint), a whole pose
// (animator Step + blend-tree evaluation) for blend masks 0, 3 and 63, and a plain uncompressed
// baseline over the same keys (float arrays, binary search, slerp/lerp, the same local-to-world).

namespace {

using namespace zorvo::bench;
using zorvo::Joint;

// The header and set-0 copies of a blob as the pipeline makes them: the set's copy follows the
// header's in one buffer.
struct SetZeroCopy {
    explicit SetZeroCopy(const uint8_t* blob) : header(Aligned(zorvo::AnimDmaBufferSize)) {
        const zorvo::AnimationSet h = zorvo::AnimationSet::ReadHeader(blob);
        std::memcpy(header.get(), blob, h.sizeHeader);
        zorvo::FrameSetDmaEntry entry;
        std::memcpy(&entry, blob + h.FrameSetDmaArrayPos(), sizeof entry);
        std::memcpy(&info, blob + h.FrameSetInfoArrayPos(), sizeof info);
        set = header.get() + ((h.FrameSetDmaArrayPos() + 15) & ~15u);
        std::memcpy(set, blob + entry.offset, entry.size);
    }
    Buffer header;
    zorvo::FrameSetInfo info;
    uint8_t* set;
};

void Decode(benchmark::State& state, Encoding encoding, Words words = Words::Classic) {
    const uint32_t joints = static_cast<uint32_t>(state.range(0));
    Scene& scene = SceneFor(joints, encoding, encoding == Encoding::BySize ? 7 : 2, words);
    if (!scene.Valid()) {
        state.SkipWithError("the clip does not fit this encoding's budget");
        return;
    }
    const uint8_t* blob = scene.blobs[0];
    SetZeroCopy copy(blob);
    Buffer& header = copy.header;
    const zorvo::FrameSetInfo& info = copy.info;
    uint8_t* set = copy.set;
    // The blob's plans as its animator made them.
    const zorvo::FrameSetPlans* plans = scene.animators[0]->GetFrameSetPlans();
    std::vector<Joint> pose(joints);
    uint32_t i = 0;
    for (auto _ : state) {
        const uint32_t a = info.numIntraFrames ? i++ % info.numIntraFrames : 0;
        if (plans)
            zorvo::DecodeFrameSetWith(zorvo::DecoderBuild::Avx2, pose.data(), joints, nullptr, 0,
                                      header.get(), set, info.numIntraFrames, a, 0.37f, plans);
        else
            zorvo::DecodeFrameSet(pose.data(), joints, nullptr, 0, header.get(), set,
                                  info.numIntraFrames, a, 0.37f);
        benchmark::DoNotOptimize(pose.data());
    }
    state.counters["time_per_joint"] = benchmark::Counter(
        joints, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["intra_frames"] = info.numIntraFrames;
}

// DecodeFrameSet through kept keys on set 0 of slot 0's clip: range(1) 0 at one position (the
// keys hold: interpolation only), 1 stepping through the set's intra frames (keys pass), 2 with
// the keys made stale before every pose (a fresh decoding and the keys' refill).
void BM_DecodeKept(benchmark::State& state) {
    const uint32_t joints = static_cast<uint32_t>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    Scene& scene = SceneFor(joints, Encoding::Packed, 2, Words::One);
    const uint8_t* blob = scene.blobs[0];
    SetZeroCopy copy(blob);
    Buffer& header = copy.header;
    const zorvo::FrameSetInfo& info = copy.info;
    uint8_t* set = copy.set;
    zorvo::KeptKeys keys;
    keys.Make(blob, scene.animators[0]->GetFrameSetPlans());
    keys.SetInterpolating(true);
    zorvo::KeptKeys stale;
    stale.Make(blob, scene.animators[0]->GetFrameSetPlans());
    stale.SetInterpolating(true);
    std::vector<Joint> pose(joints);
    uint32_t i = 0;
    for (auto _ : state) {
        const uint32_t a = mode == 1 && info.numIntraFrames ? i++ % info.numIntraFrames : 0;
        if (mode == 2) set[16] ^= 1; // the first rotation's initial value: another set
        zorvo::DecodeFrameSet(pose.data(), joints, nullptr, 0, header.get(), set,
                              info.numIntraFrames, a, 0.37f, mode == 2 ? &stale : &keys);
        benchmark::DoNotOptimize(pose.data());
    }
    state.counters["time_per_joint"] = benchmark::Counter(
        joints, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A pose of a held blob from its kept keys alone (DecodeFrameSetKeptHeld), as forward playback
// takes it between keys: joints, encoding (Encoding::Fixed or Packed), packing words (Words), and
// whether the pose is given the base pose as the animator gives it (every channel of every joint
// animated on the same frames: the joint-wise stores with the rotations' factors); the keys filled
// at the first set's middle intra frame, then posed there at factors that change every pose. The
// AVX2 build of the interpolation (where the processor has it) against the baseline's, rounds
// interleaved.
void DecodeKeptHeld(benchmark::State& state, uint32_t joints, Encoding encoding, Words words,
                    bool withBase) {
    using Clock = std::chrono::steady_clock;
    Scene& scene = SceneFor(joints, encoding, 2, words);
    if (!scene.Valid()) {
        state.SkipWithError("the clip does not fit this encoding's budget");
        return;
    }
    const uint8_t* blob = scene.blobs[0];
    SetZeroCopy copy(blob);
    const uint32_t n = copy.info.numIntraFrames, a = n / 2;
    zorvo::KeptKeys keys;
    keys.Make(blob, scene.animators[0]->GetFrameSetPlans(), true);
    std::vector<Joint> pose(joints), basePose(joints);
    for (uint32_t j = 0; j < joints; ++j) basePose[j].position.w = static_cast<float>(j);
    const Joint* base = withBase ? basePose.data() : nullptr;
    zorvo::DecodeFrameSetKept(pose.data(), joints, nullptr, 0, blob, copy.set, n, a, 0.5f, keys, 0,
                              base);
    constexpr int kRounds = 1000;
    double ns[2] = {0, 0};
    for (auto _ : state) {
        for (int wide = 1; wide >= 0; --wide) {
            keys.SetWide(wide != 0);
            const auto t0 = Clock::now();
            for (int i = 0; i < kRounds; ++i) {
                const float t = static_cast<float>(i % 64) / 64.0f;
                if (!zorvo::DecodeFrameSetKeptHeld(pose.data(), joints, nullptr, 0, blob, 0, n, a,
                                                   t, keys, base)) {
                    state.SkipWithError("the keys do not hold");
                    return;
                }
                benchmark::DoNotOptimize(pose.data());
            }
            ns[wide] +=
                std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kRounds;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["wide_ns"] = ns[1] / iterations;
    state.counters["baseline_ns"] = ns[0] / iterations;
    state.counters["wide_vs_baseline"] = ns[1] / ns[0];
}

// DecodeKeptHeld without the base pose: range(0) joints, range(1) encoding, range(2) words.
void BM_DecodeKeptHeld(benchmark::State& state) {
    DecodeKeptHeld(state, static_cast<uint32_t>(state.range(0)),
                   static_cast<Encoding>(state.range(1)), static_cast<Words>(state.range(2)),
                   false);
}

// DecodeKeptHeld with the base pose, as the animator poses (bit-packed): range(0) joints, range(1)
// words.
void BM_DecodeKeptHeldBase(benchmark::State& state) {
    DecodeKeptHeld(state, static_cast<uint32_t>(state.range(0)), Encoding::Packed,
                   static_cast<Words>(state.range(1)), true);
}

// Forward playback of a held blob as its animator takes it (DecodeFrameSetKeptHeld, else
// DecodeFrameSetKept with the set's index): range(0) joints, range(1) the packing words (Words),
// the sets in order, each intra frame at four poses. refill_ns: a pose that the kept keys no
// longer hold (the keys passed or another set: refilled), held_ns one they hold; intra_frames the
// first set's.
void BM_DecodeKeptRefill(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const uint32_t joints = static_cast<uint32_t>(state.range(0));
    const auto words = static_cast<Words>(state.range(1));
    Scene& scene = SceneFor(joints, Encoding::Packed, 2, words);
    if (!scene.Valid()) {
        state.SkipWithError("the clip does not fit this encoding's budget");
        return;
    }
    const uint8_t* blob = scene.blobs[0];
    const zorvo::AnimationSet h = zorvo::AnimationSet::ReadHeader(blob);
    zorvo::KeptKeys keys;
    keys.Make(blob, scene.animators[0]->GetFrameSetPlans(), true);
    std::vector<Joint> pose(joints);
    double ns[2] = {0, 0};
    uint64_t poses[2] = {0, 0};
    zorvo::FrameSetInfo first;
    std::memcpy(&first, blob + h.FrameSetInfoArrayPos(), sizeof first);
    for (auto _ : state) {
        for (uint32_t j = 0; j + 1 < h.numFrameSets; ++j) {
            zorvo::FrameSetInfo info;
            std::memcpy(&info, blob + h.FrameSetInfoArrayPos() + 4u * j, sizeof info);
            zorvo::FrameSetDmaEntry entry;
            std::memcpy(&entry, blob + h.FrameSetDmaArrayPos() + 8u * j, sizeof entry);
            const uint8_t* set = blob + entry.offset;
            const uint32_t n = info.numIntraFrames;
            for (uint32_t a = 0; a < std::max(n, 1u); ++a)
                for (uint32_t q = 0; q < 4; ++q) {
                    const float t = 0.25f * static_cast<float>(q);
                    const auto t0 = Clock::now();
                    const bool held = zorvo::DecodeFrameSetKeptHeld(pose.data(), joints, nullptr, 0,
                                                                    blob, j, n, a, t, keys);
                    if (!held)
                        zorvo::DecodeFrameSetKept(pose.data(), joints, nullptr, 0, blob, set, n, a,
                                                  t, keys, j);
                    benchmark::DoNotOptimize(pose.data());
                    ns[held] += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
                    ++poses[held];
                }
        }
    }
    state.counters["refill_ns"] = ns[0] / static_cast<double>(std::max<uint64_t>(poses[0], 1));
    state.counters["held_ns"] = ns[1] / static_cast<double>(std::max<uint64_t>(poses[1], 1));
    state.counters["refills"] = static_cast<double>(poses[0]) /
                                static_cast<double>(std::max<uint64_t>(poses[0] + poses[1], 1));
    state.counters["intra_frames"] = first.numIntraFrames;
}

// MakeFrameSetPlans on a bit-packed blob of range(0) animated channels (rotations, translations
// and scales of a third as many joints), a packing word drawn per channel (seeded) so that
// nearly every group of eight is distinct; range(1) 1 repeats one word throughout instead.
void BM_MakeFrameSetPlans(benchmark::State& state) {
    const uint32_t channels = static_cast<uint32_t>(state.range(0));
    const bool oneWord = state.range(1) != 0;
    zt::AnimationBlobInput in;
    in.sampleFrequency = kFps;
    in.numFrames = 3;
    in.numJoints = static_cast<uint16_t>((channels + 2) / 3);
    in.packed = true;
    in.maxIntraFrames = 1;
    std::mt19937 rng(10);
    for (uint32_t k = 0; k < 4; ++k) in.constSpec[k] = zt::RandomAcceptedPacking(rng, k == 0);
    for (uint32_t c = 0; c < channels; ++c) {
        const auto cls = static_cast<zt::AnimClass>(c % 3);
        const uint32_t word = oneWord ? zt::MakePackingSpec(1, 0, 15, 1, 0, 15, 1, 0, 15, 3)
                                      : zt::RandomAcceptedPacking(rng, c % 3 == 0);
        zt::AnimChannel ch{cls, static_cast<uint16_t>(c / 3), {}, word};
        for (uint32_t f = 0; f < in.numFrames; ++f)
            ch.keys.push_back(c % 3 == 0 ? zt::RotationKey(f, 0.1f * f, 0.2f, 0.3f, 1.0f)
                                         : zt::VectorKey(f, 0.1f * f, 1.0f, 0.5f));
        in.channels.push_back(ch);
    }
    const zt::EncodedAnimation enc = zt::EncodeAnimationBlob(in);
    const Buffer blob = Aligned(enc.bytes.size(), enc.bytes.data());
    for (auto _ : state) {
        zorvo::FrameSetPlans* plans = zorvo::MakeFrameSetPlans(blob.get());
        benchmark::DoNotOptimize(plans);
        zorvo::FreeFrameSetPlans(plans);
    }
}

void BM_Decode(benchmark::State& state) { Decode(state, Encoding::BySize); }
void BM_DecodeSmallest3(benchmark::State& state) { Decode(state, Encoding::Fixed); }
void BM_DecodeBitPacked(benchmark::State& state) { Decode(state, Encoding::Packed); }
// range(1) selects the packing words as in BM_PoseVsBaselineBitPackedWords.
void BM_DecodeBitPackedWords(benchmark::State& state) {
    Decode(state, Encoding::Packed, static_cast<Words>(state.range(1)));
}

void BM_Blend(benchmark::State& state) {
    const uint32_t joints = static_cast<uint32_t>(state.range(0));
    const uint32_t op = static_cast<uint32_t>(state.range(1));
    const zorvo::PoseBuffer layout = zorvo::PoseBuffer::Layout(joints, 0);
    Buffer below = Aligned(layout.size), top = Aligned(layout.size);
    for (uint32_t j = 0; j < joints; ++j) {
        layout.Joints(below.get())[j] = Joint();
        Joint b;
        b.rotation = zorvo::Quat::RotationX(0.3f + 0.01f * j);
        b.position = zorvo::Vec<3>(0.1f, 0.2f, 0.3f);
        layout.Joints(top.get())[j] = b;
    }
    for (auto _ : state) {
        zorvo::BlendPoseBuffers(op, 0.5f, layout, below.get(), top.get(), nullptr);
        benchmark::DoNotOptimize(below.get());
    }
    state.counters["time_per_joint"] = benchmark::Counter(
        joints, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LocalToWorld(benchmark::State& state) {
    const uint32_t joints = static_cast<uint32_t>(state.range(0));
    Scene& scene = SceneFor(joints);
    const Joint* base = zorvo::AnimSkeleton::BasePose(scene.skeleton.get());
    for (auto _ : state) {
        zorvo::LocalJointsToWorldMatrices(base, Joint(), scene.Hierarchy(), scene.NumEntries(),
                                          scene.world.data(), joints);
        benchmark::DoNotOptimize(scene.world.data());
    }
    state.counters["time_per_joint"] = benchmark::Counter(
        joints, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Each round's mean engine and baseline times, and their ratio.
void SetRatioCounters(benchmark::State& state, double engineNs, double baselineNs) {
    const double n = static_cast<double>(state.iterations());
    state.counters["engine_ns"] = engineNs / n;
    state.counters["baseline_ns"] = baselineNs / n;
    state.counters["ratio"] = engineNs / baselineNs;
}

// The blend of one joint as the runtime did it before its lanes: the cross-fade and the weighted
// addition with the scalar slerp (libm acos and sincos), for BM_BlendVsScalar's reference.
void ScalarBlendJoint(uint32_t op, float f, const Joint& a, const Joint& b, Joint& out) {
    const zorvo::Quat r = op == zorvo::BlendCrossFade
                              ? zorvo::SlerpRuntime(a.rotation, b.rotation, f)
                              : zorvo::SlerpRuntime(a.rotation, a.rotation * b.rotation, f);
    out.rotation = r;
    for (int k = 0; k < 3; ++k)
        out.position[k] = op == zorvo::BlendCrossFade
                              ? a.position[k] + (b.position[k] - a.position[k]) * f
                              : a.position[k] + f * b.position[k];
    for (int k = 0; k < 4; ++k)
        out.scale[k] = op == zorvo::BlendCrossFade
                           ? a.scale[k] + (b.scale[k] - a.scale[k]) * f
                           : a.scale[k] + (a.scale[k] * b.scale[k] - a.scale[k]) * f;
}

// BlendPoseBuffers against the scalar joint blends in one run, for range(1) = operation 0
// (cross-fade) or 1 (weighted addition) at weight 0.5, range(2) = 0 without joint weights, 1 with
// random weight bytes in the top pose (seeded; some 0, most 255), 2 with every top weight 128.
void BM_BlendVsScalar(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const uint32_t joints = static_cast<uint32_t>(state.range(0));
    const uint32_t op = static_cast<uint32_t>(state.range(1));
    const int weights = static_cast<int>(state.range(2));
    const zorvo::PoseBuffer layout = zorvo::PoseBuffer::Layout(joints, 0);
    Buffer below = Aligned(layout.size), top = Aligned(layout.size);
    std::mt19937 rng(joints + op);
    std::uniform_real_distribution<float> angle(-1.5f, 1.5f);
    std::uniform_int_distribution<int> byte(0, 400);
    std::vector<Joint> left(joints);
    std::vector<float> factor(joints);
    for (uint32_t j = 0; j < joints; ++j) {
        left[j].rotation = zorvo::Quat::RotationX(angle(rng));
        Joint& b = layout.Joints(top.get())[j];
        b = Joint();
        b.rotation = zorvo::Quat::RotationY(angle(rng));
        b.position = zorvo::Vec<3>(0.1f, 0.2f, 0.3f);
        const int w = byte(rng);
        layout.JointWeights(top.get())[j] = weights == 2   ? 128
                                            : weights == 1 ? static_cast<uint8_t>(w > 255 ? 255 : w)
                                                           : 255;
    }
    layout.FlagsWord(top.get()) = weights != 0 ? zorvo::PoseBuffer::HasJointWeights : 0u;
    std::vector<Joint> scalarOut(joints);
    const Joint* right = layout.Joints(top.get());
    const uint8_t* rightWeights = layout.JointWeights(top.get());
    double engineNs = 0, scalarNs = 0;
    const int rounds = 200;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            std::copy(left.begin(), left.end(), layout.Joints(below.get()));
            layout.FlagsWord(below.get()) = 0;
            zorvo::BlendPoseBuffers(op, 0.5f, layout, below.get(), top.get(), nullptr);
            benchmark::DoNotOptimize(below.get());
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            std::copy(left.begin(), left.end(), scalarOut.begin());
            for (uint32_t j = 0; j < joints; ++j) {
                const uint32_t b = rightWeights[j];
                if (b == 0) continue;
                const float fb = b / 255.0f;
                const float f = op == zorvo::BlendCrossFade
                                    ? (fb > 1.0f ? (fb - 1.0f + 0.5f) / fb : fb * 0.5f)
                                    : fb * 0.5f;
                ScalarBlendJoint(op, f, scalarOut[j], right[j], scalarOut[j]);
            }
            benchmark::DoNotOptimize(scalarOut.data());
        }
        const auto t2 = Clock::now();
        engineNs += std::chrono::duration<double, std::nano>(t1 - t0).count() / rounds;
        scalarNs += std::chrono::duration<double, std::nano>(t2 - t1).count() / rounds;
    }
    SetRatioCounters(state, engineNs, scalarNs);
}

// LocalJointsToWorldMatrices in each of its builds, range(1) 0 the baseline, 1 AVX2 (skipped where
// the processor lacks it), on the scene's skeleton and base pose.
void BM_LocalToWorldBuild(benchmark::State& state) {
    const uint32_t joints = static_cast<uint32_t>(state.range(0));
    const bool avx2 = state.range(1) != 0;
    if (avx2 && !zorvo::ProcessorHasAvx2()) {
        state.SkipWithError("the processor lacks AVX2");
        return;
    }
    Scene& scene = SceneFor(joints);
    const Joint* base = zorvo::AnimSkeleton::BasePose(scene.skeleton.get());
    const zorvo::JointMatrixBuild build =
        avx2 ? zorvo::JointMatrixBuild::Avx2 : zorvo::JointMatrixBuild::Baseline;
    for (auto _ : state) {
        zorvo::LocalJointsToWorldMatricesWith(build, base, Joint(), scene.Hierarchy(),
                                              scene.NumEntries(), scene.world.data(), joints);
        benchmark::DoNotOptimize(scene.world.data());
    }
    state.counters["time_per_joint"] = benchmark::Counter(
        joints, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Pose(benchmark::State& state) {
    const uint32_t joints = static_cast<uint32_t>(state.range(0));
    const uint32_t mask = static_cast<uint32_t>(state.range(1));
    Scene& scene = SceneFor(joints);
    for (auto _ : state) {
        scene.Pose(mask, 1.0f / 60.0f);
        benchmark::DoNotOptimize(scene.world.data());
    }
    state.counters["poses_per_s"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["time_per_joint"] = benchmark::Counter(
        joints, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One run times the engine's whole pose of one animation (animator Step and blend-tree
// evaluation) and the uncompressed baseline over the same keys, and reports both and their ratio
// (target: at most 1).
void PoseVsBaseline(benchmark::State& state, Encoding encoding) {
    using Clock = std::chrono::steady_clock;
    const uint32_t joints = static_cast<uint32_t>(state.range(0));
    Scene& scene = SceneFor(joints, encoding, encoding == Encoding::BySize ? 7 : 2);
    if (!scene.Valid()) {
        state.SkipWithError("the clip does not fit this encoding's budget");
        return;
    }
    const Baseline baseline(scene.inputs[0]);
    std::vector<Joint> local(joints);
    const Joint* base = zorvo::AnimSkeleton::BasePose(scene.skeleton.get());
    std::copy(base, base + joints, local.begin());
    constexpr int kRounds = 2000;
    double engineNs = 0, baselineNs = 0;
    float time = 0.0f;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kRounds; ++i) scene.Pose(0, 1.0f / 60.0f);
        const auto t1 = Clock::now();
        for (int i = 0; i < kRounds; ++i) {
            time = std::fmod(time + 1.0f / 60.0f, (kFrames - 1) / kFps);
            baseline.Sample(time, local.data());
            zorvo::LocalJointsToWorldMatrices(local.data(), Joint(), scene.Hierarchy(),
                                              scene.NumEntries(), scene.world.data(), joints);
        }
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(scene.world.data());
        engineNs += std::chrono::duration<double, std::nano>(t1 - t0).count() / kRounds;
        baselineNs += std::chrono::duration<double, std::nano>(t2 - t1).count() / kRounds;
    }
    SetRatioCounters(state, engineNs, baselineNs);
}

void BM_PoseVsBaseline(benchmark::State& state) { PoseVsBaseline(state, Encoding::BySize); }
void BM_PoseVsBaselineSmallest3(benchmark::State& state) { PoseVsBaseline(state, Encoding::Fixed); }
void BM_PoseVsBaselineBitPacked(benchmark::State& state) {
    PoseVsBaseline(state, Encoding::Packed);
}

// Two bit-packed animations cross-faded (animator Step and blend-tree evaluation) against the
// float-key sampler over the keys the decoder reads back, sampling both, blending them with the
// same blend and taking the same local-to-world; range(1) selects the packing words (Words::One,
// Alternating, Random).
void BM_PoseVsBaselineBitPackedWords(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const uint32_t joints = static_cast<uint32_t>(state.range(0));
    const Words words = static_cast<Words>(state.range(1));
    Scene& scene = SceneFor(joints, Encoding::Packed, 2, words);
    if (!scene.Valid()) {
        state.SkipWithError("the clip does not fit the budget");
        return;
    }
    const Baseline first(scene.inputs[0], scene.stored[0]);
    const Baseline second(scene.inputs[1], scene.stored[1]);
    const zorvo::PoseBuffer layout = zorvo::PoseBuffer::Layout(joints, 0);
    Buffer below = Aligned(layout.size), top = Aligned(layout.size);
    const Joint* base = zorvo::AnimSkeleton::BasePose(scene.skeleton.get());
    std::copy(base, base + joints, layout.Joints(below.get()));
    std::copy(base, base + joints, layout.Joints(top.get()));
    constexpr int kRounds = 2000;
    double engineNs = 0, baselineNs = 0;
    float time = 0.0f;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kRounds; ++i) scene.PoseBlended(1.0f / 60.0f);
        const auto t1 = Clock::now();
        for (int i = 0; i < kRounds; ++i) {
            time = std::fmod(time + 1.0f / 60.0f, (kFrames - 1) / kFps);
            first.Sample(time, layout.Joints(below.get()));
            second.Sample(time, layout.Joints(top.get()));
            zorvo::BlendPoseBuffers(zorvo::BlendCrossFade, 0.5f, layout, below.get(), top.get(),
                                    nullptr);
            zorvo::LocalJointsToWorldMatrices(layout.Joints(below.get()), Joint(),
                                              scene.Hierarchy(), scene.NumEntries(),
                                              scene.world.data(), joints);
        }
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(scene.world.data());
        engineNs += std::chrono::duration<double, std::nano>(t1 - t0).count() / kRounds;
        baselineNs += std::chrono::duration<double, std::nano>(t2 - t1).count() / kRounds;
    }
    SetRatioCounters(state, engineNs, baselineNs);
    // The first set's length in each slot's clip.
    for (uint32_t slot = 0; slot < 2; ++slot) {
        zorvo::FrameSetInfo info;
        const uint8_t* blob = scene.blobs[slot];
        std::memcpy(&info, blob + zorvo::AnimationSet::ReadHeader(blob).FrameSetInfoArrayPos(),
                    sizeof info);
        state.counters[slot ? "intra_frames_1" : "intra_frames_0"] = info.numIntraFrames;
    }
}

// Step + Pose through the animators' kept keys against the same poses decoded afresh, rounds
// interleaved: range(0) joints, range(1) encoding (Encoding::Fixed or Packed), range(2) the
// packing words (Words), range(3) the blend mask (1: two slots additive, 0: the base slot alone,
// 7 and 63: 3 and 6 bound slots), range(4) 0 forward at 1/60 s, 1 a new random time (seeded) for
// every slot every pose. Reports both and kept / fresh (the fresh decoding with the plans).
void BM_PoseKeptVsFresh(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const uint32_t joints = static_cast<uint32_t>(state.range(0));
    const auto encoding = static_cast<Encoding>(state.range(1));
    const auto words = static_cast<Words>(state.range(2));
    const uint32_t mask = static_cast<uint32_t>(state.range(3));
    const bool random = state.range(4) != 0;
    Scene& scene = SceneFor(joints, encoding, 7, words);
    if (!scene.Valid()) {
        state.SkipWithError("the clip does not fit this encoding's budget");
        return;
    }
    constexpr int kRounds = 500;
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> clock(0.0f, (kFrames - 1) / kFps);
    std::vector<float> times(7 * kRounds);
    double keptNs = 0, freshNs = 0;
    for (auto _ : state) {
        for (float& t : times) t = clock(rng);
        for (int pass = 0; pass < 2; ++pass) {
            const bool kept = pass == 0;
            // The same start for both passes; the fresh pass takes the keys' plans only.
            for (auto& a : scene.animators) {
                a->SetEvalTime(0.0f);
                a->GetKeptKeys()->SetInterpolating(kept);
            }
            const auto t0 = Clock::now();
            for (int i = 0; i < kRounds; ++i)
                scene.Pose(mask, 1.0f / 60.0f, random ? &times[7 * i] : nullptr);
            const double ns =
                std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kRounds;
            (kept ? keptNs : freshNs) += ns;
        }
        benchmark::DoNotOptimize(scene.world.data());
    }
    for (auto& a : scene.animators) a->GetKeptKeys()->SetInterpolating(false);
    const double n = static_cast<double>(state.iterations());
    state.counters["kept_ns"] = keptNs / n;
    state.counters["fresh_ns"] = freshNs / n;
    state.counters["kept_vs_fresh"] = keptNs / freshNs;
}

void KeptRows(benchmark::internal::Benchmark* b) {
    for (int j : {64, 256})
        for (Encoding e : {Encoding::Fixed, Encoding::Packed})
            for (Words w : {Words::One, Words::Random}) {
                if (e == Encoding::Fixed && w != Words::One) continue;
                for (int mask : {1, 0})
                    for (int random : {0, 1})
                        b->Args({j, static_cast<int>(e), static_cast<int>(w), mask, random});
            }
    for (int mask : {7, 63})
        for (int random : {0, 1})
            b->Args({64, static_cast<int>(Encoding::Packed), static_cast<int>(Words::One), mask,
                     random});
}

void Joints(benchmark::internal::Benchmark* b) {
    for (int j : {32, 64, 128, 256}) b->Arg(j);
}

void EncodingJoints(benchmark::internal::Benchmark* b) {
    for (int j : {64, 256}) b->Arg(j);
}

void JointsAndWords(benchmark::internal::Benchmark* b) {
    for (int j : {64, 256})
        for (Words w : {Words::One, Words::Alternating, Words::Random})
            b->Args({j, static_cast<int>(w)});
}

void JointsAndMasks(benchmark::internal::Benchmark* b) {
    for (int j : {32, 64, 128, 256})
        for (int mask : {0, 3, 63}) b->Args({j, mask});
}

void JointsAndOps(benchmark::internal::Benchmark* b) {
    for (int j : {32, 64, 128, 256})
        for (int op : {0, 3}) b->Args({j, op});
}

} // namespace

BENCHMARK(BM_Decode)->Apply(Joints);
BENCHMARK(BM_Blend)->Apply(JointsAndOps);
BENCHMARK(BM_LocalToWorld)->Apply(Joints);
BENCHMARK(BM_LocalToWorldBuild)->ArgsProduct({{64, 256}, {0, 1}});
BENCHMARK(BM_BlendVsScalar)->ArgsProduct({{64, 256}, {0, 1}, {0, 1, 2}})->Iterations(20);
BENCHMARK(BM_Pose)->Apply(JointsAndMasks);
BENCHMARK(BM_PoseVsBaseline)->Apply(Joints)->Iterations(5);
BENCHMARK(BM_DecodeSmallest3)->Apply(EncodingJoints);
BENCHMARK(BM_DecodeBitPacked)->Apply(EncodingJoints);
BENCHMARK(BM_PoseVsBaselineSmallest3)->Apply(EncodingJoints)->Iterations(5);
BENCHMARK(BM_PoseVsBaselineBitPacked)->Apply(EncodingJoints)->Iterations(5);
BENCHMARK(BM_PoseVsBaselineBitPackedWords)->Apply(JointsAndWords)->Iterations(5);
BENCHMARK(BM_DecodeBitPackedWords)->Apply(JointsAndWords);
BENCHMARK(BM_MakeFrameSetPlans)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeKept)->ArgsProduct({{64, 256}, {0, 1, 2}});
BENCHMARK(BM_PoseKeptVsFresh)->Apply(KeptRows)->Iterations(3);
BENCHMARK(BM_DecodeKeptRefill)
    ->ArgsProduct({{64, 256}, {static_cast<int>(Words::One), static_cast<int>(Words::Random)}});
BENCHMARK(BM_DecodeKeptHeld)
    ->Args({64, static_cast<int>(Encoding::Fixed), static_cast<int>(Words::One)})
    ->Args({64, static_cast<int>(Encoding::Packed), static_cast<int>(Words::One)})
    ->Args({64, static_cast<int>(Encoding::Packed), static_cast<int>(Words::Random)})
    ->Args({256, static_cast<int>(Encoding::Packed), static_cast<int>(Words::Random)});
BENCHMARK(BM_DecodeKeptHeldBase)
    ->ArgsProduct({{64, 256}, {static_cast<int>(Words::One), static_cast<int>(Words::Random)}});
