#include <zorvo/core/zorvoResource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/zorvoResourceManager.h>

namespace zorvo {
namespace {

void SleepOneMillisecond() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Build ticket values (the low 31 bits); a running ticket holds the running thread's token.
constexpr uint32_t kTicketNone = 0;
constexpr uint32_t kTicketQueued = 1;
constexpr uint32_t kTicketReturned = 2;
// Set while a queue entry names the resource: it must not be deleted before the builder has
// let go of the entry, even when its build ran elsewhere.
constexpr uint32_t kTicketEntry = 0x80000000u;

constexpr uint32_t TicketState(uint32_t ticket) { return ticket & ~kTicketEntry; }

// A number of the calling thread's own: a running ticket, never one of the values above.
uint32_t ThisThreadToken() {
    static std::atomic<uint32_t> next{kTicketReturned + 1};
    thread_local const uint32_t token = [] {
        uint32_t t;
        do {
            t = next.fetch_add(1, std::memory_order_relaxed) & ~kTicketEntry;
        } while (t <= kTicketReturned);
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

void CheckThreadRole(ThreadRole role, const char* call) {
    const bool onBuilder = zorvoResourceManager::OnBuilderThread();
    if (onBuilder == (role == ThreadRole::Builder)) return;
    const char* where = onBuilder ? "the builder thread" : "a thread other than the builder";
    zorvo_printf("%s called on %s\n", call ? call : "", where);
    // The process ends here: the line goes to the error stream too, unbuffered.
    std::fprintf(stderr, "%s called on %s\n", call ? call : "", where);
    std::abort();
}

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

bool zorvoResource::QueueBuild() {
    if (IsBuidEnd()) return false;
    uint32_t expected = kTicketNone;
    return buildTicket.compare_exchange_strong(expected, kTicketQueued | kTicketEntry,
                                               std::memory_order_acq_rel);
}

void zorvoResource::UnqueueBuild() {
    uint32_t expected = kTicketQueued | kTicketEntry;
    buildTicket.compare_exchange_strong(expected, kTicketNone, std::memory_order_acq_rel);
}

void zorvoResource::TakeQueueEntry() noexcept {
    ZORVO_EXPECT_THREAD(Builder, "TakeQueueEntry");
    const uint32_t self = ThisThreadToken();
    uint32_t ticket = buildTicket.load(std::memory_order_acquire);
    uint32_t next;
    do {
        next = TicketState(ticket) == kTicketQueued ? self : TicketState(ticket);
    } while (!buildTicket.compare_exchange_weak(ticket, next, std::memory_order_acq_rel,
                                                std::memory_order_acquire));
    if (next == self) RunTicket();
}

bool zorvoResource::ClaimBuild() {
    uint32_t expected = kTicketNone;
    return buildTicket.compare_exchange_strong(expected, ThisThreadToken(),
                                               std::memory_order_acq_rel);
}

void zorvoResource::RunClaimedBuild() noexcept {
    if (TicketState(buildTicket.load(std::memory_order_acquire)) == ThisThreadToken()) RunTicket();
}

bool zorvoResource::BuildInFlight() const {
    const uint32_t ticket = buildTicket.load(std::memory_order_acquire);
    return (ticket & kTicketEntry) != 0 || TicketState(ticket) > kTicketReturned;
}

// Replaces the ticket's state and keeps its entry bit.
static void SetTicketState(std::atomic<uint32_t>& ticket, uint32_t state) {
    uint32_t now = ticket.load(std::memory_order_acquire);
    while (!ticket.compare_exchange_weak(now, (now & kTicketEntry) | state,
                                         std::memory_order_acq_rel, std::memory_order_acquire)) {}
}

void zorvoResource::RunTicket() noexcept {
    zorvoResource* original = Original();
    if (!IsClone()) {
        GuardedBuild();
        SetTicketState(buildTicket, kTicketReturned);
        return;
    }
    // On the builder thread a clone does not wait for an original that nobody queued (its
    // owner's code builds it): that wait would hold up every build queued behind it.
    const bool unqueued =
        !original->IsBuidEnd() &&
        TicketState(original->buildTicket.load(std::memory_order_acquire)) == kTicketNone;
    if (!(unqueued && zorvoResourceManager::OnBuilderThread())) original->AwaitBuild();
    if (!original->IsBuidEnd()) {
        // The original's build waits for this clone further up this thread, or nobody queued
        // it: a later wait completes the clone.
        SetTicketState(buildTicket, kTicketNone);
        return;
    }
    CompleteClone();
    SetTicketState(buildTicket, kTicketReturned);
}

void zorvoResource::CompleteClone() {
    if (IsBuidEnd()) return; // completed by its own code (a constructor, a Restore)
    if (!Original()->IsBuidSuccess()) {
        FailClone(StateBuildEnd);
        return;
    }
    GuardedClone(true);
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
    AwaitBuild();
    return IsBuidSuccess();
}

bool zorvoResource::WaitInitialize() {
    if (IsInitializeSuccess()) return true;
    _WaitUntilInitializeIsEnd();
    return IsInitializeSuccess();
}

void zorvoResource::_WaitUntilBuildIsEnd() { AwaitBuild(); }

// The wait table of zorvoResource.h, row by row.
void zorvoResource::AwaitBuild() {
    enum class Row { Ended, RunningHere, QueuedOnBuilder, Elsewhere, NeverQueued };
    const uint32_t self = ThisThreadToken();
    for (;;) {
        uint32_t ticket = buildTicket.load(std::memory_order_acquire);
        const uint32_t at = TicketState(ticket);
        Row row;
        if (IsBuidEnd() || at == kTicketReturned)
            row = Row::Ended;
        else if (at == self)
            row = Row::RunningHere;
        else if (at == kTicketQueued)
            row = zorvoResourceManager::OnBuilderThread() ? Row::QueuedOnBuilder : Row::Elsewhere;
        else if (at == kTicketNone)
            row = Row::NeverQueued;
        else
            row = Row::Elsewhere;
        switch (row) {
        case Row::Ended:
        case Row::RunningHere: return;
        case Row::QueuedOnBuilder:
            if (!buildTicket.compare_exchange_strong(ticket, (ticket & kTicketEntry) | self,
                                                     std::memory_order_acq_rel))
                continue;
            RunTicket();
            return;
        case Row::NeverQueued:
            if (IsClone()) {
                if (!buildTicket.compare_exchange_strong(ticket, (ticket & kTicketEntry) | self,
                                                         std::memory_order_acq_rel))
                    continue;
                RunTicket();
                return;
            }
            SleepOneMillisecond(); // an original never queued: its owner's code builds it
            continue;
        case Row::Elsewhere: SleepOneMillisecond(); continue;
        }
    }
}

void zorvoResource::_WaitUntilInitializeIsEnd() {
    zorvoResource* original = Original();
    if (!original || original == this) {
        if (!WaitBuild()) return; // the build has logged its error
        GuardedInitialize();
        return;
    }
    // The GPU state goes with the build results: a clone first waited for here takes both.
    if (!WaitBuild()) return; // its completion has logged the error
    if (!original->WaitInitialize()) {
        FailClone(StateInitializeEnd);
        return;
    }
    GuardedClone(false);
}

} // namespace zorvo
