// Archive images from arbitrary bytes, each piece in an allocation of exactly its size as the
// archive reads it from its file: the 16-byte header, then the block of header and tables it
// states, then per entry its stored stream, decoded into one of exactly the expanded size. The
// in-memory check of the whole image must agree with the two checks on the pieces; over an
// accepted block, every name of the pool is looked up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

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

// An exact-size heap copy of `size` bytes at `from`, so a read past the end is caught.
std::unique_ptr<uint8_t[]> Copy(const uint8_t* from, size_t size) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), from, size);
    return copy;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

// The checks as the archive's build makes them: false for a file it refuses.
bool ValidatePieces(const uint8_t* data, size_t size, std::unique_ptr<uint8_t[]>& block,
                    uint32_t& blockSize) {
    if (size < zorvoDatabase::kHeaderSize) return false;
    const std::unique_ptr<uint8_t[]> header = Copy(data, zorvoDatabase::kHeaderSize);
    if (!zorvoDatabase::ValidateHeader(header.get(), size, blockSize)) return false;
    Check(blockSize >= zorvoDatabase::kHeaderSize && blockSize <= size);
    block = Copy(data, blockSize);
    return zorvoDatabase::ValidateTables(block.get(), blockSize, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> block;
    uint32_t blockSize = 0;
    const bool accepted = ValidatePieces(data, size, block, blockSize);
    {
        const std::unique_ptr<uint8_t[]> image = Copy(data, size);
        Check(zorvoDatabase::ValidateImage(image.get(), size) == accepted);
    }
    if (!accepted) return 0;

    const uint32_t n = Read32(block.get() + 8);
    const uint32_t poolSize = Read32(block.get() + 12);
    const auto* nodes =
        reinterpret_cast<const PatriciaPackedNode*>(block.get() + 16 + 12 * size_t{n});
    const char* pool = reinterpret_cast<const char*>(nodes + n);
    const zorvoStaticDictionary dictionary(nodes, pool, n);

    // Every name in the pool, looked up; a found entry is one of the table's.
    for (uint32_t cursor = 0; cursor < poolSize;) {
        const char* name = pool + cursor;
        cursor += static_cast<uint32_t>(std::strlen(name)) + 1;
        const int32_t entry = dictionary.Lookup(name);
        Check(entry >= -1 && entry < static_cast<int32_t>(n));
    }
    for (uint32_t i = 0; i < n; ++i) {
        ArchiveEntry e;
        std::memcpy(&e, block.get() + 16 + 12 * size_t{i}, sizeof e);
        if (!zorvoDatabase::EntryUsable(e, size)) {
            // Only an entry that no name refers to may be unusable.
            for (uint32_t k = 0; k < n; ++k) Check(nodes[k].entry != i);
            continue;
        }
        // The reader's own bound on what an entry may claim.
        if (!zorvoDatabase::ExpansionPossible(e)) continue;
        void* stored = std::malloc(e.storedSize);
        void* output = std::malloc(e.expandedSize ? e.expandedSize : 1);
        if (stored && output) {
            std::memcpy(stored, data + e.offset, e.storedSize);
            const _ErrorCode code = zorvoDatabase::DecodeEntry(e, stored, output);
            Check(code == ErrNone || code == ErrLoadFile);
        }
        std::free(stored);
        std::free(output);
    }
    return 0;
}
