#pragma once

#include <cstdint>

#include <zorvo/core/Joint.h>
#include <zorvo/core/Mat.h>
#include <zorvo/core/Quat.h>
#include <zorvo/core/Vec.h>
#include <zorvo/core/zorvoResource.h>
#include <zorvo/render/AnimScratchContext.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/Export.h>

// Space of a joint read or write: 1 world space (the posed joint matrix); 0 the base pose when
// setting and parent space when getting; any other value parent space when getting and world
// space when setting.
enum Space : int32_t {
    SpaceBasePose = 0,
    SpaceWorld = 1,
    SpaceParent = 2,
};

namespace zorvo {

struct BlendTreeBranch;
struct BlendTreeLeaf;

// State bits drawables add to the resource state word.
enum DrawableState : uint32_t {
    StatePoseChanged = 0x10, // something that affects the pose changed since the last evaluation
    StatePosed = 0x20,       // the joint matrices hold the current pose
};

// Resource base of everything placed in the scene that may carry a skeleton: a transform, an
// optional attachment to a joint of another drawable, and, with a skeleton, one posed world
// matrix per joint (12 floats, [R*S | t] row by row). The joint API finds joints by name hash and
// reads and writes them in world space, parent space or the base pose; every read waits for the
// build and poses first when the drawable is not posed. Used from the host's thread.
// Index arguments other than -1 are checked against NumJoints(): an index out of range gives the
// empty answer (-1, null, the identity joint) and changes nothing.
class ZORVO_API zorvoDrawable : public zorvoResource {
public:
    // An original: identity transform, no parent, no skeleton.
    zorvoDrawable();
    // A clone of `source`'s original.
    explicit zorvoDrawable(zorvoDrawable* source);
    // Drops the reference on the parent drawable.
    ~zorvoDrawable() override;

    bool Restore() override { return true; }
    bool Release() override { return true; }
    // Drops the reference on the parent drawable and detaches from its joint.
    void DropHeldResources() override;

    virtual void Pose() {}
    virtual void Render() {}
    // The first joint whose name hash is `hash`, or -1. Waits for the build and poses first.
    virtual int GetJointIndex(unsigned int hash);
    // The skeleton's joint count; 0 after a failed build or without a skeleton. Waits.
    virtual int NumJoints();
    virtual Joint GetJoint(int index, Space space);
    virtual void SetJoint(int index, Joint joint, Space space);

    // Each setter does nothing when every component differs from the stored one by less than
    // 2^-23; otherwise it stores the value and marks the pose changed.
    void SetPosition(const Vec<3>& position);
    void SetRotation(const Quat& rotation);
    // Stores x, y and z; the fourth scale component stays 1.
    void SetScale(const Vec<3>& scale);
    const Vec<3>& GetPosition() const { return transform.position; }
    const Quat& GetRotation() const { return transform.rotation; }
    const Vec<4>& GetScale() const { return transform.scale; }

    // Attaches to `jointMatrix` (a 3 x 4 world matrix) of `drawable`, holding one reference on
    // it, and drops the previous parent. An attachment that would make this drawable its own
    // ancestor is refused (logged) and the old parent kept. Changes no state bit.
    void SetParentJoint(zorvoDrawable* drawable, const float* jointMatrix);
    zorvoDrawable* GetParentDrawable() const { return parentDrawable; }

    // The joint's 3 x 4 world matrix, or null. Waits for the build and poses first.
    const float* GetJointMatrix(int index);
    // The joint's parent index, or -1 for a root. Waits for the build, does not pose.
    int GetJointParentIndex(int index);

protected:
    // The search of GetJointIndex without waiting or posing (used while building).
    int GetJointIndexNoWait(unsigned int hash) const;
    // False without a parent joint; otherwise poses the parent drawable and writes its joint
    // matrix as a 4 x 4 matrix (columns of the 3 x 4 matrix, translation in group 3).
    bool GetParentJointMatrix(Mat<4, 4>& out);
    // Sets StatePoseChanged and clears StatePosed.
    void MarkPoseChanged();

    // The animation runtime's evaluation of a blend tree into world matrices (12 floats per
    // joint) under `root`; see ProcessBlendTree. Host thread only.
    void processBlendTree(float* worldMatrices, AnimScratchContext* context, uint32_t contextIndex,
                          const AnimSkeleton* skeletonBlob, const BlendTreeBranch* branches,
                          uint32_t numBranches, const BlendTreeLeaf* leaves, uint32_t numLeaves,
                          const Joint& root, void* workBuffer, uint64_t workBufferSize,
                          float* userChannelsOut, Joint* localJointsOut);

    Joint transform;
    const float* parentJointMatrix = nullptr;
    zorvoDrawable* parentDrawable = nullptr;
    // Owned by the derived class; null without a skeleton.
    float* jointMatrices = nullptr;
    // Copied only; the editable figure uses it.
    float* auxJointMatrices = nullptr;
    // The skeleton blob; not owned (a figure's lies in its file image).
    AnimSkeleton* skeleton = nullptr;

private:
    // True when `index` names a joint of a successfully built drawable (waits for the build).
    bool ValidJoint(int index);
    void PoseIfNeeded();
};

} // namespace zorvo
