// labels: thread
#include <zorvo/core/AtomicFileWriter.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;
using zorvo::test::RunInChildren;
using zorvo::test::TempDir;

constexpr int kSavesEach = 500;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Two savers of one existing file, each with a payload of its own (sizes differ, so a mix of
// the two shows). The file has one name (replaced by a rename) or, with the parameter, a second
// hard link (rewritten in place).
class ConcurrentSaves : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        target = dir.WriteFile("shared.zorf", "the file before the saves");
        if (HardLinked()) {
            ASSERT_EQ(::link(target.c_str(), (dir.Path() + "second.zorf").c_str()), 0);
            names.insert(names.begin(), "second.zorf"); // sorted
        }
        for (std::size_t i = 0; i < 2; ++i) {
            payloads[i].resize(24 * 1024 + i * 16 * 1024);
            for (std::size_t b = 0; b < payloads[i].size(); ++b)
                payloads[i][b] = char('a' + i + b % 7);
        }
    }

    // Saves payload `i` over the target again and again; the number of saves that failed.
    int SaveRepeatedly(std::size_t i) const {
        int failed = 0;
        for (int n = 0; n < kSavesEach; ++n)
            if (AtomicFileWriter::Write(target.c_str(), payloads[i].data(), payloads[i].size()) !=
                AtomicWriteStatus::Ok)
                ++failed;
        return failed;
    }

    bool IsAPayload(const std::string& bytes) const {
        return bytes == payloads[0] || bytes == payloads[1];
    }

    bool HardLinked() const { return GetParam(); }

    // The last save won: the file is one whole payload under every name, and no temporary is
    // left.
    void ExpectOnePayloadAndNothingElse() const {
        for (const std::string& name : names) {
            const std::string bytes = ReadAll(dir.Path() + name);
            EXPECT_TRUE(IsAPayload(bytes)) << name << ": " << bytes.size() << " bytes";
        }
        EXPECT_EQ(Names(dir.Path()), names);
    }

    TempDir dir;
    std::string target;
    std::vector<std::string> names{"shared.zorf"};
    std::string payloads[2];
};

// Two threads (an autosave beside a manual save) save the same file at once: every save
// succeeds, and a reader meanwhile always finds one whole file where the file is replaced (a
// file rewritten in place is not atomic for readers).
TEST_P(ConcurrentSaves, TwoThreadsSavingOneFileAllSucceed) {
    std::atomic<bool> go{false};
    std::atomic<int> running{2};
    int failed[2] = {0, 0};
    std::vector<std::thread> savers;
    for (std::size_t i = 0; i < 2; ++i)
        savers.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            failed[i] = SaveRepeatedly(i);
            running.fetch_sub(1);
        });
    int torn = 0;
    int reads = 0;
    go.store(true);
    while (running.load() > 0) {
        const std::string bytes = ReadAll(target);
        if (!IsAPayload(bytes) && bytes != "the file before the saves") ++torn;
        ++reads;
    }
    for (std::thread& saver : savers) saver.join();
    EXPECT_EQ(failed[0], 0);
    EXPECT_EQ(failed[1], 0);
    if (!HardLinked()) {
        EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    }
    ExpectOnePayloadAndNothingElse();
}

// Two threads start a save of the same file at the same moment, again and again: once both are
// done the file is always one whole payload, whichever way the file is written.
TEST_P(ConcurrentSaves, TwoSavesStartedTogetherLeaveOneWholeFile) {
    constexpr int kRounds = 300;
    std::barrier sync(3);
    int failed[2] = {0, 0};
    std::vector<std::thread> savers;
    for (std::size_t i = 0; i < 2; ++i)
        savers.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                sync.arrive_and_wait();
                if (AtomicFileWriter::Write(target.c_str(), payloads[i].data(),
                                            payloads[i].size()) != AtomicWriteStatus::Ok)
                    ++failed[i];
                sync.arrive_and_wait();
            }
        });
    int mixed = 0;
    for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        for (const std::string& name : names)
            if (!IsAPayload(ReadAll(dir.Path() + name))) ++mixed;
    }
    for (std::thread& saver : savers) saver.join();
    EXPECT_EQ(failed[0], 0);
    EXPECT_EQ(failed[1], 0);
    EXPECT_EQ(mixed, 0) << "rounds that left neither payload, of " << kRounds;
    ExpectOnePayloadAndNothingElse();
}

// Two processes (two copies of a tool) save the same file at once.
TEST_P(ConcurrentSaves, TwoProcessesSavingOneFileAllSucceed) {
    const std::vector<int> failed =
        RunInChildren(2, [&](std::size_t i) { return std::min(SaveRepeatedly(i), 200); });
    EXPECT_EQ(failed, (std::vector<int>{0, 0})) << "saves that failed in each process";
    ExpectOnePayloadAndNothingElse();
}

// A file moved away while it is saved (a tool keeping the old file as a backup and writing a new
// one) is not replaced at its new name: the save starts over at its own name. Each moved file
// must still be the one moved there; no temporary is left. Saves may fail when the file moves
// faster than they start over; none may land at a moved file's name and answer Ok.
TEST(AtomicFileWriterRaces, AFileMovedAwayDuringASaveIsNotReplacedAtItsNewName) {
    TempDir dir;
    const std::string target = dir.WriteFile("saved.zorf", "first");
    std::atomic<bool> stop{false};
    std::vector<std::pair<std::string, ino_t>> moved; // name, and the file moved there
    std::thread mover([&] {
        for (int n = 0; !stop.load(); ++n) {
            const std::string to = dir.Path() + "moved-" + std::to_string(n);
            if (::rename(target.c_str(), to.c_str()) != 0) continue;
            struct stat st {};
            if (::lstat(to.c_str(), &st) == 0) moved.emplace_back(to, st.st_ino);
            std::ofstream(target, std::ios::binary) << "written by the mover";
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    const std::string payload(8192, 's');
    for (int i = 0; i < 1500; ++i)
        AtomicFileWriter::Write(target.c_str(), payload.data(), payload.size());
    stop.store(true);
    mover.join();
    int replaced = 0;
    for (const auto& [name, inode] : moved) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || st.st_ino != inode) ++replaced;
    }
    EXPECT_EQ(replaced, 0) << "moved files replaced by a save, of " << moved.size();
    for (const std::string& name : Names(dir.Path()))
        EXPECT_TRUE(name == "saved.zorf" || name.rfind("moved-", 0) == 0) << name;
}

// A link another user plants in a shared sticky folder between the save finding no file there
// and the save reading the name is followed only where the kernel's link protection
// (fs.protected_symlinks) would follow it: with the protection on, no save writes the file the
// planted link names.
TEST(AtomicFileWriterRaces, ALinkPlantedInAStickyFolderDuringASaveIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int protectedLinks = 0;
    if (!(setting >> protectedLinks) || protectedLinks == 0)
        GTEST_SKIP() << "fs.protected_symlinks is off: the kernel follows such links too";
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    ASSERT_EQ(::mkdir((dir.Path() + "private").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir.Path() + "shared").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir.Path() + "shared").c_str(), 01777), 0);
    const std::string name = dir.Path() + "shared/out.zorf";
    const std::string staged = dir.Path() + "shared/staged";
    const std::string planted = dir.Path() + "private/planted.zorf";
    std::atomic<bool> stop{false};
    std::atomic<bool> plantFailed{false};
    std::thread planter([&] {
        while (!stop.load()) {
            ::unlink(name.c_str());
            ::unlink(staged.c_str());
            if (::symlink(planted.c_str(), staged.c_str()) != 0 ||
                ::lchown(staged.c_str(), 4321, 4321) != 0) {
                plantFailed.store(true);
                return;
            }
            ::rename(staged.c_str(), name.c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(3));
        }
    });
    bool followed = false;
    for (int i = 0; i < 20000 && !followed && !plantFailed.load(); ++i) {
        AtomicFileWriter::Write(name.c_str(), "planted", 7);
        followed = ::access(planted.c_str(), F_OK) == 0;
    }
    stop.store(true);
    planter.join();
    if (plantFailed.load()) GTEST_SKIP() << "the link cannot be given to user 4321";
    EXPECT_FALSE(followed);
}

INSTANTIATE_TEST_SUITE_P(AtomicFileWriter, ConcurrentSaves, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "HardLinked" : "OneName";
                         });

} // namespace
