/*
 * Tests zorvoAnimator from its time stepping to the lifetime of the data it plays. An animator
 * gets its blob from a caller's memory, from a file read by Build, or from an owner resource on
 * which it holds a reference. Clones copy the playback state and then step alone, but they share
 * the blob and its decoding plans. The lifetime tests therefore delete the original, or release
 * the owner, and go on using the clone. File tests need the resource manager and the root
 * directory set up before Build.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/anim/detail/FrameSetDecoder.h>
#include <zorvo/scene/anim/detail/RotationLanes.h>
#include <zorvo/scene/anim/zorvoAnimator.h>

#include "support/AnimationBlobEncoder.h"
#include "support/FakeResource.h"
#include "support/SkeletonBlobBuilder.h"
#include "support/TempDir.h"

namespace zt = zorvo::test;
using zorvo::zorvoAnimator;

namespace {

// Built from a range, the string keeps zero bytes inside the blob.
std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

zt::AlignedBytes SampleBlob() {
    const auto enc = zt::EncodeAnimationBlob(zt::SampleAnimationInput(false));
    return zt::AlignedBytes(enc.bytes.data(), enc.bytes.size());
}

TEST(zorvoAnimator, StepTable) {
    struct Row {
        float start, end;
        bool loop;
        // eval is the time before the step. dt is unscaled, so the total expected after one step
        // is dt * speed: 0.5 at speed -2 gives -1.0. Only the row with start = end expects the
        // total to stay at 0 despite a nonzero product.
        float speed, eval, dt;
        float wantEval, wantTotal;
    };
    // Forward play stops at the end once before it wraps: 1.9 + 0.2 gives 2.0, and only a step
    // from 2.0 wraps. Backward play wraps at once: 0.1 - 0.2 = -0.1, plus the period 2, is 1.9. At
    // most one period is taken off, so 2.0 + 5.0 = 7.0 ends at 5.0.
    const Row rows[] = {
        {0, 2, true, 1, 1.9f, 0.2f, 2.0f, 0.2f}, // clamped: the old time was below the end
        {0, 2, true, 1, 2.0f, 0.2f, 0.2f, 0.2f}, // wraps once the end was shown
        {0, 2, false, 1, 1.9f, 0.2f, 2.0f, 0.2f},
        {0, 2, false, 1, 2.0f, 0.2f, 2.0f, 0.2f},
        {0, 2, true, 1, 1.9f, 0.100005f, 2.000005f, 0.100005f}, // within the margin: no wrap
        {0, 2, true, -1, 0.1f, 0.2f, 1.9f, -0.2f},
        {0, 2, false, -1, 0.1f, 0.2f, 0.0f, -0.2f},
        {1, 1, true, 1, 0.5f, 0.2f, 1.0f, 0.0f},    // start = end: the start, total kept
        {0, 2, true, 0, 0.7f, 0.5f, 0.7f, 0.0f},    // speed 0
        {0, 2, true, 1, 0.5f, 5.0f, 2.0f, 5.0f},    // longer than the period: the end
        {0, 2, true, 1, 2.0f, 5.0f, 5.0f, 5.0f},    // one period only: stays past the end
        {0.5f, 2, true, 2, 2.0f, 0.5f, 1.5f, 1.0f}, // speed 2 wraps into start + excess
        {0.5f, 2, true, -2, 0.6f, 0.5f, 1.1f, -1.0f},
    };
    zt::AlignedBytes blob = SampleBlob();
    for (const Row& r : rows) {
        // A new animator for each row starts with a total of 0. The setters then replace the end
        // time taken from the blob.
        zorvoAnimator a("table", blob.data());
        ASSERT_TRUE(a.IsInitializeSuccess());
        a.SetStartTime(r.start);
        a.SetEndTime(r.end);
        a.SetLoop(r.loop);
        a.SetSpeed(r.speed);
        a.SetEvalTime(r.eval);
        a.Step(r.dt);
        // The tolerance has to stay below 5e-6, or the margin row could not tell 2.000005 from a
        // time clamped to 2.0.
        EXPECT_NEAR(a.GetEvalTime(), r.wantEval, 1e-6f)
            << r.start << " " << r.end << " " << r.loop << " " << r.speed << " " << r.eval << " "
            << r.dt;
        EXPECT_NEAR(a.GetTotalEvalTime(), r.wantTotal, 1e-6f);
        // The elapsed time is the raw dt, without the speed.
        EXPECT_EQ(a.GetElapsedTime(), r.dt);
    }
}

TEST(zorvoAnimator, WithDataIsCompleteAtConstruction) {
    zt::AlignedBytes blob = SampleBlob();
    // No Build call is needed in this form. The animator points straight at the caller's bytes, so
    // the blob is declared first and destroyed last.
    zorvoAnimator a("walk", blob.data());
    EXPECT_TRUE(a.IsBuidSuccess());
    EXPECT_TRUE(a.IsInitializeSuccess());
    EXPECT_TRUE(a.IsExternal());
    EXPECT_EQ(a.ResourceType(), zorvo::TypeAnimator);
    EXPECT_FLOAT_EQ(a.GetEndTime(), 19.0f / 30.0f);
    EXPECT_FLOAT_EQ(a.GetDefaultEndtime(), 19.0f / 30.0f);
    EXPECT_EQ(static_cast<const void*>(a.GetAnimationSet()), blob.data());
    EXPECT_TRUE(a.IsLoop());
    EXPECT_EQ(a.GetSpeed(), 1.0f);
    a.SetEvalTime(0.3f);
    a.Rewind();
    EXPECT_EQ(a.GetEvalTime(), 0.0f);
}

// GoogleTest destroys the test body's locals before it calls TearDown, so animators on the stack
// are gone before the manager is deleted. The directory is a member and lasts until after
// TearDown.
class AnimatorFiles : public testing::Test {
protected:
    void SetUp() override {
        zorvo::zorvoResourceManager::New();
        zorvo::zorvoFios::SetRoot(dir.Path().c_str());
    }
    void TearDown() override { zorvo::zorvoResourceManager::Delete(); }
    zt::TempDir dir;
};

TEST_F(AnimatorFiles, BuildReadsAndChecksTheFile) {
    const auto enc = zt::EncodeAnimationBlob(zt::SampleAnimationInput(true));
    dir.WriteFile("anims/run.zora", Bytes(enc.bytes));
    // The name has no extension; the build finds the file with .zora added.
    zorvoAnimator a("anims/run");
    a.Build();
    ASSERT_TRUE(a.IsInitializeSuccess());
    EXPECT_FALSE(a.IsExternal());
    EXPECT_FLOAT_EQ(a.GetEndTime(), 19.0f / 30.0f);
    // A blob read from a file has to start on a 16-byte boundary too.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.GetAnimationSet()) % 16, 0u);
    a.Step(0.1f);
    EXPECT_FLOAT_EQ(a.GetEvalTime(), 0.1f);
}

TEST_F(AnimatorFiles, BadOrMissingFilesFailTheBuild) {
    std::vector<uint8_t> bad = zt::EncodeAnimationBlob(zt::SampleAnimationInput(false)).bytes;
    bad[0] = 'Q';
    dir.WriteFile("bad.zora", Bytes(bad));
    zorvoAnimator a("bad");
    // The capture has to start before Build, which prints the message. The exact match also shows
    // that nothing else is printed.
    testing::internal::CaptureStdout();
    a.Build();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bad : Invalid file format\n");
    EXPECT_EQ(a.GetErrorCode(), ErrInvalidFormat);
    // A failed build still counts as ended, so the end alone does not mean that there is data.
    EXPECT_TRUE(a.IsBuidEnd());
    EXPECT_FALSE(a.IsBuidSuccess());
    a.SetEvalTime(0.25f);
    // Without data a step changes nothing: the time set just before stays at 0.25 and the elapsed
    // time stays at 0, although dt is 0.5.
    a.Step(0.5f);
    EXPECT_EQ(a.GetEvalTime(), 0.25f);
    EXPECT_EQ(a.GetElapsedTime(), 0.0f);
    EXPECT_EQ(a.GetDefaultEndtime(), 0.0f);
    EXPECT_EQ(a.GetAnimationSet(), nullptr);

    zorvoAnimator missing("nothing/here");
    testing::internal::CaptureStdout();
    missing.Build();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "nothing/here : File not found\n");
    EXPECT_EQ(missing.GetErrorCode(), ErrFileNotFound);
    EXPECT_EQ(missing.GetDefaultEndtime(), 0.0f);
}

TEST_F(AnimatorFiles, ClonesShareTheBlobAndStepAlone) {
    const auto enc = zt::EncodeAnimationBlob(zt::SampleAnimationInput(false));
    dir.WriteFile("jump.zora", Bytes(enc.bytes));
    // Allocated with new so that it can be deleted while the clone is still in use.
    auto* original = new zorvoAnimator("jump");
    original->Build();
    original->SetSpeed(0.5f);
    original->SetEvalTime(0.2f);
    zorvoAnimator clone(original);
    clone.Clone(true);
    EXPECT_TRUE(clone.IsInitializeSuccess());
    EXPECT_EQ(clone.GetAnimationSet(), original->GetAnimationSet());
    EXPECT_EQ(clone.GetSpeed(), 0.5f);
    EXPECT_EQ(clone.GetEvalTime(), 0.2f);
    // The clone took over speed 0.5 and time 0.2, so it moves to 0.2 + 0.2 * 0.5 = 0.3 while the
    // original stays at 0.2.
    clone.Step(0.2f);
    EXPECT_FLOAT_EQ(clone.GetEvalTime(), 0.3f);
    EXPECT_FLOAT_EQ(original->GetEvalTime(), 0.2f);
    // The blob outlives the original while the clone holds it.
    delete original;
    EXPECT_FLOAT_EQ(clone.GetDefaultEndtime(), 19.0f / 30.0f);
}

// A bit-packed blob whose eight rotations are animated: one group of eight for the decoder's plans.
zt::AnimationBlobInput EightAnimatedRotations() {
    zt::AnimationBlobInput in;
    in.packed = true;
    in.numJoints = 8;
    in.numUserChannels = 0;
    in.numFrames = 10;
    in.maxIntraFrames = 4;
    const uint32_t word = zt::MakePackingSpec(1, 0, 15, 1, 0, 15, 1, 0, 15, 3);
    for (uint32_t k = 0; k < 4; ++k) in.constSpec[k] = word;
    // All eight channels share class 0 and the same packing word, which lets them form one group.
    // The keys sit on the first and last of the ten frames, and their last argument differs even
    // for joint 0 (0 and 0.3), so no channel is constant.
    for (uint16_t j = 0; j < 8; ++j) {
        zt::AnimChannel ch{static_cast<zt::AnimClass>(0), j, {}, word};
        ch.keys.push_back(zt::RotationKey(0, 1.0f, 0.0f, 0.0f, 0.1f * j));
        ch.keys.push_back(zt::RotationKey(9, 0.0f, 1.0f, 0.0f, 0.2f * j + 0.3f));
        in.channels.push_back(ch);
    }
    return in;
}

// The build makes the blob's decoding plans once; a clone shares them, and they outlive the
// original with the blob.
TEST_F(AnimatorFiles, ClonesShareTheBlobsDecodingPlans) {
    if (!zorvo::ProcessorHasAvx2()) GTEST_SKIP() << "no plans without AVX2";
    const auto enc = zt::EncodeAnimationBlob(EightAnimatedRotations());
    dir.WriteFile("turn.zora", Bytes(enc.bytes));
    auto* original = new zorvoAnimator("turn");
    original->Build();
    ASSERT_TRUE(original->IsInitializeSuccess());
    const zorvo::FrameSetPlans* plans = original->GetFrameSetPlans();
    ASSERT_NE(plans, nullptr);
    // The plans name the blob they were made for, which ties them to the set that the animator
    // plays.
    EXPECT_EQ(plans->blob, original->GetAnimationSet());
    EXPECT_EQ(plans->animated[0], 8u);
    zorvoAnimator clone(original);
    clone.Clone(true);
    // Comparing the pointers shows that the clone did not make plans of its own.
    ASSERT_EQ(clone.GetFrameSetPlans(), plans);
    delete original;
    EXPECT_EQ(clone.GetFrameSetPlans()->blob, clone.GetAnimationSet());
    // A blob without a group of eight animated packed channels needs none.
    dir.WriteFile("jump.zora",
                  Bytes(zt::EncodeAnimationBlob(zt::SampleAnimationInput(false)).bytes));
    zorvoAnimator fixed("jump");
    fixed.Build();
    ASSERT_TRUE(fixed.IsInitializeSuccess());
    // Null plans are a normal result of a successful build, so users of the plans have to accept
    // null.
    EXPECT_EQ(fixed.GetFrameSetPlans(), nullptr);
}

// The memory of an embedded blob belongs to a resource (a figure, or its image record).
class BlobOwner : public zt::FakeResource {
public:
    explicit BlobOwner(const std::vector<uint8_t>& bytes)
        : FakeResource("owner", zorvo::TypeFigure), blob(bytes.data(), bytes.size()) {}
    // Animators point into these bytes, which live exactly as long as the owner. Each animator
    // therefore needs a reference on it.
    zt::AlignedBytes blob;
};

TEST(zorvoAnimator, EmbeddedAnimatorKeepsItsBlobOwnerAlive) {
    auto* figureA = new BlobOwner(zt::EncodeAnimationBlob(zt::SampleAnimationInput(false)).bytes);
    figureA->IncReference(); // the registry's reference on figure A
    // Passing the owner makes the animator take a reference, so the count goes from 1 to 2. The
    // clone adds its own, which makes 3.
    auto* animator = new zorvoAnimator("walk", figureA->blob.data(), figureA);
    EXPECT_EQ(animator->GetOwner(), figureA);
    EXPECT_EQ(figureA->ReferenceCount(), 2);
    auto* clone = new zorvoAnimator(animator);
    clone->Clone(false);
    EXPECT_EQ(figureA->ReferenceCount(), 3);

    // Figure B poses with A's animator after A was released: A's image is still alive.
    figureA->DecReference();
    ASSERT_EQ(figureA->ReferenceCount(), 2);
    zt::SkeletonBlobBuilder builder({-1, 0, 1, 2});
    builder.UserChannels(2);
    zt::AlignedBytes skeleton(builder.Build());
    // 48 floats give 12 to each of the four joints, and the two user values match the skeleton's
    // two channels. Both vectors start at zero.
    std::vector<float> world(48), user(2);
    std::vector<uint8_t> work(524288 + 16);
    // Rounds up to the next 16-byte boundary within the 16 spare bytes: a remainder of 8 moves the
    // pointer by 8. The outer % 16 turns a move of 16 into 0 when the address is already aligned.
    void* aligned = work.data() + (16 - reinterpret_cast<uintptr_t>(work.data()) % 16) % 16;
    const zorvo::AnimationSet* set = clone->GetAnimationSet();
    const zorvo::BlendTreeLeaf leaf{set, set->sizeHeader, 0, 0.3f, 0};
    zorvo::ProcessBlendTree(world.data(), nullptr, 0,
                            reinterpret_cast<const zorvo::AnimSkeleton*>(skeleton.data()), nullptr,
                            0, &leaf, 1, zorvo::Joint(), aligned, 524288, user.data(), nullptr);
    // The value started at 0, so a nonzero result shows that the owner's blob was read and
    // evaluated.
    EXPECT_NE(user[0], 0.0f);

    // Both animators let go: in the deletion step, or in the shut-down's first phase.
    delete animator;
    EXPECT_EQ(figureA->ReferenceCount(), 1);
    // Releases the reference without deleting the clone and clears its owner, so the delete below
    // does not release it a second time.
    clone->DropHeldResources();
    EXPECT_EQ(clone->GetOwner(), nullptr);
    EXPECT_EQ(figureA->ReferenceCount(), 0);
    delete clone;
    // Reaching zero references does not delete this owner, so the test does it, after both
    // animators are gone.
    delete figureA;
}

} // namespace
