#pragma once

#include <zorvo/Export.h>

// Writes the user's default locale as its ISO 3166 country code ("US") into country and its
// ISO 639 language code ("en") into language, each cut to fit its buffer (the size counts the
// terminating zero). A buffer of size >= 1 is always terminated; a null buffer or a size <= 0
// is not written. An unnamed or unset locale gives empty texts.
ZORVO_API void GetLocaleLanguage(char* country, int countrySize, char* language, int languageSize);
