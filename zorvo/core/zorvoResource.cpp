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

// The claim of an original whose claimed build has returned.
constexpr uint32_t kBuildDone = 0xFFFFFFFFu;

// A number of the calling thread's own, never 0 or kBuildDone.
uint32_t ThisThreadToken() {
    static std::atomic<uint32_t> next{1};
    thread_local const uint32_t token = [] {
        uint32_t t;
        do {
            t = next.fetch_add(1, std::memory_order_relaxed);
        } while (t == 0 || t == kBuildDone);
        return t;
    }();
    return token;
}

// Runs `step` and gives the error code of what it threw: ErrOutOfMemory for bad_alloc,
// ErrUnknown for anything else, ErrNone when it returned.
template <class Step>
_ErrorCode CaughtCode(Step&& step) noexcept {
    try {
        step();
    } catch (const std::bad_alloc&) {
        return ErrOutOfMemory;
    } catch (...) {
        return ErrUnknown;
    }
    return ErrNone;
}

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
    if (zorvoResourceManager::Destroyed(this)) return; // shut-down deleted it already
    referenceCount.fetch_add(1, std::memory_order_acq_rel);
}

void zorvoResource::DecReference() {
    if (zorvoResourceManager::Destroyed(this)) return; // shut-down deleted it already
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
    const _ErrorCode code = CaughtCode([this] { Build(); });
    if (code == ErrNone) return;
    ResetState(StateBuildOk);
    BuildError(code);
}

void zorvoResource::GuardedInitialize() noexcept {
    const _ErrorCode code = CaughtCode([this] { Initialize(); });
    if (code == ErrNone) return;
    ResetState(StateInitializeOk);
    InitializeError(code);
}

void zorvoResource::GuardedClone(bool build) noexcept {
    const _ErrorCode code = CaughtCode([this, build] { Clone(build); });
    if (code == ErrNone) return;
    if (build) {
        ResetState(StateBuildOk);
        BuildError(code);
    } else {
        ResetState(StateInitializeOk);
        InitializeError(code);
    }
}

bool zorvoResource::ClaimBuild() {
    uint32_t expected = 0;
    return buildClaim.compare_exchange_strong(expected, ThisThreadToken(),
                                              std::memory_order_acq_rel);
}

void zorvoResource::RunClaimedBuild() noexcept {
    GuardedBuild();
    buildClaim.store(kBuildDone, std::memory_order_release);
}

bool zorvoResource::BuildOnce() noexcept {
    if (!ClaimBuild()) return false;
    RunClaimedBuild();
    return true;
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

void zorvoResource::_WaitUntilBuildIsEnd() { WaitForBuild(false); }

void zorvoResource::_WaitWhileBuildPending() { WaitForBuild(true); }

void zorvoResource::WaitForBuild(bool pendingOnly) {
    zorvoResource* original = Original();
    if (!original || original == this) {
        WaitForOwnBuild(pendingOnly);
        return;
    }
    if (!original->IsBuidSuccess()) original->WaitForOwnBuild(pendingOnly);
    if (!original->IsBuidSuccess()) {
        // Not ended: nothing builds it now (a wait of a build on itself, or one that waits only
        // while a build is pending); the clone completes itself at a later wait.
        if (!original->IsBuidEnd()) return;
        FailClone(StateBuildEnd);
        return;
    }
    CompleteCloneBuild();
}

void zorvoResource::WaitForOwnBuild(bool pendingOnly) {
    const uint32_t self = ThisThreadToken();
    for (;;) {
        if (IsBuidEnd()) return;
        const uint32_t claim = buildClaim.load(std::memory_order_acquire);
        // A build running on this thread waits for its own resource: it cannot end first.
        if (claim == self) return;
        if (claim == 0) {
            if (zorvoResourceManager::BuildQueued(this)) {
                // The builder thread would wait for a queue entry behind itself: build here.
                if (zorvoResourceManager::OnBuilderThread()) {
                    BuildOnce();
                    continue;
                }
            } else if (pendingOnly) {
                return; // registered but not queued: the owner's code builds it later
            }
        } else if (claim == kBuildDone && pendingOnly) {
            return; // the build returned without ending; nothing runs any more
        }
        // Queued, building on another thread, or (for the plain wait) left to the original's
        // own code, which may end it on another thread: poll.
        SleepOneMillisecond();
    }
}

void zorvoResource::CompleteCloneBuild() {
    const uint32_t self = ThisThreadToken();
    for (;;) {
        uint32_t expected = 0;
        if (buildClaim.compare_exchange_strong(expected, self, std::memory_order_acq_rel)) {
            // Another thread's completion may have ended first.
            if (!IsBuidSuccess()) GuardedClone(true);
            buildClaim.store(0, std::memory_order_release);
            return;
        }
        if (expected == self) return; // this thread is completing it further up
        SleepOneMillisecond();
        if (IsBuidSuccess()) return;
    }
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
    // The GPU state goes with the build results: a clone first waited for here takes both.
    if (!IsBuidSuccess()) _WaitUntilBuildIsEnd();
    if (!IsBuidSuccess()) return; // its completion has logged the error
    GuardedClone(false);
}

} // namespace zorvo
