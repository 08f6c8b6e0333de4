#pragma once

#include <atomic>
#include <cstdint>

#include <zorvo/core/zorvoErrorCode.h>
#include <zorvo/core/zorvoObject.h>
#include <zorvo/core/zorvoResourceType.h>
#include <zorvo/zorvoExport.h>

namespace zorvo {

class zorvoResource;

// Low bits of a resource's state word; subclasses use higher bits of the same word.
enum ResourceState : uint32_t {
    StateBuildEnd = 0x1,
    StateInitializeEnd = 0x2,
    StateBuildOk = 0x4,
    StateInitializeOk = 0x8,
};

// Shared by an original and all of its clones.
struct ResourceSharedInfo {
    std::atomic<int32_t> lastInstance{1}; // last instance number handed out
    std::atomic<int32_t> holders{1};      // live resources pointing here
    zorvoResource* original = nullptr;    // set once, never cleared
    char* name = nullptr;                 // heap copy, seen by every clone
};

// Base of every loadable thing. Loading has two steps: Build (files, parsing; may run on the
// builder thread) and Initialize (GPU state; runs on the thread that first waits for it). A clone
// loads nothing itself and completes itself from its original.
class ZORVO_API zorvoResource : public zorvoObject {
public:
    // An original: instance 1 with a new shared record.
    zorvoResource();
    // A clone sharing `source`'s record; it takes the next instance number.
    explicit zorvoResource(zorvoResource* source);
    // Resources are shared by cloning through the registry, never copied.
    zorvoResource(const zorvoResource&) = delete;
    zorvoResource& operator=(const zorvoResource&) = delete;
    ~zorvoResource() override;

    virtual void Build() = 0;
    virtual void Initialize() = 0;
    // Build and Initialize behind an exception barrier: a step that throws (memory ran out in a
    // library it uses) fails with ErrOutOfMemory, or ErrUnknown for any other exception, logged,
    // instead of ending the process. The builder thread and the initialise wait call these.
    void GuardedBuild() noexcept;
    void GuardedInitialize() noexcept;
    // A build runs once: the first caller claims it (the builder thread when the queue entry
    // comes up, a wait on the builder thread that builds a queued resource at once, or
    // AcquireOrBuild), and a later claim fails. BuildOnce claims and runs GuardedBuild; false
    // when the build was claimed before. ClaimBuild claims for the calling thread without
    // running, so that a resource can be registered before its build runs and still be seen as
    // building; RunClaimedBuild then runs it.
    bool BuildOnce() noexcept;
    bool ClaimBuild();
    void RunClaimedBuild() noexcept;
    virtual void Clone(bool build) = 0;
    virtual uint32_t ResourceType() const = 0;
    virtual bool Restore();
    virtual bool Release();
    // First step of shut-down: drops the references this resource holds on other resources (a
    // parent, a texture, a figure), so that every resource can then be deleted in any order.
    // Runs on every registered resource before any is deleted; does nothing by default. A class
    // that releases in its destructor instead finds what it holds alive there only in the cases
    // zorvoResourceManager::Delete names.
    virtual void DropHeldResources();

    // Stores a heap copy of `name` in the shared record (replacing and freeing an earlier one).
    void SetResourceName(const char* name);
    const char* ResourceName() const;
    zorvoResource* Original() const;
    bool IsOriginal() const;
    int32_t InstanceCount() const;
    int32_t InstanceID() const { return instanceID; }
    int32_t ReferenceCount() const { return referenceCount.load(std::memory_order_acquire); }
    uint16_t GetErrorCode() const {
        return static_cast<uint16_t>(error.load(std::memory_order_acquire));
    }

    void IncReference();
    // At exactly 0 the resource manager is told that a deletion is pending; it deletes the
    // resource in its next deletion step, never here.
    void DecReference();

    void SetState(uint32_t bits) { state.fetch_or(bits, std::memory_order_acq_rel); }
    void ResetState(uint32_t bits) { state.fetch_and(~bits, std::memory_order_acq_rel); }
    bool CheckState(uint32_t bits) const {
        return (state.load(std::memory_order_acquire) & bits) != 0;
    }
    uint32_t GetState() const { return state.load(std::memory_order_acquire); }
    void Uninitialize() { ResetState(StateInitializeEnd | StateInitializeOk); }

    bool IsBuidEnd() const { return CheckState(StateBuildEnd); }
    bool IsBuidSuccess() const { return CheckState(StateBuildOk); }
    bool IsInitializeEnd() const { return CheckState(StateInitializeEnd); }
    bool IsInitializeSuccess() const { return CheckState(StateInitializeOk); }

    // Block (polling every millisecond) until the step has ended; true when it succeeded. On the
    // builder thread a queued build is run there and then instead of waiting for the queue, and
    // a wait of a build on its own resource (a cycle) returns at once.
    bool WaitBuild();
    bool WaitInitialize();

protected:
    void BuildSuccess();
    void BuildError(_ErrorCode code);
    void InitializeSuccess();
    void InitializeError(_ErrorCode code);
    // Logs `message` as it stands (a compiler's or linker's log) and stores ErrUnknown.
    void InitializeError(const char* message);
    void ShaderError();
    void _WaitUntilBuildIsEnd();
    void _WaitUntilInitializeIsEnd();
    // For calls whose values the build or a clone's completion would overwrite: waits only while
    // a build is queued or running (as _WaitUntilBuildIsEnd, building a queued resource at once
    // on the builder thread), and returns at once for a resource registered but never queued or
    // a clone whose original is such a resource; such a resource keeps what is set before its
    // later build as far as the subclass says.
    void _WaitWhileBuildPending();

    // Stores an error code without logging.
    void SetErrorCode(_ErrorCode code) { error.store(code, std::memory_order_release); }

private:
    void LogError(_ErrorCode code) const;
    // The original failed: end the step with ErrCloneResource.
    void FailClone(uint32_t endBit);
    void ReleaseShared();
    // The build wait (an original's own, or a clone's on its original and then its completion);
    // `pendingOnly` for _WaitWhileBuildPending.
    void WaitForBuild(bool pendingOnly);
    void WaitForOwnBuild(bool pendingOnly);
    void CompleteCloneBuild();
    // Clone behind the exception barrier: a throw fails the step as in GuardedBuild.
    void GuardedClone(bool build) noexcept;

    std::atomic<uint32_t> state{0};
    ResourceSharedInfo* shared = nullptr;
    int32_t instanceID = 1;
    std::atomic<int32_t> referenceCount{0};
    std::atomic<uint32_t> error{ErrNone};
    // 0 before a build or a clone's completion is claimed, then the claiming thread's token
    // while it runs, then BuildDone for an original (a clone's claim goes back to 0).
    std::atomic<uint32_t> buildClaim{0};
};

} // namespace zorvo
