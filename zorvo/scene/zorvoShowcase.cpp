/*
 * Holds a depth-sorted doubly linked list of drawables plus one environment set, and draws them in
 * two passes. Add takes a reference for each entry it links, and that reference stays with the
 * entry until the entry is dropped. Insert, Unlink and FreeEntries handle links and memory only,
 * so their callers settle the references. Render uses the order as it stands, so ZSort has to run
 * after the camera or a drawable moves and before drawing.
 */
#include <zorvo/scene/zorvoShowcase.h>

#include <new>

#include <zorvo/core/Mat.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/scene/zorvoCamera.h>
#include <zorvo/scene/zorvoDrawable.h>
#include <zorvo/scene/zorvoEnvironmentSet.h>

namespace zorvo {

namespace {

constexpr uint32_t OpaquePass = 2;
constexpr uint32_t TransparentPass = 4;

} // namespace

zorvoShowcase::zorvoShowcase(const char* name) {
    SetResourceName(name);
    SetState(StateBuildEnd | StateBuildOk | StateInitializeEnd | StateInitializeOk);
}

// Neither the list nor the environment set is taken from `original`; both keep their null
// defaults.
zorvoShowcase::zorvoShowcase(zorvoShowcase* original) : zorvoResource(original) {
    SetState(StateBuildEnd | StateBuildOk | StateInitializeEnd | StateInitializeOk);
}

zorvoShowcase::~zorvoShowcase() {
    if (environmentSet) environmentSet->DecReference();
    environmentSet = nullptr;
    // References go first, because the walk still needs the entries that FreeEntries deletes.
    for (ShowcaseEntry* e = head; e; e = e->next) e->resource->DecReference();
    FreeEntries();
}

void zorvoShowcase::Build() {
    SetState(StateBuildEnd | StateBuildOk);
    Initialize();
}

void zorvoShowcase::Clone(bool build) {
    (void)build;
    SetState(StateBuildEnd | StateBuildOk | StateInitializeEnd | StateInitializeOk);
}

// Leaves the members null, so a later destructor run finds nothing to release twice.
void zorvoShowcase::DropHeldResources() {
    if (environmentSet) environmentSet->DecReference();
    environmentSet = nullptr;
    Clear();
}

void zorvoShowcase::FreeEntries() {
    ShowcaseEntry* e = head;
    while (e) {
        ShowcaseEntry* next = e->next;
        delete e;
        e = next;
    }
    head = tail = nullptr;
}

// Takes no reference itself: Add counts one after success, while ChangeDepth passes on the one the
// old entry held.
bool zorvoShowcase::Insert(zorvoDrawable* drawable, float depth) {
    auto* entry = new (std::nothrow) ShowcaseEntry;
    if (!entry) {
        zorvo_printf("zorvoShowcase %s : %s\n", ResourceName() ? ResourceName() : "",
                     zorvo_errstr(ErrOutOfMemory));
        return false;
    }
    entry->resource = drawable;
    entry->depth = depth;
    // Stops at the first strictly deeper entry: depth 2 put into 1, 2, 2, 5 lands just before the
    // 5. A NaN depth compares false throughout and goes to the tail.
    ShowcaseEntry* after = head;
    while (after && !(after->depth > depth)) after = after->next;
    if (after) {
        entry->next = after;
        entry->prev = after->prev;
        if (after->prev)
            after->prev->next = entry;
        else
            head = entry;
        after->prev = entry;
    } else {
        entry->prev = tail;
        if (tail)
            tail->next = entry;
        else
            head = entry;
        tail = entry;
    }
    return true;
}

// The caller must delete the returned entry and still owes its reference.
ShowcaseEntry* zorvoShowcase::Unlink(const zorvoResource* resource) {
    ShowcaseEntry* e = head;
    while (e && e->resource != resource) e = e->next;
    if (!e) return nullptr;
    if (e->prev)
        e->prev->next = e->next;
    else
        head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        tail = e->prev;
    e->next = e->prev = nullptr;
    return e;
}

void zorvoShowcase::Add(zorvoResource* resource, float depth) {
    if (!resource) return;
    switch (resource->ResourceType()) {
    case TypeEnvironment: {
        auto* set = dynamic_cast<zorvoEnvironmentSet*>(resource);
        if (!set || set == environmentSet) return;
        // An environment set has no place in the list, so `depth` is ignored here.
        set->IncReference();
        if (environmentSet) environmentSet->DecReference();
        environmentSet = set;
        break;
    }
    case TypeFigure: {
        auto* drawable = dynamic_cast<zorvoDrawable*>(resource);
        if (!drawable) return;
        // Counted only when an entry exists to hold the reference. A drawable added twice has two
        // entries and two references.
        if (Insert(drawable, depth)) drawable->IncReference();
        break;
    }
    default: break;
    }
}

void zorvoShowcase::Remove(zorvoResource* resource) {
    if (!resource) return;
    switch (resource->ResourceType()) {
    case TypeEnvironment:
        if (resource == environmentSet) {
            // Cleared before the release, so the member does not point at a set whose last
            // reference has gone.
            environmentSet = nullptr;
            resource->DecReference();
        }
        break;
    case TypeFigure:
        if (ShowcaseEntry* e = Unlink(resource)) {
            delete e;
            resource->DecReference();
        }
        break;
    default: break;
    }
}

void zorvoShowcase::ChangeDepth(zorvoResource* resource, float depth) {
    if (!resource) return;
    ShowcaseEntry* e = Unlink(resource);
    if (!e) return;
    // Saved before the entry is deleted; the entry's reference moves to the new one.
    zorvoDrawable* drawable = e->resource;
    delete e;
    if (!Insert(drawable, depth)) drawable->DecReference(); // unlisted: its reference goes
}

void zorvoShowcase::Clear() {
    for (ShowcaseEntry* e = head; e; e = e->next) e->resource->DecReference();
    FreeEntries();
}

void zorvoShowcase::ZSort(zorvoCamera* camera) {
    if (!camera) return;
    Mat<4, 4> viewInverse;
    camera->GetViewInverseMatrix(viewInverse);
    const Mat<4, 4> view = viewInverse.Inverse();

    // Insertion sort that detaches the old list and relinks it from its tail; references are
    // untouched. Where view space looks down -z, drawables 1 and 10 units ahead get depths -1 and
    // -10, so the farther one comes first.
    ShowcaseEntry* old = tail;
    head = tail = nullptr;
    while (old) {
        // Read before the links are cleared, or the walk would lose the rest of the old list.
        ShowcaseEntry* prev = old->prev;
        const Vec<4> q = view * Vec<4>(old->resource->GetPosition(), 1.0f);
        // Relinks the entry itself, so the walk cannot fail on memory.
        old->next = old->prev = nullptr;
        old->depth = q.z / q.w;
        ShowcaseEntry* after = head;
        while (after && !(after->depth > old->depth)) after = after->next;
        if (after) {
            old->next = after;
            old->prev = after->prev;
            if (after->prev)
                after->prev->next = old;
            else
                head = old;
            after->prev = old;
        } else {
            old->prev = tail;
            if (tail)
                tail->next = old;
            else
                head = old;
            tail = old;
        }
        old = prev;
    }
}

void zorvoShowcase::Update(float elapsed) {
    (void)elapsed;
    for (ShowcaseEntry* e = head; e; e = e->next) e->resource->Pose();
}

void zorvoShowcase::Render() {
    if (environmentSet) environmentSet->Render();
    zorvoRenderContext* rc = zorvoRenderContext::InstancePtr();
    if (rc) rc->BeginPass(OpaquePass);
    // Every drawable is rendered once in each pass. Without a render context the pass selection is
    // skipped, but both walks still run.
    for (ShowcaseEntry* e = tail; e; e = e->prev) e->resource->Render();
    if (rc) rc->BeginPass(TransparentPass);
    for (ShowcaseEntry* e = head; e; e = e->next) e->resource->Render();
}

} // namespace zorvo
