#pragma once

#include <cstdint>
#include <mutex>

#include <zorvo/core/SharedPayload.h>
#include <zorvo/core/ErrorCode.h>
#include <zorvo/core/zorvoResource.h>
#include <zorvo/core/zorvoStaticDictionary.h>
#include <zorvo/Export.h>

namespace zorvo {

// One entry record of an archive (12 bytes, little-endian).
struct ArchiveEntry {
    uint32_t offset;       // position of the stored stream in the archive file
    uint32_t expandedSize; // size after decoding
    uint32_t storedSize;   // bytes of the stored stream
};
static_assert(sizeof(ArchiveEntry) == 12, "entry records are 12 bytes");

// A packed archive "F.zord" standing for the files of the folder F. Layout: 8 bytes not read,
// N (entries and nodes), P (name pool bytes), N entry records, N packed Patricia nodes (node 0
// the header), the name pool, and each file's LZ block stream somewhere after.
//
// The header and tables are read and checked in full by the first operation that needs them,
// once, on whichever thread calls; file data is read from the archive file on every read.
class ZORVO_API zorvoDatabase : public zorvoResource {
public:
    static constexpr uint32_t kHeaderSize = 16;
    static constexpr uint32_t kMinStoredSize = 13;

    // An original named GetFullPath(path); reads nothing yet.
    explicit zorvoDatabase(const char* path);
    // A clone: takes the original's tables when first used.
    explicit zorvoDatabase(zorvoDatabase* source);
    ~zorvoDatabase() override;

    // Reads and checks the header and tables. A missing file fails with ErrFileNotFound, a
    // malformed one with ErrInvalidFormat (both logged); runs once.
    void Build() override;
    void Initialize() override {}
    void Clone(bool build) override;
    uint32_t ResourceType() const override { return TypeDatabase; }

    // Reads the named file into a new buffer (malloc below alignment 2, AlignedAlloc otherwise);
    // a non-null incoming buffer is released first. ErrLoadFile when the archive cannot be read,
    // the name is absent or the data does not decode; ErrOutOfMemory when allocation fails. On
    // any failure the buffer is null and the size 0.
    _ErrorCode ReadFile(const char* name, void*& buffer, int32_t& size, uint32_t alignment);
    // Reads the stored stream of entry `index` into `storedBuffer` (CompressSize bytes) and
    // decodes it into `output` (ExpandSize bytes). ErrLoadFile for an index outside the table,
    // an unreadable file or data that does not decode to exactly the expanded size.
    _ErrorCode ReadFile(int32_t index, void* storedBuffer, void* output);
    // Entry index of `name`, or -1.
    int32_t FileIndex(const char* name);
    // Number of entries; 0 until the archive has been read successfully.
    uint32_t NumFiles() const;
    // The name at byte `cursor` of the name pool, moving `cursor` past its zero; null when
    // `cursor` is at or beyond the pool's end or the name there is empty.
    const char* EnumFileName(uint32_t& cursor);
    // Stored and expanded sizes of an entry; 0 for an index outside the table or an archive that
    // cannot be read.
    int32_t CompressSize(int32_t index);
    int32_t ExpandSize(int32_t index);

    // Checks on an archive image. The header check takes the first 16 bytes and the archive
    // file's size and gives the size of the block (header and tables): 1 <= N <= 65536,
    // P >= 1, 16 + 24N + P within the file. The table check takes that block: a name pool that
    // ends with a zero; node links below N, name offsets below P, entries 0xFFFF or below N;
    // every entry that a name refers to usable (EntryUsable). All arithmetic is 64-bit. The
    // table has one entry more than there are names; an entry no name refers to is checked only
    // when it is read by index.
    static bool ValidateHeader(const uint8_t* header, uint64_t fileSize, uint32_t& blockSize);
    static bool ValidateTables(const uint8_t* block, uint32_t blockSize, uint64_t fileSize);
    // Both checks on a whole archive held in memory.
    static bool ValidateImage(const uint8_t* image, uint64_t size);
    // Decodes one stored stream of an entry: its own uncompressed size must equal the entry's
    // expanded size. ErrNone or ErrLoadFile.
    static _ErrorCode DecodeEntry(const ArchiveEntry& entry, const void* stored, void* output);
    // A stored size of at least 13 with its data inside the file, and an expanded size that
    // fits in 31 bits.
    static bool EntryUsable(const ArchiveEntry& entry, uint64_t fileSize);
    // An expanded size that the stored stream can decode to (zlibFormat::MaxExtractedSize); a
    // read refuses any other entry with ErrLoadFile before it allocates anything.
    static bool ExpansionPossible(const ArchiveEntry& entry);

private:
    // Builds on first use; true when the tables are there.
    bool EnsureBuilt();
    void ReleaseTables();
    const ArchiveEntry* Entry(int32_t index) const;
    // The entry, when it can be read (EntryUsable and ExpansionPossible); null otherwise.
    const ArchiveEntry* UsableEntry(int32_t index) const;

    // The header and tables read by the original's build, shared with its clones.
    struct Tables {
        Tables() = default;
        Tables(const Tables&) = delete;
        Tables& operator=(const Tables&) = delete;
        ~Tables();
        uint8_t* block = nullptr; // malloc'd
        zorvoStaticDictionary* dictionary = nullptr;
    };

    SharedPayload<Tables> tables;
    // Views into the shared block, valid while `tables` holds it.
    uint8_t* block = nullptr;
    zorvoStaticDictionary* dictionary = nullptr;
    const ArchiveEntry* entries = nullptr;
    const char* names = nullptr;
    uint32_t blockSize = 0;
    uint64_t fileSize = 0; // of the archive file when it was built

    std::mutex buildMutex; // the first build runs once, whichever threads ask
};

} // namespace zorvo
