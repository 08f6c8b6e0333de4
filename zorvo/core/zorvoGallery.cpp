/*
 * Accepts an image path and does nothing with it.
 */
#include <zorvo/core/zorvoGallery.h>

void SaveImageToGallery(const char* path) { (void)path; }
