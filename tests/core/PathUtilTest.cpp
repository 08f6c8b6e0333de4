#include <zorvo/core/zorvoPathUtil.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace zorvo;

TEST(PathUtil, SplitsPathsIntoParts) {
    struct Case {
        const char* path;
        const char* name;
        const char* ext;
        const char* nameExt;
        const char* folder;
    };
    const Case cases[] = {
        {"dir/sub/name.ext", "name", ".ext", "name.ext", "dir/sub"},
        {"name.ext", "name", ".ext", "name.ext", ""},
        {"dir\\sub\\name.ext", "name", ".ext", "name.ext", "dir\\sub"},
        {"C:/data/x.bin", "x", ".bin", "x.bin", "C:/data"},
        {"C:x.bin", "x", ".bin", "x.bin", ""}, // a drive alone is no folder
        {"a.b/name", "name", "", "name", "a.b"},
        {"dir/archive.tar.gz", "archive.tar", ".gz", "archive.tar.gz", "dir"},
        {"dir/sub/", "", "", "", "dir/sub"},
        {"/abs/file", "file", "", "file", "/abs"},
    };
    char out[kPathBufferSize];
    for (const Case& c : cases) {
        EXPECT_TRUE(GetPartOfFilePath(c.path, PathFileName, out));
        EXPECT_STREQ(out, c.name) << c.path;
        EXPECT_TRUE(GetPartOfFilePath(c.path, PathExtension, out));
        EXPECT_STREQ(out, c.ext) << c.path;
        EXPECT_TRUE(GetPartOfFilePath(c.path, PathFileNameExt, out));
        EXPECT_STREQ(out, c.nameExt) << c.path;
        EXPECT_TRUE(GetPartOfFilePath(c.path, PathFolder, out));
        EXPECT_STREQ(out, c.folder) << c.path;
    }
}

TEST(PathUtil, PartsThatDoNotFitAreRefused) {
    const std::string longName = std::string(300, 'n') + ".ext";
    char out[kPathBufferSize] = "stale";
    EXPECT_FALSE(GetPartOfFilePath(longName.c_str(), PathFileName, out));
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(GetPartOfFilePath(longName.c_str(), PathExtension, out));
    EXPECT_STREQ(out, ".ext");
}

TEST(PathUtil, ReplaceSepKeepsLeadingBackslashes) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"C:\\data\\game", "C:/data/game"},
        {"\\\\server\\share\\x", "\\\\server/share/x"},
        {"plain/path", "plain/path"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char buffer[kPathBufferSize];
        std::strcpy(buffer, c.in);
        ReplaceSep(buffer);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
}

TEST(PathUtil, LongTextureNamesBecomeTheirHash) {
    char name[kPathBufferSize] = "thirteen_char"; // 13 characters stay
    ConvertLongTextureName(name);
    EXPECT_STREQ(name, "thirteen_char");
    std::strcpy(name, "abcdefghijklmn"); // 14 characters
    ConvertLongTextureName(name);
    EXPECT_STREQ(name, "bff26a87");
    // "%8x" pads a hash with a leading zero digit by a space.
    std::strcpy(name, "models/hero/hero.zorf;1");
    ConvertLongTextureName(name);
    EXPECT_STREQ(name, " dab6922");
}

} // namespace
