#include <zorvo/scene/anim/zorvoAnimator.h>

#include <cstring>

#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/core/zorvoResourcePath.h>
#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/scene/anim/AnimationBlobValidator.h>
#include <zorvo/scene/anim/detail/FrameSetDecoder.h>

namespace zorvo {

namespace {

// A step may pass the end by this much before it wraps (the float 0x3727C5AC).
constexpr float EndMargin = 0.00001f;

float DurationOf(const AnimationSet* animation) {
    float duration;
    std::memcpy(&duration, reinterpret_cast<const uint8_t*>(animation) + 4, sizeof duration);
    return duration;
}

} // namespace

zorvoAnimator::BuildResults::~BuildResults() {
    FreeFrameSetPlans(plans);
    if (fileBlob) AlignedFree(fileBlob);
}

zorvoAnimator::zorvoAnimator(const char* name) { SetResourceName(name); }

zorvoAnimator::zorvoAnimator(const char* name, const void* data, zorvoResource* blobOwner)
    : zorvoAnimator(name, data, SharedPayload<FigureImage>()) {
    HoldOwner(blobOwner);
}

zorvoAnimator::zorvoAnimator(const char* name, const void* data,
                             const SharedPayload<FigureImage>& image) {
    SetResourceName(name);
    if (!data) return;
    if (!results.Create()) {
        BuildError(ErrOutOfMemory);
        return;
    }
    results->animation = static_cast<const AnimationSet*>(data);
    results->external = true;
    results->figureImage = image;
    Build();
}

zorvoAnimator::zorvoAnimator(zorvoAnimator* original, bool takeSettings) : zorvoResource(original) {
    if (!takeSettings || !original) return;
    loop = original->loop;
    endTimeSet = original->endTimeSet;
    totalEvalTime = original->totalEvalTime;
    evalTime = original->evalTime;
    elapsedTime = original->elapsedTime;
    startTime = original->startTime;
    endTime = original->endTime;
    speed = original->speed;
}

zorvoAnimator::~zorvoAnimator() {
    // The results' last holder frees a read blob; external data is never released here.
    HoldOwner(nullptr);
}

void zorvoAnimator::HoldOwner(zorvoResource* resource) {
    if (resource == owner) return;
    if (resource) resource->IncReference();
    if (owner) owner->DecReference();
    owner = resource;
}

void zorvoAnimator::DropHeldResources() { HoldOwner(nullptr); }

void zorvoAnimator::Build() {
    if (IsBuidEnd()) return;
    if (!results) {
        zorvoResourcePath path(this);
        void* buffer = nullptr;
        int32_t size = 0;
        const _ErrorCode code =
            zorvoResourceManager::Instance().ReadFile(path.FilePath(true), buffer, size, 16);
        if (code != ErrNone) {
            BuildError(code);
            return;
        }
        // The blob comes from a file: nothing reads it before it is checked.
        if (ValidateAnimationBlob(buffer, size > 0 ? static_cast<uint64_t>(size) : 0) != 0) {
            AlignedFree(buffer);
            BuildError(ErrInvalidFormat);
            return;
        }
        if (!results.Create()) {
            AlignedFree(buffer);
            BuildError(ErrOutOfMemory);
            return;
        }
        results->fileBlob = buffer;
        results->animation = static_cast<const AnimationSet*>(buffer);
    }
    BuildResults& r = *results;
    r.defaultEndTime = DurationOf(r.animation);
    // Without plans (none needed, or no memory for them) the decoder plans as it goes.
    r.plans = MakeFrameSetPlans(r.animation);
    MakeKeptKeys();
    BuildSuccess();
    Initialize();
}

void zorvoAnimator::Initialize() { InitializeSuccess(); }

void zorvoAnimator::Clone(bool) {
    const auto* original = static_cast<const zorvoAnimator*>(Original());
    if (!original || original == this) return;
    if (!IsBuidSuccess()) {
        // No keys trust a blob while the results holding it change.
        keptKeys.Free();
        results.ShareFrom(original->results);
        MakeKeptKeys();
        HoldOwner(original->owner);
        BuildSuccess();
    }
    InitializeSuccess();
}

void zorvoAnimator::Step(float dt) {
    if (!WaitInitialize()) return;
    elapsedTime = dt;
    const float end = PlayedEndTime();
    if (startTime >= end) {
        evalTime = startTime;
        return;
    }
    const float old = evalTime;
    totalEvalTime += speed * dt;
    const float next = old + speed * dt;
    evalTime = next;
    if (speed >= 0.0f) {
        if (next > end + EndMargin) {
            // One period only: a step longer than the period leaves the time past the end.
            evalTime = loop && old >= end ? next + startTime - end : end;
        }
    } else if (next <= startTime) {
        evalTime = loop ? end - (startTime - next) : startTime;
    }
}

float zorvoAnimator::GetEndTime() { return endTimeSet ? endTime : GetDefaultEndtime(); }

float zorvoAnimator::GetDefaultEndtime() {
    if (!WaitInitialize() || !results) return 0.0f;
    return results->defaultEndTime;
}

const AnimationSet* zorvoAnimator::GetAnimationSet() {
    if (!WaitInitialize() || !results) return nullptr;
    return results->animation;
}

const FrameSetPlans* zorvoAnimator::GetFrameSetPlans() {
    if (!WaitInitialize() || !results) return nullptr;
    return results->plans;
}

bool zorvoAnimator::BuildResults::HoldsBlob() const {
    if (!animation) return false;
    if (fileBlob) return fileBlob == animation;
    if (!figureImage) return false;
    const auto at = reinterpret_cast<uintptr_t>(animation);
    const auto block = reinterpret_cast<uintptr_t>(figureImage->block);
    return figureImage->block && at >= block && at - block < figureImage->size;
}

void zorvoAnimator::MakeKeptKeys() {
    // Without memory for them (or with nothing animated) every pose decodes afresh. The keys go
    // before the results they trust (a member declared after them), and are made again wherever
    // the results change. A fixed-encoding blob's keys serve only where they need not compare
    // the sets (a blob held here): without plans to carry, others get none.
    keptKeys.Free();
    if (!results || !results->animation) return;
    const bool held = results->HoldsBlob();
    if (held || AnimationSet::ReadHeader(results->animation).IsPacked())
        keptKeys.Make(results->animation, results->plans, held);
}

KeptKeys* zorvoAnimator::GetKeptKeys() {
    if (!WaitInitialize() || keptKeys.Empty()) return nullptr;
    return &keptKeys;
}

} // namespace zorvo
