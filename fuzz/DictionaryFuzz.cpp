// Packed Patricia tries from arbitrary bytes: count (u32), pool size (u32), count 12-byte nodes,
// the pool, and the rest as a key. Look-ups and scans run only over arrays the validator accepts;
// a trie that loads into the editable form must save, load and save again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zorvo/core/zorvoDictionary.h>
#include <zorvo/core/zorvoStaticDictionary.h>

namespace {

using zorvo::PatriciaPackedNode;
using zorvo::zorvoDictionary;
using zorvo::zorvoStaticDictionary;

struct Saved {
    std::vector<uint8_t> nodes;
    std::vector<char> pool;
    uint32_t count = 0;
    uint32_t poolSize = 0;
};

Saved Save(const zorvoDictionary& d) {
    Saved s;
    PatriciaPackedNode* nodes = nullptr;
    char* pool = nullptr;
    s.count = d.Save(nodes, pool, s.poolSize);
    if (s.count == 0) {
        return s;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(nodes);
    s.nodes.assign(bytes, bytes + 12 * size_t{s.count});
    s.pool.assign(pool, pool + ((s.poolSize + 3) & ~3u));
    delete[] nodes;
    delete[] pool;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) {
        return 0;
    }
    uint32_t count, poolSize;
    std::memcpy(&count, data, 4);
    std::memcpy(&poolSize, data + 4, 4);
    const uint64_t nodeBytes = 12 * uint64_t{count};
    if (nodeBytes + poolSize > size - 8) {
        return 0;
    }
    // Exact-size heap copies, so a read past any of them is caught.
    std::vector<PatriciaPackedNode> nodes(count);
    if (count) {
        std::memcpy(nodes.data(), data + 8, nodeBytes);
    }
    char* pool = static_cast<char*>(std::malloc(poolSize ? poolSize : 1));
    if (!pool) {
        return 0;
    }
    std::memcpy(pool, data + 8 + nodeBytes, poolSize);
    const size_t keyOffset = 8 + nodeBytes + poolSize;
    std::string keyText(reinterpret_cast<const char*>(data + keyOffset), size - keyOffset);
    const size_t keyLength = std::strlen(keyText.c_str());
    char* key = static_cast<char*>(std::malloc(keyLength + 1));
    if (!key) {
        std::free(pool);
        return 0;
    }
    std::memcpy(key, keyText.c_str(), keyLength + 1);

    if (zorvoStaticDictionary::IsValid(nodes.data(), count, pool, poolSize)) {
        const zorvoStaticDictionary packed(nodes.data(), pool, count);
        packed.Lookup(key);
        packed.Lookup("");
        int32_t cursor = 0;
        while (packed.Scan(key, cursor) >= 0) {
            ++cursor;
        }

        zorvoDictionary loaded;
        if (loaded.Load(nodes.data(), pool, count, poolSize)) {
            // A loaded trie answers as the packed one does.
            for (uint32_t i = 0; i < count; ++i) {
                const char* name = pool + nodes[i].name;
                if (loaded.Lookup(name) != packed.Lookup(name)) {
                    std::abort();
                }
            }
            const Saved first = Save(loaded);
            zorvoDictionary again;
            if (first.count != 0 &&
                (!again.Load(reinterpret_cast<const PatriciaPackedNode*>(first.nodes.data()),
                             first.pool.data(), first.count, first.pool.size()) ||
                 Save(again).nodes != first.nodes || Save(again).pool != first.pool)) {
                std::abort();
            }
            // Edits keep the trie whole.
            const bool inserted = loaded.Insert(key, 7);
            if (inserted && loaded.Lookup(key) != 7) {
                std::abort();
            }
            if (inserted && !loaded.Delete(key)) {
                std::abort();
            }
            loaded.DeleteByData(0);
            zorvoDictionary copy(loaded);
            Save(copy);
        }
    }
    std::free(key);
    std::free(pool);
    return 0;
}
