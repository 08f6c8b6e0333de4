/*
 * Checks the texts for error codes, the formatted printing and the log file that printing can
 * feed. Printed messages go to standard output, and after zorvo_logg_start succeeds they are also
 * appended to error.log in the current root. The log cases therefore set the root, start the log,
 * print, and then look at the output or the file. The started log and the spdlog registry belong
 * to the whole process, so these cases affect each other when they share one.
 */
#include <zorvo/core/zorvoLog.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <zorvo/core/zorvoFios.h>

#include "support/TempDir.h"

namespace {

// Binary mode keeps the CR LF pairs on every platform. A file that cannot be opened reads as an
// empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ErrorText, EveryCodeHasItsText) {
    struct Case {
        unsigned int code;
        const char* text;
    };
    const Case cases[] = {
        {0x8000, "No error"},
        {0x8001, "File not found"},
        {0x8002, "Failed to compile shader"},
        {0x8003, "Failed to allocate main memory"},
        {0x8004, "File version error. Please reconvert."},
        {0x8005, "Failed to load file"},
        {0x8006, "Failed to clone resource"},
        {0x8007, "Invalid file format"},
        {0x8008, "Shader error"},
        {0x8009, "Compressed file can't be opened more than 16 at the same time."},
        {0x800A, "Invalid texture format"},
        {0x800B, "Unknown error"},
        // Outside the table.
        {0x7FFF, "Unknown error"},
        {0x800C, "Unknown error"},
        {0, "Unknown error"},
    };
    // The code is printed in hexadecimal, to match the table above.
    for (const Case& c : cases) EXPECT_STREQ(zorvo_errstr(c.code), c.text) << std::hex << c.code;
}

TEST(ErrorText, GLErrorNames) {
    EXPECT_STREQ(zorvo::GetGLErrorName(0x500), "INVALID_ENUM");
    EXPECT_STREQ(zorvo::GetGLErrorName(0x501), "INVALID_VALUE");
    EXPECT_STREQ(zorvo::GetGLErrorName(0x502), "INVALID_OPERATION");
    EXPECT_STREQ(zorvo::GetGLErrorName(0x503), "STACK_OVERFLOW");
    EXPECT_STREQ(zorvo::GetGLErrorName(0x504), "STACK_UNDERFLOW");
    EXPECT_STREQ(zorvo::GetGLErrorName(0x505), "OUT_OF_MEMORY");
    // Values past the last known name and 0, which is GL's "no error", share one answer.
    EXPECT_STREQ(zorvo::GetGLErrorName(0x506), "UNKNOWN");
    EXPECT_STREQ(zorvo::GetGLErrorName(0), "UNKNOWN");
}

TEST(Printf, WritesFormattedTextToStandardOutputAndCutsAt2047) {
    testing::internal::CaptureStdout();
    // The braces must come out unchanged: the text is formatted in printf style only and must not
    // be taken as a format string again.
    zorvo_printf("%s : %d {}\n", "name", 42);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "name : 42 {}\n");

    const std::string longText(5000, 'x');
    testing::internal::CaptureStdout();
    zorvo_printf("%s", longText.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(2047, 'x'));
}

// The log is process-wide and starts once: the failure cases come first (they leave it off), and
// ctest runs every case in a process of its own anyway.
TEST(LogFile, FailureToStartLeavesLoggingOffWithOneLine) {
    zorvo::test::TempDir dir;
    // The root has to be set before the log starts, because that is where error.log is created.
    zorvo::zorvoFios::SetRoot(dir.Path().c_str());
    // A logger named "log" already exists, so the file logger cannot be registered.
    auto existing =
        std::make_shared<spdlog::logger>("log", std::make_shared<spdlog::sinks::null_sink_mt>());
    // spdlog refuses a second logger with a registered name, which forces the failure.
    spdlog::register_logger(existing);
    testing::internal::CaptureStdout();
    zorvo_logg_start();
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("error.log"), std::string::npos) << said;
    // The first newline is also the last character, so exactly one line was printed.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said; // one line
    testing::internal::CaptureStdout();
    zorvo_printf("after\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after\n");
    // Clears the registered "log" name, so that a later case in the same process can start the
    // logger.
    spdlog::drop_all();
}

TEST(LogFile, UnwritableRootLeavesLoggingOff) {
    zorvo::test::TempDir dir;
    // A plain file in the middle of a path stops even a superuser, whom folder permissions would
    // not.
    dir.WriteFile("plain", "x");
    // The root names a folder below a plain file, so the log file cannot be created.
    zorvo::zorvoFios::SetRoot((dir.Path() + "plain/sub").c_str());
    testing::internal::CaptureStdout();
    zorvo_logg_start();
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("error.log"), std::string::npos) << said;
    testing::internal::CaptureStdout();
    zorvo_printf("after\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after\n");
}

TEST(LogFile, AppendsEveryMessageWithCrLf) {
    zorvo::test::TempDir dir;
    // The existing line shows that starting the log appends and does not truncate.
    dir.WriteFile("error.log", "earlier\r\n");
    zorvo::zorvoFios::SetRoot(dir.Path().c_str());
    testing::internal::CaptureStdout();
    zorvo_logg_start();
    zorvo_logg_start(); // runs once
    // The message's own newline is kept and CR LF still follows, hence "\n\r\n" in the expected
    // text.
    zorvo_printf("%s : %s\n", "hero.zorf;1", zorvo_errstr(0x8001));
    zorvo_printf("braces {} {0} stay text");
    zorvo_printf("100%% done");
    // Ends the capture; only the file matters here.
    testing::internal::GetCapturedStdout();
    // The file is read while the logger is still registered, so each message must have been
    // written out by now.
    EXPECT_EQ(ReadAll(dir.Path() + "error.log"),
              "earlier\r\nhero.zorf;1 : File not found\n\r\nbraces {} {0} stay text\r\n"
              "100% done\r\n");
    // Drops the logger from the registry before dir goes out of scope.
    spdlog::drop_all();
}

} // namespace
