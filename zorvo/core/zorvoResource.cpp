#include <zorvo/core/zorvoResource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/zorvoResourceManager.h>

namespace zorvo {
namespace {

void SleepOneMillisecond() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

} // namespace

zorvoResource::zorvoResource() : shared(new (std::nothrow) ResourceSharedInfo) {
    if (shared)
        shared->original = this;
    else
        BuildError(ErrOutOfMemory); // without its record the resource can do nothing
}

zorvoResource::zorvoResource(zorvoResource* source) : shared(source ? source->shared : nullptr) {
    if (!shared) {
        BuildError(ErrCloneResource); // an original that could not make its record
        return;
    }
    shared->holders.fetch_add(1, std::memory_order_acq_rel);
    instanceID = shared->lastInstance.fetch_add(1, std::memory_order_acq_rel) + 1;
}

zorvoResource::~zorvoResource() { ReleaseShared(); }

void zorvoResource::ReleaseShared() {
    if (!shared) return;
    if (shared->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::free(shared->name);
        delete shared;
    }
    shared = nullptr;
}

bool zorvoResource::Restore() { return true; }
bool zorvoResource::Release() { return true; }
void zorvoResource::DropHeldResources() {}

void zorvoResource::SetResourceName(const char* name) {
    if (!shared) return;
    char* copy = nullptr;
    if (name) {
        const std::size_t size = std::strlen(name) + 1;
        copy = static_cast<char*>(std::malloc(size));
        if (copy) std::memcpy(copy, name, size);
    }
    std::free(shared->name);
    shared->name = copy;
}

const char* zorvoResource::ResourceName() const { return shared ? shared->name : nullptr; }

zorvoResource* zorvoResource::Original() const { return shared ? shared->original : nullptr; }

bool zorvoResource::IsOriginal() const { return shared && shared->original == this; }

int32_t zorvoResource::InstanceCount() const {
    return shared ? shared->holders.load(std::memory_order_acquire) : 0;
}

void zorvoResource::IncReference() {
    if (zorvoResourceManager::CountsFrozen()) return; // this resource may be destroyed
    referenceCount.fetch_add(1, std::memory_order_acq_rel);
}

void zorvoResource::DecReference() {
    if (zorvoResourceManager::CountsFrozen()) return; // this resource may be destroyed
    // Decided before the count drops: once it is 0, the deletion step on another thread may
    // delete this resource at any moment.
    const bool sharedOriginal = IsOriginal() && InstanceCount() > 1;
    int32_t count = referenceCount.load(std::memory_order_acquire);
    do {
        if (count <= 0) {
            // A reference released twice, or one never taken: the caller's fault. The count
            // stays where it is, so a later IncReference is not swallowed by a negative count.
            const char* name = ResourceName();
            zorvo_printf("%s : reference released with no reference held (count %d)\n",
                         name ? name : "", count);
            return;
        }
    } while (!referenceCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                                   std::memory_order_acquire));
    if (count == 1 && !sharedOriginal && zorvoResourceManager::HasInstance())
        zorvoResourceManager::Instance().MarkDeletePending();
}

void zorvoResource::GuardedBuild() noexcept {
    _ErrorCode code = ErrNone;
    try {
        Build();
    } catch (const std::bad_alloc&) {
        code = ErrOutOfMemory;
    } catch (...) {
        code = ErrUnknown;
    }
    if (code == ErrNone) return;
    ResetState(StateBuildOk);
    BuildError(code);
}

void zorvoResource::GuardedInitialize() noexcept {
    _ErrorCode code = ErrNone;
    try {
        Initialize();
    } catch (const std::bad_alloc&) {
        code = ErrOutOfMemory;
    } catch (...) {
        code = ErrUnknown;
    }
    if (code == ErrNone) return;
    ResetState(StateInitializeOk);
    InitializeError(code);
}

void zorvoResource::LogError(_ErrorCode code) const {
    const char* name = ResourceName();
    zorvo_printf("%s : %s\n", name ? name : "", zorvo_errstr(code));
}

void zorvoResource::FailClone(uint32_t endBit) {
    SetErrorCode(ErrCloneResource);
    SetState(endBit);
    LogError(ErrCloneResource);
}

void zorvoResource::BuildSuccess() { SetState(StateBuildEnd | StateBuildOk); }

void zorvoResource::BuildError(_ErrorCode code) {
    SetErrorCode(code);
    SetState(StateBuildEnd);
    LogError(code);
}

void zorvoResource::InitializeSuccess() { SetState(StateInitializeEnd | StateInitializeOk); }

void zorvoResource::InitializeError(_ErrorCode code) {
    SetErrorCode(code);
    SetState(StateInitializeEnd);
    LogError(code);
}

void zorvoResource::InitializeError(const char* message) {
    SetErrorCode(ErrUnknown);
    SetState(StateInitializeEnd);
    zorvo_printf("%s", message ? message : "");
}

void zorvoResource::ShaderError() { SetErrorCode(ErrShader); }

bool zorvoResource::WaitBuild() {
    if (IsBuidSuccess()) return true;
    _WaitUntilBuildIsEnd();
    return IsBuidSuccess();
}

bool zorvoResource::WaitInitialize() {
    if (IsInitializeSuccess()) return true;
    _WaitUntilInitializeIsEnd();
    return IsInitializeSuccess();
}

void zorvoResource::_WaitUntilBuildIsEnd() {
    zorvoResource* original = Original();
    if (!original || original == this) {
        // The builder thread (or the resource's own code) sets the bit.
        while (!IsBuidEnd()) SleepOneMillisecond();
        return;
    }
    if (!original->IsBuidSuccess()) original->_WaitUntilBuildIsEnd();
    if (!original->IsBuidSuccess()) {
        FailClone(StateBuildEnd);
        return;
    }
    Clone(true);
}

void zorvoResource::_WaitUntilInitializeIsEnd() {
    zorvoResource* original = Original();
    if (!original || original == this) {
        if (!IsBuidSuccess()) _WaitUntilBuildIsEnd();
        if (!IsBuidSuccess()) return; // the build has logged its error
        GuardedInitialize();
        return;
    }
    if (!original->IsInitializeSuccess()) original->_WaitUntilInitializeIsEnd();
    if (!original->IsInitializeSuccess()) {
        FailClone(StateInitializeEnd);
        return;
    }
    Clone(false);
}

} // namespace zorvo
