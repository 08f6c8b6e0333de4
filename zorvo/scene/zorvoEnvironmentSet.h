#pragma once

#include <cstdint>

#include <zorvo/core/SharedPayload.h>
#include <zorvo/core/Vec.h>
#include <zorvo/core/zorvoResource.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/Export.h>

namespace zorvo {

class zorvoFigure;

// The resource 'zore': the lighting of a scene, one hemisphere ambient light, three directional
// lamps, seven point lamps and a distance fog, each a 64-byte EnvironmentSource record or empty
// (then its default is used). A set made from a figure uses the figure's records in place, and
// a light carried by a joint follows it. An original and its clones share one table of records;
// the records the family allocated are freed with the last of them, a figure's never. Complete
// at construction; host thread only.
class ZORVO_API zorvoEnvironmentSet : public zorvoResource {
public:
    static constexpr int32_t NumDirectionalLamps = 3;
    static constexpr int32_t NumPointLamps = 7;
    // Longest registry key a figure's set accepts.
    static constexpr uint32_t MaxKeyLength = 259;

    // An empty set: every light at its default.
    explicit zorvoEnvironmentSet(const char* name);
    // The set of `figure`'s sources: waits for its build, holds a reference on it.
    explicit zorvoEnvironmentSet(zorvoFigure* figure);
    // A clone sharing `original`'s records, complete at once.
    explicit zorvoEnvironmentSet(zorvoEnvironmentSet* original);
    ~zorvoEnvironmentSet() override;

    void Build() override;
    void Initialize() override { InitializeSuccess(); }
    void Clone(bool build) override;
    uint32_t ResourceType() const override { return TypeEnvironment; }
    bool Restore() override { return true; }
    bool Release() override { return true; }
    void DropHeldResources() override;

    // The set registered under the figure's name (a clone's carries its instance, "hero#2"),
    // or a new one made from `figure`, registered and queued; returned without a reference for
    // the caller. Null after a failed build of the figure or for a key longer than MaxKeyLength.
    static zorvoEnvironmentSet* GetFigureEnvironmentSet(zorvoFigure* figure);

    // Hands every light and the fog to the render context (defaults for empty slots).
    void Render();

    // Each makes the slot's record with the defaults of a new record (reusing the set's own
    // record when the slot holds one), stores it and returns it; null for an index out of range
    // (logged once) or when memory ran out.
    EnvironmentSource* CreateAmbient();
    EnvironmentSource* CreateDir(int32_t index);
    EnvironmentSource* CreatePoint(int32_t index);
    EnvironmentSource* CreateFog();

    // Lamp indices out of range are ignored (logged once); getters then give the defaults.
    Vec<3> GetAmbientSkyColor() const;
    Vec<3> GetAmbientGroundColor() const;
    Vec<3> GetAmbientDirection() const;
    Vec<3> GetDirectionalLampColor(int32_t index) const;
    float GetDirectionalLampIntensity(int32_t index) const;
    Vec<3> GetDirectionalLampDirection(int32_t index) const;
    Vec<3> GetPointLampColor(int32_t index) const;
    float GetPointLampIntensity(int32_t index) const;
    Vec<3> GetPointLampPosition(int32_t index) const;
    float GetPointLampRange(int32_t index) const;
    Vec<3> GetDistanceFogColor() const;
    float GetDistanceFogNear() const;
    float GetDistanceFogFar() const;
    float GetDistanceFogAlpha() const;

    // Stored without a change test (the render context tests changes).
    void SetAmbientSkyColor(const Vec<3>& color);
    void SetAmbientGroundColor(const Vec<3>& color);
    void SetAmbientDirection(const Vec<3>& direction);
    void SetDirectionalLampColor(int32_t index, const Vec<3>& color);
    void SetDirectionalLampIntensity(int32_t index, float intensity);
    void SetDirectionalLampDirection(int32_t index, const Vec<3>& direction);
    void SetPointLampColor(int32_t index, const Vec<3>& color);
    void SetPointLampIntensity(int32_t index, float intensity);
    void SetPointLampPosition(int32_t index, const Vec<3>& position);
    void SetPointLampRange(int32_t index, float range);
    void SetDistanceFogColor(const Vec<3>& color);
    void SetDistanceFogNear(float fogNear);
    void SetDistanceFogFar(float fogFar);
    void SetDistanceFogAlpha(float alpha);

    zorvoFigure* GetFigure() const { return figure; }
    // The record of a slot (0 ambient, 1-3 directional lamps, 4-10 point lamps, 11 fog), or null.
    ZORVO_INTERNAL const EnvironmentSource* GetSource(int32_t slot) const;
    // Slots whose record the family allocated (bit n for slot n).
    ZORVO_INTERNAL uint32_t GetOwnedSources() const;

private:
    static constexpr int32_t SlotAmbient = 0;
    static constexpr int32_t SlotDirectional = 1;
    static constexpr int32_t SlotPoint = 4;
    static constexpr int32_t SlotFog = 11;
    static constexpr int32_t NumSlots = 12;

    // The table of records shared by an original and its clones.
    struct Sources {
        Sources() = default;
        Sources(const Sources&) = delete;
        Sources& operator=(const Sources&) = delete;
        ~Sources();
        EnvironmentSource* slots[NumSlots] = {};
        uint32_t owned = 0; // bit n: slots[n] was allocated here
    };

    void Complete();
    void BindFigureSources();
    EnvironmentSource* Record(int32_t slot) const;
    EnvironmentSource* CreateSlot(int32_t slot);
    // The slot of directional (point) lamp `index`, or -1 (logged once).
    int32_t DirSlot(int32_t index) const;
    int32_t PointSlot(int32_t index) const;
    // The record of the slot, made when missing; null for slot -1 or without memory.
    EnvironmentSource* Writable(int32_t slot);
    void LogOnce(const char* what, int32_t index) const;

    zorvoFigure* figure = nullptr;
    SharedPayload<Sources> sources;
    mutable bool rangeLogged = false;
};

} // namespace zorvo
