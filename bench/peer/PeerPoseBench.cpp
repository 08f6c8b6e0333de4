#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <ozz/animation/offline/animation_builder.h>
#include <ozz/animation/offline/raw_animation.h>
#include <ozz/animation/offline/raw_skeleton.h>
#include <ozz/animation/offline/skeleton_builder.h>
#include <ozz/animation/runtime/animation.h>
#include <ozz/animation/runtime/blending_job.h>
#include <ozz/animation/runtime/local_to_model_job.h>
#include <ozz/animation/runtime/sampling_job.h>
#include <ozz/animation/runtime/skeleton.h>
#include <ozz/base/containers/vector.h>
#include <ozz/base/maths/simd_math.h>
#include <ozz/base/maths/soa_transform.h>
#include <ozz/base/memory/unique_ptr.h>
#include <ozz/base/span.h>

#include <zorvo/scene/anim/JointMatrices.h>
#include <zorvo/scene/anim/detail/PoseBlend.h>
#include <zorvo/scene/anim/PoseBuffer.h>

#include "AnimationBenchScene.h"

// Two clips blended (additive, or a cross-fade at 0.5) on one skeleton, posed three ways on the
// same keys, in one process with rounds interleaved: the engine (animator Step and blend-tree
// evaluation), the float-key sampler over the keys the decoder reads back, and ozz-animation
// (a SamplingJob per clip with its own context, a BlendingJob, a LocalToModelJob) built from
// those keys with its default quantisation. Forward playback steps 1/60 s with the peer's
// defaults; seeks take a new random time per clip and pose, the peer's clips then carrying
// iframes every 0.25 s (or none, its default, in the seek_peer_defaults rows). Each case also reports the largest difference of the peer's and the
// sampler's model matrices from the engine's.

namespace {

using namespace zorvo::bench;
using zorvo::Joint;
namespace oa = ozz::animation;

constexpr float kDuration = (kFrames - 1) / kFps;
constexpr float kStep = 1.0f / 60.0f;
constexpr float kIFrameInterval = 0.25f;

enum class Blend { Additive, CrossFade };
// Forward at 1/60 s steps with the peer's defaults; a new random time per clip and pose, the
// peer's clips carrying iframes every 0.25 s, or with its defaults (no iframes).
enum class Access { Forward, Seek, SeekPeerDefaults };

struct KeySet {
    const char* name;
    Encoding encoding;
    Words words;
};

// Keys every 2 frames in slot 0 and every 3 in slot 1; bit-packed clips with one word a class or
// a word drawn per channel (seeded).
constexpr KeySet kKeySets[] = {{"fixed", Encoding::Fixed, Words::One},
                               {"packed_one_word", Encoding::Packed, Words::One},
                               {"packed_random_words", Encoding::Packed, Words::Random}};

// The float-key sampler's pose of the two clips.
struct Sampler {
    explicit Sampler(const Scene& scene)
        : first(scene.inputs[0], scene.stored[0]), second(scene.inputs[1], scene.stored[1]),
          layout(zorvo::PoseBuffer::Layout(scene.numJoints, 0)), below(Aligned(layout.size)),
          top(Aligned(layout.size)), hierarchy(scene.Hierarchy()), numEntries(scene.NumEntries()),
          world(12 * size_t{scene.numJoints}) {
        const Joint* base = zorvo::AnimSkeleton::BasePose(scene.skeleton.get());
        std::copy(base, base + scene.numJoints, layout.Joints(below.get()));
        std::copy(base, base + scene.numJoints, layout.Joints(top.get()));
    }

    void Pose(Blend blend, float t0, float t1) {
        first.Sample(t0, layout.Joints(below.get()));
        second.Sample(t1, layout.Joints(top.get()));
        zorvo::BlendPoseBuffers(blend == Blend::Additive ? zorvo::BlendAdd : zorvo::BlendCrossFade,
                                0.5f, layout, below.get(), top.get(), nullptr);
        zorvo::LocalJointsToWorldMatrices(layout.Joints(below.get()), Joint(), hierarchy,
                                          numEntries, world.data(),
                                          static_cast<uint32_t>(world.size() / 12));
    }

    Baseline first, second;
    zorvo::PoseBuffer layout;
    Buffer below, top;
    const uint16_t* hierarchy;
    uint32_t numEntries;
    std::vector<float> world;
};

// The peer's skeleton (the scene's tree and rest pose) and the scene's two clips as its
// animations, with its sampling contexts and pose buffers.
struct Peer {
    Peer(const Scene& scene, float iframeInterval) {
        std::vector<int> parents;
        TreeSkeleton(scene.numJoints, parents);
        const Joint* base = zorvo::AnimSkeleton::BasePose(scene.skeleton.get());
        oa::offline::RawSkeleton raw;
        raw.roots.push_back(RawJoint(0, parents, base));
        skeleton = oa::offline::SkeletonBuilder()(raw);
        if (!skeleton) std::abort();
        // The peer orders joints its own way: its names give the engine's index.
        const int n = skeleton->num_joints();
        std::vector<int> peerOf(scene.numJoints, -1);
        for (int i = 0; i < n; ++i) {
            joint.push_back(static_cast<uint32_t>(std::atoi(skeleton->joint_names()[i] + 1)));
            peerOf[joint.back()] = i;
        }
        oa::offline::AnimationBuilder builder;
        builder.iframe_interval = iframeInterval;
        for (int slot = 0; slot < 2; ++slot) {
            oa::offline::RawAnimation anim;
            anim.duration = kDuration;
            anim.tracks.resize(n);
            const zt::AnimationBlobInput& in = scene.inputs[slot];
            for (size_t c = 0; c < in.channels.size(); ++c) {
                auto& track = anim.tracks[peerOf[in.channels[c].index]];
                for (const zt::StoredKey& k : scene.stored[slot][c]) {
                    const float t = static_cast<float>(k.frame) / kFps;
                    const float* v = k.value;
                    if (in.channels[c].cls == zt::AnimClass::R)
                        track.rotations.push_back(
                            {t, ozz::math::Quaternion(v[0], v[1], v[2], v[3])});
                    else if (in.channels[c].cls == zt::AnimClass::T)
                        track.translations.push_back({t, ozz::math::Float3(v[0], v[1], v[2])});
                    else
                        track.scales.push_back({t, ozz::math::Float3(v[0], v[1], v[2])});
                }
            }
            clips[slot] = builder(anim);
            if (!clips[slot]) std::abort();
            contexts[slot] = std::make_unique<oa::SamplingJob::Context>(n);
            locals[slot].resize(skeleton->num_soa_joints());
        }
        blended.resize(skeleton->num_soa_joints());
        models.resize(n);
    }

    static oa::offline::RawSkeleton::Joint RawJoint(int j, const std::vector<int>& parents,
                                                    const Joint* base) {
        oa::offline::RawSkeleton::Joint r;
        r.name = "j" + std::to_string(j);
        const Joint& b = base[j];
        r.transform.translation = ozz::math::Float3(b.position.x, b.position.y, b.position.z);
        r.transform.rotation =
            ozz::math::Quaternion(b.rotation.x, b.rotation.y, b.rotation.z, b.rotation.w);
        r.transform.scale = ozz::math::Float3(b.scale[0], b.scale[1], b.scale[2]);
        for (size_t c = 0; c < parents.size(); ++c)
            if (parents[c] == j) r.children.push_back(RawJoint(static_cast<int>(c), parents, base));
        return r;
    }

    void Pose(Blend blend, float t0, float t1) {
        const float times[2] = {t0, t1};
        for (int slot = 0; slot < 2; ++slot) {
            oa::SamplingJob sampling;
            sampling.animation = clips[slot].get();
            sampling.context = contexts[slot].get();
            sampling.ratio = times[slot] / kDuration;
            sampling.output = ozz::make_span(locals[slot]);
            if (!sampling.Run()) std::abort();
        }
        oa::BlendingJob::Layer layers[2];
        layers[0].transform = ozz::make_span(locals[0]);
        layers[1].transform = ozz::make_span(locals[1]);
        oa::BlendingJob blending;
        if (blend == Blend::Additive) {
            layers[0].weight = layers[1].weight = 1.0f;
            blending.layers = {layers, 1};
            blending.additive_layers = {layers + 1, 1};
        } else {
            layers[0].weight = layers[1].weight = 0.5f;
            blending.layers = {layers, 2};
        }
        blending.rest_pose = skeleton->joint_rest_poses();
        blending.output = ozz::make_span(blended);
        if (!blending.Run()) std::abort();
        oa::LocalToModelJob ltm;
        ltm.skeleton = skeleton.get();
        ltm.input = ozz::make_span(blended);
        ltm.output = ozz::make_span(models);
        if (!ltm.Run()) std::abort();
    }

    // Element (row, column) of a peer joint's model matrix.
    float Model(uint32_t peerJoint, int row, int col) const {
        float c[4];
        ozz::math::StorePtrU(models[peerJoint].cols[col], c);
        return c[row];
    }

    ozz::unique_ptr<oa::Skeleton> skeleton;
    std::vector<uint32_t> joint; // the engine's index of each peer joint
    ozz::unique_ptr<oa::Animation> clips[2];
    std::unique_ptr<oa::SamplingJob::Context> contexts[2];
    ozz::vector<ozz::math::SoaTransform> locals[2], blended;
    ozz::vector<ozz::math::Float4x4> models;
};

// The engine's pose: forward, both animators step; a seek sets both times first.
void EnginePose(Scene& scene, Blend blend, Access access, float t0, float t1) {
    float dt = kStep;
    if (access != Access::Forward) {
        scene.animators[0]->SetEvalTime(t0);
        scene.animators[1]->SetEvalTime(t1);
        dt = 0.0f;
    }
    if (blend == Blend::Additive)
        scene.Pose(1, dt);
    else
        scene.PoseBlended(dt);
}

// How far the peer's and the sampler's model matrices lie from the engine's over a forward run of
// two loops and as many random times: the largest absolute difference, the largest relative to
// the element's size (at least 1), the largest element of the engine's matrices, and how far the
// stored rotation keys lie from unit length (the peer stores unit quaternions; the engine and the
// sampler use the keys as stored).
struct Differences {
    double peer = 0, peerRelative = 0, sampler = 0, largest = 0, rotationNorm = 0;
};

Differences PoseDifferences(Scene& scene, Blend blend, Sampler& sampler, Peer& peer) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pick(0.0f, kDuration);
    Differences d;
    for (int slot = 0; slot < 2; ++slot)
        for (size_t c = 0; c < scene.inputs[slot].channels.size(); ++c)
            if (scene.inputs[slot].channels[c].cls == zt::AnimClass::R)
                for (const zt::StoredKey& k : scene.stored[slot][c]) {
                    const float* v = k.value;
                    const double norm = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] +
                                                  double(v[2]) * v[2] + double(v[3]) * v[3]);
                    d.rotationNorm = std::max(d.rotationNorm, std::abs(norm - 1.0));
                }
    for (int i = 0; i < 480; ++i) {
        const bool forward = i < 240;
        const float t0 = forward ? std::fmod(i * kStep, kDuration) : pick(rng);
        const float t1 = forward ? t0 : pick(rng);
        EnginePose(scene, blend, Access::Seek, t0, t1);
        sampler.Pose(blend, t0, t1);
        peer.Pose(blend, t0, t1);
        for (uint32_t p = 0; p < peer.joint.size(); ++p) {
            const size_t at = 12 * size_t{peer.joint[p]};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c) {
                    const double ours = scene.world[at + 4 * r + c];
                    const double off = std::abs(peer.Model(p, r, c) - ours);
                    d.peer = std::max(d.peer, off);
                    d.peerRelative = std::max(d.peerRelative, off / std::max(1.0, std::abs(ours)));
                    d.sampler = std::max(d.sampler, std::abs(sampler.world[at + 4 * r + c] - ours));
                    d.largest = std::max(d.largest, std::abs(ours));
                }
        }
    }
    return d;
}

struct Bench {
    Scene* scene;
    std::unique_ptr<Sampler> sampler;
    std::unique_ptr<Peer> peers[2]; // without iframes, with iframes every 0.25 s
};

Bench& BenchFor(uint32_t joints, const KeySet& keys) {
    static std::vector<std::unique_ptr<Bench>> benches;
    Scene& scene = SceneFor(joints, keys.encoding, 2, keys.words);
    for (auto& b : benches)
        if (b->scene == &scene) return *b;
    auto b = std::make_unique<Bench>();
    b->scene = &scene;
    if (scene.Valid()) {
        b->sampler = std::make_unique<Sampler>(scene);
        b->peers[0] = std::make_unique<Peer>(scene, 0.0f);
        b->peers[1] = std::make_unique<Peer>(scene, kIFrameInterval);
    }
    benches.push_back(std::move(b));
    return *benches.back();
}

void PeerPose(benchmark::State& state, Blend blend, uint32_t joints, const KeySet& keys,
              Access access) {
    using Clock = std::chrono::steady_clock;
    Bench& bench = BenchFor(joints, keys);
    if (!bench.sampler) {
        state.SkipWithError("the clip does not fit this encoding's budget");
        return;
    }
    Scene& scene = *bench.scene;
    Sampler& sampler = *bench.sampler;
    Peer& peer = *bench.peers[access == Access::Seek ? 1 : 0];
    const Differences diff = PoseDifferences(scene, blend, sampler, peer);
    // About 20 ms of the engine's poses per round.
    const int rounds = joints > 64 ? 500 : 2000;

    // Seeks: a time per clip and pose, the same for the three.
    std::vector<float> times(2 * size_t(rounds));
    std::mt19937 rng(joints + 10 * static_cast<uint32_t>(keys.words));
    std::uniform_real_distribution<float> pick(0.0f, kDuration);
    for (float& t : times) t = pick(rng);
    scene.animators[0]->SetEvalTime(0.0f);
    scene.animators[1]->SetEvalTime(0.0f);
    float forwardTime = 0.0f;
    double oursNs = 0, samplerNs = 0, peerNs = 0;
    const auto timeAt = [&](int i, int clip, float& forward) {
        if (access != Access::Forward) return times[2 * i + clip];
        if (clip == 0) forward = std::fmod(forward + kStep, kDuration);
        return forward;
    };
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < rounds; ++i)
            EnginePose(scene, blend, access, times[2 * i], times[2 * i + 1]);
        const auto t1 = Clock::now();
        float f = forwardTime;
        for (int i = 0; i < rounds; ++i) {
            const float a = timeAt(i, 0, f);
            sampler.Pose(blend, a, timeAt(i, 1, f));
        }
        const auto t2 = Clock::now();
        f = forwardTime;
        for (int i = 0; i < rounds; ++i) {
            const float a = timeAt(i, 0, f);
            peer.Pose(blend, a, timeAt(i, 1, f));
        }
        const auto t3 = Clock::now();
        forwardTime = f;
        benchmark::DoNotOptimize(scene.world.data());
        benchmark::DoNotOptimize(sampler.world.data());
        benchmark::DoNotOptimize(peer.models.data());
        oursNs += std::chrono::duration<double, std::nano>(t1 - t0).count() / rounds;
        samplerNs += std::chrono::duration<double, std::nano>(t2 - t1).count() / rounds;
        peerNs += std::chrono::duration<double, std::nano>(t3 - t2).count() / rounds;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ns"] = oursNs / n;
    state.counters["sampler_ns"] = samplerNs / n;
    state.counters["peer_ns"] = peerNs / n;
    state.counters["ours/sampler"] = oursNs / samplerNs;
    state.counters["peer/sampler"] = peerNs / samplerNs;
    state.counters["ours/peer"] = oursNs / peerNs;
    state.counters["peer_err"] = diff.peer;
    state.counters["peer_rel_err"] = diff.peerRelative;
    state.counters["sampler_err"] = diff.sampler;
    state.counters["model_max"] = diff.largest;
    state.counters["rot_norm_err"] = diff.rotationNorm;
}

const bool kRegistered = [] {
    const char* const accessNames[] = {"/forward", "/seek", "/seek_peer_defaults"};
    for (Access access : {Access::Forward, Access::Seek, Access::SeekPeerDefaults})
        for (Blend blend : {Blend::Additive, Blend::CrossFade})
            for (uint32_t joints : {64u, 256u})
                for (const KeySet& keys : kKeySets) {
                    const std::string name =
                        std::string("BM_PeerPose/") +
                        (blend == Blend::Additive ? "additive/" : "crossfade/") +
                        std::to_string(joints) + "/" + keys.name +
                        accessNames[static_cast<int>(access)];
                    benchmark::RegisterBenchmark(name.c_str(), PeerPose, blend, joints, keys,
                                                 access)
                        ->Iterations(5);
                }
    return true;
}();

} // namespace
