/*
 * Meets the gallery call with an empty body; the cast marks the parameter as unused.
 */
#include <zorvo/core/Gallery.h>

void SaveImageToGallery(const char* path) { (void)path; }
