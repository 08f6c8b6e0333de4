/*
 * Fetches both locale codes into local buffers, then copies each to the caller cut to size, so the
 * platform call never sees the caller's pointers or sizes.
 */
#include <zorvo/core/Locale.h>

#include <cstddef>
#include <cstring>

#include <zorvo/platform/detail/zorvoPlatformLocale.h>

namespace {

// Each part is read through a buffer of this many characters, terminating zero included.
constexpr std::size_t kPartBufferSize = 32;

void CopyBounded(const char* text, char* out, int outSize) {
    if (!out || outSize <= 0) {
        return;
    }
    std::size_t length = std::strlen(text);
    // Cannot wrap, as outSize is at least 1 here. With outSize 2, "en" is cut to "e"; with 1, only
    // the terminator is written.
    const std::size_t capacity = static_cast<std::size_t>(outSize) - 1;
    if (length > capacity) {
        length = capacity;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
}

} // namespace

void GetLocaleLanguage(char* country, int countrySize, char* language, int languageSize) {
    char languageBuffer[kPartBufferSize];
    char countryBuffer[kPartBufferSize];
    zorvo::platform::GetUserLocale(languageBuffer, sizeof languageBuffer, countryBuffer,
                                   sizeof countryBuffer);
    CopyBounded(countryBuffer, country, countrySize);
    CopyBounded(languageBuffer, language, languageSize);
}
