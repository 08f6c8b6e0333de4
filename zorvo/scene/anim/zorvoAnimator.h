#pragma once

#include <cstdint>

#include <zorvo/core/SharedPayload.h>
#include <zorvo/core/zorvoResource.h>
#include <zorvo/core/ResourceType.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/anim/KeptKeys.h>
#include <zorvo/scene/FigureImage.h>
#include <zorvo/Export.h>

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
    // A clone of `original`, starting from its host settings (read on the host's thread) or,
    // without `takeSettings`, from the initial ones; completed by Clone.
    explicit zorvoAnimator(zorvoAnimator* original, bool takeSettings = true);
    ~zorvoAnimator() override;

    void Build() override;
    void Initialize() override;
    // Whatever the argument: shares the original's build results in one step and marks the
    // clone built and initialised.
    void Clone(bool buildData) override;
    uint32_t ResourceType() const override { return TypeAnimator; }
    void DropHeldResources() override;

    // Host settings: the setters store the value and never wait; a build or a clone's
    // completion writes none of them (a clone starts from its original's at construction).
    void Step(float dt);
    void Rewind() { evalTime = startTime; }
    void SetStartTime(float t) { startTime = t; }
    // The end time the host sets replaces the blob's duration.
    void SetEndTime(float t) {
        endTime = t;
        endTimeSet = true;
    }
    void SetEvalTime(float t) { evalTime = t; }
    void SetTotalEvalTime(float t) { totalEvalTime = t; }
    void SetSpeed(float s) { speed = s; }
    void SetLoop(bool on) { loop = on; }

    float GetStartTime() const { return startTime; }
    float GetEvalTime() const { return evalTime; }
    float GetTotalEvalTime() const { return totalEvalTime; }
    float GetSpeed() const { return speed; }
    float GetElapsedTime() const { return elapsedTime; }
    bool IsLoop() const { return loop; }
    // Whether the blob belongs to someone else; false before the build has ended.
    bool IsExternal() const { return IsBuidEnd() && results && results->external; }

    // The host's end time when it set one, else the blob's duration (waiting for the build).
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
    // A blob held unchanged (read from its file, or in the figure image held) is trusted by its
    // address: its poses read it in place and its constant channels stay decoded. Keys of a blob
    // the host handed in compare each pose's frame-set copy with the one they were made from, and
    // in the fixed encoding only carry the plans (KeptKeys::SetInterpolating).
    KeptKeys* GetKeptKeys();
    // The resource holding the blob's memory, or null.
    zorvoResource* GetOwner() const { return owner; }

private:
    // What the build (or the constructor with data) loads: one record that an original and its
    // clones share, read-only once the build has ended. Its last holder frees a blob read from a
    // file and the plans.
    struct BuildResults {
        BuildResults() = default;
        BuildResults(const BuildResults&) = delete;
        BuildResults& operator=(const BuildResults&) = delete;
        ~BuildResults();
        const AnimationSet* animation = nullptr;
        bool external = false;       // the blob belongs to someone else (a figure's image)
        void* fileBlob = nullptr;    // a blob read from a file, owned here
        float defaultEndTime = 0.0f; // the blob's duration
        FrameSetPlans* plans = nullptr;
        SharedPayload<FigureImage> figureImage;
        // Whether the blob is held here unchanging for as long as the record lives: read from a
        // file, or lying in the figure image held (neither is written once built); a blob that
        // the host handed in may change or go at any time.
        bool HoldsBlob() const;
    };

    void HoldOwner(zorvoResource* resource);
    // The end time Step plays to: the host's, else the build's default.
    float PlayedEndTime() const {
        return endTimeSet ? endTime : results ? results->defaultEndTime : 0.0f;
    }
    // Sizes the kept keys for the blob (one allocation), where the build results become
    // available.
    void MakeKeptKeys();

    // Host settings.
    bool loop = true;
    bool endTimeSet = false;
    float totalEvalTime = 0.0f;
    float evalTime = 0.0f;
    float elapsedTime = 0.0f;
    float startTime = 0.0f;
    float endTime = 0.0f;
    float speed = 1.0f;
    // Build results, and the hold on the resource whose memory holds the blob (each holder its
    // own reference).
    SharedPayload<BuildResults> results;
    // Decoded keys kept between poses: this instance's own, never shared with clones. Made for
    // an immutable blob where the results hold it (HoldsBlob); declared after the results, so
    // destroyed before them.
    KeptKeys keptKeys;
    zorvoResource* owner = nullptr;
};

} // namespace zorvo
