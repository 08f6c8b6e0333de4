/*
 * Pins down how paths are cut into parts, how separators and long texture names are rewritten in
 * place, and how an output path is joined with the file root. The two helpers that can refuse
 * leave an empty result, which the tests show by filling it with old text first. The output path
 * test sets the root before it reads it back, since its expected values are built from that
 * string.
 */
#include <zorvo/core/PathUtil.h>

#include <zorvo/core/zorvoFios.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/TempDir.h"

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
    // The part after the last slash, backslash or drive colon is the name; its last dot starts the
    // extension, so archive.tar.gz gives archive.tar and .gz. A dot in a folder, as in a.b/name,
    // does not count. A missing part is an empty string, not a failure.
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
    // Only the requested part has to fit: the 300 characters of the name are refused, while the
    // four of the extension pass for the same path.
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
    // Two leading backslashes mark a network share, so that pair has to survive while later ones
    // turn into slashes.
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

TEST(PathUtil, ResolveOutputPathJoinsChecksAndResolves) {
    test::TempDir dir;
    zorvoFios::SetRoot(dir.Path().c_str());
    // Read back after SetRoot, because the expected paths need the root as stored. They rely on it
    // ending in a separator, since "out/fig" is appended directly.
    const std::string root = zorvoFios::GetRoot();
    struct Case {
        const char* path;
        const char* extension;
        bool ok;
        std::string expected; // resolved path when ok
    };
    const std::string longest(kMaxPath - 4, 'a'); // with ".txt" exactly kMaxPath characters
    // One leading slash plus these kMaxPath - 1 characters reach the limit exactly.
    const std::string longExtension(kMaxPath - 1, 'a');
    // A component that is exactly ".." is refused even where the path would stay below the root,
    // as in out/..; names such as "a..b", "..." or "x.." merely contain dots and pass.
    const Case cases[] = {
        {"out/fig", ".txt", true, root + "out/fig.txt"},
        {"/out/fig", ".txt", true, root + "/out/fig.txt"}, // a leading "/" stays below the root
        {"fig.txt", nullptr, true, root + "fig.txt"},
        {"fig.txt", "", true, root + "fig.txt"},
        {"\\tmp\\x", ".txt", true, "/tmp/x.txt"}, // the platform's absolute form
        {"a..b/c...d/.hidden/./x", ".txt", true, root + "a..b/c...d/.hidden/./x.txt"},
        {"out/.../x..", "", true, root + "out/.../x.."},
        {"../fig", ".txt", false, ""},
        {"out/../fig", ".txt", false, ""},
        {"out\\..\\fig", ".txt", false, ""},
        {"out/..", nullptr, false, ""},
        {"..", nullptr, false, ""},
        {"\\tmp\\..\\etc\\x", "", false, ""},
        {"out/fig", "/../x", false, ""}, // the joined text is checked
        {"", ".txt", false, ""},
        {nullptr, ".txt", false, ""},
        {"\\", longExtension.c_str(), true, "/" + longExtension}, // exactly kMaxPath
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(ResolveOutputPath(c.path, c.extension, out), c.ok)
            << (c.path ? c.path : "(null)") << (c.extension ? c.extension : "");
        EXPECT_EQ(out, c.expected) << (c.path ? c.path : "(null)");
    }
    // Length limits: the joined text, then the text joined with the root.
    std::string out = "stale";
    const std::string tooLong = "\\" + std::string(kMaxPath, 'a');
    EXPECT_FALSE(ResolveOutputPath(tooLong.c_str(), nullptr, out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(ResolveOutputPath("\\x", std::string(kMaxPath, 'e').c_str(), out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(ResolveOutputPath(longest.c_str(), ".txt", out)); // fits alone, not with the root
    EXPECT_EQ(out, "");
    // The root, these characters and the four of ".txt" add up to kMaxPath, which passes; the
    // extra "b" further down makes one too many.
    const std::string fitsWithRoot(kMaxPath - root.size() - 4, 'b');
    EXPECT_TRUE(ResolveOutputPath(fitsWithRoot.c_str(), ".txt", out));
    EXPECT_EQ(out, root + fitsWithRoot + ".txt");
    EXPECT_FALSE(ResolveOutputPath((fitsWithRoot + "b").c_str(), ".txt", out));
    EXPECT_EQ(out, "");
}

} // namespace
