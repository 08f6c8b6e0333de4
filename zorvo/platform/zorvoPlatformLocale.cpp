/*
 * Derives language and country codes from the first locale variable that is set and not empty.
 * GetUserLocale measures the parts of that name and CopyPart writes each one, cut to fit and
 * terminated.
 */
#include <zorvo/platform/detail/zorvoPlatformLocale.h>

#include <cstdlib>
#include <cstring>

namespace zorvo::platform {

namespace {

const char* const kLocaleVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

const char* UserLocaleName() {
    for (const char* variable : kLocaleVariables) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            return value;
        }
    }
    return nullptr;
}

void CopyPart(const char* begin, std::size_t length, char* out, std::size_t outSize) {
    if (!out || outSize == 0) {
        return;
    }
    if (length >= outSize) {
        length = outSize - 1;
    }
    std::memcpy(out, begin, length);
    out[length] = '\0';
}

} // namespace

void GetUserLocale(char* language, std::size_t languageSize, char* country,
                   std::size_t countrySize) noexcept {
    const char* name = UserLocaleName();
    if (!name) {
        name = "";
    }
    // For "de_AT.UTF-8" the language length is 2, and the part after the underscore up to the dot
    // gives "AT". Without an underscore the country stays empty.
    const std::size_t languageLength = std::strcspn(name, "_.@");
    std::size_t countryLength = 0;
    const char* countryBegin = name + languageLength;
    if (*countryBegin == '_') {
        ++countryBegin;
        countryLength = std::strcspn(countryBegin, ".@");
    }
    // The C and POSIX locales name no language, so both parts come back empty; "C.UTF-8" is caught
    // too, as its first part is just "C".
    const bool unnamed = (languageLength == 1 && name[0] == 'C') ||
                         (languageLength == 5 && std::strncmp(name, "POSIX", 5) == 0);
    CopyPart(name, unnamed ? 0 : languageLength, language, languageSize);
    CopyPart(countryBegin, unnamed ? 0 : countryLength, country, countrySize);
}

} // namespace zorvo::platform
