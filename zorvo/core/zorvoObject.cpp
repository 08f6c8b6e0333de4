#include <zorvo/core/zorvoObject.h>

#include <cstdlib>

namespace zorvo {

zorvoObject::~zorvoObject() = default;

void* zorvoObject::operator new(std::size_t size) noexcept { return std::malloc(size ? size : 1); }
void* zorvoObject::operator new[](std::size_t size) noexcept {
    return std::malloc(size ? size : 1);
}
void* zorvoObject::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size ? size : 1);
}
void* zorvoObject::operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size ? size : 1);
}
void zorvoObject::operator delete(void* p) noexcept { std::free(p); }
void zorvoObject::operator delete[](void* p) noexcept { std::free(p); }
void zorvoObject::operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void zorvoObject::operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

} // namespace zorvo
