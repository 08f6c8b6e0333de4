/*
 * Stores a drawable's transform, its attachment to another drawable's joint, and access to its
 * skeleton's joints. Setters that change a value mark the pose as out of date, and the joint
 * readers call the virtual Pose() only when StatePosed is missing, so several changes cost one
 * evaluation. World matrices lie in one array with 12 floats per joint; parent-space values are
 * computed from it on request. Attachments hold a reference on the parent and must never form a
 * loop, because reading the parent's joint poses the parent first.
 */
#include <zorvo/scene/zorvoDrawable.h>

#include <cmath>
#include <cstring>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/scene/anim/AnimationPipeline.h>

namespace zorvo {

namespace {

// 2^-23: components closer than this count as unchanged.
constexpr float ChangeEpsilon = 1.1920929e-7f;

// The difference is absolute and taken against the stored value, so slow motion is stored once its
// total reaches the threshold. A NaN component compares false and counts as unchanged.
bool Differs(const float* a, const float* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (std::fabs(a[i] - b[i]) >= ChangeEpsilon) return true;
    }
    return false;
}

// The 3 x 4 row-major joint matrix as a 4 x 4 matrix: group j = (r0j, r1j, r2j, 0), group 3 =
// (t0, t1, t2, 1).
Mat<4, 4> Expand(const float* m) {
    Mat<4, 4> out;
    for (int j = 0; j < 4; ++j) {
        // The translation sits in elements 3, 7 and 11 of the row-major input and ends up in
        // out.m[12] to out.m[14].
        out.m[4 * j + 0] = m[j];
        out.m[4 * j + 1] = m[4 + j];
        out.m[4 * j + 2] = m[8 + j];
        out.m[4 * j + 3] = j == 3 ? 1.0f : 0.0f;
    }
    return out;
}

} // namespace

zorvoDrawable::zorvoDrawable() = default;

// Only the resource base sees the source. Transform, attachment and skeleton pointers start at
// their defaults, and copying them is left to the derived class.
zorvoDrawable::zorvoDrawable(zorvoDrawable* source) : zorvoResource(source) {}

zorvoDrawable::~zorvoDrawable() {
    if (parentDrawable) parentDrawable->DecReference();
    parentDrawable = nullptr;
}

void zorvoDrawable::DropHeldResources() {
    if (parentDrawable) parentDrawable->DecReference();
    // A null pointer here keeps the destructor from releasing the parent again.
    parentDrawable = nullptr;
    parentJointMatrix = nullptr;
}

void zorvoDrawable::MarkPoseChanged() {
    SetState(StatePoseChanged);
    ResetState(StatePosed);
}

void zorvoDrawable::SetPosition(const Vec<3>& position) {
    if (!Differs(position.P(), transform.position.P(), 3)) return;
    transform.position = position;
    MarkPoseChanged();
}

void zorvoDrawable::SetRotation(const Quat& rotation) {
    // Compared component by component, so q and -q count as different although they describe the
    // same rotation.
    if (!Differs(rotation.P(), transform.rotation.P(), 4)) return;
    transform.rotation = rotation;
    MarkPoseChanged();
}

void zorvoDrawable::SetScale(const Vec<3>& scale) {
    if (!Differs(scale.P(), transform.scale.P(), 3)) return;
    transform.scale = Vec<4>(scale.x, scale.y, scale.z, 1.0f);
    MarkPoseChanged();
}

void zorvoDrawable::SetParentJoint(zorvoDrawable* drawable, const float* jointMatrix) {
    // Attaching to a drawable whose parent chain reaches this one would make Pose recurse
    // forever.
    for (const zorvoDrawable* d = drawable; d; d = d->parentDrawable) {
        if (d == this) {
            const char* name = ResourceName();
            zorvo_printf("SetParentJoint: %s cannot be attached below itself\n",
                         name ? name : "drawable");
            return;
        }
    }
    // Taking the new reference first keeps a drawable alive when it is attached again to the
    // parent it already has.
    if (drawable) drawable->IncReference();
    if (parentDrawable) parentDrawable->DecReference();
    parentDrawable = drawable;
    // Only the pointer is kept, so the matrix must outlive the attachment; its current values are
    // read on each use. A matrix without a drawable is accepted too and is then used without
    // posing anything.
    parentJointMatrix = jointMatrix;
}

bool zorvoDrawable::ValidJoint(int index) {
    // Tested before the wait, so the result of a failed name search does not block on the build.
    if (index == -1) return false;
    if (!WaitBuild()) return false;
    // The blob bounds every read: a derived class may count joints it has not exported yet.
    return index >= 0 && index < NumJoints() && skeleton &&
           static_cast<uint32_t>(index) < AnimSkeleton::NumJoints(skeleton);
}

void zorvoDrawable::PoseIfNeeded() {
    if (!CheckState(StatePosed)) Pose();
}

int zorvoDrawable::GetJointIndexNoWait(unsigned int hash) const {
    if (!skeleton) return -1;
    return AnimSkeleton::FindJoint(skeleton, hash);
}

int zorvoDrawable::GetJointIndex(unsigned int hash) {
    if (!WaitBuild()) return -1;
    PoseIfNeeded();
    return GetJointIndexNoWait(hash);
}

int zorvoDrawable::NumJoints() {
    if (!WaitBuild() || !skeleton) return 0;
    return AnimSkeleton::NumJoints(skeleton);
}

const float* zorvoDrawable::GetJointMatrix(int index) {
    if (!ValidJoint(index) || !jointMatrices) return nullptr;
    PoseIfNeeded();
    // Points into the live array: joint 3 starts at float 36, and a later pose or SetJoint can
    // change what the caller sees.
    return jointMatrices + 12 * static_cast<size_t>(index);
}

int zorvoDrawable::GetJointParentIndex(int index) {
    if (!ValidJoint(index)) return -1;
    const uint16_t parent = AnimSkeleton::ParentIndex(skeleton, static_cast<uint32_t>(index));
    return parent == AnimSkeleton::NoParent ? -1 : parent;
}

bool zorvoDrawable::GetParentJointMatrix(Mat<4, 4>& out) {
    if (!parentJointMatrix) return false;
    // Runs on every call, whatever the parent's StatePosed says, and before the matrix is read so
    // that the expansion uses the parent's new pose.
    if (parentDrawable) parentDrawable->Pose();
    out = Expand(parentJointMatrix);
    return true;
}

Joint zorvoDrawable::GetJoint(int index, Space space) {
    if (!ValidJoint(index) || !jointMatrices) return Joint();
    PoseIfNeeded();
    const float* m = jointMatrices + 12 * static_cast<size_t>(index);
    if (space == SpaceWorld) return Joint(m);

    Mat<4, 4> parent;
    const int parentIndex = GetJointParentIndex(index);
    if (parentIndex >= 0) {
        parent = Expand(jointMatrices + 12 * static_cast<size_t>(parentIndex));
    } else {
        // A root is relative to the drawable's placement.
        Joint::ToMatrix(transform, parent);
        Mat<4, 4> attached;
        // An attached drawable's transform is relative to the joint it hangs on, so the root's
        // parent space is the joint matrix times the transform.
        if (GetParentJointMatrix(attached)) parent = attached * parent;
    }
    // Undoes the parent's placement: with an unrotated, unscaled parent at (0, 1, 0), a joint at
    // (0, 3, 0) comes out at (0, 2, 0).
    return MatrixToJoint(parent.Inverse() * Expand(m));
}

void zorvoDrawable::SetJoint(int index, Joint joint, Space space) {
    if (!ValidJoint(index)) return;
    if (space != SpaceBasePose) {
        if (!jointMatrices) return;
        PoseIfNeeded();
        // Stays until the next evaluation of the pose overwrites it.
        joint.JointMatrix(jointMatrices + 12 * static_cast<size_t>(index));
        return;
    }
    // The base pose lies in the shared file image: every clone sees the change.
    uint8_t* entry = reinterpret_cast<uint8_t*>(AnimSkeleton::BasePose(skeleton) + index);
    const float translation[4] = {joint.position.x, joint.position.y, joint.position.z, 1.0f};
    const float scale[4] = {joint.scale.x, joint.scale.y, joint.scale.z, joint.scale.w};
    // A base pose entry is 48 bytes: rotation at 0, translation at 16 and scale at 32, four floats
    // each.
    std::memcpy(entry, joint.rotation.P(), 16);
    std::memcpy(entry + 16, translation, 16);
    std::memcpy(entry + 32, scale, 16);
    // Marks this drawable only; others using the same image take the change in at their next
    // evaluation.
    MarkPoseChanged();
}

// Forwards to the free function and touches no member, so the caller supplies the skeleton and
// buffers and keeps the state bits up to date itself.
void zorvoDrawable::processBlendTree(float* worldMatrices, AnimScratchContext* context,
                                     uint32_t contextIndex, const AnimSkeleton* skeletonBlob,
                                     const BlendTreeBranch* branches, uint32_t numBranches,
                                     const BlendTreeLeaf* leaves, uint32_t numLeaves,
                                     const Joint& root, void* workBuffer, uint64_t workBufferSize,
                                     float* userChannelsOut, Joint* localJointsOut) {
    ProcessBlendTree(worldMatrices, context, contextIndex, skeletonBlob, branches, numBranches,
                     leaves, numLeaves, root, workBuffer, workBufferSize, userChannelsOut,
                     localJointsOut);
}

} // namespace zorvo
