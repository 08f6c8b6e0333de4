#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <zorvo/core/ErrorCode.h>
#include <zorvo/core/zorvoObject.h>
#include <zorvo/Export.h>

namespace zorvo {

class zorvoDatabase;
class zorvoResource;

// Process-wide registry of resources. Runs queued builds on one builder thread in queue order
// and deletes resources whose reference count fell to zero, in the frame update's deletion step
// only. Registration holds one reference on each resource.
class ZORVO_API zorvoResourceManager : public zorvoObject {
public:
    static void New();
    static zorvoResourceManager& Instance();
    static bool HasInstance();
    // Shut-down: drains the build queue, lets every registered resource drop what it holds
    // (DropHeldResources), then deletes showcases, figures and the rest. Within each of these
    // passes the resources of the lowest reference count go first, in key order, and the counts
    // are looked at again after each sweep; so a holder goes before what it holds both when the
    // host kept its references and when it gave them back before (what the creator hands out is
    // the registration's reference). A destructor of a holder may therefore call what it holds
    // and release it when that resource goes in the same pass or a later one, the two hold each
    // other in no cycle, and the host holds no more references on the holder than on what it
    // holds. Otherwise (a showcase or figure held by a resource of a later pass, a cycle, or the
    // host still holding the holder but not what it holds) what it holds may be deleted already:
    // such a holder releases in DropHeldResources and leaves it alone in its destructor. The
    // storage of deleted resources is freed only after the last destructor, and a release of a
    // resource already deleted changes nothing, so such a destructor reads no freed memory.
    static void Delete();

    zorvoResourceManager(const zorvoResourceManager&) = delete;
    zorvoResourceManager& operator=(const zorvoResourceManager&) = delete;

    // Registers under the resource's key and adds a reference; false for a key already taken
    // or a name that does not form a key.
    bool AddResource(zorvoResource* resource);
    // The resource registered under the key of (name, type, instance), or null; adds nothing.
    zorvoResource* GetResource(const char* name, uint32_t type, uint32_t instance);
    // Like GetResource, but adds a reference in the same step under the registry lock, so the
    // resource cannot be deleted between the look-up and the reference. Builds that run on the
    // builder thread share resources this way.
    zorvoResource* AcquireResource(const char* name, uint32_t type, uint32_t instance);
    // Queues the build (a clone's: its completion from its original) once: a resource whose
    // build has ended, is queued, runs or has run is not queued again. A queued or building
    // resource is never deleted until its build returns and its entry is let go. A build runs
    // once: a queue entry of a resource already built (by a wait on the builder thread) is
    // skipped.
    void BuildResource(zorvoResource* resource);
    // AddResource and BuildResource as one step: its ticket is queued before it is registered and
    // queued only once registered, so a build never runs on an object whose registration failed
    // and no wait finds it registered but not queued. False (nothing queued) when AddResource is.
    ZORVO_INTERNAL bool AddResourceAndQueue(zorvoResource* resource);
    // Whether the resource is queued, has a queue entry, or its build runs.
    ZORVO_INTERNAL static bool BuildQueued(const zorvoResource* resource);
    // Whether the calling thread is the builder thread.
    ZORVO_INTERNAL static bool OnBuilderThread();
    // Records that a deletion is pending (called when a reference count reaches zero), unless
    // the resource is an original that clones still share.
    void DeleteResource(zorvoResource* resource);
    // The same without looking at a resource, which another thread may already be deleting.
    ZORVO_INTERNAL void MarkDeletePending();
    // During shut-down, whether the resource has been deleted already (a destructor may still
    // release it): IncReference and DecReference then read nothing of it.
    ZORVO_INTERNAL static bool Destroyed(const zorvoResource* resource);
    // The deletion step, once per frame, and only after some count reached 0: deletes every
    // unreferenced registered resource, including those whose last reference a deleted resource
    // dropped, in the same call. Returns whether the pending list is non-empty afterwards, which
    // is false after every step that ran, since a step deletes all it takes out of the registry
    // (only a DeleteUnused of the caller's own, with no count at 0 for the step, leaves it
    // filled). It says nothing of what is still registered: a released resource whose build is
    // queued or running is not taken; it stays registered and goes in a later step, without a
    // new count reaching 0. To see a deletion done, wait for the build (WaitBuild) before the
    // last release, so that the next step deletes it; or run steps (once a frame) until
    // GetResource no longer finds the key.
    bool DeleteDaemon();
    // Moves unreferenced registered resources (except those whose build is queued or running)
    // into the pending list; true when it is not empty.
    bool DeleteUnused();
    // Release or restore the GPU state of every registered resource, in key order.
    void Release();
    void Restore();

    // Reads a whole file into a new buffer: malloc for alignment below 2, AlignedAlloc otherwise
    // (release with free or AlignedFree to match). A missing or empty plain file is looked for in
    // the archives.
    _ErrorCode ReadFile(const char* path, void*& buffer, int32_t& size, uint32_t alignment);

    // The archive of the innermost folder enclosing `path` (or of `path` itself) that has one,
    // registering an archive file found beside a folder on the way; null when there is none.
    // `nameOffset` gets the number of characters of `path` to skip for the name inside it. A
    // path without a folder part, or one beginning with ".", has none.
    zorvoDatabase* GetDB(const char* path, int32_t& nameOffset);
    // Registers every "*.zord" below `folder` (names resolved against the root) that is not
    // registered yet; reads none of them.
    void searchDatabase(const char* folder);

private:
    zorvoResourceManager();
    ~zorvoResourceManager() override;

    bool KeyOf(const zorvoResource* resource, uint32_t& key) const;
    zorvoResource* Find(const char* name, uint32_t type, uint32_t instance, bool addReference);
    void Destroy(zorvoResource* resource);
    // Deletes the registered resources of `type` (all for 0): in key order those that only the
    // registry references, again as their holders go, then the rest in key order.
    void DestroyAllOfType(uint32_t type);
    // Registers the archive of `folder` (full path in `fullFolder`) when its file exists; the
    // archive registered under the key when one is already there. Needs the archive lock.
    zorvoDatabase* RegisterDatabase(const char* folder, const char* fullFolder, uint32_t key);
    // The registered resources in key order, taken under the registry lock.
    std::vector<zorvoResource*> Snapshot();

    std::atomic<bool> deletePending{false};
    std::vector<zorvoResource*> pendingDeletes;
    std::map<uint32_t, zorvoResource*> resources;
    // Archive of each folder, by the name hash of the folder's full path. Every archive here is
    // registered in `resources`, which owns it; guarded by its own mutex.
    std::map<uint32_t, zorvoDatabase*> databases;

    bool keptInFlight = false; // the last deletion pass kept resources whose build runs
};

} // namespace zorvo
