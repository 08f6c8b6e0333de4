/*
 * Loads an archive's header and lookup tables into one heap block, checks them, and then finds,
 * reads and decodes single entries from the archive on demand. Queries go through EnsureBuilt,
 * which runs Build on first use; Build sizes the block from the header, validates the whole image
 * and sets the state bits last. A copy reads no file of its own: it shares the original's tables
 * through a common holder, so the raw pointers stay valid while either object holds them. Entry
 * data is not kept here, so ReadFile goes back to the archive by its resource name.
 */
#include <zorvo/core/zorvoDatabase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <zorvo/core/ScopedFile.h>
#include <zorvo/core/zlibFormat.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/PathUtil.h>
#include <zorvo/platform/zorvoPlatformMemory.h>

namespace zorvo {
namespace {

// The tables hold one node per entry, so the dictionary's node limit also limits the entries.
constexpr uint32_t kMaxEntries = zorvoStaticDictionary::kMaxNodes;
constexpr uint64_t kEntrySize = sizeof(ArchiveEntry);
constexpr uint64_t kNodeSize = sizeof(PatriciaPackedNode);

uint32_t Read32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The tables lie in the order header, n entries, n nodes, p bytes of names. The entry and node
// sizes are 64-bit, so the products do not wrap for a 32-bit n.
uint64_t TablesEnd(uint32_t n, uint32_t p) {
    return zorvoDatabase::kHeaderSize + (kEntrySize + kNodeSize) * n + p;
}

// The alignment must match the one used to allocate, because it alone selects the function that
// frees the block.
void ReleaseBuffer(void* buffer, uint32_t alignment) {
    if (!buffer) return;
    if (alignment < 2)
        std::free(buffer);
    else
        AlignedFree(buffer);
}

} // namespace

zorvoDatabase::zorvoDatabase(const char* path) {
    // A root-relative path keys the same archive with or without its leading "/".
    while (path && *path == '/') ++path;
    char full[kPathBufferSize];
    // The array has no initial contents, so it is used only when GetFullPath succeeds.
    SetResourceName(zorvoFios::GetFullPath(path, full) ? full : "");
}

// No tables are taken yet; Build shares them once the original is built.
zorvoDatabase::zorvoDatabase(zorvoDatabase* source) : zorvoResource(source) {}

zorvoDatabase::~zorvoDatabase() { ReleaseTables(); }

// The dictionary goes first because it was constructed over nodes and names inside the block.
zorvoDatabase::Tables::~Tables() {
    delete dictionary;
    std::free(block);
}

void zorvoDatabase::ReleaseTables() {
    // The last holder of the shared tables frees them.
    tables.Reset();
    dictionary = nullptr;
    block = nullptr;
    entries = nullptr;
    names = nullptr;
    blockSize = 0;
}

bool zorvoDatabase::ValidateHeader(const uint8_t* header, uint64_t fileSize,
                                   uint32_t& outBlockSize) {
    if (!header || fileSize < kHeaderSize) return false;
    const uint32_t n = Read32(header + 8);
    const uint32_t p = Read32(header + 12);
    if (n < 1 || n > kMaxEntries || p < 1) return false;
    const uint64_t end = TablesEnd(n, p);
    // The end must fit the file and 32 bits, so a forged count cannot request a block larger than
    // the archive.
    if (end > fileSize || end > std::numeric_limits<uint32_t>::max()) return false;
    outBlockSize = static_cast<uint32_t>(end);
    return true;
}

// Requires size to be exactly what the image's own header gives, which keeps the node and name
// pointers below inside the image.
bool zorvoDatabase::ValidateTables(const uint8_t* image, uint32_t size, uint64_t fileSize) {
    uint32_t expected;
    if (!image || size < kHeaderSize || !ValidateHeader(image, fileSize, expected) ||
        expected != size)
        return false;
    const uint32_t n = Read32(image + 8);
    const uint32_t p = Read32(image + 12);
    const auto* nodes =
        reinterpret_cast<const PatriciaPackedNode*>(image + kHeaderSize + kEntrySize * n);
    const char* pool =
        reinterpret_cast<const char*>(image + kHeaderSize + (kEntrySize + kNodeSize) * n);
    if (!zorvoStaticDictionary::IsValid(nodes, n, pool, p)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t index = nodes[i].entry;
        // 0xFFFF marks a node that carries no entry. Entries that no node refers to are not
        // checked in this loop, which is why UsableEntry tests again before a read.
        if (index == 0xFFFF) continue;
        if (index >= n) return false;
        ArchiveEntry e;
        std::memcpy(&e, image + kHeaderSize + kEntrySize * index, sizeof e);
        if (!EntryUsable(e, fileSize)) return false;
    }
    return true;
}

bool zorvoDatabase::EntryUsable(const ArchiveEntry& entry, uint64_t fileSize) {
    // The sum is 64-bit: offset 0xFFFFFFF0 plus 0x20 stored bytes gives 0x100000010 and not 0x10.
    // The expanded size is limited because callers receive it as an int32_t.
    return entry.storedSize >= kMinStoredSize &&
           uint64_t{entry.offset} + entry.storedSize <= fileSize &&
           entry.expandedSize <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
}

bool zorvoDatabase::ExpansionPossible(const ArchiveEntry& entry) {
    // For example, 100 stored bytes can give at most (100 * 258 + 3) / 4 = 6450 bytes, so a claim
    // of 7000 is refused before an output buffer is allocated. Validation does not apply this
    // test, so such an entry blocks only its own reads.
    return entry.expandedSize <= zlibFormat::MaxExtractedSize(entry.storedSize);
}

bool zorvoDatabase::ValidateImage(const uint8_t* image, uint64_t size) {
    uint32_t tables;
    return ValidateHeader(image, size, tables) && ValidateTables(image, tables, size);
}

_ErrorCode zorvoDatabase::DecodeEntry(const ArchiveEntry& entry, const void* stored, void* output) {
    if (!stored || !output || entry.storedSize < 1) return ErrLoadFile;
    const auto* bytes = static_cast<const uint8_t*>(stored);
    // The stream states its own uncompressed size; a stream shorter than the entry claims would
    // leave part of the output unwritten.
    const unsigned code = (bytes[0] >> 3) & 7;
    // Only codes for widths 1, 2, 4 and 8 pass. A first byte of 0x18 gives code 3, so width 4 and
    // a 9-byte header.
    if (code != 0 && code != 1 && code != 3 && code != 7) return ErrLoadFile;
    const uint32_t width = code + 1;
    if (entry.storedSize < 1 + 2 * width) return ErrLoadFile;
    uint64_t uncompressed = 0;
    for (uint32_t i = 0; i < width; ++i) uncompressed |= uint64_t{bytes[1 + i]} << (8 * i);
    if (uncompressed != entry.expandedSize) return ErrLoadFile;
    // For an expanded size of 0, Extract succeeds at once and leaves the output untouched.
    return zlibFormat::Extract(stored, output, entry.storedSize, entry.expandedSize) ? ErrNone
                                                                                     : ErrLoadFile;
}

void zorvoDatabase::Build() {
    std::lock_guard<std::mutex> lock(buildMutex);
    // EnsureBuilt tests the state without the lock, so a thread that waited here may find the
    // build already finished.
    if (IsBuidEnd()) return;

    if (!IsOriginal()) {
        auto* original = dynamic_cast<zorvoDatabase*>(Original());
        // EnsureBuilt may lock the original's mutex while this one is held; excluding this object
        // avoids locking the same mutex twice.
        if (original && original != this && original->EnsureBuilt())
            Clone(true);
        else
            BuildError(ErrCloneResource);
        return;
    }

    const char* path = ResourceName();
    ScopedFile file(path ? zorvoFios::OpenResolved(path, false, false) : nullptr);
    if (!file) {
        BuildError(ErrFileNotFound);
        return;
    }
    // The value stays -1 if the seek fails, and ftell also returns -1 on failure, so one test
    // covers both.
    long end = -1;
    if (std::fseek(file.Get(), 0, SEEK_END) == 0) end = std::ftell(file.Get());
    if (end < 0 || std::fseek(file.Get(), 0, SEEK_SET) != 0) {
        BuildError(ErrLoadFile);
        return;
    }
    const uint64_t archiveSize = static_cast<uint64_t>(end);

    uint8_t header[kHeaderSize];
    uint32_t size = 0;
    if (zorvoFios::Read(file.Get(), header, kHeaderSize) != kHeaderSize ||
        !ValidateHeader(header, archiveSize, size)) {
        BuildError(ErrInvalidFormat);
        return;
    }
    auto* image = static_cast<uint8_t*>(std::malloc(size));
    if (!image) {
        BuildError(ErrOutOfMemory);
        return;
    }
    // The header is kept at the front so that offsets in the block equal those in the file, and
    // ValidateTables can read the counts again.
    std::memcpy(image, header, kHeaderSize);
    const uint32_t rest = size - kHeaderSize;
    if (zorvoFios::Read(file.Get(), image + kHeaderSize, rest) != rest ||
        !ValidateTables(image, size, archiveSize)) {
        std::free(image);
        BuildError(ErrInvalidFormat);
        return;
    }
    const uint32_t n = Read32(image + 8);
    const auto* nodes =
        reinterpret_cast<const PatriciaPackedNode*>(image + kHeaderSize + kEntrySize * n);
    const char* pool = reinterpret_cast<const char*>(nodes + n);
    // zorvoObject allocation gives null instead of throwing.
    auto* lookup = new zorvoStaticDictionary(nodes, pool, n);
    // Nothing owns the image or the dictionary until the holder exists, so this path frees both by
    // hand.
    if (!lookup || !tables.Create()) {
        delete lookup;
        std::free(image);
        BuildError(ErrOutOfMemory);
        return;
    }
    tables->block = image;
    tables->dictionary = lookup;
    block = image;
    blockSize = size;
    fileSize = archiveSize;
    entries = reinterpret_cast<const ArchiveEntry*>(image + kHeaderSize);
    names = pool;
    dictionary = lookup;
    // Published by the state bits: readers look at the tables only after seeing them.
    SetState(StateBuildEnd | StateInitializeEnd | StateBuildOk | StateInitializeOk);
}

void zorvoDatabase::Clone(bool build) {
    if (!build) return;
    auto* original = dynamic_cast<zorvoDatabase*>(Original());
    if (!original || original == this || !original->IsBuidSuccess()) return;
    // Sharing comes before the pointers are copied, so this object holds the tables they point
    // into.
    tables.ShareFrom(original->tables);
    block = original->block;
    dictionary = original->dictionary;
    entries = original->entries;
    names = original->names;
    blockSize = original->blockSize;
    fileSize = original->fileSize;
    SetState(StateBuildEnd | StateInitializeEnd | StateBuildOk | StateInitializeOk);
}

bool zorvoDatabase::EnsureBuilt() {
    if (IsBuidSuccess()) return true;
    // A build that ended in failure is not tried again while IsBuidEnd holds.
    if (!IsBuidEnd()) Build();
    return IsBuidSuccess();
}

const ArchiveEntry* zorvoDatabase::Entry(int32_t index) const {
    // The negative test comes before the cast, so a failed lookup's -1 can be passed straight in
    // and gives null.
    if (index < 0 || static_cast<uint32_t>(index) >= NumFiles()) return nullptr;
    return entries + index;
}

const ArchiveEntry* zorvoDatabase::UsableEntry(int32_t index) const {
    const ArchiveEntry* e = Entry(index);
    return e && EntryUsable(*e, fileSize) && ExpansionPossible(*e) ? e : nullptr;
}

uint32_t zorvoDatabase::NumFiles() const {
    return IsBuidSuccess() && block ? Read32(block + 8) : 0;
}

int32_t zorvoDatabase::FileIndex(const char* name) {
    if (!EnsureBuilt() || !name) return -1;
    return dictionary->Lookup(name);
}

// The cursor is a byte offset into the name pool: start at 0 and pass it back unchanged. With a
// 5-byte pool holding "ab" and "c", it goes 0, 3, 5, and the next call gives null. An empty name
// also gives null, though the cursor still moves past it.
const char* zorvoDatabase::EnumFileName(uint32_t& cursor) {
    if (!EnsureBuilt()) return nullptr;
    const uint32_t poolSize = Read32(block + 12);
    if (cursor >= poolSize) return nullptr;
    const char* name = names + cursor; // the pool ends with a zero
    const std::size_t length = std::strlen(name);
    cursor += static_cast<uint32_t>(length) + 1;
    return length ? name : nullptr;
}

int32_t zorvoDatabase::CompressSize(int32_t index) {
    if (!EnsureBuilt()) return 0;
    const ArchiveEntry* e = Entry(index);
    return e ? static_cast<int32_t>(e->storedSize) : 0;
}

int32_t zorvoDatabase::ExpandSize(int32_t index) {
    if (!EnsureBuilt()) return 0;
    const ArchiveEntry* e = Entry(index);
    // 0 can mean an empty file as well as a bad index or a failed build.
    return e ? static_cast<int32_t>(e->expandedSize) : 0;
}

// The caller provides both buffers: storedBuffer needs room for the stored size and output for the
// expanded size.
_ErrorCode zorvoDatabase::ReadFile(int32_t index, void* storedBuffer, void* output) {
    if (!EnsureBuilt()) return ErrLoadFile;
    const ArchiveEntry* e = UsableEntry(index);
    if (!e || !storedBuffer) return ErrLoadFile;
    if (!zorvoFios::ReadResolved(ResourceName(), storedBuffer, e->storedSize, e->offset))
        return ErrLoadFile;
    return DecodeEntry(*e, storedBuffer, output);
}

_ErrorCode zorvoDatabase::ReadFile(const char* name, void*& buffer, int32_t& size,
                                   uint32_t alignment) {
    // The incoming buffer is freed even if the read then fails, so it must be null or a block
    // obtained with the same kind of alignment.
    ReleaseBuffer(buffer, alignment);
    buffer = nullptr;
    size = 0;
    if (!EnsureBuilt() || !name) return ErrLoadFile;
    const int32_t index = dictionary->Lookup(name);
    const ArchiveEntry* e = UsableEntry(index);
    if (!e) return ErrLoadFile;

    void* scratch = std::malloc(e->storedSize);
    if (!scratch) return ErrOutOfMemory;
    // At least one byte, so that an empty file still gets a buffer of its own.
    const std::size_t bytes = e->expandedSize ? e->expandedSize : 1;
    void* output = alignment < 2 ? std::malloc(bytes) : AlignedAlloc(bytes, alignment);
    if (!output) {
        std::free(scratch);
        return ErrOutOfMemory;
    }
    const _ErrorCode result = ReadFile(index, scratch, output);
    // The scratch block is freed before the result is tested, so success and failure share this
    // release.
    std::free(scratch);
    if (result != ErrNone) {
        ReleaseBuffer(output, alignment);
        return result;
    }
    // The outputs are set only after a full decode; on every failure the caller keeps null and 0.
    // From here the caller owns the buffer.
    buffer = output;
    size = static_cast<int32_t>(e->expandedSize);
    return ErrNone;
}

} // namespace zorvo
