#pragma once

#include <cstddef>
#include <new>

#include <zorvo/Export.h>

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

    // Between these two calls the class-level delete keeps the storage of the objects it deletes
    // and EndDeferredFree frees it all. The resource manager's shut-down deletes every resource
    // in between, so a destructor that reaches another resource deleted before it reads memory
    // that is still allocated. `expected` is how many deletions to make room for.
    ZORVO_INTERNAL static void BeginDeferredFree(std::size_t expected);
    ZORVO_INTERNAL static void EndDeferredFree();
};

} // namespace zorvo
