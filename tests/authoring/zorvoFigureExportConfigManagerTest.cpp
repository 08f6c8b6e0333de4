// Export options: names, bits, and the process-wide defaults.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <zorvo/authoring/zorvoFigureExportConfigManager.h>

using namespace zorvo;

// These tests pin how option names map to bits of one flag word, which names are refused, and what
// a new process starts with. They all work on the single process-wide instance, so the tests that
// change options clear them at the start and again at the end. That sharing also means defaults
// can't be checked after other tests have run. The last test therefore starts this same executable
// again with a filter and an environment variable, and reads the verdict from the child's exit
// code.
extern char** environ;

namespace {

constexpr const char* kChildVariable = "ZORVO_EXPORT_OPTIONS_CHILD";
// Must differ from 1 and from 0, because gtest also exits with 0 when the selected test was
// skipped or the filter matched nothing.
constexpr int kChildPassed = 42;

// One row per integer option. The bit is a shift count, not a mask: 3 stands for 1u << 3, which is
// 8.
struct Option {
    const char* name;
    uint32_t bit;
    bool (zorvoFigureExportConfigManager::*accessor)() const; // null: no accessor
};

// The loops below run over this table, but the 0xFF and 0xF7 totals are written out by hand, so a
// new row means changing them too.
const Option kOptions[] = {
    {"EXPORT_NAMES", 0, &zorvoFigureExportConfigManager::ExportNames},
    {"TRIANGLE_STRIP", 1, &zorvoFigureExportConfigManager::TriangleStrip},
    {"INHERIT_JOINT_NAME", 2, &zorvoFigureExportConfigManager::InheritJointName},
    {"CLOP_JOINT", 3, &zorvoFigureExportConfigManager::ClopJoint},
    {"GEN_MIPMAP", 4, nullptr},
    {"KILL_MIPMAP", 5, nullptr},
    {"FREEZE_GEOMETORY", 6, &zorvoFigureExportConfigManager::FreezeGeometory},
    {"COMPUTE_PERIOD", 7, &zorvoFigureExportConfigManager::ComputePeriod},
};

zorvoFigureExportConfigManager& Options() { return zorvoFigureExportConfigManager::Instance(); }

// Goes through the public setters, one name at a time, so each row of the table must be a name the
// setter accepts.
void ClearAll() {
    for (const Option& o : kOptions) Options().SetOptionInt(o.name, 0);
    Options().SetOptionFloat("BASE_SCALE", 1.0f);
}

// Every accessor against the flag word.
void ExpectAccessors(uint32_t flags) {
    // With flags 0xF7, for example, 0xF7 >> 3 is 30, whose low bit is 0, so ClopJoint must return
    // false.
    for (const Option& o : kOptions) {
        if (!o.accessor) continue;
        EXPECT_EQ((Options().*o.accessor)(), ((flags >> o.bit) & 1) != 0) << o.name;
    }
}

} // namespace

TEST(ExportOptions, EachNameSetsItsOwnBitFromTheLowestBitOfTheValue) {
    ClearAll();
    for (const Option& o : kOptions) {
        SCOPED_TRACE(o.name);
        // The order matters: 2 and -2 come right after odd values, so an even value has to clear
        // the bit rather than be ignored.
        const struct {
            int32_t value;
            bool on;
        } values[] = {{1, true}, {2, false}, {3, true}, {-1, true}, {-2, false}, {0, false}};
        for (const auto& v : values) {
            Options().SetOptionInt(o.name, v.value);
            // Compares the whole word. The previous option ended on value 0, so a name that also
            // touched a neighbouring bit would show here.
            EXPECT_EQ(Options().Flags(), v.on ? (1u << o.bit) : 0u) << v.value;
            ExpectAccessors(Options().Flags());
        }
    }
    // Bits are independent: setting all, then clearing one, keeps the rest.
    for (const Option& o : kOptions) Options().SetOptionInt(o.name, 1);
    EXPECT_EQ(Options().Flags(), 0xFFu);
    Options().SetOptionInt("CLOP_JOINT", 0);
    EXPECT_EQ(Options().Flags(), 0xF7u);
    ExpectAccessors(0xF7u);
    ClearAll();
}

TEST(ExportOptions, NamesMatchExactly) {
    ClearAll();
    // Starts from a nonzero word, so a refused name that cleared the flags would be noticed as
    // well as one that set a bit.
    Options().SetOptionInt("COMPUTE_PERIOD", 1);
    const char* others[] = {"export_names", "EXPORT_NAMES ", "EXPORT_NAME", "EXPORT_NAMESX", "",
                            "BASE_SCALE",   "Gen_Mipmap",    nullptr};
    for (const char* name : others) {
        Options().SetOptionInt(name, 1);
        EXPECT_EQ(Options().Flags(), 1u << 7) << (name ? name : "(null)");
    }
    // The two setters keep separate names: the float setter must ignore an integer option's name,
    // just as the integer setter ignored BASE_SCALE above.
    const char* notScale[] = {"base_scale", "BASE_SCALE ", "BASE", "", "EXPORT_NAMES", nullptr};
    for (const char* name : notScale) {
        Options().SetOptionFloat(name, 7.0f);
        EXPECT_EQ(Options().BaseScale(), 1.0f) << (name ? name : "(null)");
        EXPECT_EQ(Options().Flags(), 1u << 7);
    }
    ClearAll();
}

TEST(ExportOptions, BaseScaleLeavesTheFlagsAlone) {
    ClearAll();
    Options().SetOptionInt("EXPORT_NAMES", 1);
    Options().SetOptionInt("KILL_MIPMAP", 1);
    Options().SetOptionFloat("BASE_SCALE", 0.01f);
    EXPECT_EQ(Options().BaseScale(), 0.01f);
    EXPECT_EQ(Options().Flags(), (1u << 0) | (1u << 5));
    // The mipmap bits have no accessor of their own.
    ExpectAccessors(1u);
    ClearAll();
}

TEST(ExportOptions, OneInstanceWhoseAssignmentCopiesEverything) {
    ClearAll();
    zorvoFigureExportConfigManager& a = Options();
    EXPECT_EQ(&a, &zorvoFigureExportConfigManager::Instance());
    // Both values differ from the cleared state, so an assignment that reset either one would fail
    // below.
    a.SetOptionInt("TRIANGLE_STRIP", 1);
    a.SetOptionFloat("BASE_SCALE", 2.5f);
    a = zorvoFigureExportConfigManager::Instance(); // self-assignment keeps the values
    EXPECT_EQ(a.BaseScale(), 2.5f);
    EXPECT_EQ(a.Flags(), 1u << 1);
    ClearAll();
}

// Run in a child process of its own (below): nothing has touched the options there.
TEST(ExportOptionsFreshProcess, Defaults) {
    if (!std::getenv(kChildVariable))
        GTEST_SKIP() << "runs in the child of DefaultsInAFreshProcess";
    // Read without ClearAll first, which would overwrite the very defaults under test.
    EXPECT_EQ(Options().BaseScale(), 1.0f);
    EXPECT_EQ(Options().Flags(), 0u);
    ExpectAccessors(0);
    // A distinct exit code proves the child ran this test.
    std::exit(HasFailure() ? 1 : kChildPassed);
}

TEST(ExportOptions, DefaultsInAFreshProcess) {
    ClearAll();
    Options().SetOptionInt("EXPORT_NAMES", 1); // this process's state does not reach the child
    char exe[4096];
    // readlink adds no terminator, so one byte is held back for it. A failure returns -1 and is
    // stopped by the assertion before len is used as an index.
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(len, 0);
    exe[len] = '\0';
    // Selects only the Defaults test, which also keeps the child from running this test and
    // spawning again.
    std::string filter = "--gtest_filter=ExportOptionsFreshProcess.Defaults";
    char* argv[] = {exe, filter.data(), nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kChildVariable) + "=1");
    // Pointers are taken only once env is complete, because a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn returns the error number itself, so 0 means the child was created.
    ASSERT_EQ(posix_spawn(&child, exe, nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has meaning only after a normal exit; a child killed by a signal stops here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kChildPassed);
    ClearAll();
}
