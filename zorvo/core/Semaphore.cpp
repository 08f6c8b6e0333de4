/*
 * Forwards each operation to the platform layer; the object owns one handle from construction
 * until destruction.
 */
#include <zorvo/core/Semaphore.h>

#include <zorvo/platform/detail/zorvoPlatformSemaphore.h>

namespace zorvo {

Semaphore::Semaphore(int32_t count) : handle_(platform::CreateSemaphore(count)) {}

Semaphore::~Semaphore() { platform::DestroySemaphore(handle_); }

void Semaphore::Wait() { platform::WaitSemaphore(handle_); }

void Semaphore::Release() { platform::ReleaseSemaphore(handle_); }

} // namespace zorvo
