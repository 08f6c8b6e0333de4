#include <zorvo/authoring/detail/SkeletonExport.h>

#include <cstring>
#include <string>

#include <zorvo/authoring/detail/zorvoMemoryWriter.h>
#include <zorvo/authoring/detail/zorvoMemostream.h>
#include <zorvo/core/AtomicFileWriter.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/PathUtil.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/anim/SkeletonValidator.h>

namespace zorvo {

namespace {

// Joint indices share 15 bits with the root-space marker: a parent entry of 0x4000 or more
// means "no parent", so joints stay below it.
constexpr uint32_t kJointLimit = AnimSkeleton::RootSpace;
constexpr uint32_t kMaxUserChannels = 0xFFFF;
// A user channel's flag byte: second field in bits 0-2, first field from bit 3.
constexpr uint32_t kMaxSecondFlag = 0x7;
constexpr uint32_t kMaxFirstFlag = 0xFF >> 3;

void Put16(zorvoMemostream& s, uint16_t v) { s.Write(&v, sizeof v); }
void Put32(zorvoMemostream& s, uint32_t v) { s.Write(&v, sizeof v); }

// The checks that keep the blob inside its fields and the runtime inside its arrays. Logs the
// first fault.
bool CheckSkeleton(const Skeleton& s) {
    const uint32_t n = s.numJoints;
    if (n < 1 || n >= kJointLimit) {
        zorvo_printf("ExportSkeleton: numJoints %u out of range (1 to %u)\n", n, kJointLimit - 1);
        return false;
    }
    struct List {
        const char* name;
        size_t size;
    };
    const List lists[] = {{"parents", s.parents.size()},
                          {"basePose", s.basePose.size()},
                          {"jointFlags", s.jointFlags.size()},
                          {"jointNameHashes", s.jointNameHashes.size()}};
    for (const List& list : lists) {
        if (list.size != n) {
            zorvo_printf("ExportSkeleton: %s holds %zu entries for %u joints\n", list.name,
                         list.size, n);
            return false;
        }
    }
    for (uint32_t j = 0; j < n; ++j) {
        const int32_t p = s.parents[j];
        if (p < -1 || p >= int32_t(n)) {
            zorvo_printf("ExportSkeleton: joint %u has parent %d (%u joints)\n", j, p, n);
            return false;
        }
    }
    const uint32_t u = s.numUserChannels;
    if (u > kMaxUserChannels || u > s.userChannels.size()) {
        zorvo_printf("ExportSkeleton: numUserChannels %u exceeds the %zu user channels (at most "
                     "%u)\n",
                     u, s.userChannels.size(), kMaxUserChannels);
        return false;
    }
    for (uint32_t c = 0; c < u; ++c) {
        const UserChannel& channel = s.userChannels[c];
        if (channel.flags1 > kMaxSecondFlag || channel.flags0 > kMaxFirstFlag) {
            zorvo_printf("ExportSkeleton: user channel %u has flags (%u, %u); the first takes 5 "
                         "bits, the second 3\n",
                         c, unsigned(channel.flags0), unsigned(channel.flags1));
            return false;
        }
    }
    // The runtime evaluates a skeleton only when a few of its poses fit its work buffer.
    if (AnimRingSlots(zorvoRenderContext::AnimeBufferSize(), n, u) < AnimMinRingSlots) {
        zorvo_printf("ExportSkeleton: %u joints and %u user channels are too many for the "
                     "animation runtime\n",
                     n, u);
        return false;
    }
    return true;
}

} // namespace

bool SkeletonExport::BuildSimdHierarchy(zorvoEditableFigure&, std::vector<HierachyQuad>& quads,
                                        Skeleton* skeleton, const std::set<int32_t>& joints) {
    if (!skeleton) return false;
    const std::vector<int32_t>& parents = skeleton->parents;
    for (const int32_t j : joints) {
        if (j < 0 || size_t(j) >= parents.size()) {
            zorvo_printf("BuildSimdHierarchy: joint %d has no parent entry\n", j);
            return false;
        }
    }

    // A joint is ready once its parent is not among the joints still to place. Joints made
    // ready by a quad wait for the next one, so every parent sits in an earlier quad.
    std::vector<std::vector<int32_t>> children(parents.size());
    std::set<int32_t> ready;
    for (const int32_t j : joints) {
        const int32_t p = parents[j];
        if (p >= 0 && joints.count(p))
            children[p].push_back(j);
        else
            ready.insert(j);
    }
    size_t placed = 0;
    while (placed < joints.size()) {
        if (ready.empty()) {
            zorvo_printf("error:%s/%d\n", __FILE__, __LINE__);
            zorvo_printf("unable to construct skeleton hierarchy (circular dependency in "
                         "parentage?).");
            return false;
        }
        HierachyQuad quad;
        int32_t taken[4];
        int count = 0;
        while (count < 4 && !ready.empty()) {
            const int32_t j = *ready.begin();
            ready.erase(ready.begin());
            const int32_t p = parents[j];
            const bool flagged = size_t(j) < skeleton->jointFlags.size() && skeleton->jointFlags[j];
            quad.joints[count] = j;
            quad.parents[count] = (p == -1) ? -1 : (flagged ? (p | 0x8000) : p);
            taken[count++] = j;
        }
        for (int k = count; k < 4; ++k) {
            quad.joints[k] = quad.joints[count - 1];
            quad.parents[k] = quad.parents[count - 1];
        }
        quads.push_back(quad);
        placed += size_t(count);
        for (int k = 0; k < count; ++k) {
            for (const int32_t c : children[taken[k]]) ready.insert(c);
        }
    }
    return true;
}

bool SkeletonExport::ExportSkeleton(zorvoEditableFigure& figure, zorvoMemostream* stream,
                                    Skeleton* skeleton, SkeletonCustomDataCallback customData,
                                    void* userData) {
    if (!skeleton || !stream) return false;
    if (!CheckSkeleton(*skeleton)) return false;

    std::set<int32_t> all;
    for (uint32_t j = 0; j < skeleton->numJoints; ++j) all.insert(all.end(), int32_t(j));
    std::vector<HierachyQuad> quads;
    if (!BuildSimdHierarchy(figure, quads, skeleton, all)) return false;

    // The blob's alignments are taken from the start of the stream: it must begin on a 16-byte
    // boundary (the 64-byte header then ends on one), with the write position at its end.
    const size_t begin = stream->Size();
    if (begin % 16 != 0 || stream->current != begin) {
        zorvo_printf("error:%s/%d\n", __FILE__, __LINE__);
        zorvo_printf("Error AnimSkeleton SIMD Hierarchy must be aligned to a 16 byte "
                     "boundary'\n");
        return false;
    }

    const uint32_t numJoints = skeleton->numJoints;
    const uint32_t numUserChannels = skeleton->numUserChannels;
    zorvoMemostream& s = *stream;
    {
        zorvoMemoryWriter w(stream);
        w.Label("Start");
        Put32(s, AnimSkeleton::Tag);
        w.WritePatch32("End", "Start");
        w.WritePatch32("EndCustomData", "StartCustomData");
        w.WritePatch32("EndNames", "StartNames");
        Put16(s, uint16_t(numJoints));
        Put16(s, uint16_t(numUserChannels));
        Put16(s, uint16_t(quads.size()));
        Put16(s, 0);
        w.WritePatch32("BasePose", "");
        w.WritePatch32("ParentIndices", "");
        w.WritePatch32("JointNameHashes", "");
        w.WritePatch32("UserChannelNameHashes", "");
        w.WritePatch32("UserChannelNodeNameHashes", "");
        w.WritePatch32("UserChannelFlags", "");
        w.WritePatch32("CustomData", "");
        for (int k = 0; k < 3; ++k) Put32(s, 0);

        w.Label("SimdHierarchy");
        for (const HierachyQuad& quad : quads) {
            for (int k = 0; k < 4; ++k) {
                Put16(s, uint16_t(quad.joints[k]));
                Put16(s, uint16_t(quad.parents[k]));
            }
        }
        w.Align(16);
        w.Label("BasePose");
        for (uint32_t j = 0; j < numJoints; ++j) {
            const Joint& joint = skeleton->basePose[j];
            const float pose[12] = {
                joint.rotation.x, joint.rotation.y, joint.rotation.z, joint.rotation.w,
                joint.position.x, joint.position.y, joint.position.z, 1.0f,
                joint.scale.x,    joint.scale.y,    joint.scale.z,    1.0f};
            s.Write(pose, sizeof pose);
        }
        w.Align(16);
        w.Label("ParentIndices");
        for (uint32_t j = 0; j < numJoints; ++j) Put16(s, uint16_t(skeleton->parents[j]));
        w.Label("UserChannelFlags");
        for (uint32_t c = 0; c < numUserChannels; ++c) {
            const UserChannel& channel = skeleton->userChannels[c];
            const uint8_t flags = uint8_t(channel.flags1 | (channel.flags0 << 3));
            s.Write(&flags, 1);
        }
        if (customData) {
            w.Align(16);
            w.Label("StartCustomData");
            w.Label("CustomData");
            customData(w, userData);
            w.Align(16);
            w.Label("EndCustomData");
        }
        w.Align(16);
        w.Label("StartNames");
        w.Label("JointNameHashes");
        for (uint32_t j = 0; j < numJoints; ++j) Put32(s, skeleton->jointNameHashes[j]);
        w.Label("UserChannelNameHashes");
        for (uint32_t c = 0; c < numUserChannels; ++c)
            Put32(s, skeleton->userChannels[c].channelNameHash);
        w.Label("UserChannelNodeNameHashes");
        for (uint32_t c = 0; c < numUserChannels; ++c)
            Put32(s, skeleton->userChannels[c].nodeNameHash);
        w.Align(16);
        w.Label("EndNames");
        w.Label("End");
        w.ResolvePatches();
        if (w.Failed()) {
            s.Truncate(begin);
            zorvo_printf("ExportSkeleton: out of memory writing the skeleton blob\n");
            return false;
        }
    }

    // What the runtime would refuse is not handed out.
    if (ValidateSkeletonBlob(s.Data() + begin, s.Size() - begin) != ErrNone) {
        s.Truncate(begin);
        zorvo_printf("ExportSkeleton: the skeleton blob of %u joints fails the skeleton check\n",
                     numJoints);
        return false;
    }
    return true;
}

bool SkeletonExport::SaveSkeleton(zorvoEditableFigure& figure, const char* path) {
    Skeleton* skeleton = figure.editSkeleton;
    if (!skeleton || skeleton->numJoints == 0) return false;

    const char* shown = path ? path : "";
    std::string fullPath;
    if (!ResolveOutputPath(path, "", fullPath)) {
        zorvo_printf("Error: Cannot open file %s for writing.\n", shown);
        return false;
    }

    // Built and checked in memory first: a skeleton that cannot be exported touches no file.
    zorvoMemostream stream(zorvoMemostream::GrowthStep);
    if (stream.failed) {
        zorvo_printf("Error: Cannot write file %s.\n", shown);
        return false;
    }
    if (!ExportSkeleton(figure, &stream, skeleton, nullptr, nullptr)) return false;

    switch (AtomicFileWriter::Write(fullPath.c_str(), stream.Data(), stream.Size())) {
    case AtomicWriteStatus::Ok: return true;
    case AtomicWriteStatus::CannotOpen:
        zorvo_printf("Error: Cannot open file %s for writing.\n", shown);
        return false;
    case AtomicWriteStatus::CannotWrite:
    default: zorvo_printf("Error: Cannot write file %s.\n", shown); return false;
    }
}

} // namespace zorvo
