// labels: thread
#include <zorvo/core/zorvoDatabase.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <zorvo/core/zlibFormat.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/platform/zorvoPlatformMemory.h>

#include "support/ArchiveBuilder.h"
#include "support/FuzzSeed.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;
using zorvo::test::ArchiveBuilder;

// Text that the LZ coder actually shortens, with a distinct head.
std::string Compressible(const std::string& head, size_t repeats) {
    std::string text = head;
    for (size_t i = 0; i < repeats; ++i) text += "bone matrix " + std::to_string(i % 7) + "; ";
    return text;
}

struct Read {
    _ErrorCode code;
    std::string bytes;
    int32_t size;
    bool bufferNull;
};

// Reads through the resource manager and releases the buffer.
Read ManagerRead(const char* path, uint32_t alignment = 0) {
    void* buffer = nullptr;
    int32_t size = -1;
    const _ErrorCode code =
        zorvoResourceManager::Instance().ReadFile(path, buffer, size, alignment);
    Read r{code, {}, size, buffer == nullptr};
    if (buffer) {
        if (code == ErrNone) r.bytes.assign(static_cast<char*>(buffer), size);
        if (alignment >= 2)
            AlignedFree(buffer);
        else
            std::free(buffer);
    }
    return r;
}

Read ArchiveRead(zorvoDatabase& db, const char* name) {
    void* buffer = nullptr;
    int32_t size = -1;
    const _ErrorCode code = db.ReadFile(name, buffer, size, 0);
    Read r{code, {}, size, buffer == nullptr};
    if (buffer && code == ErrNone) r.bytes.assign(static_cast<char*>(buffer), size);
    std::free(buffer);
    return r;
}

class Archive : public testing::Test {
protected:
    void SetUp() override { zorvoFios::SetRoot(dir.Path().c_str()); }
    void TearDown() override { zorvoResourceManager::Delete(); }

    void StartManager() { zorvoResourceManager::New(); }
    static zorvoResourceManager& Manager() { return zorvoResourceManager::Instance(); }
    std::string Full(const std::string& relative) const { return dir.Path() + relative; }
    zorvoResource* Registered(const std::string& archive) const {
        return Manager().GetResource(Full(archive).c_str(), TypeDatabase, 1);
    }

    zorvo::test::TempDir dir;
};

// ---------------------------------------------------------------------------------------------
// Reading.

TEST_F(Archive, HandMadeArchiveReadsByteForByte) {
    // One file "hi.txt" = "hello, world" as a stored stream. Its node parts from "" at bit 3
    // ('h' = 0x68) with its right link to itself; the spare second entry, which no name refers
    // to, is left zero.
    std::string image;
    auto u16 = [&](uint16_t v) { image.append(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [&](uint32_t v) { image.append(reinterpret_cast<const char*>(&v), 4); };
    image += "handmade";
    u32(2);  // N
    u32(8);  // P: "\0hi.txt\0"
    u32(72); // data offset: 16 + 24 * 2 + 8
    u32(12); // expanded size
    u32(15); // stored size: flags, U, S, 12 bytes
    u32(0);
    u32(0);
    u32(0); // the spare entry
    u16(0xFFFF);
    u16(0xFFFF);
    u16(0);
    u16(1);
    u32(0); // header node: bit -1
    u16(3);
    u16(0);
    u16(0);
    u16(1);
    u32(1); // "hi.txt": bit 3, entry 0
    image += std::string("\0hi.txt\0", 8);
    image += std::string("\x80\x0c\x0f", 3) + "hello, world";
    ASSERT_EQ(image.size(), 87u);
    EXPECT_EQ(image, ArchiveBuilder()
                         .Add("hi.txt", "hello, world", ArchiveBuilder::Coding::Stored)
                         .Build()
                         .replace(0, 8, "handmade"));
    EXPECT_TRUE(
        zorvoDatabase::ValidateImage(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
    zorvo::test::WriteFuzzSeed("Archive", "handmade", image);

    dir.WriteFile("pack.zord", image);
    StartManager();
    const Read r = ManagerRead("pack/hi.txt", 16);
    EXPECT_EQ(r.code, ErrNone);
    EXPECT_EQ(r.bytes, "hello, world");
    EXPECT_EQ(r.size, 12);
}

TEST_F(Archive, ReadsCodedFilesAndDescribesItsEntries) {
    const std::string hero = Compressible("FIGURE", 300);
    const std::string skin = Compressible("TEXTURE", 40);
    const std::string image =
        ArchiveBuilder()
            .Add("hero.zorf", hero)
            .Add("textures/skin.zori", skin)
            .Add("notes.txt", "stored as it is", ArchiveBuilder::Coding::Stored)
            .Build();
    zorvo::test::WriteFuzzSeed("Archive", "three-files", image);
    dir.WriteFile("models.zord", image);
    zorvoDatabase db("models.zord");
    EXPECT_STREQ(db.ResourceName(), Full("models.zord").c_str());
    EXPECT_EQ(db.NumFiles(), 0u); // nothing read yet
    EXPECT_FALSE(db.IsBuidEnd());

    EXPECT_EQ(ArchiveRead(db, "hero.zorf").bytes, hero);
    EXPECT_EQ(db.NumFiles(), 4u); // three files and the header node
    EXPECT_EQ(db.GetState() & 0xF, 0xFu);
    EXPECT_EQ(ArchiveRead(db, "textures/skin.zori").bytes, skin);
    EXPECT_EQ(ArchiveRead(db, "notes.txt").bytes, "stored as it is");

    const int32_t index = db.FileIndex("hero.zorf");
    ASSERT_EQ(index, 0);
    EXPECT_EQ(db.FileIndex("missing"), -1);
    EXPECT_EQ(db.FileIndex(""), -1);
    EXPECT_EQ(db.ExpandSize(index), static_cast<int32_t>(hero.size()));
    EXPECT_LT(db.CompressSize(index), db.ExpandSize(index));
    std::vector<char> stored(db.CompressSize(index)), output(db.ExpandSize(index));
    EXPECT_EQ(db.ReadFile(index, stored.data(), output.data()), ErrNone);
    EXPECT_EQ(std::string(output.begin(), output.end()), hero);

    for (int32_t bad : {-1, 4, 1000, INT32_MIN}) {
        EXPECT_EQ(db.ReadFile(bad, stored.data(), output.data()), ErrLoadFile) << bad;
        EXPECT_EQ(db.CompressSize(bad), 0) << bad;
        EXPECT_EQ(db.ExpandSize(bad), 0) << bad;
    }
    // The spare entry (index 3) is zero: the archive builds, but it cannot be read by index.
    EXPECT_EQ(db.CompressSize(3), 0);
    EXPECT_EQ(db.ReadFile(3, stored.data(), output.data()), ErrLoadFile);

    std::vector<std::string> names;
    uint32_t cursor = 1; // past the header's empty name
    while (const char* name = db.EnumFileName(cursor)) names.push_back(name);
    EXPECT_EQ(names.size(), 3u);
    uint32_t end = 100000;
    EXPECT_EQ(db.EnumFileName(end), nullptr);
}

// Archives are shared by cloning, never copied (a copy once missed the file size and so failed
// every read). A clone shares the original's tables, which outlive the original.
static_assert(!std::is_copy_constructible_v<zorvoDatabase>);
static_assert(!std::is_copy_assignable_v<zorvoDatabase>);

TEST_F(Archive, ClonesShareTheTablesAndOutliveTheOriginal) {
    const std::string hero = Compressible("FIGURE", 200);
    dir.WriteFile("models.zord", ArchiveBuilder().Add("hero.zorf", hero).Build());
    auto* original = new zorvoDatabase("models.zord");
    auto* early = new zorvoDatabase(original); // made before the original has read anything
    EXPECT_EQ(ArchiveRead(*early, "hero.zorf").bytes, hero);
    EXPECT_TRUE(original->IsBuidSuccess());
    auto* late = new zorvoDatabase(original);
    EXPECT_EQ(late->NumFiles(), 0u);
    EXPECT_EQ(ArchiveRead(*late, "hero.zorf").bytes, hero);
    EXPECT_EQ(late->NumFiles(), 2u);
    delete original;
    EXPECT_EQ(ArchiveRead(*early, "hero.zorf").bytes, hero);
    delete early;
    EXPECT_EQ(ArchiveRead(*late, "hero.zorf").bytes, hero);
    EXPECT_EQ(late->FileIndex("hero.zorf"), 0);
    delete late;
}

TEST_F(Archive, InnermostArchiveWins) {
    dir.WriteFile("models/hero.zord", ArchiveBuilder().Add("hero.zorf", "inner hero data").Build());
    dir.WriteFile("models.zord", ArchiveBuilder()
                                     .Add("hero/hero.zorf", "outer hero data")
                                     .Add("other.zorf", "other figure data")
                                     .Build());
    for (bool atStartUp : {true, false}) {
        SCOPED_TRACE(atStartUp ? "registered at start-up" : "registered by the first read");
        if (atStartUp)
            StartManager();
        else {
            // The archives are written after the start-up search ran.
            std::filesystem::rename(Full("models.zord"), Full("m.tmp"));
            std::filesystem::rename(Full("models/hero.zord"), Full("h.tmp"));
            StartManager();
            std::filesystem::rename(Full("m.tmp"), Full("models.zord"));
            std::filesystem::rename(Full("h.tmp"), Full("models/hero.zord"));
            EXPECT_EQ(Registered("models.zord"), nullptr);
        }
        EXPECT_EQ(ManagerRead("models/hero/hero.zorf").bytes, "inner hero data");
        EXPECT_EQ(ManagerRead("models/other.zorf").bytes, "other figure data");
        // A leading "/" names the same root-relative file and the same archive.
        EXPECT_EQ(ManagerRead("/models/other.zorf").bytes, "other figure data");
        int32_t offset = 0, slashOffset = 0;
        zorvoDatabase* plain = Manager().GetDB("models/other.zorf", offset);
        zorvoDatabase* slashed = Manager().GetDB("/models/other.zorf", slashOffset);
        EXPECT_EQ(plain, slashed);
        EXPECT_EQ(offset, 7);
        EXPECT_EQ(slashOffset, 8);
        EXPECT_EQ(plain, Registered("models.zord"));
        EXPECT_NE(Registered("models/hero.zord"), nullptr);
        zorvoResourceManager::Delete();
    }
}

TEST_F(Archive, FailedLookupsGiveTheirCodes) {
    dir.WriteFile("models.zord", ArchiveBuilder().Add("hero.zorf", "outer hero data").Build());
    dir.WriteFile("models/hero.zord", ArchiveBuilder().Add("hero.zorf", "inner hero data").Build());
    dir.WriteFile("plain.zorf", "");
    StartManager();
    // Archives that appear later are only registered when a read looks for them.
    dir.WriteFile("late.zord", ArchiveBuilder().Add("a.zorf", "late figure data").Build());
    const struct {
        const char* path;
        _ErrorCode code;
    } rows[] = {
        {"hero.zorf", ErrFileNotFound},         // no folder part
        {"plain.zorf", ErrFileNotFound},        // empty plain file, no folder part
        {"./late/a.zorf", ErrFileNotFound},     // begins with "."
        {"models/missing.zorf", ErrLoadFile},   // name absent from an existing archive
        {"models/hero", ErrLoadFile},           // the folder itself: the empty name
        {"nowhere/hero.zorf", ErrFileNotFound}, // no archive in any enclosing folder
        {"models/hero/hero.zorf", ErrNone},
    };
    for (const auto& row : rows) {
        const Read r = ManagerRead(row.path);
        EXPECT_EQ(r.code, row.code) << row.path;
        if (row.code != ErrNone) {
            EXPECT_TRUE(r.bufferNull) << row.path;
            EXPECT_EQ(r.size, 0) << row.path;
        }
    }
    EXPECT_EQ(Registered("late.zord"), nullptr); // "./late" was not looked at
    EXPECT_EQ(ManagerRead("late/a.zorf").bytes, "late figure data");
    EXPECT_NE(Registered("late.zord"), nullptr);
}

TEST_F(Archive, VanishedArchiveLogsOnceAndFailsEveryRead) {
    dir.WriteFile("pack.zord", ArchiveBuilder().Add("a.zorf", "some figure data").Build());
    StartManager();
    std::filesystem::remove(Full("pack.zord"));
    testing::internal::CaptureStdout();
    const Read first = ManagerRead("pack/a.zorf");
    const Read second = ManagerRead("pack/a.zorf");
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first.code, ErrLoadFile);
    EXPECT_EQ(second.code, ErrLoadFile);
    EXPECT_EQ(said, Full("pack.zord") + " : File not found\n");
    EXPECT_EQ(Registered("pack.zord")->GetErrorCode(), ErrFileNotFound);
}

TEST_F(Archive, FailedDecodeReleasesTheBufferAndClearsTheSize) {
    std::string image = ArchiveBuilder()
                            .Add("a.zorf", "a stored figure", ArchiveBuilder::Coding::Stored)
                            .Add("b.zorf", "second stored file", ArchiveBuilder::Coding::Stored)
                            .Build();
    // The first stream claims one byte less than its entry's expanded size.
    const uint32_t offset = ArchiveBuilder::GetU32(image, ArchiveBuilder::EntryOffset(0));
    image[offset + 1] = static_cast<char>(image[offset + 1] - 1);
    zorvo::test::WriteFuzzSeed("Archive", "short-stream", image);
    dir.WriteFile("pack.zord", image);
    StartManager();
    for (uint32_t alignment : {0u, 16u}) {
        void* buffer = alignment < 2 ? std::malloc(8) : AlignedAlloc(8, alignment);
        int32_t size = -1;
        EXPECT_EQ(Manager().ReadFile("pack/a.zorf", buffer, size, alignment), ErrLoadFile);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(size, 0);
    }
    EXPECT_EQ(ManagerRead("pack/b.zorf").bytes, "second stored file");
    // A stream that no longer decodes after it was read in.
    auto* db = static_cast<zorvoDatabase*>(Registered("pack.zord"));
    image[offset + 1] = static_cast<char>(image[offset + 1] + 1);
    image[offset] = 0x38; // an LZ-coded stream with 8-byte sizes that its bytes do not make
    dir.WriteFile("pack.zord", image);
    EXPECT_EQ(ArchiveRead(*db, "a.zorf").code, ErrLoadFile);
    // The archive file shrank below an entry's data.
    dir.WriteFile("pack.zord", image.substr(0, image.size() - 4));
    const Read r = ArchiveRead(*db, "b.zorf");
    EXPECT_EQ(r.code, ErrLoadFile);
    EXPECT_TRUE(r.bufferNull);
    EXPECT_EQ(r.size, 0);
}

// An entry's expanded size is the file's word: one the stored stream cannot decode to is refused
// before anything is allocated for it. Run where the address space is too small for the claim,
// an allocation would fail with ErrOutOfMemory instead.
TEST_F(Archive, ExpandedSizeBeyondTheCodecsRatioIsRefusedBeforeAllocating) {
    const std::string data = Compressible("SKIN", 40);
    std::string image = ArchiveBuilder().Add("a.zorf", data).Add("b.zorf", data).Build();
    const uint32_t stored = ArchiveBuilder::GetU32(image, ArchiveBuilder::EntryOffset(0) + 8);
    // Entry 0 claims 2^31 - 1 bytes, far past what its stored bytes can give; entry 1 claims the
    // most its bytes could decode to (its own stream still states the true size).
    ArchiveBuilder::PutU32(image, ArchiveBuilder::EntryOffset(0) + 4, 0x7FFFFFFFu);
    const ArchiveEntry bound{0, static_cast<uint32_t>(zlibFormat::MaxExtractedSize(stored)),
                             stored};
    EXPECT_TRUE(zorvoDatabase::ExpansionPossible(bound));
    EXPECT_FALSE(zorvoDatabase::ExpansionPossible({0, bound.expandedSize + 1, stored}));
    EXPECT_TRUE(
        zorvoDatabase::ValidateImage(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
    zorvo::test::WriteFuzzSeed("Archive", "huge-expanded-size", image);
    dir.WriteFile("pack.zord", image);
    StartManager();
    EXPECT_EQ(ManagerRead("pack/b.zorf").bytes, data);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers reserve more address space than any limit below would leave.
    const Read r = ManagerRead("pack/a.zorf");
    EXPECT_EQ(r.code, ErrLoadFile);
    EXPECT_TRUE(r.bufferNull);
#else
    auto readUnderLimit = [] {
        const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        const Read r = ManagerRead("pack/a.zorf");
        if (r.code == ErrOutOfMemory) std::_Exit(1);
        std::_Exit(r.code == ErrLoadFile && r.bufferNull && r.size == 0 ? 0 : 2);
    };
    EXPECT_EXIT(readUnderLimit(), testing::ExitedWithCode(0), "");
#endif
}

// ---------------------------------------------------------------------------------------------
// Hostile archives: the build fails with ErrInvalidFormat and every read with ErrLoadFile.

TEST_F(Archive, MalformedArchivesFailTheirBuild) {
    const std::string good = ArchiveBuilder()
                                 .Add("a.zorf", "first figure data")
                                 .Add("b.zorf", "second figure data")
                                 .Build();
    const size_t n = 3;
    ASSERT_EQ(ArchiveBuilder::GetU32(good, 8), n);
    const uint32_t pool = ArchiveBuilder::GetU32(good, 12);
    const size_t node1 = ArchiveBuilder::NodeOffset(n, 1);
    const size_t entry1 = ArchiveBuilder::EntryOffset(1);
    using Put = ArchiveBuilder;
    struct Row {
        const char* label;
        std::string image;
    };
    auto with = [&](auto change) {
        std::string image = good;
        change(image);
        return image;
    };
    const std::vector<Row> rows = {
        {"header cut short", good.substr(0, 12)},
        {"no entries", with([](std::string& s) { Put::PutU32(s, 8, 0); })},
        {"more than 65536 entries", with([](std::string& s) { Put::PutU32(s, 8, 65537); })},
        {"entry count that overflows 32 bits",
         with([](std::string& s) { Put::PutU32(s, 8, 0xFFFFFFFFu); })},
        {"tables beyond the file", with([&](std::string& s) { Put::PutU32(s, 12, 0xFFFFFF00u); })},
        {"file ending inside the tables", good.substr(0, Put::PoolOffset(n) + pool - 1)},
        {"empty name pool", with([](std::string& s) { Put::PutU32(s, 12, 0); })},
        {"name pool without its zero",
         with([&](std::string& s) { s[Put::PoolOffset(n) + pool - 1] = 'x'; })},
        {"left link out of range", with([&](std::string& s) { Put::PutU16(s, node1 + 4, 3); })},
        {"right link out of range",
         with([&](std::string& s) { Put::PutU16(s, node1 + 6, 0xFFFE); })},
        {"name offset out of range",
         with([&](std::string& s) { Put::PutU32(s, node1 + 8, pool); })},
        {"node entry out of range", with([&](std::string& s) { Put::PutU16(s, node1 + 2, 3); })},
        {"stored size below 13", with([&](std::string& s) { Put::PutU32(s, entry1 + 8, 12); })},
        {"data beyond the file", with([&](std::string& s) {
             Put::PutU32(s, entry1, static_cast<uint32_t>(s.size()) - 12);
         })},
        {"data offset that wraps in 32 bits",
         with([&](std::string& s) { Put::PutU32(s, entry1, 0xFFFFFFF8u); })},
        {"expanded size above INT32_MAX",
         with([&](std::string& s) { Put::PutU32(s, entry1 + 4, 0x80000000u); })},
    };
    zorvo::test::WriteFuzzSeed("Archive", "bad-link", rows[8].image);
    zorvo::test::WriteFuzzSeed("Archive", "bad-entry", rows[13].image);
    zorvo::test::WriteFuzzSeed("Archive", "bad-pool", rows[7].image);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_FALSE(zorvoDatabase::ValidateImage(
            reinterpret_cast<const uint8_t*>(row.image.data()), row.image.size()));
        dir.WriteFile("bad.zord", row.image);
        zorvoDatabase db("bad.zord");
        testing::internal::CaptureStdout();
        const Read r = ArchiveRead(db, "a.zorf");
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.code, ErrLoadFile);
        EXPECT_TRUE(r.bufferNull);
        EXPECT_EQ(r.size, 0);
        EXPECT_EQ(db.GetErrorCode(), ErrInvalidFormat);
        EXPECT_EQ(said, Full("bad.zord") + " : Invalid file format\n");
        EXPECT_TRUE(db.IsBuidEnd());
        EXPECT_FALSE(db.IsBuidSuccess());
        EXPECT_EQ(db.NumFiles(), 0u);
        EXPECT_EQ(db.FileIndex("a.zorf"), -1);
        EXPECT_EQ(db.CompressSize(0), 0);
        EXPECT_EQ(db.ExpandSize(0), 0);
        uint32_t cursor = 0;
        EXPECT_EQ(db.EnumFileName(cursor), nullptr);
        char stored[64], output[64];
        EXPECT_EQ(db.ReadFile(0, stored, output), ErrLoadFile);
    }
    EXPECT_TRUE(
        zorvoDatabase::ValidateImage(reinterpret_cast<const uint8_t*>(good.data()), good.size()));
}

// ---------------------------------------------------------------------------------------------
// Registry.

TEST_F(Archive, DeletedArchiveLeavesNoEntryBehind) {
    dir.WriteFile("pack.zord", ArchiveBuilder().Add("a.zorf", "some figure data").Build());
    dir.WriteFile("unread.zord", ArchiveBuilder().Add("a.zorf", "never read data").Build());
    StartManager();
    EXPECT_EQ(ManagerRead("pack/a.zorf").bytes, "some figure data");
    zorvoResource* first = Registered("pack.zord");
    ASSERT_NE(first, nullptr);
    // Dropping the registry's reference deletes the archive in the deletion step; the next read
    // registers it afresh instead of reaching the deleted one.
    first->DecReference();
    Manager().DeleteDaemon();
    EXPECT_EQ(Registered("pack.zord"), nullptr);
    EXPECT_EQ(ManagerRead("pack/a.zorf").bytes, "some figure data");
    EXPECT_NE(Registered("pack.zord"), nullptr);
    // Shut-down deletes built and unread archives alike; a new manager starts clean.
    zorvoResourceManager::Delete();
    StartManager();
    EXPECT_EQ(ManagerRead("unread/a.zorf").bytes, "never read data");
}

TEST_F(Archive, RegistrationThatFailsUsesTheRegisteredArchive) {
    StartManager();
    dir.WriteFile("pack.zord", ArchiveBuilder().Add("a.zorf", "some figure data").Build());
    // Registered as a resource, but not yet known as the folder's archive.
    auto* manual = new zorvoDatabase("pack.zord");
    ASSERT_TRUE(Manager().AddResource(manual));
    int32_t offset = 0;
    EXPECT_EQ(Manager().GetDB("pack/a.zorf", offset), manual);
    EXPECT_EQ(Registered("pack.zord"), manual);
    EXPECT_EQ(ManagerRead("pack/a.zorf").bytes, "some figure data");
    auto* again = new zorvoDatabase("/pack.zord");
    EXPECT_FALSE(Manager().AddResource(again)); // the same key with or without a leading "/"
    delete again;
}

TEST_F(Archive, ThreadsReadingBelowANewFolderShareOneArchive) {
    ArchiveBuilder builder;
    std::vector<std::string> contents;
    for (int i = 0; i < 8; ++i) {
        contents.push_back(Compressible("file " + std::to_string(i) + " ", 50 + 20 * i));
        builder.Add("f" + std::to_string(i) + ".zorf", contents.back());
    }
    const std::string image = builder.Build();
    StartManager();
    for (int round = 0; round < 5; ++round) {
        const std::string folder = "shared" + std::to_string(round);
        dir.WriteFile(folder + ".zord", image); // after start-up: nobody has registered it
        std::atomic<int> ready{0};
        std::atomic<int> wrong{0};
        std::vector<zorvoDatabase*> found(contents.size(), nullptr);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < contents.size(); ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < static_cast<int>(contents.size())) std::this_thread::yield();
                const std::string path = folder + "/f" + std::to_string(t) + ".zorf";
                const Read r = ManagerRead(path.c_str(), 16);
                if (r.code != ErrNone || r.bytes != contents[t]) wrong.fetch_add(1);
                int32_t offset = 0;
                found[t] = Manager().GetDB(path.c_str(), offset);
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(wrong.load(), 0);
        zorvoResource* registered = Registered(folder + ".zord");
        ASSERT_NE(registered, nullptr);
        for (zorvoDatabase* db : found) EXPECT_EQ(db, registered);
    }
}

} // namespace
