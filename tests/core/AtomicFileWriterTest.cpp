#include <zorvo/core/AtomicFileWriter.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/FifoReader.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;
using zorvo::test::ChildOptions;
using zorvo::test::FifoReader;
using zorvo::test::RunInChild;
using zorvo::test::SignalEndingChild;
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
    // A folder in the target's place cannot be opened for writing; nothing is left behind.
    std::filesystem::create_directory(dir.Path() + "folder");
    EXPECT_EQ(AtomicFileWriter::Write((dir.Path() + "folder").c_str(), "x", 1),
              AtomicWriteStatus::CannotOpen);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "folder"));
    EXPECT_TRUE(OtherFiles(dir.Path(), "folder").empty());
}

// Permission cases run in a child that is not root, so the permission bits apply. A writable
// file in a folder that takes no temporary (read-only), or whose name may not be replaced
// (another user's file in a sticky folder), is written in place and keeps its owner; a new file
// in a read-only folder and a read-only file are refused.
TEST(AtomicFileWriter, ReadOnlyAndStickyFolders) {
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const std::string lockedFolder = dir.Path() + "locked/";
    const std::string openFolder = dir.Path() + "open/";
    const std::string stickyFolder = dir.Path() + "sticky/";
    dir.WriteFile("locked/old.bin", "old bytes");
    dir.WriteFile("open/readonly.bin", "kept");
    dir.WriteFile("sticky/theirs.bin", "their bytes");
    ::chmod((lockedFolder + "old.bin").c_str(), 0666);
    ::chmod(lockedFolder.c_str(), 0555);
    ::chmod(openFolder.c_str(), 0777);
    ::chmod((openFolder + "readonly.bin").c_str(), 0444);
    ::chmod(stickyFolder.c_str(), 01777);
    ::chmod((stickyFolder + "theirs.bin").c_str(), 0666);
    const uid_t owner = StatOf(stickyFolder + "theirs.bin").st_uid;

    struct Case {
        std::string target;
        const char* name;
        AtomicWriteStatus status;
        const char* bytes; // afterwards; null: no such file
    };
    const Case cases[] = {
        {lockedFolder + "old.bin", "existing file in a read-only folder", AtomicWriteStatus::Ok,
         "new"},
        {lockedFolder + "new.bin", "new file in a read-only folder", AtomicWriteStatus::CannotOpen,
         nullptr},
        {openFolder + "readonly.bin", "read-only target", AtomicWriteStatus::CannotOpen, "kept"},
        {stickyFolder + "theirs.bin", "another user's file in a sticky folder",
         AtomicWriteStatus::Ok, "new"},
    };
    for (const Case& c : cases) {
        const int code = RunInChild(ChildOptions{0, true}, [&] {
            return StatusCode(AtomicFileWriter::Write(c.target.c_str(), "new", 3));
        });
        EXPECT_EQ(code, StatusCode(c.status)) << c.name;
        if (c.bytes)
            EXPECT_EQ(ReadAll(c.target), c.bytes) << c.name;
        else
            EXPECT_FALSE(std::filesystem::exists(c.target)) << c.name;
    }
    EXPECT_EQ(StatOf(lockedFolder + "old.bin").st_mode & 07777, 0666u);
    EXPECT_EQ(StatOf(stickyFolder + "theirs.bin").st_uid, owner);
    EXPECT_TRUE(OtherFiles(lockedFolder, "old.bin").empty());
    EXPECT_TRUE(OtherFiles(openFolder, "readonly.bin").empty());
    EXPECT_TRUE(OtherFiles(stickyFolder, "theirs.bin").empty());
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

// The set-id bits of a user's own file survive the user's save: the kernel clears them when a
// process without the capability writes to a file, so the new file must get them after its
// bytes. (Root keeps them either way; its saves here run as another user.)
TEST(AtomicFileWriter, KeepsTheSetIdBitsOfAUsersOwnFile) {
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0777);
    const mode_t modes[] = {04755, 02755, 06750, 04700};
    std::vector<std::string> targets;
    for (const mode_t mode : modes) {
        targets.push_back(dir.WriteFile("s" + std::to_string(mode) + ".bin", "old"));
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(targets.back().c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod(targets.back().c_str(), mode), 0);
    }
    const int failed = RunInChild(ChildOptions{0, true}, [&] {
        int n = 0;
        for (const std::string& target : targets)
            if (AtomicFileWriter::Write(target.c_str(), "new", 3) != AtomicWriteStatus::Ok) ++n;
        return n;
    });
    EXPECT_EQ(failed, 0);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(ReadAll(targets[i]), "new") << targets[i];
        EXPECT_EQ(StatOf(targets[i]).st_mode & 07777, modes[i]) << std::oct << modes[i];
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

    // Nor does a failed save through a dangling link leave a file at its end.
    std::filesystem::create_symlink("real/none.zorf", root + "dangling.zorf");
    const std::vector<std::string> withDangling = Tree(root);
    const int dangling = RunInChild(ChildOptions{4096, false}, [&] {
        return StatusCode(
            AtomicFileWriter::Write((root + "dangling.zorf").c_str(), bytes.data(), bytes.size()));
    });
    EXPECT_EQ(dangling, StatusCode(AtomicWriteStatus::CannotWrite));
    EXPECT_EQ(Tree(root), withDangling);

    std::filesystem::create_symlink("loop2.zorf", root + "loop1.zorf");
    std::filesystem::create_symlink("loop1.zorf", root + "loop2.zorf");
    EXPECT_EQ(AtomicFileWriter::Write((root + "loop1.zorf").c_str(), "x", 1),
              AtomicWriteStatus::CannotOpen);
    EXPECT_EQ(LinkTarget(root + "loop1.zorf"), "loop2.zorf");
    EXPECT_EQ(LinkTarget(root + "loop2.zorf"), "loop1.zorf");
}

// A FIFO is written through, directly or through a link, and stays a FIFO: the reader gets every
// byte (more than the pipe holds, so the writes wait for it). With nobody reading, the save is
// refused at once instead of waiting.
TEST(AtomicFileWriter, AFifoIsWrittenThroughOrRefused) {
    TempDir dir;
    const std::string root = dir.Path();
    ASSERT_EQ(::mkfifo((root + "pipe").c_str(), 0644), 0);
    std::filesystem::create_symlink("pipe", root + "to-pipe.zorf");
    const std::vector<std::string> before = Tree(root);
    std::string bytes(200 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 4096);
    for (const char* name : {"pipe", "to-pipe.zorf"}) {
        FifoReader reader(root + "pipe");
        ASSERT_TRUE(reader.Opened());
        EXPECT_EQ(AtomicFileWriter::Write((root + name).c_str(), bytes.data(), bytes.size()),
                  AtomicWriteStatus::Ok)
            << name;
        const std::string read = reader.Take();
        EXPECT_EQ(read.size(), bytes.size()) << name;
        EXPECT_TRUE(read == bytes) << name;
    }
    for (const char* name : {"pipe", "to-pipe.zorf"})
        EXPECT_EQ(AtomicFileWriter::Write((root + name).c_str(), "x", 1),
                  AtomicWriteStatus::CannotOpen)
            << name << " with no reader";
    struct stat st {};
    ASSERT_EQ(::lstat((root + "pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(LinkTarget(root + "to-pipe.zorf"), "pipe");
    EXPECT_EQ(Tree(root), before);
}

// A character device (the usual way to discard output: a link to a node like /dev/null) is
// written through and stays the node it was; a block device is refused. Nodes are made in the
// scratch folder, where making one is permitted.
TEST(AtomicFileWriter, ADeviceNodeIsWrittenThroughOrRefused) {
    TempDir dir;
    const std::string root = dir.Path();
    struct statvfs fs {};
    if (::statvfs(root.c_str(), &fs) == 0 && (fs.f_flag & ST_NODEV) != 0)
        GTEST_SKIP() << "the scratch folder is on a file system without device nodes";
    if (::mknod((root + "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device node is not permitted: " << std::strerror(errno);
    const int probe = ::open((root + "null").c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "a device node made here cannot be opened (device cgroup)";
    ::close(probe);
    // A block device with no driver behind it (major 60 is for local use).
    ASSERT_EQ(::mknod((root + "disk").c_str(), S_IFBLK | 0600, makedev(60, 0)), 0);
    std::filesystem::create_symlink("null", root + "discard.zorf");
    std::filesystem::create_symlink(root + "disk", root + "to-disk.zorf");
    const std::vector<std::string> before = Tree(root);
    const std::string bytes(100 * 1024, 'd');
    const struct {
        const char* name;
        AtomicWriteStatus status;
    } cases[] = {
        {"null", AtomicWriteStatus::Ok},
        {"discard.zorf", AtomicWriteStatus::Ok},
        {"disk", AtomicWriteStatus::CannotOpen},
        {"to-disk.zorf", AtomicWriteStatus::CannotOpen},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AtomicFileWriter::Write((root + c.name).c_str(), bytes.data(), bytes.size()),
                  c.status)
            << c.name;
        struct stat st {};
        ASSERT_EQ(::lstat((root + "null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) << c.name;
        ASSERT_EQ(::lstat((root + "disk").c_str(), &st), 0);
        EXPECT_TRUE(S_ISBLK(st.st_mode) && st.st_rdev == makedev(60, 0)) << c.name;
        EXPECT_EQ(LinkTarget(root + "discard.zorf"), "null") << c.name;
        EXPECT_EQ(Tree(root), before) << c.name;
    }
}

// A link another user put in a shared sticky folder is followed only where the kernel's link
// protection (fs.protected_symlinks) lets it be: with the protection on the save is refused and
// neither the file the link names nor a new one is written; with it off the link is followed.
TEST(AtomicFileWriter, AnotherUsersLinkInAStickyFolderIsFollowedOnlyWhereTheKernelAllows) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int protectedLinks = -1;
    if (!(setting >> protectedLinks)) GTEST_SKIP() << "fs.protected_symlinks cannot be read";
    TempDir dir;
    const std::string root = dir.Path();
    ::chmod(root.c_str(), 0755);
    const std::string existing = dir.WriteFile("private/data.zorf", "old");
    ASSERT_EQ(::chmod(existing.c_str(), 0600), 0);
    std::filesystem::create_directories(root + "shared");
    ASSERT_EQ(::chmod((root + "shared").c_str(), 01777), 0);
    const struct {
        const char* link;
        const char* file;
    } cases[] = {
        {"shared/out.zorf", "private/data.zorf"},
        {"shared/new.zorf", "private/new.zorf"}, // a dangling link: the save would create it
    };
    for (const auto& c : cases) {
        const std::string link = root + c.link;
        std::filesystem::create_symlink(root + c.file, link);
        if (::lchown(link.c_str(), 4321, 4321) != 0)
            GTEST_SKIP() << "the link cannot be given to user 4321: " << std::strerror(errno);
        const AtomicWriteStatus status = AtomicFileWriter::Write(link.c_str(), "planted", 7);
        if (protectedLinks != 0) {
            EXPECT_EQ(status, AtomicWriteStatus::CannotOpen) << c.link;
            EXPECT_EQ(ReadAll(existing), "old") << c.link;
            EXPECT_FALSE(std::filesystem::exists(root + "private/new.zorf")) << c.link;
        } else {
            EXPECT_EQ(status, AtomicWriteStatus::Ok) << c.link;
            EXPECT_EQ(ReadAll(root + c.file), "planted") << c.link;
        }
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode) && st.st_uid == 4321u) << c.link;
    }
    const std::vector<std::string> expected =
        protectedLinks != 0 ? std::vector<std::string>{"data.zorf"}
                            : std::vector<std::string>{"data.zorf", "new.zorf"};
    EXPECT_EQ(Tree(root + "private"), expected);
}

// A file with other hard links is rewritten in place: every name sees the new bytes, longer or
// shorter, and the inode keeps its links and mode. A save the file size limit forbids is
// refused before a byte changes.
TEST(AtomicFileWriter, AHardLinkedFileIsRewrittenInPlace) {
    TempDir dir;
    const std::string a = dir.WriteFile("a.zorf", "old bytes of the shared file");
    const std::string b = dir.Path() + "b.zorf";
    ASSERT_EQ(::chmod(a.c_str(), 0640), 0);
    ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
    const ino_t inode = StatOf(a).st_ino;
    for (const std::string& bytes : {std::string(5000, 'n'), std::string("x")}) {
        ASSERT_EQ(AtomicFileWriter::Write(b.c_str(), bytes.data(), bytes.size()),
                  AtomicWriteStatus::Ok);
        EXPECT_EQ(ReadAll(a), bytes);
        EXPECT_EQ(ReadAll(b), bytes);
        const struct stat st = StatOf(a);
        EXPECT_EQ(st.st_ino, inode);
        EXPECT_EQ(st.st_nlink, 2u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    const std::string big(64 * 1024, 'z');
    const int code = RunInChild(ChildOptions{4096, false}, [&] {
        return StatusCode(AtomicFileWriter::Write(a.c_str(), big.data(), big.size()));
    });
    EXPECT_EQ(code, StatusCode(AtomicWriteStatus::CannotWrite));
    EXPECT_EQ(ReadAll(b), "x");

    // Saves take turns under a lock on the file; one the caller holds itself does not stop them.
    const int held = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(AtomicFileWriter::Write(a.c_str(), "while locked", 12), AtomicWriteStatus::Ok);
    ::close(held);
    EXPECT_EQ(ReadAll(b), "while locked");
    EXPECT_EQ(Tree(dir.Path()), (std::vector<std::string>{"a.zorf", "b.zorf"}));
}

// Names up to NAME_MAX are saved, new and replaced: no temporary's name grows with the target's.
TEST(AtomicFileWriter, NamesUpToTheLongestAFolderTakesAreSaved) {
    TempDir dir;
    char letter = 'a';
    for (const std::size_t length : {245u, 250u, 255u}) {
        const std::string name(length, letter++);
        const std::string target = dir.Path() + name;
        EXPECT_EQ(AtomicFileWriter::Write(target.c_str(), "first", 5), AtomicWriteStatus::Ok)
            << length;
        EXPECT_EQ(AtomicFileWriter::Write(target.c_str(), "second", 6), AtomicWriteStatus::Ok)
            << length;
        EXPECT_EQ(ReadAll(target), "second") << length;
        EXPECT_TRUE(OtherFiles(dir.Path(), name).empty()) << length;
        std::filesystem::remove(target);
    }
}

// A save killed while it writes (here by the file size signal) leaves no temporary behind: the
// old file as it was, or no file where there was none.
TEST(AtomicFileWriter, AKilledSaveLeavesNothingBehind) {
    TempDir dir;
    const std::string old = dir.WriteFile("old.zorf", "previous contents");
    const std::string bytes(64 * 1024, 'k');
    for (const std::string& target : {old, dir.Path() + "new.zorf"}) {
        const int signal = SignalEndingChild(
            4096, [&] { AtomicFileWriter::Write(target.c_str(), bytes.data(), bytes.size()); });
        EXPECT_EQ(signal, SIGXFSZ) << target;
        EXPECT_EQ(ReadAll(old), "previous contents") << target;
        EXPECT_EQ(Tree(dir.Path()), std::vector<std::string>{"old.zorf"}) << target;
    }
}

} // namespace

// The end of a dangling link gets its name only with the complete bytes: a save killed while it
// writes leaves no file there (nor a temporary anywhere), a completed one leaves the whole bytes
// and every link still naming them.
TEST(AtomicFileWriter, AKilledSaveThroughADanglingLinkLeavesNoFileAtItsEnd) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>>
            links;       // (link, target), saved via the first
        std::string end; // below the test folder
    };
    TempDir dir;
    const std::string root = dir.Path();
    const Case cases[] = {
        {"relative link", {{"rel.zorf", "real/rel.zorf"}}, "real/rel.zorf"},
        {"absolute link", {{"abs.zorf", root + "real/abs.zorf"}}, "real/abs.zorf"},
        {"link up a folder", {{"sub/up.zorf", "../real/up.zorf"}}, "real/up.zorf"},
        {"chain of links",
         {{"chain.zorf", "mid/chain.zorf"}, {"mid/chain.zorf", root + "real/chain.zorf"}},
         "real/chain.zorf"},
    };
    const std::string bytes(64 * 1024, 'k');
    for (const Case& c : cases) {
        std::filesystem::create_directories(root + "real");
        for (const auto& [link, target] : c.links) {
            std::filesystem::create_directories(std::filesystem::path(root + link).parent_path());
            std::filesystem::create_symlink(target, root + link);
        }
        const std::string saved = root + c.links.front().first;
        const std::vector<std::string> before = Tree(root);
        const int signal = SignalEndingChild(
            4096, [&] { AtomicFileWriter::Write(saved.c_str(), bytes.data(), bytes.size()); });
        EXPECT_EQ(signal, SIGXFSZ) << c.name;
        EXPECT_EQ(Tree(root), before) << c.name;

        ASSERT_EQ(AtomicFileWriter::Write(saved.c_str(), bytes.data(), bytes.size()),
                  AtomicWriteStatus::Ok)
            << c.name;
        EXPECT_TRUE(ReadAll(root + c.end) == bytes) << c.name;
        for (const auto& [link, target] : c.links)
            EXPECT_EQ(LinkTarget(root + link), target) << c.name << ": " << link;
        std::vector<std::string> withEnd = before;
        withEnd.push_back(c.end);
        std::sort(withEnd.begin(), withEnd.end());
        EXPECT_EQ(Tree(root), withEnd) << c.name;
    }
}
