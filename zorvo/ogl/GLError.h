#pragma once

#include <zorvo/Export.h>

namespace zorvo {

// Reads GL errors until none is pending (each read returns one flag) and logs each one as
// "<name>(0x<value>):<file><line>". True when there was any. Needs a current GL context.
ZORVO_API bool CheckGLError(const char* file, int line);

// Whether the GL entry points that the loader fills (shaders, framebuffers, compressed images)
// are there: null until a GL context has been adopted and the loader has run.
ZORVO_INTERNAL bool GLEntryPointsLoaded();

} // namespace zorvo

// Checks and logs pending GL errors with the caller's source position.
#define ZORVO_CHECK_GL_ERROR() ::zorvo::CheckGLError(__FILE__, __LINE__)
