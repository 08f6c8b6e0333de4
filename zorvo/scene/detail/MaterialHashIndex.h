#pragma once

#include <cstdint>
#include <memory>

namespace zorvo {

// The materials of a figure by name hash: meshes name their material by its hash, and the first
// material with that hash is the one meant. The entries are bucketed by the top bits of the hash
// and ordered within each bucket, so a look-up costs a short scan for ordinary hashes and a
// binary search at worst: resolving every mesh stays O(n log n) whatever hashes a file holds.
class MaterialHashIndex {
public:
    MaterialHashIndex() = default;
    MaterialHashIndex(const MaterialHashIndex&) = delete;
    MaterialHashIndex& operator=(const MaterialHashIndex&) = delete;

    // Room for `count` materials, each then given once with Set; false when memory ran out.
    bool Reserve(uint32_t count);
    void Set(uint32_t index, uint32_t nameHash);
    // Orders the entries; after the last Set and before the first Find.
    void Finish();
    // The lowest material index whose hash is `nameHash`, or -1.
    int32_t Find(uint32_t nameHash) const;

private:
    std::unique_ptr<uint64_t[]> keys_;    // hash << 32 | index, by bucket after Finish
    std::unique_ptr<uint64_t[]> given_;   // in material order, until Finish
    std::unique_ptr<uint32_t[]> buckets_; // first entry of each bucket, and the end
    uint32_t count_ = 0;
    uint32_t bucketBits_ = 0;
};

} // namespace zorvo
