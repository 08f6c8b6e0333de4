#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <zorvo/core/Joint.h>

namespace zorvo::test {

// A heap copy of bytes in a block of exactly their size, 16-byte aligned (posix_memalign), so a
// read past the end is caught under AddressSanitizer and aligned loads are legal.
class AlignedBytes {
public:
    AlignedBytes() = default;
    explicit AlignedBytes(const std::string& bytes) : AlignedBytes(bytes.data(), bytes.size()) {}
    AlignedBytes(const void* bytes, size_t size);
    ~AlignedBytes();
    AlignedBytes(const AlignedBytes&) = delete;
    AlignedBytes& operator=(const AlignedBytes&) = delete;
    AlignedBytes(AlignedBytes&& other) noexcept;
    AlignedBytes& operator=(AlignedBytes&& other) noexcept;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Writes a "20SE" skeleton blob for tests, the way the authoring export lays it out: the 64-byte
// header, the hierarchy quads at 64 (built as the export builds them: up to four joints per quad
// in ascending index whose parents are already placed, a short quad repeating its last pair),
// the base pose at the next multiple of 16, the parent indices at the next multiple of 16, the
// user-channel flags right after them, the optional custom data between 16-byte boundaries, then
// at the next multiple of 16 the joint name hashes, the user-channel name hashes and the node name
// hashes, and zeros to a multiple of 16.
// Defaults: identity base pose, joint i hashed from "joint<i>", user channel i from "channel<i>"
// with node hash of "node<i>" and flags 0.
class SkeletonBlobBuilder {
public:
    // Parent index per joint, -1 for a root.
    explicit SkeletonBlobBuilder(std::vector<int> parents);

    SkeletonBlobBuilder& BasePose(uint32_t joint, const Joint& local);
    SkeletonBlobBuilder& BasePose(const std::vector<Joint>& pose);
    SkeletonBlobBuilder& JointHash(uint32_t joint, uint32_t hash);
    SkeletonBlobBuilder& UserChannels(uint32_t count);
    SkeletonBlobBuilder& UserChannel(uint32_t channel, uint32_t nameHash, uint32_t nodeNameHash,
                                     uint8_t flags);
    // Adds bit 15 to the joint's parent entry (a root keeps 0xFFFF).
    SkeletonBlobBuilder& NoScaleCompensation(uint32_t joint);
    SkeletonBlobBuilder& CustomData(const std::string& bytes);

    // Where Build puts each section, in bytes from the blob's start.
    struct Layout {
        uint32_t numQuads = 0;
        uint32_t quads = 64;
        uint32_t basePose = 0;
        uint32_t parents = 0;
        uint32_t userChannelFlags = 0;
        uint32_t customData = 0; // 0 without custom data
        uint32_t jointHashes = 0;
        uint32_t userChannelHashes = 0;
        uint32_t userChannelNodeHashes = 0;
        uint32_t sizeTotal = 0;
    };

    // Empty when the parents form a cycle.
    std::string Build() const;
    Layout GetLayout() const;

    // The quads as the export orders them: each quad four (joint, parent entry) pairs.
    std::vector<uint16_t> HierarchyEntries() const;
    uint32_t NumJoints() const { return static_cast<uint32_t>(parents_.size()); }

    // Header field offsets.
    enum Field : size_t {
        Tag = 0,
        SizeTotal = 4,
        SizeCustomData = 8,
        SizeNameHashes = 12,
        NumJointsField = 16,
        NumUserChannelsField = 18,
        NumQuadsField = 20,
        OffsetBasePose = 24,
        OffsetParentIndices = 28,
        OffsetJointNameHashes = 32,
        OffsetUserChannelNameHashes = 36,
        OffsetUserChannelNodeNameHashes = 40,
        OffsetUserChannelFlags = 44,
        OffsetCustomData = 48,
    };

private:
    std::vector<int> parents_;
    std::vector<Joint> pose_;
    std::vector<uint32_t> jointHashes_;
    std::vector<bool> noCompensation_;
    std::vector<uint32_t> channelHashes_;
    std::vector<uint32_t> channelNodeHashes_;
    std::vector<uint8_t> channelFlags_;
    std::string customData_;
};

// Little-endian field access on byte strings.
void PutU16(std::string& bytes, size_t offset, uint16_t value);
void PutU32(std::string& bytes, size_t offset, uint32_t value);
void PutU64(std::string& bytes, size_t offset, uint64_t value);
void PutF32(std::string& bytes, size_t offset, float value);
uint16_t GetU16(const std::string& bytes, size_t offset);
uint32_t GetU32(const std::string& bytes, size_t offset);
uint64_t GetU64(const std::string& bytes, size_t offset);
float GetF32(const std::string& bytes, size_t offset);

} // namespace zorvo::test
