/*
 * Checks how GetLocaleLanguage splits the locale name in the environment into a language and a
 * country. The fixture saves and clears the three variables, each test sets them through
 * SetLocale, and the function's output lands in char buffers that the test then inspects. The
 * environment belongs to the whole process, so these tests must not run in parallel threads, and
 * TearDown has to run before another test reads the same variables.
 */
#include <zorvo/core/Locale.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// The index ties a name here to its old value in saved_. The length 3 is repeated in the loops and
// in saved_, so a new name means changing those too.
const char* const kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

// Starts every test with the three locale variables unset and puts the old values back after.
class LocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const char* value = std::getenv(kVariables[i]);
            // The text is copied because the pointer from getenv may stop being valid once the
            // variable is changed. nullopt keeps "was unset" apart from "was set to an empty
            // string".
            saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        SetLocale(nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) {
            Set(kVariables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
        }
    }

    // Null unsets a variable.
    static void SetLocale(const char* all, const char* messages, const char* lang) {
        Set("LC_ALL", all);
        Set("LC_MESSAGES", messages);
        Set("LANG", lang);
    }

private:
    static void Set(const char* name, const char* value) {
        // An empty string goes to setenv and leaves the variable set but empty, a case the table
        // below tells apart from unset.
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::optional<std::string> saved_[3];
};

struct Parts {
    std::string language;
    std::string country;
};

Parts Query() {
    char country[64];
    char language[64];
    // With the '#' fill, a buffer the function leaves alone cannot pass for an empty string.
    std::memset(country, '#', sizeof country);
    std::memset(language, '#', sizeof language);
    // The function takes the country first, while Parts lists the language first.
    GetLocaleLanguage(country, sizeof country, language, sizeof language);
    return {language, country};
}

TEST_F(LocaleTest, ReadsLanguageAndCountryFromTheFirstNonEmptyVariable) {
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        const char* language;
        const char* country;
    };
    // In "de_AT.UTF-8@euro" the language ends at '_' and the country at '.'; in "sr_RS@latin" it
    // ends at '@'. An empty LC_ALL is passed over, but "C" counts as a value: it gives two empty
    // parts and LANG=de_DE is not consulted.
    const Case cases[] = {
        {nullptr, nullptr, "de_AT.UTF-8@euro", "de", "AT"},
        {nullptr, nullptr, "en_US", "en", "US"},
        {nullptr, nullptr, "en", "en", ""},
        {nullptr, nullptr, "de.UTF-8", "de", ""},
        {nullptr, nullptr, "sr_RS@latin", "sr", "RS"},
        {nullptr, nullptr, "C", "", ""},
        {nullptr, nullptr, "POSIX", "", ""},
        {nullptr, nullptr, "C.UTF-8", "", ""},
        {nullptr, nullptr, "", "", ""},
        {nullptr, nullptr, nullptr, "", ""},
        {"fr_CA.UTF-8", "pt_BR", "de_DE", "fr", "CA"},
        {nullptr, "pt_BR", "de_DE", "pt", "BR"},
        {"", "", "de_DE", "de", "DE"},
        {"", "pt_BR", "de_DE", "pt", "BR"},
        {"C", nullptr, "de_DE", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "LC_ALL=" << (c.all ? c.all : "(unset)")
                                        << " LC_MESSAGES=" << (c.messages ? c.messages : "(unset)")
                                        << " LANG=" << (c.lang ? c.lang : "(unset)"));
        SetLocale(c.all, c.messages, c.lang);
        const Parts parts = Query();
        EXPECT_EQ(parts.language, c.language);
        EXPECT_EQ(parts.country, c.country);
    }
}

TEST_F(LocaleTest, CutsEachPartToItsBuffer) {
    SetLocale(nullptr, nullptr, "de_AT.UTF-8@euro");
    struct Case {
        int size;
        const char* language;
        const char* country;
    };
    // The size includes the terminator: 1 leaves room for no letters, 2 for "d", and 3 fits "de"
    // exactly.
    const Case cases[] = {{1, "", ""}, {2, "d", "A"}, {3, "de", "AT"}, {32, "de", "AT"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char country[40];
        char language[40];
        std::memset(country, '#', sizeof country);
        std::memset(language, '#', sizeof language);
        GetLocaleLanguage(country, c.size, language, c.size);
        EXPECT_STREQ(language, c.language);
        EXPECT_STREQ(country, c.country);
        // Nothing is written past the given size.
        EXPECT_EQ(language[c.size], '#');
        EXPECT_EQ(country[c.size], '#');
    }

    // Different sizes for the two parts.
    char country[8];
    char language[8];
    GetLocaleLanguage(country, 2, language, 8);
    EXPECT_STREQ(country, "A");
    EXPECT_STREQ(language, "de");
}

TEST_F(LocaleTest, EmptyOrMissingBuffersAreNotWritten) {
    SetLocale(nullptr, nullptr, "de_AT");
    // Negative sizes must be refused as well as zero; turned into an unsigned count, -1 would
    // become a huge one.
    for (int size : {0, -1, -1000}) {
        SCOPED_TRACE(size);
        char country[4] = {'#', '#', '#', '#'};
        char language[4] = {'#', '#', '#', '#'};
        GetLocaleLanguage(country, size, language, size);
        EXPECT_EQ(std::string(country, 4), "####");
        EXPECT_EQ(std::string(language, 4), "####");
    }

    // A null buffer leaves the other part working.
    char language[8];
    GetLocaleLanguage(nullptr, 8, language, sizeof language);
    EXPECT_STREQ(language, "de");
    char country[8];
    GetLocaleLanguage(country, sizeof country, nullptr, 8);
    EXPECT_STREQ(country, "AT");
}

TEST_F(LocaleTest, ReadsEachPartThroughThirtyTwoCharacters) {
    const std::string language(40, 'x');
    const std::string country(40, 'Y');
    SetLocale(nullptr, nullptr, (language + "_" + country + ".UTF-8").c_str());
    const Parts parts = Query();
    // Query passes 64-byte buffers, so the cut to 31 letters comes from the function, not from the
    // caller. The nine letters left over must also be skipped, or the country would not be found
    // after the '_'.
    EXPECT_EQ(parts.language, std::string(31, 'x'));
    EXPECT_EQ(parts.country, std::string(31, 'Y'));
}

} // namespace
