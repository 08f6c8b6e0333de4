#pragma once

#include <zorvo/core/ErrorCode.h>
#include <zorvo/Export.h>

extern "C" {

// Formats into a 2048-byte buffer (longer text is cut) and writes it to standard output and,
// once zorvo_logg_start has run, to "error.log" in the file root.
ZORVO_API void zorvo_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text of an error code; codes outside the table give the text of ErrUnknown.
ZORVO_API const char* zorvo_errstr(unsigned int code);

// Opens "error.log" in the current file root for appending. Runs once; a failure prints one
// line and leaves file logging off.
ZORVO_API void zorvo_logg_start(void);

} // extern "C"

namespace zorvo {

// Name of an OpenGL error value for the log ("INVALID_ENUM", ..., "UNKNOWN").
ZORVO_API const char* GetGLErrorName(unsigned int error);

} // namespace zorvo
