#pragma once

#include <cstdint>

#include <zorvo/core/zorvoResource.h>
#include <zorvo/Export.h>

namespace zorvo {

class zorvoCamera;
class zorvoDrawable;
class zorvoEnvironmentSet;
class zorvoResource;

// One listed drawable of a showcase; the showcase holds one reference on `resource`.
struct ZORVO_API ShowcaseEntry {
    zorvoDrawable* resource = nullptr;
    ShowcaseEntry* next = nullptr;
    ShowcaseEntry* prev = nullptr;
    float depth = 0.0f;
};

// The resource 'zorh': the drawing list of one scene, an environment set and drawables ('zorf')
// kept in ascending depth. Update poses them; Render applies the set, draws the list from the
// tail to the head in the opaque pass (2) and from the head to the tail in the transparent pass
// (4), and leaves the pass filter at 4. A clone starts empty. Complete at construction; host
// thread only.
class ZORVO_API zorvoShowcase : public zorvoResource {
public:
    explicit zorvoShowcase(const char* name);
    explicit zorvoShowcase(zorvoShowcase* original);
    ~zorvoShowcase() override;

    void Build() override;
    void Initialize() override { InitializeSuccess(); }
    void Clone(bool build) override;
    uint32_t ResourceType() const override { return TypeShowcase; }
    bool Restore() override { return true; }
    bool Release() override { return true; }
    // Drops the environment set and every listed drawable.
    void DropHeldResources() override;

    // 'zore': replaces the environment set; 'zorf' (a drawable): lists it at `depth` after the
    // entries of equal depth; anything else, null or the current set: nothing.
    void Add(zorvoResource* resource, float depth);
    // 'zore': detaches it when it is the current set; 'zorf': unlists its first entry.
    void Remove(zorvoResource* resource);
    // Moves the first entry of `resource` to `depth`; a resource not listed is left alone.
    void ChangeDepth(zorvoResource* resource, float depth);
    // Unlists every drawable; the environment set stays.
    void Clear();
    // Recomputes every depth as the view-space z / w of the drawable's position seen from
    // `camera`, and re-sorts. Null does nothing.
    void ZSort(zorvoCamera* camera);
    // Poses every listed drawable from the head to the tail.
    void Update(float elapsed);
    void Render();

    zorvoEnvironmentSet* GetEnvironmentSet() const { return environmentSet; }
    const ShowcaseEntry* GetHead() const { return head; }
    const ShowcaseEntry* GetTail() const { return tail; }

private:
    // Links a new entry; false (logged) when memory ran out.
    bool Insert(zorvoDrawable* drawable, float depth);
    // Unlinks and returns the first entry of `resource`, or null.
    ShowcaseEntry* Unlink(const zorvoResource* resource);
    void FreeEntries();

    zorvoEnvironmentSet* environmentSet = nullptr;
    ShowcaseEntry* head = nullptr;
    ShowcaseEntry* tail = nullptr;
};

} // namespace zorvo
