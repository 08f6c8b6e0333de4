/*
 * Checks haptic playback at three levels: with SDL running but no device, with the play call
 * replaced by a recorder, and in the symbol table of the built library. The first level compares
 * printed text and SDL's error string, the second the arrays passed for each type. The play
 * function, the recorded calls and SDL's error string are shared by the whole process, so the
 * fixtures set up and restore what they change, and tests clear the error before reading a new
 * one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <SDL.h>

#include <zorvo/app/Haptic.h>

using namespace zorvo;

namespace {

constexpr const char* kInvalidDevice = "Haptic: Invalid haptic device identifier";

// SDL's haptic subsystem needs no display; no force-feedback device exists on the test hosts.
class HapticNoDevice : public ::testing::Test {
protected:
    // A failed assertion or a skip here keeps the test body from running, while TearDown still
    // runs and shuts SDL down.
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_HAPTIC), 0) << SDL_GetError();
        if (SDL_NumHaptics() != 0) {
            GTEST_SKIP() << "a haptic device is present";
        }
    }
    void TearDown() override { SDL_Quit(); }
};

TEST_F(HapticNoDevice, EveryOperationFailsQuietlyWithoutDevice) {
    Haptic haptic;
    // Only one capture of stdout can be active, so each one is read back before the next begins.
    testing::internal::CaptureStdout();
    haptic.Init();
    std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 tests for a prefix; the reason that follows it is left
    // open.
    EXPECT_EQ(out.rfind("Unable to initialize force feedback: ", 0), 0u) << out;
    EXPECT_EQ(out.find("haptic rumble init failed"), std::string::npos);
    EXPECT_EQ(haptic.GetDevice(), nullptr);

    testing::internal::CaptureStdout();
    haptic.RumblePlay(0.5f, 100);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string("SDL_HapticRumblePlay: ") + kInvalidDevice + "\n");

    // Two calls: with nothing created there is nothing to destroy.
    testing::internal::CaptureStdout();
    haptic.EffectPlay();
    haptic.EffectPlay();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "No haptic effect supported 0\nNo haptic effect supported 0\n");
    EXPECT_EQ(haptic.GetEffectId(), -1);

    testing::internal::CaptureStdout();
    // Runs one step past both ends of the valid types 0 to 6. Neither the valid nor the invalid
    // ones may print anything.
    for (int32_t type = -1; type <= 7; ++type) {
        haptic.HapticPlay(type, 1);
    }
    haptic.HapticStop();
    haptic.Release();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    // The silent calls still leave SDL's error string set, which is the one sign of the failure
    // here.
    EXPECT_STREQ(SDL_GetError(), kInvalidDevice);
    EXPECT_EQ(haptic.GetDevice(), nullptr);
    EXPECT_EQ(haptic.GetEffectId(), -1);
}

TEST_F(HapticNoDevice, PlayRejectsHandlesThatAreNotOpenDevices) {
    const int32_t durations[] = {0, 20};
    const int32_t strengths[] = {0, 40};
    // A live object that SDL never handed out.
    alignas(16) unsigned char storage[256] = {};
    // Points at real, aligned memory rather than a made-up address, so the handle is refused for
    // not being an open device and not because it is null.
    SDL_Haptic* const bogus = reinterpret_cast<SDL_Haptic*>(storage);

    for (SDL_Haptic* handle : {static_cast<SDL_Haptic*>(nullptr), bogus}) {
        SDL_ClearError();
        EXPECT_EQ(SDL_HapticPlay(handle, 0, durations, strengths, 2, 0), -1);
        EXPECT_STREQ(SDL_GetError(), kInvalidDevice);
        // The handle is checked before the arguments.
        SDL_ClearError();
        // The arrays and the count are invalid too, yet the device error is expected.
        EXPECT_EQ(SDL_HapticPlay(handle, 0, nullptr, nullptr, -1, 0), -1);
        EXPECT_STREQ(SDL_GetError(), kInvalidDevice);
    }
}

TEST(HapticBackend, ChecksArraysThenReportsUnsupported) {
    const int32_t values[] = {0, 20};
    struct Case {
        const int32_t* durations;
        const int32_t* strengths;
        int32_t count;
        const char* error;
    };
    // An empty pattern with null arrays passes the checks. A negative count is reported even with
    // good arrays, and a null array counts as an error once the count is 1.
    const Case cases[] = {
        {values, values, 2, "That operation is not supported"},
        {nullptr, nullptr, 0, "That operation is not supported"},
        {values, values, -1, "Parameter 'count' is invalid"},
        {nullptr, values, 1, "Parameter 'durations' is invalid"},
        {values, nullptr, 1, "Parameter 'strengths' is invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        SDL_ClearError();
        // The null device is not complained about: this function leaves the handle check to its
        // caller.
        EXPECT_EQ(HapticBackendPlay(nullptr, 0, c.durations, c.strengths, c.count, 0), -1);
        EXPECT_STREQ(SDL_GetError(), c.error);
    }
}

// One call as the recorder saw it, with the arrays copied so they can be compared after the call
// has returned.
struct RecordedPlay {
    SDL_Haptic* device;
    int32_t type;
    std::vector<int32_t> durations;
    std::vector<int32_t> strengths;
    int32_t value;
};

// Global because the recorder is installed as a plain function pointer and cannot carry state of
// its own.
std::vector<RecordedPlay> g_plays;

// Reads count entries from both arrays, so they must be non-null and at least that long when count
// is above 0.
int RecordPlay(SDL_Haptic* haptic, int32_t type, const int32_t* durations, const int32_t* strengths,
               int32_t count, int32_t value) {
    g_plays.push_back({haptic, type, std::vector<int32_t>(durations, durations + count),
                       std::vector<int32_t>(strengths, strengths + count), value});
    return -1;
}

class HapticPatterns : public ::testing::Test {
protected:
    void SetUp() override {
        g_plays.clear();
        // Kept so that TearDown puts back whatever was installed before, and later tests do not
        // reach the recorder.
        previous = SetHapticPlayFunc(&RecordPlay);
    }
    void TearDown() override { SetHapticPlayFunc(previous); }

    HapticPlayFunc previous = nullptr;
};

TEST_F(HapticPatterns, EachTypePassesItsTable) {
    struct Expected {
        std::vector<int32_t> durations;
        std::vector<int32_t> strengths;
    };
    // Indexed by type. Both arrays of a row have the same length, which the single count of the
    // play call requires.
    const Expected expected[7] = {
        {{0, 20}, {0, 40}},
        {{0, 20, 20, 80}, {0, 40, 0, 255}},
        {{0, 80, 20, 40}, {0, 255, 0, 120}},
        {{0, 40, 20, 40, 20, 80, 20, 20}, {0, 120, 0, 120, 0, 255, 0, 40}},
        {{0, 20}, {0, 40}},
        {{0, 40}, {0, 120}},
        {{0, 80}, {0, 255}},
    };
    Haptic haptic;
    // Eleven calls, of which -2, -1, 7 and 8 must not reach the play function. The value differs
    // for each type, such as 1003 for type 3, so a mixed-up argument shows.
    for (int32_t type = -2; type <= 8; ++type) {
        haptic.HapticPlay(type, 1000 + type);
    }
    // Stops the test on a wrong count, since the loop below indexes the recorded calls by type.
    ASSERT_EQ(g_plays.size(), 7u);
    for (int32_t type = 0; type < 7; ++type) {
        SCOPED_TRACE(type);
        const RecordedPlay& play = g_plays[type];
        EXPECT_EQ(play.device, nullptr);
        EXPECT_EQ(play.type, type);
        EXPECT_EQ(play.durations, expected[type].durations);
        EXPECT_EQ(play.strengths, expected[type].strengths);
        EXPECT_EQ(play.value, 1000 + type);
    }
}

TEST_F(HapticPatterns, NullRestoresTheExportedCall) {
    // The setter returns the function it replaces: first the fixture's recorder, then, on the next
    // line, the SDL call that null brought back.
    EXPECT_EQ(SetHapticPlayFunc(nullptr), &RecordPlay);
    EXPECT_EQ(SetHapticPlayFunc(&RecordPlay), &SDL_HapticPlay);
}

// The exported symbols of the shared library next to the test binary (build/tests and
// build/zorvo), or an empty list when it is not there.
std::vector<std::string> ExportedSymbols(std::string& library) {
    std::vector<std::string> symbols;
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return symbols;
    }
    // From build/tests/<binary>, going up twice gives build, and the library is looked for in its
    // zorvo folder.
    const std::filesystem::path path = exe.parent_path().parent_path() / "zorvo" / "libzorvo.so";
    if (!std::filesystem::exists(path, error)) {
        return symbols;
    }
    // Set only once the file is known to exist, so the caller can skip for a missing library but
    // fail when nm lists nothing.
    library = path.string();
    const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return symbols;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name) {
            // Keeps the kind letter and cuts a version suffix from the first @ on; a name without
            // one stays whole.
            symbols.push_back(kind + " " + name.substr(0, name.find('@')));
        }
    }
    pclose(pipe);
    return symbols;
}

TEST(HapticExport, PlayIsExportedUnmangledAndTheSeamIsNot) {
    std::string library;
    const std::vector<std::string> symbols = ExportedSymbols(library);
    if (library.empty()) {
        GTEST_SKIP() << "libzorvo.so not found beside the test binary's folder";
    }
    ASSERT_FALSE(symbols.empty()) << "nm -D gave nothing for " << library;
    int plays = 0;
    for (const std::string& symbol : symbols) {
        // The exact match wants a global code symbol with C linkage; a mangled C++ name would not
        // be equal.
        if (symbol == "T SDL_HapticPlay") {
            ++plays;
        }
        // A substring search, because a mangled name still contains the plain function name.
        EXPECT_EQ(symbol.find("SetHapticPlayFunc"), std::string::npos) << symbol;
        EXPECT_EQ(symbol.find("HapticBackendPlay"), std::string::npos) << symbol;
    }
    EXPECT_EQ(plays, 1) << library;
    // The class itself is exported.
    EXPECT_NE(std::find_if(symbols.begin(), symbols.end(),
                           [](const std::string& s) {
                               // The mangled form of zorvo::Haptic::Init().
                               return s.find("_ZN5zorvo6Haptic4InitEv") != std::string::npos;
                           }),
              symbols.end());
}

} // namespace
