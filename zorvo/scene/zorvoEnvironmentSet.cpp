/*
 * Keeps the lights of a scene in a table of twelve slots and hands them to the render context. A
 * slot is empty, points at a figure's record, or points at a record allocated here, and the owned
 * bits tell the last two apart. Getters read the slot and fall back to a default when it is empty;
 * setters go through Writable, which makes a missing record first. Clones share the table, so a
 * change made through one shows in the others. Render reads the values through the getters on each
 * call, so lights tied to a joint take the figure's latest joint matrices.
 */
#include <zorvo/scene/zorvoEnvironmentSet.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/scene/zorvoFigure.h>

namespace zorvo {

namespace {

// Render passes its loop indices straight to the context, so both sides must agree on the number
// of lamps of each kind.
static_assert(zorvoEnvironmentSet::NumDirectionalLamps == zorvoRenderContext::numDirLithts &&
              zorvoEnvironmentSet::NumPointLamps == zorvoRenderContext::numPointLithts);
static_assert(zorvoEnvironmentSet::NumDirectionalLamps ==
                  int32_t(EnvironmentSource::MaxDirectionalLamps) &&
              zorvoEnvironmentSet::NumPointLamps == int32_t(EnvironmentSource::MaxPointLamps));

// Records may lie anywhere in a figure image: every field goes through memcpy.
constexpr size_t OffColor = offsetof(EnvironmentSource, color);
constexpr size_t OffIntensity = offsetof(EnvironmentSource, intensity);
// These 12 bytes change meaning with the record type: ground colour for the ambient light,
// direction for a directional lamp, position for a point lamp, and near, far and alpha at +0, +4
// and +8 for the fog.
constexpr size_t OffTyped = offsetof(EnvironmentSource, groundColor);
constexpr size_t OffRange = offsetof(EnvironmentSource, range);
constexpr size_t OffAmbientDirection = offsetof(EnvironmentSource, ambientDirection);
constexpr size_t OffJointMatrix = offsetof(EnvironmentSource, jointMatrix);

Vec<3> LoadVec3(const EnvironmentSource* record, size_t offset) {
    float v[3];
    std::memcpy(v, reinterpret_cast<const unsigned char*>(record) + offset, sizeof(v));
    return Vec<3>(v[0], v[1], v[2]);
}

void StoreVec3(EnvironmentSource* record, size_t offset, const Vec<3>& value) {
    const float v[3] = {value.x, value.y, value.z};
    std::memcpy(reinterpret_cast<unsigned char*>(record) + offset, v, sizeof(v));
}

float LoadFloat(const EnvironmentSource* record, size_t offset) {
    return LoadUnaligned<float>(reinterpret_cast<const unsigned char*>(record) + offset);
}

void StoreFloat(EnvironmentSource* record, size_t offset, float value) {
    StoreUnaligned(reinterpret_cast<unsigned char*>(record) + offset, value);
}

// The carrying joint's 3 x 4 world matrix, or null.
const float* JointOf(const EnvironmentSource* record) {
    // The figure's BindSources stores the matrix address as a 64-bit integer, with 0 for no joint.
    // The matrix belongs to the figure, so the address is good only while the figure keeps its
    // build.
    const uint64_t address =
        LoadUnaligned<uint64_t>(reinterpret_cast<const unsigned char*>(record) + OffJointMatrix);
    return reinterpret_cast<const float*>(address);
}

const Vec<3> DefaultSky(0.1f, 0.3f, 0.7f);
const Vec<3> DefaultGround(0.4f, 0.2f, 0.0f);
const Vec<3> DefaultAmbientDirection(0.0f, -1.0f, 0.0f);
const Vec<3> White(1.0f, 1.0f, 1.0f);
// Applies while a lamp's slot is empty or its index is out of range. CreateSlot gives a new record
// an intensity of 1.0, so setting just the colour of an empty lamp also raises its intensity from
// 0.3 to 1.0.
constexpr float DefaultLampIntensity = 0.3f;
const Vec<3> DefaultPointPosition(0.0f, 100.0f, 0.0f);
constexpr float DefaultRange = 100.0f;
constexpr float DefaultFogNear = 0.1f;
constexpr float DefaultFogFar = 50.0f;
constexpr float DefaultFogAlpha = 1.0f;

Vec<3> DefaultDirection() {
    // The square root of 75 is the length of (5, 5, 5), so each component is about 0.577 and the
    // vector has length 1.
    const float c = 5.0f / std::sqrt(75.0f);
    return Vec<3>(c, c, c);
}

// Normalised `v`, or `fallback` when it has no length.
Vec<3> NormalisedOr(const Vec<3>& v, const Vec<3>& fallback) {
    const float length = Vec<3>::Length(v);
    // The negated test also catches a NaN length, which fails the comparison; an infinite length
    // would otherwise divide the vector down to zeros or NaN.
    if (!(length > 0.0f) || !std::isfinite(length)) return fallback;
    return v / length;
}

} // namespace

// Runs when the last set sharing the table lets go of it. Only slots with their owned bit set came
// from malloc; the others point at a figure's records and must not be freed.
zorvoEnvironmentSet::Sources::~Sources() {
    for (int32_t i = 0; i < NumSlots; ++i) {
        if (owned & (1u << i)) std::free(slots[i]);
    }
}

zorvoEnvironmentSet::zorvoEnvironmentSet(const char* name) {
    SetResourceName(name);
    // Without a table the set still works as an empty one: Record returns null, so getters give
    // defaults and setters do nothing.
    if (!sources.Create())
        zorvo_printf("zorvoEnvironmentSet %s : %s\n", name ? name : "",
                     zorvo_errstr(ErrOutOfMemory));
    if (!IsBuidEnd()) {
        SetState(StateBuildEnd | StateBuildOk);
        Initialize();
    }
}

zorvoEnvironmentSet::zorvoEnvironmentSet(zorvoFigure* owner) : figure(owner) {
    if (figure) {
        SetResourceName(figure->ResourceName());
        figure->IncReference();
    }
    if (!sources.Create())
        zorvo_printf("zorvoEnvironmentSet %s : %s\n", ResourceName() ? ResourceName() : "",
                     zorvo_errstr(ErrOutOfMemory));
    if (!IsBuidEnd()) Complete();
}

zorvoEnvironmentSet::zorvoEnvironmentSet(zorvoEnvironmentSet* original) : zorvoResource(original) {
    Clone(false);
}

zorvoEnvironmentSet::~zorvoEnvironmentSet() {
    if (figure) figure->DecReference();
    figure = nullptr;
}

void zorvoEnvironmentSet::DropHeldResources() {
    // The pointer is cleared along with the reference, so the destructor does not give the same
    // reference back a second time.
    if (figure) figure->DecReference();
    figure = nullptr;
}

// Ends in success even when the figure's build failed; the set then has empty slots and lights the
// scene with the defaults.
void zorvoEnvironmentSet::Complete() {
    if (figure) {
        if (figure->WaitBuild() && figure->GetHeader()) {
            BindFigureSources();
        } else {
            zorvo_printf("zorvoEnvironmentSet %s : figure not built; lights left at defaults\n",
                         ResourceName() ? ResourceName() : "");
        }
    }
    SetState(StateBuildEnd | StateBuildOk);
    Initialize();
}

void zorvoEnvironmentSet::Build() {
    if (IsBuidEnd()) return;
    Complete();
}

void zorvoEnvironmentSet::Clone(bool build) {
    if (build) return;
    auto* original = static_cast<zorvoEnvironmentSet*>(Original());
    if (original && original != this) {
        // The new reference is taken before the old one goes, so a figure held on both sides does
        // not drop to a count of 0 in between.
        if (original->figure) original->figure->IncReference();
        if (figure) figure->DecReference();
        figure = original->figure;
        sources.ShareFrom(original->sources);
    }
    SetState(StateBuildEnd | StateBuildOk | StateInitializeEnd | StateInitializeOk);
}

// Points slots straight at the figure's records without copying, so later setters write into the
// figure's data. When two records name the same slot, the later one wins.
void zorvoEnvironmentSet::BindFigureSources() {
    if (!sources) return;
    const FigureHeader* header = figure->GetHeader();
    auto* records = reinterpret_cast<uint8_t*>(header->envsrc);
    if (!records) return;
    for (uint32_t i = 0; i < header->numEnvironmentSources; ++i) {
        auto* record =
            reinterpret_cast<EnvironmentSource*>(records + sizeof(EnvironmentSource) * i);
        const uint16_t type = LoadField(record, &EnvironmentSource::type);
        const uint8_t slot = LoadField(record, &EnvironmentSource::slot);
        int32_t target = -1;
        switch (type) {
        // Example: a point lamp record with slot 2 goes to table slot 4 + 2 = 6, while slot 7 is
        // past the last of the seven lamps and gives -1. Ambient and fog have one table slot each,
        // so their slot number is ignored.
        case EnvironmentPointLamp: target = slot < NumPointLamps ? SlotPoint + slot : -1; break;
        case EnvironmentAmbient: target = SlotAmbient; break;
        case EnvironmentDirectionalLamp:
            target = slot < NumDirectionalLamps ? SlotDirectional + slot : -1;
            break;
        case EnvironmentFog: target = SlotFog; break;
        default: continue;
        }
        if (target < 0) {
            LogOnce(type == EnvironmentPointLamp ? "point lamp slot" : "directional lamp slot",
                    slot);
            continue;
        }
        // A figure's records are never owned; one of ours in the slot is freed first.
        if (sources->owned & (1u << target)) {
            std::free(sources->slots[target]);
            sources->owned &= ~(1u << target);
        }
        sources->slots[target] = record;
    }
}

zorvoEnvironmentSet* zorvoEnvironmentSet::GetFigureEnvironmentSet(zorvoFigure* owner) {
    if (!owner) return nullptr;
    const char* base = owner->ResourceName() ? owner->ResourceName() : "";
    // The buffer holds 261 bytes for a limit of 259 characters. snprintf returns the full length
    // even when it cuts the text, so the test below still sees that a name was too long.
    char key[MaxKeyLength + 2];
    const int n = owner->IsOriginal()
                      ? std::snprintf(key, sizeof(key), "%s", base)
                      : std::snprintf(key, sizeof(key), "%s#%d", base, owner->InstanceID());
    if (n < 0 || static_cast<uint32_t>(n) > MaxKeyLength) {
        zorvo_printf("GetEnvironmentSet : key of %s too long\n", base);
        return nullptr;
    }
    zorvoResourceManager& manager = zorvoResourceManager::Instance();
    // The lookup comes before the wait, so a set that is already registered is returned without
    // waiting for the figure.
    if (auto* found =
            dynamic_cast<zorvoEnvironmentSet*>(manager.GetResource(key, TypeEnvironment, 1)))
        return found;
    if (!owner->WaitBuild()) return nullptr;
    auto* set = new (std::nothrow) zorvoEnvironmentSet(owner);
    if (!set) {
        zorvo_printf("GetEnvironmentSet %s : %s\n", key, zorvo_errstr(ErrOutOfMemory));
        return nullptr;
    }
    // The constructor named the set after the figure; the key replaces that name before
    // registration, so that the next lookup with the same key finds it.
    set->SetResourceName(key);
    if (!manager.AddResource(set)) {
        delete set;
        return dynamic_cast<zorvoEnvironmentSet*>(manager.GetResource(key, TypeEnvironment, 1));
    }
    manager.BuildResource(set);
    return set;
}

// Slots and records.

void zorvoEnvironmentSet::LogOnce(const char* what, int32_t index) const {
    // One message per set, whatever the kind of lamp or index; a getter called each frame with a
    // bad index would otherwise flood the log.
    if (rangeLogged) return;
    rangeLogged = true;
    zorvo_printf("zorvoEnvironmentSet %s : %s %d out of range; ignored\n",
                 ResourceName() ? ResourceName() : "", what, index);
}

// Lamp 0 maps to slot 1 and lamp 2 to slot 3. The -1 can be passed on as it is: Record, CreateSlot
// and Writable return null for it.
int32_t zorvoEnvironmentSet::DirSlot(int32_t index) const {
    if (index < 0 || index >= NumDirectionalLamps) {
        LogOnce("directional lamp", index);
        return -1;
    }
    return SlotDirectional + index;
}

int32_t zorvoEnvironmentSet::PointSlot(int32_t index) const {
    if (index < 0 || index >= NumPointLamps) {
        LogOnce("point lamp", index);
        return -1;
    }
    return SlotPoint + index;
}

EnvironmentSource* zorvoEnvironmentSet::Record(int32_t slot) const {
    // Only the lower bound is tested here, so callers must pass a slot below NumSlots; GetSource
    // adds the upper test for its own callers.
    if (slot < 0 || !sources) return nullptr;
    return sources->slots[slot];
}

const EnvironmentSource* zorvoEnvironmentSet::GetSource(int32_t slot) const {
    return slot < NumSlots ? Record(slot) : nullptr;
}

uint32_t zorvoEnvironmentSet::GetOwnedSources() const { return sources ? sources->owned : 0; }

EnvironmentSource* zorvoEnvironmentSet::CreateSlot(int32_t slot) {
    if (slot < 0 || !sources) return nullptr;
    const uint32_t bit = 1u << slot;
    // A record of our own is reset in place, so pointers to it stay valid. A figure's record is
    // left untouched and the slot gets a fresh allocation instead.
    EnvironmentSource* record = (sources->owned & bit) ? sources->slots[slot] : nullptr;
    if (!record) {
        record = static_cast<EnvironmentSource*>(std::malloc(sizeof(EnvironmentSource)));
        if (!record) {
            zorvo_printf("zorvoEnvironmentSet %s : %s\n", ResourceName() ? ResourceName() : "",
                         zorvo_errstr(ErrOutOfMemory));
            return nullptr;
        }
    }
    // Zeroing also clears the joint matrix address, so a record made here follows no joint and its
    // stored direction or position counts.
    std::memset(static_cast<void*>(record), 0, sizeof(EnvironmentSource));
    StoreFloat(record, OffIntensity, 1.0f);
    // The comparisons depend on the slot order: 0 ambient, 1 to 3 directional, 4 to 10 point, 11
    // fog.
    if (slot == SlotAmbient) {
        StoreVec3(record, OffColor, DefaultSky);
        StoreVec3(record, OffTyped, DefaultGround);
        StoreVec3(record, OffAmbientDirection, DefaultAmbientDirection);
    } else if (slot < SlotPoint) {
        StoreVec3(record, OffColor, White);
        StoreVec3(record, OffTyped, DefaultDirection());
    } else if (slot < SlotFog) {
        StoreVec3(record, OffColor, White);
        StoreVec3(record, OffTyped, DefaultPointPosition);
        StoreFloat(record, OffRange, DefaultRange);
    } else {
        StoreVec3(record, OffColor, White);
        StoreVec3(record, OffTyped, Vec<3>(DefaultFogNear, DefaultFogFar, DefaultFogAlpha));
    }
    sources->slots[slot] = record;
    sources->owned |= bit;
    return record;
}

EnvironmentSource* zorvoEnvironmentSet::CreateAmbient() { return CreateSlot(SlotAmbient); }
EnvironmentSource* zorvoEnvironmentSet::CreateDir(int32_t index) {
    return CreateSlot(DirSlot(index));
}
EnvironmentSource* zorvoEnvironmentSet::CreatePoint(int32_t index) {
    return CreateSlot(PointSlot(index));
}
EnvironmentSource* zorvoEnvironmentSet::CreateFog() { return CreateSlot(SlotFog); }

EnvironmentSource* zorvoEnvironmentSet::Writable(int32_t slot) {
    if (slot < 0) return nullptr;
    // An existing record is changed where it lies. For a slot bound to a figure that is the
    // figure's own record, so whoever else reads that record sees the change.
    EnvironmentSource* record = Record(slot);
    return record ? record : CreateSlot(slot);
}

// Getters.

Vec<3> zorvoEnvironmentSet::GetAmbientSkyColor() const {
    const EnvironmentSource* r = Record(SlotAmbient);
    // SetHemisphereLight is given no separate intensity, so it is multiplied in here; the ground
    // colour is returned without it.
    return r ? LoadVec3(r, OffColor) * LoadFloat(r, OffIntensity) : DefaultSky;
}

Vec<3> zorvoEnvironmentSet::GetAmbientGroundColor() const {
    const EnvironmentSource* r = Record(SlotAmbient);
    return r ? LoadVec3(r, OffTyped) : DefaultGround;
}

Vec<3> zorvoEnvironmentSet::GetAmbientDirection() const {
    const EnvironmentSource* r = Record(SlotAmbient);
    if (!r) return DefaultAmbientDirection;
    if (const float* m = JointOf(r))
        return NormalisedOr(Vec<3>(m[3], m[7], m[11]), DefaultAmbientDirection);
    // A stored direction is returned as it was set, without normalising it; only one taken from a
    // joint is normalised.
    return LoadVec3(r, OffAmbientDirection);
}

Vec<3> zorvoEnvironmentSet::GetDirectionalLampColor(int32_t index) const {
    const EnvironmentSource* r = Record(DirSlot(index));
    return r ? LoadVec3(r, OffColor) : White;
}

float zorvoEnvironmentSet::GetDirectionalLampIntensity(int32_t index) const {
    const EnvironmentSource* r = Record(DirSlot(index));
    return r ? LoadFloat(r, OffIntensity) : DefaultLampIntensity;
}

Vec<3> zorvoEnvironmentSet::GetDirectionalLampDirection(int32_t index) const {
    const EnvironmentSource* r = Record(DirSlot(index));
    if (!r) return DefaultDirection();
    const Vec<3> stored = LoadVec3(r, OffTyped);
    // Elements 2, 6 and 10 form the third column of the row-major 3 x 4 matrix, the joint's z
    // axis. If it has no length, the stored direction is used.
    if (const float* m = JointOf(r)) return NormalisedOr(Vec<3>(m[2], m[6], m[10]), stored);
    return stored;
}

Vec<3> zorvoEnvironmentSet::GetPointLampColor(int32_t index) const {
    const EnvironmentSource* r = Record(PointSlot(index));
    return r ? LoadVec3(r, OffColor) : White;
}

float zorvoEnvironmentSet::GetPointLampIntensity(int32_t index) const {
    const EnvironmentSource* r = Record(PointSlot(index));
    return r ? LoadFloat(r, OffIntensity) : DefaultLampIntensity;
}

Vec<3> zorvoEnvironmentSet::GetPointLampPosition(int32_t index) const {
    const EnvironmentSource* r = Record(PointSlot(index));
    if (!r) return DefaultPointPosition;
    // Elements 3, 7 and 11 are the translation column, so the lamp sits at the joint's world
    // position, and a position set by hand has no effect while a joint is bound.
    if (const float* m = JointOf(r)) return Vec<3>(m[3], m[7], m[11]);
    return LoadVec3(r, OffTyped);
}

float zorvoEnvironmentSet::GetPointLampRange(int32_t index) const {
    const EnvironmentSource* r = Record(PointSlot(index));
    return r ? LoadFloat(r, OffRange) : DefaultRange;
}

Vec<3> zorvoEnvironmentSet::GetDistanceFogColor() const {
    const EnvironmentSource* r = Record(SlotFog);
    return r ? LoadVec3(r, OffColor) : White;
}

float zorvoEnvironmentSet::GetDistanceFogNear() const {
    const EnvironmentSource* r = Record(SlotFog);
    return r ? LoadFloat(r, OffTyped) : DefaultFogNear;
}

float zorvoEnvironmentSet::GetDistanceFogFar() const {
    const EnvironmentSource* r = Record(SlotFog);
    return r ? LoadFloat(r, OffTyped + 4) : DefaultFogFar;
}

float zorvoEnvironmentSet::GetDistanceFogAlpha() const {
    const EnvironmentSource* r = Record(SlotFog);
    return r ? LoadFloat(r, OffTyped + 8) : DefaultFogAlpha;
}

// Setters.

void zorvoEnvironmentSet::SetAmbientSkyColor(const Vec<3>& color) {
    // Stored without the intensity, so reading the colour back can differ: storing 0.4 in a record
    // of intensity 2 gives 0.8 from the getter.
    if (EnvironmentSource* r = Writable(SlotAmbient)) StoreVec3(r, OffColor, color);
}

void zorvoEnvironmentSet::SetAmbientGroundColor(const Vec<3>& color) {
    if (EnvironmentSource* r = Writable(SlotAmbient)) StoreVec3(r, OffTyped, color);
}

void zorvoEnvironmentSet::SetAmbientDirection(const Vec<3>& direction) {
    if (EnvironmentSource* r = Writable(SlotAmbient)) StoreVec3(r, OffAmbientDirection, direction);
}

void zorvoEnvironmentSet::SetDirectionalLampColor(int32_t index, const Vec<3>& color) {
    if (EnvironmentSource* r = Writable(DirSlot(index))) StoreVec3(r, OffColor, color);
}

void zorvoEnvironmentSet::SetDirectionalLampIntensity(int32_t index, float intensity) {
    if (EnvironmentSource* r = Writable(DirSlot(index))) StoreFloat(r, OffIntensity, intensity);
}

void zorvoEnvironmentSet::SetDirectionalLampDirection(int32_t index, const Vec<3>& direction) {
    if (EnvironmentSource* r = Writable(DirSlot(index))) StoreVec3(r, OffTyped, direction);
}

void zorvoEnvironmentSet::SetPointLampColor(int32_t index, const Vec<3>& color) {
    if (EnvironmentSource* r = Writable(PointSlot(index))) StoreVec3(r, OffColor, color);
}

void zorvoEnvironmentSet::SetPointLampIntensity(int32_t index, float intensity) {
    if (EnvironmentSource* r = Writable(PointSlot(index))) StoreFloat(r, OffIntensity, intensity);
}

void zorvoEnvironmentSet::SetPointLampPosition(int32_t index, const Vec<3>& position) {
    if (EnvironmentSource* r = Writable(PointSlot(index))) StoreVec3(r, OffTyped, position);
}

void zorvoEnvironmentSet::SetPointLampRange(int32_t index, float range) {
    if (EnvironmentSource* r = Writable(PointSlot(index))) StoreFloat(r, OffRange, range);
}

void zorvoEnvironmentSet::SetDistanceFogColor(const Vec<3>& color) {
    if (EnvironmentSource* r = Writable(SlotFog)) StoreVec3(r, OffColor, color);
}

void zorvoEnvironmentSet::SetDistanceFogNear(float fogNear) {
    if (EnvironmentSource* r = Writable(SlotFog)) StoreFloat(r, OffTyped, fogNear);
}

void zorvoEnvironmentSet::SetDistanceFogFar(float fogFar) {
    if (EnvironmentSource* r = Writable(SlotFog)) StoreFloat(r, OffTyped + 4, fogFar);
}

void zorvoEnvironmentSet::SetDistanceFogAlpha(float alpha) {
    if (EnvironmentSource* r = Writable(SlotFog)) StoreFloat(r, OffTyped + 8, alpha);
}

void zorvoEnvironmentSet::Render() {
    if (!WaitInitialize()) return;
    zorvoRenderContext* rc = zorvoRenderContext::InstancePtr();
    if (!rc) return;
    // Empty slots are sent as their defaults too, so values left by a set rendered earlier are
    // overwritten.
    rc->SetHemisphereLight(GetAmbientDirection(), GetAmbientSkyColor(), GetAmbientGroundColor());
    for (int32_t i = 0; i < NumDirectionalLamps; ++i) {
        rc->SetDirectionalLight(i, GetDirectionalLampDirection(i), GetDirectionalLampIntensity(i),
                                GetDirectionalLampColor(i));
    }
    for (int32_t i = 0; i < NumPointLamps; ++i) {
        rc->SetPointLight(i, GetPointLampPosition(i), GetPointLampIntensity(i),
                          GetPointLampColor(i), GetPointLampRange(i));
    }
    rc->SetFog(GetDistanceFogNear(), GetDistanceFogFar(), GetDistanceFogAlpha(),
               GetDistanceFogColor());
}

} // namespace zorvo
