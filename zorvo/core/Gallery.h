#pragma once

#include <zorvo/Export.h>

// Hands the image file at `path` to the system's photo gallery. This platform has no gallery:
// the call does nothing, whatever `path` is (null included).
ZORVO_API void SaveImageToGallery(const char* path);
