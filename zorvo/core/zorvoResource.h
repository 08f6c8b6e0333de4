#pragma once

#include <atomic>
#include <cstdint>

#include <zorvo/core/ErrorCode.h>
#include <zorvo/core/zorvoObject.h>
#include <zorvo/core/ResourceType.h>
#include <zorvo/Export.h>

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

// Build ticket: one word per resource tells where its build stands (a clone's build is its
// completion from its original):
//
//   none --QueueBuild--> queued --the builder takes the entry--> running (builder) --> returned
//   none --ClaimBuild (AcquireOrBuild, before registering)--> running (that thread) --> returned
//   none --a wait on a clone (row 5)--> running (the waiting thread) --> returned
//   queued --a wait on the builder thread (row 3)--> running (builder) --> returned
//
// A second QueueBuild pushes nothing; the builder skips an entry whose ticket has left queued.
// A clone's completion that cannot end because its original's build waits for it further up
// the same thread, or that runs on the builder thread while its original was never queued (its
// owner's code builds it), goes back to none, for a later wait.
//
// The build wait, by the ticket as the calling thread sees it:
//
//   | row | ticket                                  | the wait                                  |
//   |-----|-----------------------------------------|-------------------------------------------|
//   | 1   | build ended (end bit set) or returned   | returns                                   |
//   | 2   | running on this thread                  | returns: a build waits for its own        |
//   |     |                                         | resource, which cannot end first          |
//   | 3   | queued, and this is the builder thread  | takes it and runs it here (the entry lies |
//   |     |                                         | behind the build that waits)              |
//   | 4   | queued or running elsewhere             | polls every millisecond                   |
//   | 5   | never queued                            | a clone completes itself here; an         |
//   |     |                                         | original polls (its owner's code builds)  |
//
// A clone's completion first waits for its original by the same table, then ends in one step:
// Clone(true) when the original built, ErrCloneResource when it failed. That outcome stands:
// later waits return it and run nothing again.

// Who calls what:
//
//   | thread          | calls                                                                  |
//   |-----------------|------------------------------------------------------------------------|
//   | host's thread   | everything of the GPU step (Initialize, WaitInitialize of a GL        |
//   | (any thread but |   resource, Clone(false), Release, Restore, Render); the manager's     |
//   | the builder's)  |   New, Delete, DeleteDaemon, DeleteUnused, Release and Restore; the    |
//   |                 |   host settings (an animator's setters and Step, a figure's slots,     |
//   |                 |   weights, Step, SetEvalTime, Pose), which no build writes             |
//   | builder thread  | the queue entries (TakeQueueEntry): a queued build, a queued clone's   |
//   |                 |   completion; and what such a build calls of the any-thread row. A     |
//   |                 |   host's own build may drive the host settings of what it made, which  |
//   |                 |   no other thread touches before it has returned                       |
//   | any thread      | WaitBuild; a clone's completion (the thread whose wait runs it);       |
//   |                 |   AddResource, GetResource, AcquireResource, BuildResource,            |
//   |                 |   AcquireOrBuild; IncReference, DecReference; the state queries        |
//
// The build results are written by Build, the constructor with data or a clone's completion
// before the build-end bit is set, and only read after it is seen set; the host settings are
// written and read on the host's thread. ZORVO_EXPECT_THREAD checks the first two rows where
// they can be told apart (the builder thread against the others) in the builds made with the
// tests (ZORVO_THREAD_CHECKS); it ends the process with a log line when a call breaks them.
enum class ThreadRole { Host, Builder };
ZORVO_INTERNAL void CheckThreadRole(ThreadRole role, const char* call);
#if defined(ZORVO_THREAD_CHECKS)
#define ZORVO_EXPECT_THREAD(role, call) ::zorvo::CheckThreadRole(::zorvo::ThreadRole::role, call)
#else
#define ZORVO_EXPECT_THREAD(role, call) ((void)0)
#endif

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
    // The build ticket (see the tables above). QueueBuild moves none -> queued and says whether
    // a queue entry is to be pushed; UnqueueBuild takes that back when the entry never was.
    // TakeQueueEntry is the builder's: the entry lets go of the resource, and its build runs
    // when it was still queued. ClaimBuild moves none -> running on this thread (AcquireOrBuild,
    // before it registers); RunClaimedBuild then runs it. BuildInFlight: queued, an entry still
    // names the resource, or a build or a completion runs.
    ZORVO_INTERNAL bool QueueBuild();
    ZORVO_INTERNAL void UnqueueBuild();
    ZORVO_INTERNAL void TakeQueueEntry() noexcept;
    bool ClaimBuild();
    void RunClaimedBuild() noexcept;
    ZORVO_INTERNAL bool BuildInFlight() const;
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

    // Block (polling every millisecond) until the step has ended; true when it succeeded. What
    // the build wait does is the wait table above.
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
    // WaitBuild and WaitInitialize without their answer.
    void _WaitUntilBuildIsEnd();
    void _WaitUntilInitializeIsEnd();

    // Stores an error code without logging.
    void SetErrorCode(_ErrorCode code) { error.store(code, std::memory_order_release); }

private:
    void LogError(_ErrorCode code) const;
    // The original failed: end the step with ErrCloneResource.
    void FailClone(uint32_t endBit);
    void ReleaseShared();
    bool IsClone() const { return shared && shared->original != this; }
    // The wait table's code.
    void AwaitBuild();
    // Runs what this thread's running ticket stands for (an original's build, a clone's
    // completion) and sets the ticket that follows.
    void RunTicket() noexcept;
    void CompleteClone();
    // Clone behind the exception barrier: a throw fails the step as in GuardedBuild.
    void GuardedClone(bool build) noexcept;

    std::atomic<uint32_t> state{0};
    ResourceSharedInfo* shared = nullptr;
    int32_t instanceID = 1;
    std::atomic<int32_t> referenceCount{0};
    std::atomic<uint32_t> error{ErrNone};
    // The build ticket: kTicketNone, kTicketQueued, kTicketReturned or the token of the thread
    // running it, with kTicketEntry while a queue entry names the resource.
    std::atomic<uint32_t> buildTicket{0};
};

} // namespace zorvo
