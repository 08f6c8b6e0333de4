#pragma once

#include <cstddef>

namespace zorvo::platform {

// The user's locale, named by the first non-empty of LC_ALL, LC_MESSAGES and LANG, in the POSIX
// form language[_COUNTRY][.codeset][@modifier]: "de_AT.UTF-8@euro" gives "de" and "AT". The
// unnamed locales "C" and "POSIX" (with or without a codeset), a missing part and an unset
// locale give empty texts. Each part is cut to fit its buffer; a buffer of size >= 1 is always
// terminated, a null buffer or size 0 is not written.
void GetUserLocale(char* language, std::size_t languageSize, char* country,
                   std::size_t countrySize) noexcept;

} // namespace zorvo::platform
