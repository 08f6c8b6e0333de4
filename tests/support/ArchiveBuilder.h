#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvo::test {

// Writes archive images: files are added in order (entry i is the i-th file), the node table and
// name pool come from zorvoDictionary::Save with the names as keys and the entry indices as
// values, and each file is stored LZ-coded through zlibFormat::Compress or as a hand-made stored
// stream. An archive of N nodes has N entries, one more than files: the spare last entry is
// left zero.
class ArchiveBuilder {
public:
    enum class Coding { Lz, Stored };

    ArchiveBuilder& Add(const std::string& name, const std::string& data,
                        Coding coding = Coding::Lz);
    std::string Build() const;

    // A stored stream: flags 0x80 with the size width, the uncompressed and stream sizes, the
    // bytes.
    static std::string StoredStream(const std::string& data);

    // Offsets inside an image of n nodes.
    static size_t EntryOffset(size_t i) { return 16 + 12 * i; }
    static size_t NodeOffset(size_t n, size_t i) { return 16 + 12 * n + 12 * i; }
    static size_t PoolOffset(size_t n) { return 16 + 24 * n; }

    static void PutU16(std::string& bytes, size_t offset, uint16_t value);
    static void PutU32(std::string& bytes, size_t offset, uint32_t value);
    static uint32_t GetU32(const std::string& bytes, size_t offset);

private:
    struct File {
        std::string name;
        std::string data;
        Coding coding;
    };
    std::vector<File> files_;
};

} // namespace zorvo::test
