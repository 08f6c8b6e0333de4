/*
 * Checks how a resource name such as "tex.zori;3" splits into path, type and instance, and how
 * these parts join again into registry names, file names and folders. Each test builds a
 * zorvoResourcePath directly, so the constructor does the parsing and the getters the formatting.
 * The type and instance arguments are fallbacks that the name itself can override. The hashes of
 * the registry names and the length limits are pinned as literals, so a change in formatting shows
 * up here.
 */
#include <zorvo/core/zorvoResourcePath.h>

#include <string>

#include <gtest/gtest.h>

#include <zorvo/core/NameHash.h>
#include <zorvo/core/ResourceType.h>

namespace {

using zorvo::MakeResourceType;
using zorvo::TypeFigure;
using zorvo::TypeTexture;
using zorvo::zorvoResourcePath;

TEST(ResourcePath, ParsesNamesIntoPathTypeAndInstance) {
    struct Case {
        const char* name;
        uint32_t type;
        uint32_t instance;
        const char* path;
        uint32_t parsedType;
        uint32_t parsedInstance;
        const char* registryName;
    };
    // Each row holds the three constructor arguments, then the expected results. What the name
    // spells out beats the argument: "tex.zori;3" passed with TypeFigure and 0 still gives
    // TypeTexture and 3. What it leaves out comes from the argument: "hero.zorf" passed with
    // instance 1 becomes "hero.zorf;1".
    const Case cases[] = {
        {"tex.zori;3", TypeFigure, 0, "tex", TypeTexture, 3, "tex.zori;3"},
        // The "." before the last "/" belongs to a folder, not to an extension.
        {"a.b/name", TypeFigure, 1, "a.b/name", TypeFigure, 1, "a.b/name.zorf;1"},
        {"name", TypeFigure, 0, "name", TypeFigure, 0, "name.zorf"},
        {"hero.zorf", 0, 1, "hero", TypeFigure, 1, "hero.zorf;1"},
        // Only the first four characters of a longer extension count.
        {"hero.zorfx", 0, 1, "hero", TypeFigure, 1, "hero.zorf;1"},
        // atoi rules: no digits give 0, and 0 formats without a suffix.
        {"hero.zorf;x", 0, 7, "hero", TypeFigure, 0, "hero.zorf"},
        {"dir/sub/tex.zori;12", 0, 0, "dir/sub/tex", TypeTexture, 12, "dir/sub/tex.zori;12"},
    };
    for (const Case& c : cases) {
        zorvoResourcePath p(c.name, c.type, c.instance);
        EXPECT_TRUE(p.IsValid()) << c.name;
        EXPECT_STREQ(p.Path(), c.path) << c.name;
        EXPECT_EQ(p.ResourceType(), c.parsedType) << c.name;
        EXPECT_EQ(p.InstanceID(), c.parsedInstance) << c.name;
        EXPECT_STREQ(p.ResourceName(), c.registryName) << c.name;
    }
}

// The hash covers the whole formatted name, extension and instance suffix included, so
// "hero.zorf;1" and "hero.zorf;2" get different keys. A change to either the formatting or the
// hash function breaks these literals.
TEST(ResourcePath, RegistryKeysAreHashesOfRegistryNames) {
    zorvoResourcePath original("hero", TypeFigure, 1);
    EXPECT_EQ(zorvo::GenerateNameHash(original.ResourceName()), 0x50661363u);
    zorvoResourcePath clone("hero", TypeFigure, 2);
    EXPECT_EQ(zorvo::GenerateNameHash(clone.ResourceName()), 0xC96F42D9u);
    zorvoResourcePath texture("tex.zori;3", 0, 0);
    EXPECT_EQ(zorvo::GenerateNameHash(texture.ResourceName()), 0xA19D66C9u);
    zorvoResourcePath folder("a.b/name", TypeFigure, 1);
    EXPECT_EQ(zorvo::GenerateNameHash(folder.ResourceName()), 0x16E5C2F6u);
}

TEST(ResourcePath, FormatsFilePathsAndFolders) {
    zorvoResourcePath p("models/hero/hero.zorf;1", 0, 0);
    // File names never carry the instance: ";1" is dropped in both forms, and the flag only
    // decides whether the extension is appended.
    EXPECT_STREQ(p.FilePath(false), "models/hero/hero");
    EXPECT_STREQ(p.FilePath(true), "models/hero/hero.zorf");
    EXPECT_STREQ(p.Directory(), "models/hero");
    zorvoResourcePath bare("hero", TypeFigure, 1);
    EXPECT_STREQ(bare.Directory(), "");
}

TEST(ResourcePath, UnspecifiedTypeIsLoggedAndKept) {
    // Capturing has to start before the object is built, because the constructor itself writes the
    // message.
    testing::internal::CaptureStdout();
    zorvoResourcePath p("thing", zorvo::TypeUnspecified, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Resource type is not specified.\n(thing)");
    EXPECT_STREQ(p.ResourceName(), "thing.zor_;1");
}

TEST(ResourcePath, NamesThatDoNotFitAreRefusedNotCut) {
    // 259 characters is the longest path accepted, and the formatted names obey the same limit.
    // "p" repeated 259 times plus ".zorf" would be 264, so those getters return an empty string
    // while the bare path still works.
    const std::string path259(259, 'p');
    zorvoResourcePath fits(path259.c_str(), TypeFigure, 0);
    EXPECT_TRUE(fits.IsValid());
    EXPECT_EQ(std::string(fits.FilePath(false)), path259);
    // The path fits, but neither the registry name nor the file name with its type does.
    EXPECT_STREQ(fits.ResourceName(), "");
    EXPECT_STREQ(fits.FilePath(true), "");

    // The exact edge for a registry name: 254 + 5 for ".zorf" is 259 and fits, while ";1" makes it
    // 261 and the result is empty rather than shortened.
    const std::string path254(254, 'p');
    zorvoResourcePath edge(path254.c_str(), TypeFigure, 0);
    EXPECT_EQ(std::string(edge.ResourceName()), path254 + ".zorf");
    zorvoResourcePath suffixed(path254.c_str(), TypeFigure, 1);
    EXPECT_STREQ(suffixed.ResourceName(), "");

    testing::internal::CaptureStdout();
    const std::string path260(260, 'p');
    // The path is still 260 characters once ".zorf;1" is split off, one over the limit. The object
    // then stays invalid and its getters answer empty strings, not null.
    zorvoResourcePath tooLong((path260 + ".zorf;1").c_str(), 0, 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(tooLong.IsValid());
    EXPECT_NE(log.find("Resource name is too long."), std::string::npos);
    EXPECT_STREQ(tooLong.ResourceName(), "");
    EXPECT_STREQ(tooLong.FilePath(true), "");
    EXPECT_STREQ(tooLong.Directory(), "");
}

TEST(ResourcePath, TypeCodesAreLittleEndianExtensions) {
    // The bytes read upward as 0x7A 'z', 0x6F 'o', 0x72 'r', 0x66 'f', so the four characters lie
    // in memory in reading order on a little-endian machine.
    EXPECT_EQ(TypeFigure, 0x66726F7Au); // 'z' in the lowest byte
    EXPECT_EQ(MakeResourceType('z', 'o', 'r', 'd'), zorvo::TypeDatabase);
    zorvoResourcePath p("x.zord", 0, 0);
    EXPECT_EQ(p.ResourceType(), zorvo::TypeDatabase);
}

} // namespace
