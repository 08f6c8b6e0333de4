/*
 * Turns a list of parent indices, plus optional poses, hashes, channels and custom data, into a
 * binary skeleton blob. HierarchyEntries orders the joints into quads, GetLayout derives each
 * section's position from the quad count and the array sizes, and Build writes the header and
 * sections at those positions. Both are recomputed on each call, so setters may be called between
 * builds. The file also holds the aligned buffer for loading a blob and the field accessors used
 * to write, patch or inspect one.
 */
#include "support/SkeletonBlobBuilder.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include <zorvo/core/NameHash.h>

namespace zorvo::test {

// A zero size still allocates one byte, so data() is not null for an empty copy. A failed
// allocation aborts the process.
AlignedBytes::AlignedBytes(const void* bytes, size_t size) : size_(size) {
    void* p = nullptr;
    if (posix_memalign(&p, 16, size ? size : 1) != 0) std::abort();
    data_ = static_cast<uint8_t*>(p);
    if (size) std::memcpy(data_, bytes, size);
}

AlignedBytes::~AlignedBytes() { std::free(data_); }

// The source is left with null and 0, so its destructor frees nothing.
AlignedBytes::AlignedBytes(AlignedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

AlignedBytes& AlignedBytes::operator=(AlignedBytes&& other) noexcept {
    // Without this test a self-move would free the block and then keep the dangling pointer.
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// The Put functions grow the string with zeros when the field ends past it. memcpy works at
// unaligned offsets and keeps the host's byte order, which gives little-endian fields on a
// little-endian host.
void PutU16(std::string& bytes, size_t offset, uint16_t value) {
    if (bytes.size() < offset + 2) bytes.resize(offset + 2, '\0');
    std::memcpy(&bytes[offset], &value, 2);
}
void PutU32(std::string& bytes, size_t offset, uint32_t value) {
    if (bytes.size() < offset + 4) bytes.resize(offset + 4, '\0');
    std::memcpy(&bytes[offset], &value, 4);
}
void PutU64(std::string& bytes, size_t offset, uint64_t value) {
    if (bytes.size() < offset + 8) bytes.resize(offset + 8, '\0');
    std::memcpy(&bytes[offset], &value, 8);
}
void PutF32(std::string& bytes, size_t offset, float value) {
    if (bytes.size() < offset + 4) bytes.resize(offset + 4, '\0');
    std::memcpy(&bytes[offset], &value, 4);
}
// The Get functions do not check the range: the whole field must lie inside the string.
uint16_t GetU16(const std::string& bytes, size_t offset) {
    uint16_t v;
    std::memcpy(&v, bytes.data() + offset, 2);
    return v;
}
uint32_t GetU32(const std::string& bytes, size_t offset) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}
uint64_t GetU64(const std::string& bytes, size_t offset) {
    uint64_t v;
    std::memcpy(&v, bytes.data() + offset, 8);
    return v;
}
float GetF32(const std::string& bytes, size_t offset) {
    float v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

namespace {

// Rounds up to a multiple of 16: 64 stays 64, 65 becomes 80.
uint32_t Align16(uint32_t v) { return (v + 15u) & ~15u; }

uint32_t HashOf(const char* prefix, uint32_t i) {
    const std::string name = prefix + std::to_string(i);
    return GenerateNameHash(name.c_str());
}

} // namespace

// parents_ is declared first in the class, so it is already filled when the next two members take
// their size from it; the parameter has been moved from by then.
SkeletonBlobBuilder::SkeletonBlobBuilder(std::vector<int> parents)
    : parents_(std::move(parents)), pose_(parents_.size()), noCompensation_(parents_.size()) {
    for (uint32_t i = 0; i < parents_.size(); ++i) jointHashes_.push_back(HashOf("joint", i));
}

SkeletonBlobBuilder& SkeletonBlobBuilder::BasePose(uint32_t joint, const Joint& local) {
    pose_.at(joint) = local;
    return *this;
}

// Surplus entries are ignored, and joints beyond a shorter list keep the pose they had.
SkeletonBlobBuilder& SkeletonBlobBuilder::BasePose(const std::vector<Joint>& pose) {
    for (uint32_t i = 0; i < pose.size() && i < pose_.size(); ++i) pose_[i] = pose[i];
    return *this;
}

SkeletonBlobBuilder& SkeletonBlobBuilder::JointHash(uint32_t joint, uint32_t hash) {
    jointHashes_.at(joint) = hash;
    return *this;
}

// Resets every channel to its defaults, so call it before UserChannel, whose at() throws for a
// channel outside this count.
SkeletonBlobBuilder& SkeletonBlobBuilder::UserChannels(uint32_t count) {
    channelHashes_.clear();
    channelNodeHashes_.clear();
    channelFlags_.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        channelHashes_.push_back(HashOf("channel", i));
        channelNodeHashes_.push_back(HashOf("node", i));
    }
    return *this;
}

SkeletonBlobBuilder& SkeletonBlobBuilder::UserChannel(uint32_t channel, uint32_t nameHash,
                                                      uint32_t nodeNameHash, uint8_t flags) {
    channelHashes_.at(channel) = nameHash;
    channelNodeHashes_.at(channel) = nodeNameHash;
    channelFlags_.at(channel) = flags;
    return *this;
}

SkeletonBlobBuilder& SkeletonBlobBuilder::NoScaleCompensation(uint32_t joint) {
    noCompensation_.at(joint) = true;
    return *this;
}

SkeletonBlobBuilder& SkeletonBlobBuilder::CustomData(const std::string& bytes) {
    customData_ = bytes;
    return *this;
}

// Parents {-1, 0, 0, 1} give three quads: joint 0 four times, then joints 1, 2, 2, 2, then joint 3
// four times. That is 24 entries, 8 per quad.
std::vector<uint16_t> SkeletonBlobBuilder::HierarchyEntries() const {
    std::vector<uint16_t> entries;
    std::set<int> remaining;
    for (int i = 0; i < int(parents_.size()); ++i) remaining.insert(i);
    while (!remaining.empty()) {
        std::vector<int> taken;
        for (int j : remaining) {
            const int p = parents_[j];
            // Joints taken in this pass stay in the set until the quad is complete, so a joint
            // never shares a quad with its parent.
            if (p < 0 || !remaining.count(p)) taken.push_back(j);
            if (taken.size() == 4) break;
        }
        // Joints remain but none has a placed parent, which means a cycle; the quads made so far
        // are dropped.
        if (taken.empty()) return {};
        uint16_t quad[8];
        for (size_t k = 0; k < 4; ++k) {
            // With two joints taken, slots 2 and 3 repeat the second one.
            const int j = taken[k < taken.size() ? k : taken.size() - 1];
            const int p = parents_[j];
            uint16_t entry = p < 0 ? 0xFFFF : uint16_t(p);
            // The flag shares the entry with the parent index, so indices must stay below 0x8000.
            if (p >= 0 && noCompensation_[j]) entry |= 0x8000;
            quad[2 * k] = uint16_t(j);
            quad[2 * k + 1] = entry;
        }
        entries.insert(entries.end(), quad, quad + 8);
        for (int j : taken) remaining.erase(j);
    }
    return entries;
}

// Four joints in three quads, without channels or custom data: base pose at 64 + 48 = 112, parents
// at 112 + 192 = 304, flags at 312, joint hashes at 320, total size 336.
SkeletonBlobBuilder::Layout SkeletonBlobBuilder::GetLayout() const {
    Layout l;
    const uint32_t j = NumJoints();
    const uint32_t u = static_cast<uint32_t>(channelFlags_.size());
    l.numQuads = static_cast<uint32_t>(HierarchyEntries().size() / 8);
    l.basePose = Align16(64 + 16 * l.numQuads);
    l.parents = Align16(l.basePose + 48 * j);
    l.userChannelFlags = l.parents + 2 * j;
    uint32_t at = l.userChannelFlags + u;
    if (!customData_.empty()) {
        l.customData = Align16(at);
        at = Align16(l.customData + static_cast<uint32_t>(customData_.size()));
    }
    l.jointHashes = Align16(at);
    l.userChannelHashes = l.jointHashes + 4 * j;
    l.userChannelNodeHashes = l.userChannelHashes + 4 * u;
    l.sizeTotal = Align16(l.userChannelNodeHashes + 4 * u);
    return l;
}

std::string SkeletonBlobBuilder::Build() const {
    const std::vector<uint16_t> entries = HierarchyEntries();
    // No entries for a non-empty joint list means a cycle. A builder without joints still gets a
    // blob, at least the 64-byte header.
    if (entries.empty() && !parents_.empty()) return {};
    const Layout l = GetLayout();
    const uint32_t j = NumJoints();
    const uint32_t u = static_cast<uint32_t>(channelFlags_.size());

    // Sized and zeroed up front, so the gaps between sections and the unwritten header bytes are
    // 0.
    std::string b(l.sizeTotal, '\0');
    PutU32(b, Tag, 0x45533032);
    PutU32(b, SizeTotal, l.sizeTotal);
    // The stored size includes the padding: 5 bytes of custom data are recorded as 16.
    PutU32(b, SizeCustomData,
           customData_.empty()
               ? 0
               : Align16(l.customData + uint32_t(customData_.size())) - l.customData);
    // Covers the three hash tables together with the zeros that follow them.
    PutU32(b, SizeNameHashes, l.sizeTotal - l.jointHashes);
    PutU16(b, NumJointsField, uint16_t(j));
    PutU16(b, NumUserChannelsField, uint16_t(u));
    PutU16(b, NumQuadsField, uint16_t(l.numQuads));
    // Each offset counts from its own field, not from the blob's start: a base pose at 112 is
    // stored at 24 as 88.
    PutU32(b, OffsetBasePose, l.basePose - OffsetBasePose);
    PutU32(b, OffsetParentIndices, l.parents - OffsetParentIndices);
    PutU32(b, OffsetJointNameHashes, l.jointHashes - OffsetJointNameHashes);
    PutU32(b, OffsetUserChannelNameHashes, l.userChannelHashes - OffsetUserChannelNameHashes);
    PutU32(b, OffsetUserChannelNodeNameHashes,
           l.userChannelNodeHashes - OffsetUserChannelNodeNameHashes);
    PutU32(b, OffsetUserChannelFlags, l.userChannelFlags - OffsetUserChannelFlags);
    PutU32(b, OffsetCustomData, customData_.empty() ? 0 : l.customData - OffsetCustomData);

    for (size_t i = 0; i < entries.size(); ++i) PutU16(b, 64 + 2 * i, entries[i]);
    for (uint32_t i = 0; i < j; ++i) {
        const Joint& p = pose_[i];
        // Three groups of four floats, 48 bytes per joint. The fourth float of position and scale
        // is written as 1, whatever the joint holds.
        const float v[12] = {p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w,
                             p.position.x, p.position.y, p.position.z, 1.0f,
                             p.scale.x,    p.scale.y,    p.scale.z,    1.0f};
        std::memcpy(&b[l.basePose + 48 * i], v, 48);
        // The plain parent index; the 0x8000 flag appears only in the quads.
        PutU16(b, l.parents + 2 * i, parents_[i] < 0 ? 0xFFFF : uint16_t(parents_[i]));
        PutU32(b, l.jointHashes + 4 * i, jointHashes_[i]);
    }
    for (uint32_t i = 0; i < u; ++i) {
        b[l.userChannelFlags + i] = char(channelFlags_[i]);
        PutU32(b, l.userChannelHashes + 4 * i, channelHashes_[i]);
        PutU32(b, l.userChannelNodeHashes + 4 * i, channelNodeHashes_[i]);
    }
    if (!customData_.empty()) std::memcpy(&b[l.customData], customData_.data(), customData_.size());
    return b;
}

} // namespace zorvo::test
