#include <zorvo/scene/anim/zorvoAnimator.h>

#include <cstring>

#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/core/zorvoResourcePath.h>
#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/scene/anim/AnimationBlobValidator.h>
#include <zorvo/scene/anim/FrameSetDecoder.h>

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

zorvoAnimator::OwnedBlob::~OwnedBlob() { AlignedFree(blob); }

zorvoAnimator::OwnedPlans::~OwnedPlans() { FreeFrameSetPlans(plans); }

zorvoAnimator::zorvoAnimator(const char* name) { SetResourceName(name); }

zorvoAnimator::zorvoAnimator(const char* name, const void* data, zorvoResource* blobOwner) {
    SetResourceName(name);
    animation = static_cast<const AnimationSet*>(data);
    external = data != nullptr;
    HoldOwner(blobOwner);
    if (data) Build();
}

zorvoAnimator::zorvoAnimator(const char* name, const void* data,
                             const SharedPayload<FigureImage>& image)
    : figureImage(image) {
    SetResourceName(name);
    animation = static_cast<const AnimationSet*>(data);
    external = data != nullptr;
    if (data) Build();
}

zorvoAnimator::zorvoAnimator(zorvoAnimator* original) : zorvoResource(original) {}

zorvoAnimator::~zorvoAnimator() {
    // fileBlob frees a read blob with its last holder; external data is never released here.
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
    if (!animation) {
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
        if (!fileBlob.Create(buffer)) {
            AlignedFree(buffer);
            BuildError(ErrOutOfMemory);
            return;
        }
        animation = static_cast<const AnimationSet*>(buffer);
    }
    if (!(keptValues & KeepEndTime)) endTime = DurationOf(animation);
    // Without plans (none needed, or no memory for them) the decoder plans as it goes.
    if (FrameSetPlans* plans = MakeFrameSetPlans(animation))
        if (!framePlans.Create(plans)) FreeFrameSetPlans(plans);
    BuildSuccess();
    Initialize();
}

void zorvoAnimator::Initialize() { InitializeSuccess(); }

void zorvoAnimator::Clone(bool) {
    const auto* original = static_cast<const zorvoAnimator*>(Original());
    if (!original || original == this) return;
    // What the host set before the completion stays.
    auto copy = [this](uint8_t value, auto& mine, const auto& theirs) {
        if (!(keptValues & value)) mine = theirs;
    };
    copy(KeepLoop, loop, original->loop);
    external = original->external;
    copy(KeepTotalEvalTime, totalEvalTime, original->totalEvalTime);
    copy(KeepEvalTime, evalTime, original->evalTime);
    elapsedTime = original->elapsedTime;
    copy(KeepStartTime, startTime, original->startTime);
    copy(KeepEndTime, endTime, original->endTime);
    copy(KeepSpeed, speed, original->speed);
    animation = original->animation;
    fileBlob.ShareFrom(original->fileBlob);
    framePlans.ShareFrom(original->framePlans);
    figureImage.ShareFrom(original->figureImage);
    HoldOwner(original->owner);
    BuildSuccess();
    InitializeSuccess();
}

bool zorvoAnimator::WaitUntilInitialized() { return WaitInitialize(); }

void zorvoAnimator::Step(float dt) {
    if (!WaitUntilInitialized()) return;
    elapsedTime = dt;
    if (startTime >= endTime) {
        evalTime = startTime;
        return;
    }
    const float old = evalTime;
    totalEvalTime += speed * dt;
    const float next = old + speed * dt;
    evalTime = next;
    if (speed >= 0.0f) {
        if (next > endTime + EndMargin) {
            // One period only: a step longer than the period leaves the time past the end.
            evalTime = loop && old >= endTime ? next + startTime - endTime : endTime;
        }
    } else if (next <= startTime) {
        evalTime = loop ? endTime - (startTime - next) : startTime;
    }
}

float zorvoAnimator::GetEndTime() {
    // The build writes the end time: it is read once the build has ended.
    WaitInitialize();
    return endTime;
}

float zorvoAnimator::GetDefaultEndtime() {
    if (!WaitUntilInitialized() || !animation) return 0.0f;
    return DurationOf(animation);
}

const AnimationSet* zorvoAnimator::GetAnimationSet() {
    WaitUntilInitialized();
    return animation;
}

const FrameSetPlans* zorvoAnimator::GetFrameSetPlans() {
    if (!WaitUntilInitialized() || !framePlans) return nullptr;
    return framePlans->plans;
}

} // namespace zorvo
