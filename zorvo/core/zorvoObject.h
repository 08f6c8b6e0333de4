#pragma once

#include <cstddef>
#include <new>

#include <zorvo/zorvoExport.h>

namespace zorvo {

// Root of the engine's polymorphic classes. Objects live on the C heap: the class-level
// allocation functions use malloc and free, and report failure as null instead of throwing.
class ZORVO_API zorvoObject {
public:
    zorvoObject() = default;
    zorvoObject(const zorvoObject&) {}
    zorvoObject& operator=(const zorvoObject&) { return *this; }
    virtual ~zorvoObject();

    static void* operator new(std::size_t size) noexcept;
    static void* operator new[](std::size_t size) noexcept;
    // The same for `new (std::nothrow) T`, which engine code writes where it checks for null.
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void* operator new[](std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;
    static void operator delete[](void* p) noexcept;
    static void operator delete(void* p, const std::nothrow_t&) noexcept;
    static void operator delete[](void* p, const std::nothrow_t&) noexcept;
};

} // namespace zorvo
