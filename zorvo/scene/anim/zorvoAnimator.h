#pragma once

#include <cstdint>

#include <zorvo/core/SharedPayload.h>
#include <zorvo/core/zorvoResource.h>
#include <zorvo/core/zorvoResourceType.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/anim/KeptKeys.h>
#include <zorvo/scene/FigureImage.h>
#include <zorvo/zorvoExport.h>

namespace zorvo {

struct FrameSetPlans;

// The resource 'zora': the playback clock of one compiled animation blob. Made by name, its
// build reads and checks "<name>.zora"; made with blob data (a figure's embedded animation or
// host memory), it is complete at construction and never frees the data. Not copyable: clones
// share the blob and step on their own.
class ZORVO_API zorvoAnimator : public zorvoResource {
public:
    // Build reads "<name>.zora".
    explicit zorvoAnimator(const char* name);
    // Blob data that belongs to someone else; built and initialised at once. `owner`, when given,
    // is the resource whose memory holds the blob (a figure or its image record): the animator
    // and its clones keep a reference on it until they are destroyed or drop their holds.
    zorvoAnimator(const char* name, const void* animation, zorvoResource* owner = nullptr);
    // A blob lying in a figure's file image: the animator and its clones hold the image, so they
    // may go on playing on other figures after the one that read it is gone.
    zorvoAnimator(const char* name, const void* animation, const SharedPayload<FigureImage>& image);
    // A clone of `original`; completed by Clone.
    explicit zorvoAnimator(zorvoAnimator* original);
    ~zorvoAnimator() override;

    void Build() override;
    void Initialize() override;
    // Whatever the argument: copies the original's playback state and blob, built and
    // initialised.
    void Clone(bool buildData) override;
    uint32_t ResourceType() const override { return TypeAnimator; }
    void DropHeldResources() override;

    void Step(float dt);

    // The setters wait while the build is queued or running (a clone completes itself from its
    // original there): the build sets the end time and a clone's completion copies the whole
    // playback state, so a value set right after the animator was asked for would be lost. On
    // the builder thread (inside another resource's build) a queued build runs there at once.
    // An animator registered but never queued (or a clone of one) does not wait: the value is
    // stored, and its later build or completion keeps it.
    void Rewind() {
        Settle(KeepEvalTime);
        evalTime = startTime;
    }
    void SetStartTime(float t) {
        Settle(KeepStartTime);
        startTime = t;
    }
    void SetEndTime(float t) {
        Settle(KeepEndTime);
        endTime = t;
    }
    void SetEvalTime(float t) {
        Settle(KeepEvalTime);
        evalTime = t;
    }
    void SetTotalEvalTime(float t) {
        Settle(KeepTotalEvalTime);
        totalEvalTime = t;
    }
    void SetSpeed(float s) {
        Settle(KeepSpeed);
        speed = s;
    }
    void SetLoop(bool on) {
        Settle(KeepLoop);
        loop = on;
    }

    float GetStartTime() const { return startTime; }
    float GetEvalTime() const { return evalTime; }
    float GetTotalEvalTime() const { return totalEvalTime; }
    float GetSpeed() const { return speed; }
    float GetElapsedTime() const { return elapsedTime; }
    bool IsLoop() const { return loop; }
    bool IsExternal() const { return external; }

    // Waits for the build to end first.
    float GetEndTime();
    // The blob's duration, 0 when the animator did not initialise.
    float GetDefaultEndtime();
    // Waits for the initialisation when needed; null without a blob.
    const AnimationSet* GetAnimationSet();
    // The blob's decoding plans, made once by the build and shared with the clones (null where
    // the blob needs none); for BlendTreeLeaf::plans.
    const FrameSetPlans* GetFrameSetPlans();
    // The keys kept between this animator's poses (its own, never a clone's), carrying the
    // blob's plans; for BlendTreeLeaf::keys. Null without a blob or without animated channels.
    KeptKeys* GetKeptKeys();
    // The resource holding the blob's memory, or null.
    zorvoResource* GetOwner() const { return owner; }

private:
    // A blob read from a file, shared by an original and its clones; the last holder frees it.
    struct OwnedBlob {
        explicit OwnedBlob(void* b) : blob(b) {}
        OwnedBlob(const OwnedBlob&) = delete;
        OwnedBlob& operator=(const OwnedBlob&) = delete;
        ~OwnedBlob();
        void* blob;
    };
    struct OwnedPlans {
        explicit OwnedPlans(FrameSetPlans* p) : plans(p) {}
        OwnedPlans(const OwnedPlans&) = delete;
        OwnedPlans& operator=(const OwnedPlans&) = delete;
        ~OwnedPlans();
        FrameSetPlans* plans;
    };

    // Values set before the build or the clone's completion ended, which it keeps.
    enum KeptValue : uint8_t {
        KeepLoop = 0x1,
        KeepStartTime = 0x2,
        KeepEndTime = 0x4,
        KeepEvalTime = 0x8,
        KeepTotalEvalTime = 0x10,
        KeepSpeed = 0x20,
    };
    void Settle(uint8_t value) {
        if (IsBuidEnd()) return;
        _WaitWhileBuildPending();
        if (!IsBuidEnd()) keptValues |= value;
    }
    void HoldOwner(zorvoResource* resource);
    bool WaitUntilInitialized();
    // Sizes the kept keys for the blob (one allocation), where the build results become
    // available.
    void MakeKeptKeys();

    bool loop = true;
    bool external = false;
    float totalEvalTime = 0.0f;
    float evalTime = 0.0f;
    float elapsedTime = 0.0f;
    float startTime = 0.0f;
    float endTime = 0.0f;
    float speed = 1.0f;
    uint8_t keptValues = 0;
    const AnimationSet* animation = nullptr;
    SharedPayload<OwnedBlob> fileBlob;
    SharedPayload<FigureImage> figureImage;
    SharedPayload<OwnedPlans> framePlans;
    KeptKeys keptKeys;
    zorvoResource* owner = nullptr;
};

} // namespace zorvo
