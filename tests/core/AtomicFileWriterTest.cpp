#include <zorvo/core/AtomicFileWriter.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;
using zorvo::test::ChildOptions;
using zorvo::test::RunInChild;
using zorvo::test::TempDir;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names in `folder` other than `keep` (a temporary file left behind shows up here).
std::vector<std::string> OtherFiles(const std::string& folder, const std::string& keep) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename() != keep) names.push_back(entry.path().filename().string());
    return names;
}

int StatusCode(AtomicWriteStatus status) { return static_cast<int>(status); }

TEST(AtomicFileWriter, ReplacesTheFileAndLeavesNothingElse) {
    TempDir dir;
    const std::string target = dir.Path() + "out.bin";
    const std::string first(5000, 'a');
    ASSERT_EQ(AtomicFileWriter::Write(target.c_str(), first.data(), first.size()),
              AtomicWriteStatus::Ok);
    EXPECT_EQ(ReadAll(target), first);

    const AtomicWriteChunk chunks[] = {{"head", 4}, {nullptr, 0}, {"", 0}, {"-tail", 5}};
    ASSERT_EQ(AtomicFileWriter::WriteChunks(target.c_str(), chunks, 4), AtomicWriteStatus::Ok);
    EXPECT_EQ(ReadAll(target), "head-tail");

    ASSERT_EQ(AtomicFileWriter::Write(target.c_str(), nullptr, 0), AtomicWriteStatus::Ok);
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
    EXPECT_TRUE(OtherFiles(dir.Path(), "out.bin").empty());
}

TEST(AtomicFileWriter, RefusesBadArgumentsAndMissingFolders) {
    TempDir dir;
    EXPECT_EQ(AtomicFileWriter::Write(nullptr, "x", 1), AtomicWriteStatus::CannotOpen);
    EXPECT_EQ(AtomicFileWriter::Write("", "x", 1), AtomicWriteStatus::CannotOpen);
    EXPECT_EQ(AtomicFileWriter::Write((dir.Path() + "x").c_str(), nullptr, 1),
              AtomicWriteStatus::CannotWrite);
    EXPECT_EQ(AtomicFileWriter::Write((dir.Path() + "missing/x.bin").c_str(), "x", 1),
              AtomicWriteStatus::CannotOpen);
    // A folder in the target's place: the rename fails, nothing is left behind.
    std::filesystem::create_directory(dir.Path() + "folder");
    EXPECT_EQ(AtomicFileWriter::Write((dir.Path() + "folder").c_str(), "x", 1),
              AtomicWriteStatus::CannotWrite);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "folder"));
    EXPECT_TRUE(OtherFiles(dir.Path(), "folder").empty());
}

// Permission cases run in a child that is not root, so the permission bits apply.
TEST(AtomicFileWriter, ReadOnlyFolderAndTargetCannotBeOpened) {
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const std::string lockedFolder = dir.Path() + "locked/";
    const std::string openFolder = dir.Path() + "open/";
    dir.WriteFile("locked/old.bin", "old bytes");
    dir.WriteFile("open/readonly.bin", "kept");
    ::chmod((lockedFolder + "old.bin").c_str(), 0666);
    ::chmod(lockedFolder.c_str(), 0555);
    ::chmod(openFolder.c_str(), 0777);
    ::chmod((openFolder + "readonly.bin").c_str(), 0444);

    struct Case {
        std::string target;
        const char* name;
    };
    const Case cases[] = {
        {lockedFolder + "old.bin", "existing file in a read-only folder"},
        {lockedFolder + "new.bin", "new file in a read-only folder"},
        {openFolder + "readonly.bin", "read-only target"},
    };
    for (const Case& c : cases) {
        const int code = RunInChild(ChildOptions{0, true}, [&] {
            return StatusCode(AtomicFileWriter::Write(c.target.c_str(), "new", 3));
        });
        EXPECT_EQ(code, StatusCode(AtomicWriteStatus::CannotOpen)) << c.name;
    }
    EXPECT_EQ(ReadAll(lockedFolder + "old.bin"), "old bytes");
    EXPECT_EQ(ReadAll(openFolder + "readonly.bin"), "kept");
    EXPECT_TRUE(OtherFiles(lockedFolder, "old.bin").empty());
    EXPECT_TRUE(OtherFiles(openFolder, "readonly.bin").empty());
    ::chmod(lockedFolder.c_str(), 0755);
}

TEST(AtomicFileWriter, WriteFailureKeepsTheOldFile) {
    TempDir dir;
    const std::string target = dir.WriteFile("big.bin", "previous contents");
    const std::string bytes(64 * 1024, 'z');
    // The file size limit makes write() fail with EFBIG part way.
    const int code = RunInChild(ChildOptions{4096, false}, [&] {
        return StatusCode(AtomicFileWriter::Write(target.c_str(), bytes.data(), bytes.size()));
    });
    EXPECT_EQ(code, StatusCode(AtomicWriteStatus::CannotWrite));
    EXPECT_EQ(ReadAll(target), "previous contents");
    EXPECT_TRUE(OtherFiles(dir.Path(), "big.bin").empty());
    // Within the limit the same child setup succeeds.
    const int small = RunInChild(ChildOptions{4096, false}, [&] {
        return StatusCode(AtomicFileWriter::Write(target.c_str(), bytes.data(), 4096));
    });
    EXPECT_EQ(small, StatusCode(AtomicWriteStatus::Ok));
    EXPECT_EQ(ReadAll(target), bytes.substr(0, 4096));
}

} // namespace
