/*
 * Finds names in a packed trie where it lies in memory, so the arrays must outlive the dictionary.
 * Lookup follows single bits of the key down to one candidate and then compares the whole string;
 * Scan and Dump ignore the links and go through the nodes in array order.
 */
#include <zorvo/core/zorvoStaticDictionary.h>

#include <cstring>

#include <zorvo/core/zorvoLog.h>

namespace zorvo {

zorvoStaticDictionary::zorvoStaticDictionary() : nodes(nullptr), names(nullptr), count(0) {}

zorvoStaticDictionary::zorvoStaticDictionary(const PatriciaPackedNode* nodes_, const char* names_,
                                             uint32_t count_)
    : nodes(nodes_), names(names_), count(count_) {}

zorvoStaticDictionary::~zorvoStaticDictionary() = default;

int zorvoStaticDictionary::bit_get(const char* key, std::size_t length, int32_t b) {
    if (b < 0) return 1;
    // Position 10, for example, is bit 2 of byte 1.
    const std::size_t byte = static_cast<std::size_t>(b) >> 3;
    if (byte >= length) return 0;
    return (static_cast<unsigned char>(key[byte]) >> (b & 7)) & 1;
}

bool zorvoStaticDictionary::key_compare(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

bool zorvoStaticDictionary::IsValid(const PatriciaPackedNode* nodes_, uint32_t count_,
                                    const char* names_, uint64_t poolSize) {
    if (!nodes_ || !names_ || count_ == 0 || count_ > kMaxNodes) return false;
    // This last zero ends every string that starts below poolSize, so strcmp and strstr stop
    // inside the pool.
    if (poolSize == 0 || names_[poolSize - 1] != '\0') return false;
    for (uint32_t i = 0; i < count_; ++i) {
        const PatriciaPackedNode& n = nodes_[i];
        if (n.left >= count_ || n.right >= count_ || n.name >= poolSize) return false;
    }
    return true;
}

int32_t zorvoStaticDictionary::Lookup(const char* key) const {
    if (!nodes || count == 0 || !key) return -1;
    const std::size_t length = std::strlen(key);
    // Bit positions grow strictly along the walk, so it ends after at most 32768 steps.
    int32_t previous = nodes[0].bit;
    const PatriciaPackedNode* node = &nodes[nodes[0].right];
    // A link to a node whose bit is not greater leads back up the trie (or to the node itself) and
    // marks the candidate.
    while (node->bit > previous) {
        previous = node->bit;
        node = &nodes[bit_get(key, length, node->bit) ? node->right : node->left];
    }
    // The walk tests only some of the bits, so an absent key also arrives at a node; the full
    // comparison decides.
    if (!key_compare(key, names + node->name) || node->entry == 0xFFFF) return -1;
    return node->entry;
}

int32_t zorvoStaticDictionary::Scan(const char* pattern, int32_t& cursor) const {
    if (!nodes || !pattern || cursor < 0) return -1;
    for (uint32_t i = static_cast<uint32_t>(cursor); i < count; ++i) {
        if (std::strstr(names + nodes[i].name, pattern)) {
            // The cursor stays on the match: a caller must add 1 before the next call or it gets
            // the same node again.
            cursor = static_cast<int32_t>(i);
            return cursor;
        }
    }
    cursor = static_cast<int32_t>(count);
    return -1;
}

void zorvoStaticDictionary::Dump() const {
    if (!nodes) return;
    for (uint32_t i = 0; i < count; ++i) {
        const PatriciaPackedNode& n = nodes[i];
        zorvo_printf("bit:%x, entry:%d, left:%d, right:%d, %s\n",
                     static_cast<unsigned>(static_cast<int32_t>(n.bit)), n.entry, n.left, n.right,
                     names + n.name);
    }
}

} // namespace zorvo
