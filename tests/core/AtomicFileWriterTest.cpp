#include <zorvo/core/AtomicFileWriter.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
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

// Every name below `folder`, links listed as links (a temporary file left anywhere shows up).
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        names.push_back(entry.path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

std::string LinkTarget(const std::string& link) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(link, ec)) return "(not a link)";
    return std::filesystem::read_symlink(link, ec).string();
}

// Sets the umask for the life of the object.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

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

// A save keeps the permission bits of the file it replaces, whatever the umask; a new file gets
// 0666 less the umask.
TEST(AtomicFileWriter, KeepsTheModeOfTheReplacedFile) {
    TempDir dir;
    const ScopedUmask mask(022);
    const mode_t modes[] = {0600, 0640, 0644, 0660, 0700, 0751, 0755, 0775, 02750, 0604};
    for (const mode_t mode : modes) {
        const std::string target = dir.WriteFile("m" + std::to_string(mode) + ".bin", "old");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_EQ(AtomicFileWriter::Write(target.c_str(), "new", 3), AtomicWriteStatus::Ok);
        EXPECT_EQ(ReadAll(target), "new");
        EXPECT_EQ(StatOf(target).st_mode & 07777, mode) << std::oct << mode;
    }
    {
        const ScopedUmask newFileMask(027);
        const std::string fresh = dir.Path() + "fresh.bin";
        ASSERT_EQ(AtomicFileWriter::Write(fresh.c_str(), "x", 1), AtomicWriteStatus::Ok);
        EXPECT_EQ(StatOf(fresh).st_mode & 07777, 0640u);
    }
}

// Owner and group go with the file where the process may give them; where it may not (a user
// saving over another's file in a shared folder), the save still succeeds, and keeps the mode.
TEST(AtomicFileWriter, KeepsTheOwnerWhereThatIsAllowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0777);
    const std::string given = dir.WriteFile("given.bin", "old");
    ASSERT_EQ(::chown(given.c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(given.c_str(), 0640), 0);
    ASSERT_EQ(AtomicFileWriter::Write(given.c_str(), "new", 3), AtomicWriteStatus::Ok);
    struct stat st = StatOf(given);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const std::string shared = dir.WriteFile("shared.bin", "old");
    ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
    const int code = RunInChild(ChildOptions{0, true}, [&] {
        ::umask(077);
        return StatusCode(AtomicFileWriter::Write(shared.c_str(), "mine", 4));
    });
    EXPECT_EQ(code, StatusCode(AtomicWriteStatus::Ok));
    EXPECT_EQ(ReadAll(shared), "mine");
    st = StatOf(shared);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(Tree(dir.Path()), (std::vector<std::string>{"given.bin", "shared.bin"}));
}

// A target that is a symbolic link stays one; the file at the end of its links is replaced,
// beside itself, and keeps its mode.
TEST(AtomicFileWriter, WritesTheFileALinkNamesAndKeepsTheLink) {
    struct Case {
        const char* name;
        // (link, target) pairs made in this order below the test folder; the first link is
        // the one saved through.
        std::vector<std::pair<std::string, std::string>> links;
        std::string file; // the file the chain ends at, below the test folder
        bool exists;
    };
    TempDir dir;
    const std::string root = dir.Path();
    const Case cases[] = {
        {"absolute link", {{"abs.zorf", root + "real/abs.zorf"}}, "real/abs.zorf", true},
        {"relative link", {{"rel.zorf", "real/rel.zorf"}}, "real/rel.zorf", true},
        {"relative link up a folder", {{"sub/up.zorf", "../real/up.zorf"}}, "real/up.zorf", true},
        {"chain of links",
         {{"chain.zorf", "mid/chain.zorf"},
          {"mid/chain.zorf", root + "last/chain.zorf"},
          {"last/chain.zorf", "../real/chain.zorf"}},
         "real/chain.zorf",
         true},
        {"dangling link", {{"new.zorf", "real/new.zorf"}}, "real/new.zorf", false},
    };
    for (const Case& c : cases) {
        std::filesystem::create_directories(root + "real");
        if (c.exists) {
            dir.WriteFile(c.file, "old bytes");
            ASSERT_EQ(::chmod((root + c.file).c_str(), 0640), 0);
        }
        for (const auto& [link, target] : c.links) {
            std::filesystem::create_directories(std::filesystem::path(root + link).parent_path());
            std::filesystem::create_symlink(target, root + link);
        }
        const std::vector<std::string> before = Tree(root);
        const std::string saved = root + c.links.front().first;
        ASSERT_EQ(AtomicFileWriter::Write(saved.c_str(), "new bytes", 9), AtomicWriteStatus::Ok)
            << c.name;
        for (const auto& [link, target] : c.links)
            EXPECT_EQ(LinkTarget(root + link), target) << c.name << ": " << link;
        EXPECT_EQ(ReadAll(root + c.file), "new bytes") << c.name;
        EXPECT_EQ(ReadAll(saved), "new bytes") << c.name;
        if (c.exists) {
            EXPECT_EQ(StatOf(root + c.file).st_mode & 07777, 0640u) << c.name;
            EXPECT_EQ(Tree(root), before) << c.name; // nothing left behind
        } else {
            std::vector<std::string> withNew = before;
            withNew.push_back(c.file);
            std::sort(withNew.begin(), withNew.end());
            EXPECT_EQ(Tree(root), withNew) << c.name;
        }
    }
}

// A failed save through a link leaves the link and the file it names as they were; a loop of
// links cannot be opened and stays a loop.
TEST(AtomicFileWriter, FailedSaveThroughALinkChangesNothing) {
    TempDir dir;
    const std::string root = dir.Path();
    const std::string file = dir.WriteFile("real/data.zorf", "previous contents");
    std::filesystem::create_symlink("real/data.zorf", root + "link.zorf");
    const std::vector<std::string> before = Tree(root);
    const std::string bytes(64 * 1024, 'z');
    const int code = RunInChild(ChildOptions{4096, false}, [&] {
        return StatusCode(
            AtomicFileWriter::Write((root + "link.zorf").c_str(), bytes.data(), bytes.size()));
    });
    EXPECT_EQ(code, StatusCode(AtomicWriteStatus::CannotWrite));
    EXPECT_EQ(LinkTarget(root + "link.zorf"), "real/data.zorf");
    EXPECT_EQ(ReadAll(file), "previous contents");
    EXPECT_EQ(Tree(root), before);

    std::filesystem::create_symlink("loop2.zorf", root + "loop1.zorf");
    std::filesystem::create_symlink("loop1.zorf", root + "loop2.zorf");
    EXPECT_EQ(AtomicFileWriter::Write((root + "loop1.zorf").c_str(), "x", 1),
              AtomicWriteStatus::CannotOpen);
    EXPECT_EQ(LinkTarget(root + "loop1.zorf"), "loop2.zorf");
    EXPECT_EQ(LinkTarget(root + "loop2.zorf"), "loop1.zorf");
}

} // namespace
