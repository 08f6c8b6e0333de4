// Archive images from arbitrary bytes: the pure validator, and over an image it accepts, name
// look-ups and every usable entry decoded as the archive reads it: its stored stream copied into
// an allocation of exactly its size, decoded into one of exactly the expanded size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <zorvo/core/zorvoDatabase.h>
#include <zorvo/core/zorvoStaticDictionary.h>

namespace {

using zorvo::ArchiveEntry;
using zorvo::PatriciaPackedNode;
using zorvo::zorvoDatabase;
using zorvo::zorvoStaticDictionary;

uint32_t Read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy, so a read past the end is caught.
    uint8_t* image = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!image) {
        return 0;
    }
    if (size) {
        std::memcpy(image, data, size);
    }
    if (!zorvoDatabase::ValidateImage(image, size)) {
        std::free(image);
        return 0;
    }
    const uint32_t n = Read32(image + 8);
    const uint32_t poolSize = Read32(image + 12);
    const auto* nodes = reinterpret_cast<const PatriciaPackedNode*>(image + 16 + 12 * size_t{n});
    const char* pool = reinterpret_cast<const char*>(nodes + n);
    const zorvoStaticDictionary dictionary(nodes, pool, n);

    // Every name in the pool, looked up; a found entry is one of the table's.
    for (uint32_t cursor = 0; cursor < poolSize;) {
        const char* name = pool + cursor;
        cursor += static_cast<uint32_t>(std::strlen(name)) + 1;
        const int32_t entry = dictionary.Lookup(name);
        if (entry < -1 || entry >= static_cast<int32_t>(n)) {
            std::abort();
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        ArchiveEntry e;
        std::memcpy(&e, image + 16 + 12 * size_t{i}, sizeof e);
        if (!zorvoDatabase::EntryUsable(e, size)) {
            // Only an entry that no name refers to may be unusable.
            for (uint32_t k = 0; k < n; ++k) {
                if (nodes[k].entry == i) {
                    std::abort();
                }
            }
            continue;
        }
        // The reader's own bound on what an entry may claim.
        if (!zorvoDatabase::ExpansionPossible(e)) {
            continue;
        }
        void* stored = std::malloc(e.storedSize);
        void* output = std::malloc(e.expandedSize ? e.expandedSize : 1);
        if (stored && output) {
            std::memcpy(stored, image + e.offset, e.storedSize);
            const _ErrorCode code = zorvoDatabase::DecodeEntry(e, stored, output);
            if (code != ErrNone && code != ErrLoadFile) {
                std::abort();
            }
        }
        std::free(stored);
        std::free(output);
    }
    std::free(image);
    return 0;
}
