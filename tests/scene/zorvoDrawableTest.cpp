/*
 * Checks the joint access, placement and parenting of a drawable through a small test class that
 * poses a skeleton straight from its base pose. Setters mark the pose changed and the next read of
 * a joint matrix evaluates it again, so the tests follow the state flags and count evaluations.
 * World-space writes go into the computed matrices and last until that evaluation, while base-pose
 * writes change the skeleton data itself. A drawable attached to a parent holds a reference to it
 * and is given a pointer to one of the parent's joint matrices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zorvo/core/Joint.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/anim/JointMatrices.h>
#include <zorvo/scene/zorvoDrawable.h>

#include "support/SkeletonBlobBuilder.h"

using namespace zorvo;
using zorvo::test::AlignedBytes;
using zorvo::test::SkeletonBlobBuilder;

namespace {

// A drawable over a skeleton blob, posed from the base pose the way a figure without animation
// is: the root joint is the transform, combined with the parent joint when there is one.
class TestDrawable : public zorvoDrawable {
public:
    // Keeps the blob in aligned storage, since Build reads the skeleton structures in place from
    // it. Passing false for buildOk makes Build fail before it sets the skeleton or the matrices.
    explicit TestDrawable(const std::string& blob, bool buildOk = true)
        : blob_(blob), buildOk_(buildOk) {
        SetResourceName("test");
    }

    void Build() override {
        if (!buildOk_) {
            BuildError(ErrInvalidFormat);
            return;
        }
        // The skeleton points into blob_, so a write to the base pose changes this drawable's own
        // bytes and not the string it was made from.
        skeleton = reinterpret_cast<AnimSkeleton*>(blob_.data());
        // Twelve floats per joint. The buffer must not be resized later, because jointMatrices and
        // the pointers handed to SetParentJoint refer into it.
        matrices_.assign(12 * size_t(AnimSkeleton::NumJoints(blob_.data())), 0.0f);
        jointMatrices = matrices_.data();
        // Success is reported once the pointers are in place. Marking the pose changed makes the
        // first matrix read compute it instead of returning the zeros.
        BuildSuccess();
        MarkPoseChanged();
    }
    void Initialize() override { InitializeSuccess(); }
    void Clone(bool) override {}
    uint32_t ResourceType() const override { return MakeResourceType('t', 'e', 's', 't'); }

    void Pose() override {
        // A posed drawable returns at once, so poses counts real evaluations and not calls. After
        // a failed build there is no skeleton to evaluate.
        if (CheckState(StatePosed) || !WaitBuild()) return;
        ++poses;
        Joint root = transform;
        Mat<4, 4> parent;
        if (GetParentJointMatrix(parent)) {
            Mat<4, 4> t;
            Joint::ToMatrix(transform, t);
            // The parent matrix stands on the left, so the drawable's transform is applied within
            // the parent joint's space. The product is taken apart again because the evaluation
            // wants its root as a Joint.
            root = MatrixToJoint(parent * t);
        }
        CalcWorldJointMatrices(jointMatrices, AnimSkeleton::BasePose(skeleton), root,
                               AnimSkeleton::Hierarchy(skeleton),
                               4u * AnimSkeleton::NumQuads(skeleton));
        // Both flags change together once the matrices are written; StatePosed is what stops the
        // next call at the top.
        ResetState(StatePoseChanged);
        SetState(StatePosed);
    }

    using zorvoDrawable::MarkPoseChanged;
    // Reads the blob and not the skeleton pointer, so it also works after a failed build, where
    // FailedBuildAnswersNothing uses it.
    const Joint* BasePose() const { return AnimSkeleton::BasePose(blob_.data()); }
    int poses = 0;

private:
    AlignedBytes blob_;
    bool buildOk_;
    std::vector<float> matrices_;
};

Joint MakeJoint(Vec<3> position, Quat rotation, Vec<4> scale) {
    Joint j;
    j.position = position;
    j.rotation = rotation;
    j.scale = scale;
    return j;
}

Quat Normalised(float x, float y, float z, float w) {
    // Lets the tests write short components: (0.1, 0.2, 0.3, 0.9) has length of about 0.975 and is
    // divided by it. Four zeros would divide by zero.
    const float n = std::sqrt(x * x + y * y + z * z + w * w);
    return Quat(x / n, y / n, z / n, w / n);
}

std::vector<float> Matrices(TestDrawable& d) {
    std::vector<float> out;
    for (int i = 0; i < d.NumJoints(); ++i) {
        // GetJointMatrix evaluates a changed pose first. The floats are copied out because the
        // next evaluation overwrites the buffer they come from.
        const float* m = d.GetJointMatrix(i);
        out.insert(out.end(), m, m + 12);
    }
    return out;
}

void ExpectNear(const std::vector<float>& a, const std::vector<float>& b, float tolerance) {
    // Checked first, because the loop indexes b by the length of a.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tolerance) << i;
}

// Root, spine, head: rotated joints of scale 1, the leaf scaled non-uniformly.
std::string Chain() {
    SkeletonBlobBuilder b({-1, 0, 1});
    b.BasePose(0, MakeJoint(Vec<3>(0.5f, 0, 0), Normalised(0.1f, 0.2f, 0.3f, 0.9f), {1, 1, 1, 1}));
    b.BasePose(1, MakeJoint(Vec<3>(0, 1, 0), Normalised(0.4f, -0.1f, 0.2f, 0.8f), {1, 1, 1, 1}));
    // The three axes have different scales, so mixed-up axes would show. The round trip test looks
    // for the y value of 2 on this joint.
    b.BasePose(2, MakeJoint(Vec<3>(0, 0, 2), Normalised(-0.3f, 0.2f, 0.1f, 0.9f),
                            {1.0f, 2.0f, 0.5f, 1.0f}));
    b.JointHash(0, GenerateNameHash("root"));
    b.JointHash(1, GenerateNameHash("spine"));
    b.JointHash(2, GenerateNameHash("head"));
    return b.Build();
}

} // namespace

TEST(zorvoDrawableTest, TransformSettersTestForChange) {
    TestDrawable d(Chain());
    d.Build();
    d.Pose();
    ASSERT_TRUE(d.CheckState(StatePosed));
    const uint32_t posed = d.GetState();

    // Changes of 1e-8 are within the setters' tolerance: the value is not stored and the pose
    // stays valid. Next to 1 the change is lost even earlier, as 1.0f + 1e-8f rounds to 1.0f.
    d.SetPosition(Vec<3>(1e-8f, 1e-8f, 1e-8f));
    d.SetRotation(Quat(1e-8f, 1e-8f, 1e-8f, 1.0f + 1e-8f));
    d.SetScale(Vec<3>(1.0f + 1e-8f, 1.0f, 1.0f));
    EXPECT_EQ(d.GetState(), posed);
    EXPECT_EQ(d.GetPosition().x, 0.0f);

    // 2^-23, about 1.2e-7, is the gap between 1 and the next larger float. Position and rotation
    // have to notice a change of this size, scale one of twice that.
    const float step = std::ldexp(1.0f, -23);
    struct Setter {
        const char* name;
        void (*apply)(TestDrawable&, float);
    };
    const Setter setters[] = {
        {"position", [](TestDrawable& t, float s) { t.SetPosition(Vec<3>(0, s, 0)); }},
        {"rotation", [](TestDrawable& t, float s) { t.SetRotation(Quat(0, 0, s, 1)); }},
        {"scale", [](TestDrawable& t, float s) { t.SetScale(Vec<3>(1, 1, 1 + 2 * s)); }},
    };
    for (const Setter& setter : setters) {
        SCOPED_TRACE(setter.name);
        // Posed afresh for each setter; otherwise the changed state left by the previous one would
        // satisfy the checks.
        d.Pose();
        ASSERT_TRUE(d.CheckState(StatePosed));
        setter.apply(d, step);
        EXPECT_TRUE(d.CheckState(StatePoseChanged));
        EXPECT_FALSE(d.CheckState(StatePosed));
    }

    d.SetScale(Vec<3>(2, 2, 2));
    const Vec<4>& s = d.GetScale();
    EXPECT_EQ(s.x, 2.0f);
    EXPECT_EQ(s.y, 2.0f);
    EXPECT_EQ(s.z, 2.0f);
    EXPECT_EQ(s.w, 1.0f);
}

TEST(zorvoDrawableTest, WorldJointIsTheJointOfItsMatrix) {
    TestDrawable d(Chain());
    d.Build();
    d.SetPosition(Vec<3>(1, 2, 3));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // SetPosition has left the pose out of date, so the first read evaluates it. Both sides
        // then come from the same stored matrix, which allows an exact comparison; 16 bytes are
        // the four floats of a rotation or scale.
        const Joint world = d.GetJoint(i, SpaceWorld);
        const Joint expected(d.GetJointMatrix(i));
        EXPECT_EQ(std::memcmp(&world.rotation, &expected.rotation, 16), 0);
        EXPECT_EQ(world.position.x, expected.position.x);
        EXPECT_EQ(world.position.y, expected.position.y);
        EXPECT_EQ(world.position.z, expected.position.z);
        EXPECT_EQ(std::memcmp(&world.scale, &expected.scale, 16), 0);
    }
}

TEST(zorvoDrawableTest, RootInParentSpaceIsItsBasePose) {
    TestDrawable d(Chain());
    d.Build();
    d.SetPosition(Vec<3>(1, 2, 3));
    // The root has no parent joint, so its parent space is the drawable's placement. Taking out
    // the position (1, 2, 3) leaves the 0.5 given in Chain.
    const Joint root = d.GetJoint(0, SpaceBasePose);
    EXPECT_NEAR(root.position.x, 0.5f, 1e-6f);
    EXPECT_NEAR(root.position.y, 0.0f, 1e-6f);
    EXPECT_NEAR(root.position.z, 0.0f, 1e-6f);
    // Any value other than 1 reads parent space.
    const Joint other = d.GetJoint(0, SpaceParent);
    EXPECT_NEAR(other.position.x, 0.5f, 1e-6f);
    EXPECT_EQ(d.GetJointParentIndex(0), -1);
    EXPECT_EQ(d.GetJointParentIndex(2), 1);
}

// Reading every joint in parent space and writing it back into the base pose reproduces the
// pose: non-uniform scale in the placement and on the leaf, and a rotated parent joint.
TEST(zorvoDrawableTest, ParentSpaceRoundTripThroughTheBasePose) {
    TestDrawable parent(
        SkeletonBlobBuilder({-1})
            .BasePose(
                0, MakeJoint(Vec<3>(3, -1, 2), Normalised(0.3f, 0.1f, -0.2f, 0.9f), {1, 1, 1, 1}))
            .Build());
    parent.Build();
    TestDrawable d(Chain());
    d.Build();
    d.SetPosition(Vec<3>(1, 2, 3));
    d.SetRotation(Normalised(0.0f, 0.3f, 0.0f, 0.95f));
    d.SetScale(Vec<3>(2.0f, 1.0f, 0.5f));
    // The pointer leads into the parent's matrix buffer. parent is declared before d and is
    // therefore destroyed after it.
    d.SetParentJoint(&parent, parent.GetJointMatrix(0));
    d.MarkPoseChanged();

    const std::vector<float> before = Matrices(d);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The world matrices include the placement and the parent joint; both have to be taken out
        // again to arrive at the stored base pose.
        const Joint local = d.GetJoint(i, SpaceBasePose);
        EXPECT_NEAR(local.position.x, d.BasePose()[i].position.x, 1e-5f);
        EXPECT_NEAR(local.position.y, d.BasePose()[i].position.y, 1e-5f);
        EXPECT_NEAR(local.position.z, d.BasePose()[i].position.z, 1e-5f);
        d.SetJoint(i, local, SpaceBasePose);
        EXPECT_TRUE(d.CheckState(StatePoseChanged));
        EXPECT_NEAR(d.BasePose()[i].scale.y, i == 2 ? 2.0f : 1.0f, 1e-5f);
    }
    // The last write is still waiting for an evaluation. Reading all three matrices then costs one
    // evaluation, not one per joint.
    const int poses = d.poses;
    const std::vector<float> after = Matrices(d);
    EXPECT_EQ(d.poses, poses + 1); // the base-pose write re-evaluated
    ExpectNear(after, before, 1e-5f);
}

TEST(zorvoDrawableTest, WorldWritesLastUntilTheNextEvaluation) {
    TestDrawable d(Chain());
    d.Build();
    const std::vector<float> posed = Matrices(d);
    const Joint j = MakeJoint(Vec<3>(5, 6, 7), Quat(), {1, 1, 1, 1});
    d.SetJoint(1, j, SpaceWorld);
    // Joint matrices are stored row by row, three rows of four, so the translation sits at 3, 7
    // and 11. That is x = 5 here and y = 6 at index 7 below.
    EXPECT_EQ(d.GetJointMatrix(1)[3], 5.0f);
    // The same value means different things in the two directions: GetJoint reads parent space for
    // SpaceParent, while SetJoint writes world space.
    d.SetJoint(2, j, SpaceParent); // any value but 0 sets world space
    EXPECT_EQ(d.GetJointMatrix(2)[7], 6.0f);
    // The two writes did not touch the base pose, so a new evaluation repeats the same arithmetic
    // and the floats are exactly equal.
    d.MarkPoseChanged();
    EXPECT_EQ(Matrices(d), posed);
}

TEST(zorvoDrawableTest, FindsJointsByHash) {
    SkeletonBlobBuilder b({-1, 0, 0, 1});
    // Joints 1 and 3 share a hash, and the search has to return the lower index. Joint 2 keeps the
    // builder's default, the hash of "joint2".
    b.JointHash(1, 77).JointHash(3, 77);
    TestDrawable d(b.Build());
    d.Build();
    EXPECT_EQ(d.GetJointIndex(77), 1);
    EXPECT_EQ(d.GetJointIndex(GenerateNameHash("joint2")), 2);
    EXPECT_EQ(d.GetJointIndex(12345), -1);
    EXPECT_EQ(d.NumJoints(), 4);
}

TEST(zorvoDrawableTest, IndicesOutOfRangeGiveTheEmptyAnswer) {
    TestDrawable d(Chain());
    d.Build();
    d.Pose();
    const std::vector<float> posed = Matrices(d);
    float base[36];
    // Together with the matrices and the state, this copy reveals a stray write through a bad
    // index, wherever it lands.
    std::memcpy(base, d.BasePose(), sizeof base);
    const uint32_t state = d.GetState();
    const Joint moved = MakeJoint(Vec<3>(9, 9, 9), Quat(), {3, 3, 3, 1});
    // 3 is the first index past the end of the chain. INT32_MIN covers range checks that would
    // overflow when negating the index.
    for (int index : {-1, -2, 3, 1000, INT32_MIN}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(d.GetJointMatrix(index), nullptr);
        EXPECT_EQ(d.GetJointParentIndex(index), -1);
        // A read out of range gives a default joint: at the origin, with scale 1 and no rotation.
        const Joint j = d.GetJoint(index, SpaceWorld);
        EXPECT_EQ(j.position.x, 0.0f);
        EXPECT_EQ(j.scale.x, 1.0f);
        EXPECT_EQ(j.rotation.w, 1.0f);
        d.SetJoint(index, moved, SpaceBasePose);
        d.SetJoint(index, moved, SpaceWorld);
    }
    // The state is compared before Matrices is called, since that call would evaluate a changed
    // pose and so hide the change.
    EXPECT_EQ(d.GetState(), state);
    EXPECT_EQ(Matrices(d), posed);
    EXPECT_EQ(std::memcmp(d.BasePose(), base, sizeof base), 0);
}

TEST(zorvoDrawableTest, FailedBuildAnswersNothing) {
    TestDrawable d(Chain(), false);
    d.Build();
    EXPECT_EQ(d.NumJoints(), 0);
    EXPECT_EQ(d.GetJointIndex(GenerateNameHash("root")), -1);
    EXPECT_EQ(d.GetJointMatrix(0), nullptr);
    EXPECT_EQ(d.GetJointParentIndex(1), -1);
    EXPECT_EQ(d.GetJoint(0, SpaceWorld).position.x, 0.0f);
    d.SetJoint(0, MakeJoint(Vec<3>(1, 1, 1), Quat(), {1, 1, 1, 1}), SpaceBasePose);
    // The blob exists although the build failed, so a write that got through would replace the 0.5
    // from Chain.
    EXPECT_EQ(d.BasePose()[0].position.x, 0.5f);
}

TEST(zorvoDrawableTest, ParentChainsRefuseCycles) {
    TestDrawable a(Chain()), b(Chain()), c(Chain());
    a.Build();
    b.Build();
    c.Build();
    a.SetParentJoint(&b, b.GetJointMatrix(0));
    b.SetParentJoint(&c, c.GetJointMatrix(0));
    // A child holds one reference to its parent: the one on b comes from a, the one on c from b.
    EXPECT_EQ(b.ReferenceCount(), 1);
    EXPECT_EQ(c.ReferenceCount(), 1);

    c.SetParentJoint(&a, a.GetJointMatrix(0)); // a -> b -> c -> a
    // Going up from a leads through b to c itself, so the link is refused. c stays without a
    // parent and a gains no reference.
    EXPECT_EQ(c.GetParentDrawable(), nullptr);
    EXPECT_EQ(a.ReferenceCount(), 0);
    // A refused link also leaves an existing parent and its reference as they were.
    b.SetParentJoint(&b, b.GetJointMatrix(1)); // itself: keeps c
    EXPECT_EQ(b.GetParentDrawable(), &c);
    EXPECT_EQ(b.ReferenceCount(), 1);
    // Posing through the accepted chain ends.
    a.MarkPoseChanged();
    // Evaluating a needs b, and b needs c, which has no parent.
    EXPECT_NE(a.GetJointMatrix(2), nullptr);

    // Moving to another parent drops the old reference; detaching drops the last.
    a.SetParentJoint(&c, c.GetJointMatrix(1));
    EXPECT_EQ(b.ReferenceCount(), 0);
    // Both a and b hold c at this point.
    EXPECT_EQ(c.ReferenceCount(), 2);
    a.DropHeldResources();
    EXPECT_EQ(a.GetParentDrawable(), nullptr);
    EXPECT_EQ(c.ReferenceCount(), 1);
    // c is declared last and so destroyed first; detaching here leaves no child still linked to it
    // at that moment.
    b.SetParentJoint(nullptr, nullptr);
    EXPECT_EQ(c.ReferenceCount(), 0);
}

TEST(zorvoDrawableTest, ParentSpaceReadPosesTheParent) {
    TestDrawable parent(Chain());
    parent.Build();
    TestDrawable child(Chain());
    child.Build();
    // GetJointMatrix poses the parent, so the count is taken after this call.
    child.SetParentJoint(&parent, parent.GetJointMatrix(2));
    const int parentPoses = parent.poses;
    parent.SetPosition(Vec<3>(4, 0, 0)); // the parent is no longer posed
    // The child looks at the parent's joint through a bare pointer, so the parent has to be
    // evaluated first, or the read would use the placement from before the move.
    child.GetJoint(0, SpaceBasePose);
    EXPECT_EQ(parent.poses, parentPoses + 1);
}

// MatrixToJoint takes a joint matrix apart again, in every branch of the quaternion conversion
// (non-negative trace, and each diagonal element the largest).
TEST(zorvoDrawableTest, MatrixToJointInvertsJointToMatrix) {
    const float h = std::sqrt(0.5f);
    // A quaternion holds the half angle, and 1.4835 is half of 170 degrees in radians. The trace
    // of a rotation matrix is 4 * w * w - 1, here about -0.97, so these three cases leave the
    // trace branch and each makes another diagonal element the largest. (h, h, 0, 0) makes the
    // first two equal.
    const float c = std::cos(1.4835f), s = std::sin(1.4835f); // 170 degrees about an axis
    const Quat rotations[] = {Quat(0, 0, 0, 1), Normalised(0.1f, 0.2f, 0.3f, 0.9f),
                              Quat(s, 0, 0, c), Quat(0, s, 0, c),
                              Quat(0, 0, s, c), Quat(h, h, 0, 0),
                              Quat(1, 0, 0, 0), Normalised(0.6f, -0.5f, 0.6f, 0.1f)};
    for (const Quat& q : rotations) {
        SCOPED_TRACE(testing::Message() << q.x << " " << q.y << " " << q.z << " " << q.w);
        // Unequal scales stretch the columns, so they have to be divided out before the diagonal
        // says anything about the rotation.
        const Joint j = MakeJoint(Vec<3>(1, -2, 3), q, {2.0f, 0.5f, 1.5f, 1.0f});
        Mat<4, 4> m;
        Joint::ToMatrix(j, m);
        const Joint back = MatrixToJoint(m);
        EXPECT_NEAR(back.position.x, 1.0f, 1e-6f);
        EXPECT_NEAR(back.position.y, -2.0f, 1e-6f);
        EXPECT_NEAR(back.position.z, 3.0f, 1e-6f);
        EXPECT_NEAR(back.scale.x, 2.0f, 1e-5f);
        EXPECT_NEAR(back.scale.y, 0.5f, 1e-5f);
        EXPECT_NEAR(back.scale.z, 1.5f, 1e-5f);
        EXPECT_EQ(back.scale.w, 1.0f);
        // q and -q are the same rotation.
        const float dot = back.rotation.x * q.x + back.rotation.y * q.y + back.rotation.z * q.z +
                          back.rotation.w * q.w;
        EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f);
    }
}
