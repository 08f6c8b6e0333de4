/*
 * Builds a complete archive image in memory from the files queued by Add. Build turns the names
 * into nodes and a pool, codes each file, then lays out header, entry table, nodes, pool and
 * streams in that order. Entries are filled in last, because a stream's offset is known only once
 * everything before it has been appended. The integer helpers copy in host byte order and need
 * their bytes to exist already.
 */
#include "support/ArchiveBuilder.h"

#include <cstdlib>
#include <cstring>

#include <zorvo/core/zlibFormat.h>
#include <zorvo/core/zorvoDictionary.h>

namespace zorvo::test {

ArchiveBuilder& ArchiveBuilder::Add(const std::string& name, const std::string& data,
                                    Coding coding) {
    files_.push_back({name, data, coding});
    return *this;
}

std::string ArchiveBuilder::StoredStream(const std::string& data) {
    // The width must hold the whole stream size, header included, so it is chosen from the data
    // size plus a margin. 238 bytes give 255 and one-byte sizes (stream size 241); 239 give 256
    // and two-byte sizes (stream size 244).
    const uint64_t b = data.size() + 17;
    const uint32_t width = b < 256 ? 1 : b <= 65535 ? 2 : 4;
    const uint32_t widthBits = width == 1 ? 0 : width == 2 ? 1 : 3;
    std::string s(1, static_cast<char>(0x80 | (widthBits << 3)));
    const uint64_t streamSize = 1 + 2 * width + data.size();
    for (uint64_t v : {static_cast<uint64_t>(data.size()), streamSize})
        for (uint32_t k = 0; k < width; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
    return s + data;
}

void ArchiveBuilder::PutU16(std::string& bytes, size_t offset, uint16_t value) {
    std::memcpy(&bytes[offset], &value, sizeof value);
}

void ArchiveBuilder::PutU32(std::string& bytes, size_t offset, uint32_t value) {
    std::memcpy(&bytes[offset], &value, sizeof value);
}

uint32_t ArchiveBuilder::GetU32(const std::string& bytes, size_t offset) {
    uint32_t value;
    std::memcpy(&value, &bytes[offset], sizeof value);
    return value;
}

std::string ArchiveBuilder::Build() const {
    zorvoDictionary dictionary;
    for (size_t i = 0; i < files_.size(); ++i)
        dictionary.Insert(files_[i].name.c_str(), static_cast<int32_t>(i));
    PatriciaPackedNode* nodes = nullptr;
    char* pool = nullptr;
    uint32_t poolSize = 0;
    const uint32_t n = dictionary.Save(nodes, pool, poolSize);
    // Without nodes there is nothing to lay out, and the result is an empty string, not a bare
    // header.
    if (n == 0) return std::string();
    const uint32_t paddedPool = (poolSize + 3) & ~3u;

    std::vector<std::string> streams;
    for (const File& f : files_) {
        if (f.coding == Coding::Stored) {
            streams.push_back(StoredStream(f.data));
            continue;
        }
        void* coded = nullptr;
        uint32_t codedSize = 0;
        zlibFormat::Compress(f.data.data(), &coded, static_cast<uint32_t>(f.data.size()),
                             &codedSize);
        streams.emplace_back(static_cast<const char*>(coded), codedSize);
        std::free(coded);
    }
    // Zero-filled up to the pool, so the tables can be written in place and appending starts with
    // the pool.
    std::string image(PoolOffset(n), '\0');
    std::memcpy(&image[0], "ZORDPACK", 8);
    PutU32(image, 8, n);
    PutU32(image, 12, paddedPool);
    std::memcpy(&image[NodeOffset(n, 0)], nodes, 12 * n);
    image.append(pool, paddedPool);
    delete[] nodes;
    delete[] pool;

    std::vector<uint32_t> offsets;
    for (const std::string& s : streams) {
        offsets.push_back(static_cast<uint32_t>(image.size()));
        image += s;
    }
    // The spare entry that no name refers to stays zero, as a packer may leave it.
    for (uint32_t i = 0; i < files_.size(); ++i) {
        PutU32(image, EntryOffset(i), offsets[i]);
        PutU32(image, EntryOffset(i) + 4, static_cast<uint32_t>(files_[i].data.size()));
        PutU32(image, EntryOffset(i) + 8, static_cast<uint32_t>(streams[i].size()));
    }
    return image;
}

} // namespace zorvo::test
