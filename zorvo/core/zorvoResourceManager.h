#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <zorvo/core/zorvoErrorCode.h>
#include <zorvo/core/zorvoObject.h>
#include <zorvo/zorvoExport.h>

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
    // (DropHeldResources), then deletes showcases, figures and the rest in key order, a holder
    // before what it holds within each of these passes. The storage of deleted resources is
    // freed only after the last destructor, so a destructor that still releases what it holds
    // reads no freed memory.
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
    // Queues the build. A resource whose build has already ended is not queued. A queued or
    // building resource is never deleted until its build returns.
    void BuildResource(zorvoResource* resource);
    // Records that a deletion is pending (called when a reference count reaches zero), unless
    // the resource is an original that clones still share.
    void DeleteResource(zorvoResource* resource);
    // The same without looking at a resource, which another thread may already be deleting.
    ZORVO_INTERNAL void MarkDeletePending();
    // True once shut-down has had to delete a resource that something still held, until it
    // ends: a destructor may then release a resource already destroyed, so reference counts
    // stay as they are and IncReference and DecReference read nothing of the resource.
    ZORVO_INTERNAL static bool CountsFrozen();
    // The deletion step, once per frame: deletes unreferenced resources, including those whose
    // last reference a deleted resource dropped. True when deletions are still waiting.
    bool DeleteDaemon();
    // Moves unreferenced registered resources into the pending list; true when it is not empty.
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
