/*
 * A resource whose build, initialization and cloning are steered by flags and counted, with a
 * shared event log and a gate that let tests check and hold the order of work across threads. A
 * build passes the gate, counts and logs itself, runs the hook, then throws or reports success or
 * failure. Flags are read during each call, so they must be set before the step they steer.
 */
#include "support/FakeResource.h"

#include <algorithm>
#include <new>

namespace zorvo::test {

void EventLog::Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
}

std::vector<std::string> EventLog::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(events_);
    return out;
}

bool EventLog::Contains(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(events_.begin(), events_.end(), event) != events_.end();
}

EventLog& Events() {
    static EventLog log;
    return log;
}

void Gate::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wake-ups and a gate that was opened before the wait began.
    cv_.wait(lock, [this] { return open_; });
}

void Gate::Open() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
    }
    cv_.notify_all();
}

FakeResource::FakeResource(const std::string& name, uint32_t type) : type_(type), label_(name) {
    SetResourceName(name.c_str());
}

// A clone of "a" with instance ID 1 is logged as "a;1", which tells its events from the source's.
FakeResource::FakeResource(FakeResource* source)
    : zorvoResource(source), type_(source->type_),
      label_(source->label_ + ";" + std::to_string(InstanceID())) {}

FakeResource::~FakeResource() {
    // Logged before the held references go, so this deletion precedes any that they cause.
    Events().Add("delete " + label_);
    DropHeldResources();
}

void FakeResource::DropHeldResources() {
    std::vector<zorvoResource*> held;
    // Swapping first leaves held_ empty while the references drop, so a repeated call releases
    // nothing twice.
    held.swap(held_);
    for (zorvoResource* r : held) r->DecReference();
}

void FakeResource::Build() {
    buildThread = std::this_thread::get_id();
    // A build held at the gate is neither counted nor logged yet.
    if (buildGate) buildGate->Wait();
    ++builds;
    Events().Add("build " + label_);
    if (onBuild) onBuild(*this);
    if (buildThrows) {
        // An int exercises handlers with an exception that is not derived from std::exception.
        if (throwOther) throw 7;
        throw std::bad_alloc();
    }
    if (buildOk) {
        payload = 42;
        BuildSuccess();
    } else {
        BuildError(ErrFileNotFound);
    }
}

void FakeResource::Initialize() {
    ++initializes;
    if (initializeThrows) {
        if (throwOther) throw 7;
        throw std::bad_alloc();
    }
    if (initializeOk)
        InitializeSuccess();
    else
        InitializeError(ErrInvalidFormat);
}

void FakeResource::Clone(bool build) {
    // The cast requires the original to be a FakeResource as well.
    auto* original = static_cast<FakeResource*>(Original());
    if (build) {
        ++buildCloneCalls;
        if (cloneBuildThrows) {
            if (throwOther) throw 7;
            throw std::bad_alloc();
        }
        payload = original->payload;
        SetState(StateBuildEnd | StateBuildOk);
    } else {
        ++gpuCloneCalls;
        if (cloneGpuThrows) {
            if (throwOther) throw 7;
            throw std::bad_alloc();
        }
        SetState(StateInitializeEnd | StateInitializeOk);
    }
}

bool FakeResource::Restore() {
    Events().Add("restore " + label_);
    return true;
}

bool FakeResource::Release() {
    Events().Add("release " + label_);
    return true;
}

void FakeResource::Hold(zorvoResource* other) {
    // Each call takes a reference of its own, even for a repeated resource, and DropHeldResources
    // gives back one per entry.
    other->IncReference();
    held_.push_back(other);
}

} // namespace zorvo::test
