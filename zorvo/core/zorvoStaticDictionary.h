#pragma once

#include <cstddef>
#include <cstdint>

#include <zorvo/core/zorvoObject.h>
#include <zorvo/Export.h>

namespace zorvo {

// One node of a packed Patricia trie, 12 bytes, stored in archives as it is (little-endian).
struct PatriciaPackedNode {
    int16_t bit;    // bit position tested here; -1 in the header node
    uint16_t entry; // value of the node's key; 0xFFFF for none
    uint16_t left;  // node reached when the tested bit is 0
    uint16_t right; // node reached when the tested bit is 1
    uint32_t name;  // offset of the node's key in the name pool
};
static_assert(sizeof(PatriciaPackedNode) == 12, "packed nodes are 12 bytes");

// Look-up over a packed Patricia trie (node 0 is the header, bit -1, key ""), without unpacking.
// Bit b of a key is bit (b & 7) of byte (b >> 3); bytes after the terminating zero read as 0 and
// a negative position selects the right link. The arrays are not owned; callers hand over only
// arrays that IsValid accepted, so every walk stays inside them.
class ZORVO_API zorvoStaticDictionary : public zorvoObject {
public:
    // Largest node count the 16-bit links can address.
    static constexpr uint32_t kMaxNodes = 65536;

    zorvoStaticDictionary();
    zorvoStaticDictionary(const PatriciaPackedNode* nodes, const char* names, uint32_t count);
    zorvoStaticDictionary(const zorvoStaticDictionary&) = default;
    zorvoStaticDictionary& operator=(const zorvoStaticDictionary&) = default;
    ~zorvoStaticDictionary() override;

    // Entry of `key`, or -1 when it is absent (an entry of 0xFFFF also gives -1).
    virtual int32_t Lookup(const char* key) const;
    // From node `cursor` upwards, the first node whose name contains `pattern`: its index, with
    // `cursor` left on it. -1 with `cursor` = count when none is left; -1 with `cursor` untouched
    // for a negative cursor, a null pattern or a dictionary without packed arrays.
    virtual int32_t Scan(const char* pattern, int32_t& cursor) const;
    // One log line per packed node; nothing without packed arrays.
    void Dump() const;

    // True when the packed arrays are safe to walk: 1 <= count <= 65536, every link below count,
    // every name offset below poolSize, and a pool that ends with a zero byte.
    static bool IsValid(const PatriciaPackedNode* nodes, uint32_t count, const char* names,
                        uint64_t poolSize);

protected:
    // 0 or 1; a negative position counts as 1. `length` is the key's length without its zero.
    static int bit_get(const char* key, std::size_t length, int32_t b);
    // True when both are non-null and equal as strings.
    static bool key_compare(const char* a, const char* b);

    const PatriciaPackedNode* nodes;
    const char* names;
    uint32_t count;
};

} // namespace zorvo
