#pragma once

#include <cstddef>
#include <cstdint>

#include <zorvo/core/zorvoStaticDictionary.h>
#include <zorvo/Export.h>

namespace zorvo {

// Editable Patricia trie: one heap node per key, linked by pointers, with up-links. It saves to
// the packed form that zorvoStaticDictionary reads (what an archive packer writes) and loads
// back from it. Its own packed arrays stay null, so Scan and Dump find nothing in it. Copies are
// deep.
class ZORVO_API zorvoDictionary : public zorvoStaticDictionary {
public:
    zorvoDictionary();
    // Empty, then Load; an invalid packed trie leaves it empty.
    zorvoDictionary(const PatriciaPackedNode* nodes, const char* names, uint32_t count,
                    uint64_t poolSize);
    zorvoDictionary(const zorvoDictionary& other);
    zorvoDictionary& operator=(const zorvoDictionary& other);
    ~zorvoDictionary() override;

    // False when the key is already present (its value is left alone) or for a null key; the
    // empty key is always present (it is the header's).
    bool Insert(const char* key, int32_t value);
    // False when absent; the empty key is never deleted.
    bool Delete(const char* key);
    // Deletes the key of the first node holding `value` on the path that takes each node's left
    // down-link when it has one, else its right one; false when that path holds no such node.
    bool DeleteByData(int32_t value);
    int32_t Lookup(const char* key) const override;

    // Writes the packed form into new arrays (new[], owned by the caller): `count` nodes in
    // pre-order (right subtree first) and the name pool padded with zeros to a multiple of 4;
    // `poolSize` gets the unpadded size. Returns the node count, or 0 with nothing allocated
    // when the trie does not fit the packed form (more than 65536 nodes, a value outside
    // -1..65534, a bit position above 32767, a pool above 4 GiB) or allocation fails.
    uint32_t Save(PatriciaPackedNode*& nodes, char*& pool, uint32_t& poolSize) const;
    // Replaces the content by a packed trie of `count` nodes over a pool of `poolSize` bytes.
    // False, leaving the dictionary empty, when the arrays are not a well-formed trie (see
    // IsWellFormed) or allocation fails; no packed node is read into two nodes.
    bool Load(const PatriciaPackedNode* nodes, const char* names, uint32_t count,
              uint64_t poolSize);

    // Number of nodes, header included (1 when empty).
    uint32_t Count() const { return count; }

private:
    struct PatriciaNode {
        int32_t bit;
        char* key;
        int32_t value;
        PatriciaNode* left;
        PatriciaNode* right;
    };

    void ClearAll();
    bool InitNode();
    static PatriciaNode* NewNode(int32_t bit, const char* key, std::size_t length, int32_t value);
    static void FreeNode(PatriciaNode* node);
    static char* KeyDup(const char* key, std::size_t length);
    PatriciaNode* LookupNode(const char* key, std::size_t length) const;
    bool CopyFrom(const zorvoDictionary& other);
    static bool IsWellFormed(const PatriciaPackedNode* nodes, const char* names, uint32_t count,
                             uint64_t poolSize);
    static int32_t bit_first_different(const char* a, const char* b);

    PatriciaNode* header = nullptr;
};

} // namespace zorvo
