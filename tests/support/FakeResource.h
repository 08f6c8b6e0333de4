#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zorvo/core/zorvoResource.h>

namespace zorvo::test {

// Records of what fake resources did, in order, across all of them.
class EventLog {
public:
    void Add(const std::string& event);
    std::vector<std::string> Take();
    bool Contains(const std::string& event);

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

EventLog& Events();

// Blocks builds until opened.
class Gate {
public:
    void Wait();
    void Open();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A resource whose build and initialise outcomes a test chooses. It may hold references on other
// resources, which it drops when destroyed, as figures, showcases and render targets do.
class FakeResource : public zorvoResource {
public:
    FakeResource(const std::string& name, uint32_t type);
    explicit FakeResource(FakeResource* source); // clone
    ~FakeResource() override;

    void Build() override;
    void Initialize() override;
    void Clone(bool build) override;
    uint32_t ResourceType() const override { return type_; }
    bool Restore() override;
    bool Release() override;

    // Takes a reference on `other`, dropped by DropHeldResources or the destructor.
    void Hold(zorvoResource* other);
    void DropHeldResources() override;

    bool buildOk = true;
    bool initializeOk = true;
    // Build or Initialize throws std::bad_alloc (true) or an int (when `throwOther`).
    bool buildThrows = false;
    bool initializeThrows = false;
    bool throwOther = false;
    // Clone(true) or Clone(false) throws as above.
    bool cloneBuildThrows = false;
    bool cloneGpuThrows = false;
    Gate* buildGate = nullptr;
    // Runs inside Build (on the builder thread for a queued resource), before its outcome.
    std::function<void(FakeResource&)> onBuild;
    std::atomic<int> builds{0};
    std::atomic<int> initializes{0};
    std::atomic<int> buildCloneCalls{0};
    std::atomic<int> gpuCloneCalls{0};
    std::atomic<std::thread::id> buildThread{};
    int payload = 0;

    using zorvoResource::BuildError;
    using zorvoResource::BuildSuccess;
    using zorvoResource::InitializeError;
    using zorvoResource::InitializeSuccess;
    using zorvoResource::ShaderError;

private:
    uint32_t type_;
    std::string label_;
    std::vector<zorvoResource*> held_;
};

} // namespace zorvo::test
