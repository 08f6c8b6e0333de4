/*
 * Hands out aligned blocks from posix_memalign, which are released with free.
 */
#include <zorvo/platform/zorvoPlatformMemory.h>

#include <cstdlib>

namespace zorvo {

void* AlignedAlloc(std::size_t size, std::size_t alignment) {
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    if ((alignment & (alignment - 1)) != 0) return nullptr;
    void* p = nullptr;
    // Asking for one byte when size is 0 keeps null for failures.
    if (::posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
    return p;
}

void AlignedFree(void* p) { std::free(p); }

} // namespace zorvo
