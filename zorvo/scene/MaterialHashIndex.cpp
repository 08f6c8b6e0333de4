/*
 * Maps a 32-bit name hash to the lowest material index that carries it, through sorted keys split
 * into buckets by the hash's top bits. Reserve sizes the arrays, Set fills one entry per index,
 * and Finish sorts them, after which Find can return matches. Finish frees the input array, so
 * refilling starts again at Reserve.
 */
#include <zorvo/scene/detail/MaterialHashIndex.h>

#include <algorithm>
#include <new>

namespace zorvo {

namespace {

constexpr uint32_t ShortBucket = 8;

} // namespace

bool MaterialHashIndex::Reserve(uint32_t count) {
    keys_.reset();
    given_.reset();
    buckets_.reset();
    count_ = 0;
    bucketBits_ = 0;
    if (count == 0) return true;
    // About one entry per bucket: 2^bits >= count.
    while (bucketBits_ < 32 && (uint64_t{1} << bucketBits_) < count) ++bucketBits_;
    const uint64_t numBuckets = uint64_t{1} << bucketBits_;
    keys_.reset(new (std::nothrow) uint64_t[count]);
    // Left uninitialised, so each index below count needs a Set before Finish.
    given_.reset(new (std::nothrow) uint64_t[count]);
    buckets_.reset(new (std::nothrow) uint32_t[numBuckets + 1]());
    if (!keys_ || !given_ || !buckets_) {
        keys_.reset();
        given_.reset();
        buckets_.reset();
        return false;
    }
    // Assigned last: after a failed allocation it stays 0, so Set and Finish do nothing and Find
    // returns -1.
    count_ = count;
    return true;
}

void MaterialHashIndex::Set(uint32_t index, uint32_t nameHash) {
    if (index < count_) given_[index] = (uint64_t{nameHash} << 32) | index;
}

void MaterialHashIndex::Finish() {
    if (count_ == 0) return;
    const uint32_t shift = 32 - bucketBits_;
    auto bucketOf = [&](uint64_t key) {
        return bucketBits_ == 0 ? 0u : static_cast<uint32_t>((key >> 32) >> shift);
    };
    // Counting sort by bucket (stable: material order within a bucket), then each bucket by
    // (hash, index).
    const uint64_t numBuckets = uint64_t{1} << bucketBits_;
    // Counting one slot up makes the running sum leave each bucket's start in its own slot: sizes
    // 2, 0, 1, 1 give 0, 2, 2, 3, 4.
    for (uint32_t i = 0; i < count_; ++i) ++buckets_[bucketOf(given_[i]) + 1];
    for (uint64_t b = 0; b < numBuckets; ++b) buckets_[b + 1] += buckets_[b];
    for (uint32_t i = 0; i < count_; ++i) {
        // buckets_[b] runs ahead while filling; restored below.
        keys_[buckets_[bucketOf(given_[i])]++] = given_[i];
    }
    // Each slot now holds its bucket's end, which is the next bucket's start; moving from the top
    // down overwrites no value before it is read.
    for (uint64_t b = numBuckets; b > 0; --b) buckets_[b] = buckets_[b - 1];
    buckets_[0] = 0;
    for (uint64_t b = 0; b < numBuckets; ++b) {
        if (buckets_[b + 1] - buckets_[b] > 1)
            std::sort(keys_.get() + buckets_[b], keys_.get() + buckets_[b + 1]);
    }
    given_.reset();
}

int32_t MaterialHashIndex::Find(uint32_t nameHash) const {
    if (count_ == 0) return -1;
    // Must match the bucket choice in Finish; zero bits are handled apart because shifting a
    // 32-bit value by 32 is undefined.
    const uint32_t bucket = bucketBits_ == 0 ? 0u : nameHash >> (32 - bucketBits_);
    const uint64_t* begin = keys_.get() + buckets_[bucket];
    const uint64_t* end = keys_.get() + buckets_[bucket + 1];
    // Index 0 in the low half makes this the smallest possible key for the hash, so duplicates
    // resolve to the lowest index.
    const uint64_t wanted = uint64_t{nameHash} << 32;
    const uint64_t* at = begin;
    if (end - begin <= ShortBucket) {
        while (at != end && *at < wanted) ++at;
    } else {
        at = std::lower_bound(begin, end, wanted);
    }
    if (at == end || (*at >> 32) != nameHash) return -1;
    return static_cast<int32_t>(*at & 0xFFFFFFFFu);
}

} // namespace zorvo
