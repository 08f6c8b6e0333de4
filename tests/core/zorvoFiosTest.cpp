// labels: thread
#include <zorvo/core/zorvoFios.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <zorvo/core/ScopedFile.h>
#include <zorvo/core/PathUtil.h>

#include "support/TempDir.h"

namespace {

using zorvo::zorvoFios;
using zorvo::test::TempDir;

// An empty string means getcwd failed. The folder comes back without a trailing slash, so the
// tests add "/" before comparing it with Root().
std::string Cwd() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// stat follows links, so a link to a folder counts as one, and a missing path gives false.
bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every case works in a fresh folder as the root and puts the current folder back afterwards.
class Fios : public testing::Test {
protected:
    void SetUp() override {
        // The current folder must be saved first, because a successful SetRoot also changes it.
        savedCwd_ = Cwd();
        zorvoFios::SetRoot(dir_.Path().c_str());
    }
    // This runs while dir_ still exists, so the process has left the temporary folder before that
    // member is destroyed. If Cwd() failed in SetUp, chdir gets an empty path, fails, and is
    // reported here.
    void TearDown() override { EXPECT_EQ(::chdir(savedCwd_.c_str()), 0); }

    // The path ends in "/", so the tests append names to it directly.
    std::string Root() const { return dir_.Path(); }

    TempDir dir_;
    std::string savedCwd_;
};

// The host may set the root while the builder thread resolves paths with it: every resolved path
// holds one whole root, never parts of two (the thread sanitizer build checks the access too).
TEST_F(Fios, RootChangesWhileAnotherThreadResolvesPaths) {
    const std::string a = Root() + "first/";
    // The two names differ in text and length, so a path built from parts of both matches neither
    // expected string.
    const std::string b = Root() + "second_root_that_is_longer/";
    ASSERT_EQ(::mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(b.c_str(), 0755), 0);
    // One of the two roots must be in place before the reader starts, as the fixture's own root
    // would be counted as mixed.
    zorvoFios::SetRoot(a.c_str());
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, resolved{0};
    std::thread reader([&] {
        char full[zorvo::kPathBufferSize];
        while (!stop.load()) {
            if (!zorvoFios::GetFullPath("figure.zorf", full)) continue;
            const std::string got(full);
            if (got != a + "figure.zorf" && got != b + "figure.zorf") ++mixed;
            // The root may have changed since GetFullPath, so this text is checked on its own and
            // not against the path above.
            const std::string root(zorvoFios::GetRoot());
            if (root != a && root != b) ++mixed;
            ++resolved;
        }
    });
    // At least 2000 switches are made, and more until the reader has finished 100 rounds, so the
    // test cannot pass without the reader having done its checks. Even rounds set b and odd rounds
    // set a, which makes the first call a real change.
    for (int i = 0; i < 2000 || resolved.load() < 100; ++i)
        zorvoFios::SetRoot((i % 2 ? a : b).c_str());
    // The flag has to be set before the join, or the reader would loop forever.
    stop = true;
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
}

TEST_F(Fios, RootIsStoredWithForwardSlashesAndATrailingSlash) {
    EXPECT_EQ(std::string(zorvoFios::GetRoot()), Root());
    // The length includes the trailing slash.
    EXPECT_EQ(zorvoFios::RootLength(), static_cast<int32_t>(Root().size()));
    EXPECT_EQ(Cwd() + "/", Root());

    // Roots that name no folder here keep their text; the drive and network forms as given.
    zorvoFios::SetRoot("C:\\data\\game");
    EXPECT_STREQ(zorvoFios::GetRoot(), "C:/data/game/");
    zorvoFios::SetRoot("\\\\server\\share\\x");
    // The two leading backslashes stay, while the later ones become slashes.
    EXPECT_STREQ(zorvoFios::GetRoot(), "\\\\server/share/x/");
    EXPECT_EQ(Cwd() + "/", Root()); // neither could become the current folder
}

TEST_F(Fios, NullAndDotRootsAreTheCurrentFolder) {
    zorvoFios::SetRoot(nullptr);
    EXPECT_EQ(std::string(zorvoFios::GetRoot()), Root());
    zorvoFios::SetRoot(".");
    EXPECT_EQ(std::string(zorvoFios::GetRoot()), Root());
    EXPECT_EQ(Cwd() + "/", Root());
}

TEST_F(Fios, RelativeRootIsStoredAsItsAbsoluteFolder) {
    ASSERT_EQ(::mkdir((Root() + "data").c_str(), 0777), 0);
    // The inner data folder makes a root applied twice visible: "data" resolved again from inside
    // data would name a folder that exists, so nothing would fail by itself.
    ASSERT_EQ(::mkdir((Root() + "data/data").c_str(), 0777), 0);
    zorvoFios::SetRoot("data");
    EXPECT_EQ(std::string(zorvoFios::GetRoot()), Root() + "data/");
    EXPECT_EQ(Cwd() + "/", Root() + "data/");
    char full[zorvo::kPathBufferSize];
    ASSERT_TRUE(zorvoFios::GetFullPath("x.bin", full));
    EXPECT_EQ(std::string(full), Root() + "data/x.bin"); // not data/data/x.bin
}

TEST_F(Fios, RootThatDoesNotFitIsRefusedAndTheOldOneKept) {
    const std::string before = zorvoFios::GetRoot();
    testing::internal::CaptureStdout();
    zorvoFios::SetRoot(("/" + std::string(258, 'r')).c_str()); // 259 + "/" would be 260
    zorvoFios::SetRoot(("/" + std::string(400, 'r')).c_str());
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(zorvoFios::GetRoot()), before);
    // Only the word "root" is required, so the rest of the message may change freely.
    EXPECT_NE(said.find("root"), std::string::npos);
}

TEST_F(Fios, ResolvesRelativeAndAbsolutePaths) {
    struct Case {
        const char* path;
        std::string full;
    };
    // Joining keeps the leading "/" of the path, which leaves a double slash after the root.
    // Backslashes are converted in the "\tmp\out" form but left alone after a drive. A drive
    // without a separator, as in "C:x.bin", is treated as a relative name.
    const Case cases[] = {
        {"x.bin", Root() + "x.bin"},
        {"/data/x.bin", Root() + "/data/x.bin"}, // a leading "/" is root-relative
        {"\\tmp\\out", "/tmp/out"},              // a leading "\" is absolute here
        {"C:/x.bin", "C:/x.bin"},
        {"C:\\x.bin", "C:\\x.bin"},
        {"C:x.bin", Root() + "C:x.bin"},
    };
    for (const Case& c : cases) {
        char full[zorvo::kPathBufferSize];
        ASSERT_TRUE(zorvoFios::GetFullPath(c.path, full)) << c.path;
        EXPECT_EQ(std::string(full), c.full) << c.path;
    }
}

TEST_F(Fios, PathsThatDoNotFitFailAsMissingFiles) {
    // With a root of 20 characters the name has 240, and dropping one gives 259 in total. The
    // temporary root has to stay well below 260 characters, or the unsigned subtraction wraps.
    const std::string name(260 - Root().size(), 'n'); // root + name is 260 characters
    ASSERT_TRUE(zorvoFios::Write(name.substr(1).c_str(), "ok", 2, true)); // 259 fits
    // The old text shows that a failed call empties the buffer and does not just leave it alone.
    char full[zorvo::kPathBufferSize] = "stale";
    EXPECT_FALSE(zorvoFios::GetFullPath(name.c_str(), full));
    EXPECT_STREQ(full, "");
    EXPECT_EQ(zorvoFios::Open(name.c_str(), false, false), nullptr);
    EXPECT_EQ(zorvoFios::Size(name.c_str()), 0);
    char buffer[2];
    EXPECT_FALSE(zorvoFios::Read(name.c_str(), buffer, 2, 0));
    EXPECT_FALSE(zorvoFios::Write(name.c_str(), "ok", 2, true));
    EXPECT_FALSE(zorvoFios::MakeDir(name.c_str()));
    // One backslash and 259 letters make 260 characters, so the limit also holds where no root is
    // added.
    const std::string absolute = "\\" + std::string(259, 'a');
    EXPECT_FALSE(zorvoFios::GetFullPath(absolute.c_str(), full));
}

TEST_F(Fios, SizeCountsRegularFilesOnly) {
    dir_.WriteFile("five.bin", "12345");
    dir_.WriteFile("empty.bin", "");
    ASSERT_EQ(::mkdir((Root() + "folder").c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo((Root() + "fifo").c_str(), 0666), 0);
    EXPECT_EQ(zorvoFios::Size("five.bin"), 5);
    EXPECT_EQ(zorvoFios::Size("/five.bin"), 5);
    // An empty file and a missing one both give 0, so Size alone cannot tell whether a file
    // exists.
    EXPECT_EQ(zorvoFios::Size("empty.bin"), 0);
    EXPECT_EQ(zorvoFios::Size("missing.bin"), 0);
    EXPECT_EQ(zorvoFios::Size("folder"), 0);
    EXPECT_EQ(zorvoFios::Size("fifo"), 0); // never opened, so never blocks
    EXPECT_EQ(zorvoFios::Size(nullptr), 0);
}

TEST_F(Fios, ReadsByPathAndStream) {
    dir_.WriteFile("data.bin", "0123456789");
    char buffer[16] = {};
    // The size comes before the offset: 4 bytes from offset 3 are "3456".
    EXPECT_TRUE(zorvoFios::Read("data.bin", buffer, 4, 3));
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_TRUE(zorvoFios::Read("data.bin", buffer, 10, 0));
    // A read by path is all or nothing, unlike the stream read below, which returns the number of
    // bytes it got.
    EXPECT_FALSE(zorvoFios::Read("data.bin", buffer, 4, 8));  // only 2 bytes left
    EXPECT_FALSE(zorvoFios::Read("data.bin", buffer, 1, 20)); // beyond the end
    EXPECT_FALSE(zorvoFios::Read("missing.bin", buffer, 1, 0));

    zorvo::ScopedFile file(zorvoFios::Open("data.bin", false, false));
    ASSERT_TRUE(file);
    // The last argument is the origin: 0 is the start, 1 the current position and 2 the end.
    // Seeking to 2 and then 1 further gives position 3, which leaves 7 of the 10 bytes. Any origin
    // such as 3 is refused.
    EXPECT_TRUE(zorvoFios::Seek(file.Get(), 2, 0));
    EXPECT_TRUE(zorvoFios::Seek(file.Get(), 1, 1));
    EXPECT_EQ(zorvoFios::Read(file.Get(), buffer, 16), 7u);
    EXPECT_EQ(std::string(buffer, 7), "3456789");
    EXPECT_TRUE(zorvoFios::Seek(file.Get(), 0, 2));
    EXPECT_EQ(zorvoFios::Read(file.Get(), buffer, 16), 0u);
    EXPECT_FALSE(zorvoFios::Seek(file.Get(), 0, 3));
}

TEST_F(Fios, WritesTruncateOrAppendAndReportFailure) {
    EXPECT_TRUE(zorvoFios::Write("new.bin", "x", 0, true)); // 0 bytes still make the file
    // Opening the file proves that it exists, which a size of 0 would not.
    EXPECT_TRUE(zorvo::ScopedFile(zorvoFios::Open("new.bin", false, false)));
    EXPECT_EQ(zorvoFios::Size("new.bin"), 0);

    // The last argument chooses between truncating and appending: 3 bytes plus 2 appended give 5,
    // and truncating for 1 byte gives 1.
    EXPECT_TRUE(zorvoFios::Write("out.bin", "abc", 3, true));
    EXPECT_TRUE(zorvoFios::Write("out.bin", "de", 2, false));
    EXPECT_EQ(zorvoFios::Size("out.bin"), 5);
    EXPECT_TRUE(zorvoFios::Write("out.bin", "z", 1, true));
    EXPECT_EQ(zorvoFios::Size("out.bin"), 1);

    {
        // The inner block destroys the ScopedFile before the size is taken by path, since bytes
        // still buffered in an open stream could be missed.
        zorvo::ScopedFile file(zorvoFios::Open("stream.bin", true, true));
        ASSERT_TRUE(file);
        // The stream form answers 1 for a completed write, not the byte count, and a write of
        // nothing from null also counts as completed.
        EXPECT_EQ(zorvoFios::Write(file.Get(), "abcd", 4), 1u);
        EXPECT_EQ(zorvoFios::Write(file.Get(), nullptr, 0), 1u);
    }
    EXPECT_EQ(zorvoFios::Size("stream.bin"), 4);

    // Write does not create missing folders; MakeDir has to be called first.
    EXPECT_FALSE(zorvoFios::Write("no/such/folder/x.bin", "x", 1, true));
    // A full device: the write or the close fails, and so does the call.
    if (::access("/dev/full", W_OK) == 0) {
        // The leading backslash makes this the absolute path /dev/full, not a name below the root.
        EXPECT_FALSE(zorvoFios::Write("\\dev\\full", "x", 1, true));
    }
}

TEST_F(Fios, MakeDirCreatesFoldersUpToTheFirstDot) {
    EXPECT_TRUE(zorvoFios::MakeDir("cache/shaders/"));
    EXPECT_TRUE(IsFolder(Root() + "cache"));
    EXPECT_TRUE(IsFolder(Root() + "cache/shaders"));

    // The part that holds the first dot is not created, not even in shortened form: this makes out
    // but no out/model.
    EXPECT_TRUE(zorvoFios::MakeDir("out/model.bin"));
    EXPECT_TRUE(IsFolder(Root() + "out"));
    EXPECT_FALSE(IsFolder(Root() + "out/model"));

    // A dot in a middle folder ends the work as well, and the call still returns true.
    EXPECT_TRUE(zorvoFios::MakeDir("a/b.c/d"));
    EXPECT_TRUE(IsFolder(Root() + "a"));
    EXPECT_FALSE(IsFolder(Root() + "a/b"));

    EXPECT_TRUE(zorvoFios::MakeDir("plain"));
    EXPECT_TRUE(IsFolder(Root() + "plain"));
    EXPECT_TRUE(zorvoFios::MakeDir("cache/shaders/")); // existing folders are fine

    dir_.WriteFile("file", "x");
    EXPECT_FALSE(zorvoFios::MakeDir("file/sub/")); // a file stands in the way
}

TEST_F(Fios, SearchFilesWalksDepthFirstInNameOrder) {
    // The files are created out of name order, so the sorted result cannot come from the order of
    // creation.
    dir_.WriteFile("b.zord", "x");
    dir_.WriteFile("a.zord", "x");
    dir_.WriteFile("notes.txt", "x");
    dir_.WriteFile("sub/c.zord", "x");
    dir_.WriteFile("sub/deeper/d.zord", "x");
    dir_.WriteFile("sub/a.zord", "x");
    // This file is missing from the expected list because the walk skips folders whose names start
    // with a dot.
    dir_.WriteFile(".hidden/e.zord", "x");
    dir_.WriteFile("z/f.zord", "x");
    ASSERT_EQ(::mkdir((Root() + "folder.zord").c_str(), 0777), 0); // a folder is no match
    // A link back to the root would make the walk recurse forever if it were followed.
    ASSERT_EQ(::symlink(Root().c_str(), (Root() + "sub/loop").c_str()), 0);

    // The entry already present must survive, as results are appended to the caller's list.
    std::vector<std::string> found{"kept"};
    zorvoFios::SearchFiles("", "*.zord", found);
    const std::vector<std::string> expected{
        "kept", "a.zord", "b.zord", "sub/a.zord", "sub/c.zord", "sub/deeper/d.zord", "z/f.zord"};
    EXPECT_EQ(found, expected);

    std::vector<std::string> below;
    // Results are relative to the searched folder, so sub/a.zord is now just a.zord.
    zorvoFios::SearchFiles("sub", "*.zord", below);
    EXPECT_EQ(below, (std::vector<std::string>{"a.zord", "c.zord", "deeper/d.zord"}));

    std::vector<std::string> none;
    zorvoFios::SearchFiles("missing", "*.zord", none);
    EXPECT_TRUE(none.empty());
}

} // namespace
