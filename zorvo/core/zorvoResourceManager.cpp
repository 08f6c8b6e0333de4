#include <zorvo/core/zorvoResourceManager.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <string>
#include <unordered_set>

#include <zorvo/core/zorvoDatabase.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/PathUtil.h>
#include <zorvo/core/zorvoResource.h>
#include <zorvo/core/zorvoResourcePath.h>
#include <zorvo/platform/zorvoPlatformMemory.h>

namespace zorvo {
namespace {

std::atomic<zorvoResourceManager*> g_instance{nullptr};
// Serialises New and Delete.
std::mutex g_instanceMutex;

// Builder thread, build queue and their locks: one set for the process.
std::thread g_builder;
bool g_stop = false;
std::deque<zorvoResource*> g_queue;
std::mutex g_queueMutex;
std::condition_variable g_queueSignal;
std::mutex g_mapMutex;
// Guards `databases`; taken before the map mutex when both are needed.
std::mutex g_databaseMutex;

// The resources that shut-down has deleted so far, while it deletes; their storage is kept until
// it ends, so a destructor may still name them.
std::atomic<bool> g_shuttingDown{false};
std::mutex g_destroyedMutex;
std::unordered_set<const zorvoResource*> g_destroyed;

thread_local bool t_onBuilder = false;

void PushToQueue(zorvoResource* resource) {
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        g_queue.push_back(resource);
    }
    g_queueSignal.notify_one();
}

void BuilderLoop() {
    t_onBuilder = true;
    for (;;) {
        zorvoResource* resource;
        {
            std::unique_lock<std::mutex> lock(g_queueMutex);
            g_queueSignal.wait(lock, [] { return !g_queue.empty() || g_stop; });
            if (g_queue.empty()) return; // stop requested and the queue is drained
            resource = g_queue.front();
            g_queue.pop_front();
        }
        // Skipped when a wait on this thread has built it already; a clone's entry completes it.
        resource->TakeQueueEntry();
    }
}

// A root-relative path names the same file with or without leading "/" (the root ends in one).
const char* RootRelative(const char* path) {
    while (*path == '/') ++path;
    return path;
}

// Folder key: the name hash of the folder's full path, which is written into `full`.
bool FolderKey(const char* folder, char* full, uint32_t& key) {
    if (!zorvoFios::GetFullPath(RootRelative(folder), full)) return false;
    key = GenerateNameHash(full);
    return true;
}

} // namespace

void zorvoResourceManager::New() {
    // Two threads asking at once make one manager (and one builder thread).
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance.load(std::memory_order_acquire)) return;
    zorvoResourceManager* manager = new zorvoResourceManager;
    if (!manager) {
        zorvo_printf("%s\n", zorvo_errstr(ErrOutOfMemory));
        std::abort();
    }
    g_instance.store(manager, std::memory_order_release);
}

zorvoResourceManager& zorvoResourceManager::Instance() {
    return *g_instance.load(std::memory_order_acquire);
}

bool zorvoResourceManager::HasInstance() {
    return g_instance.load(std::memory_order_acquire) != nullptr;
}

void zorvoResourceManager::Delete() {
    ZORVO_EXPECT_THREAD(Host, "zorvoResourceManager::Delete");
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    zorvoResourceManager* manager = g_instance.load(std::memory_order_acquire);
    if (!manager) return;
    delete manager;
    g_instance.store(nullptr, std::memory_order_release);
}

zorvoResourceManager::zorvoResourceManager() {
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        g_stop = false;
    }
    try {
        g_builder = std::thread(BuilderLoop);
    } catch (...) {
        zorvo_printf("The builder thread cannot be started\n");
        std::abort();
    }
    searchDatabase("");
}

zorvoResourceManager::~zorvoResourceManager() {
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        g_stop = true;
    }
    g_queueSignal.notify_all();
    if (g_builder.joinable()) g_builder.join();
    // Archives are deleted with the other resources below; nothing may find them after that.
    {
        std::lock_guard<std::mutex> lock(g_databaseMutex);
        databases.clear();
    }

    // Two phases. First every registered resource drops the references it holds on others, so
    // that no destructor below reaches a resource deleted before it, whatever holds what.
    const std::vector<zorvoResource*> all = Snapshot();
    for (zorvoResource* resource : all) resource->DropHeldResources();
    // Then all are deleted: showcases, figures, and the rest. A destructor may still release
    // what it holds on its own (a host's class), so within each pass the lowest count goes
    // first, and no resource's storage is freed before the last destructor has run.
    zorvoObject::BeginDeferredFree(all.size() * 2);
    g_shuttingDown.store(true, std::memory_order_release);
    DestroyAllOfType(TypeShowcase);
    DestroyAllOfType(TypeFigure);
    DestroyAllOfType(0);
    g_shuttingDown.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(g_destroyedMutex);
        g_destroyed.clear();
    }
    zorvoObject::EndDeferredFree();
}

bool zorvoResourceManager::Destroyed(const zorvoResource* resource) {
    if (!g_shuttingDown.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(g_destroyedMutex);
    return g_destroyed.count(resource) != 0;
}

bool zorvoResourceManager::OnBuilderThread() { return t_onBuilder; }

bool zorvoResourceManager::BuildQueued(const zorvoResource* resource) {
    return resource->BuildInFlight();
}

void zorvoResourceManager::Destroy(zorvoResource* resource) {
    if (resource->ResourceType() == TypeDatabase) {
        std::lock_guard<std::mutex> lock(g_databaseMutex);
        for (auto it = databases.begin(); it != databases.end();)
            it = it->second == resource ? databases.erase(it) : std::next(it);
    }
    if (g_shuttingDown.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_destroyedMutex);
        try {
            g_destroyed.insert(resource);
        } catch (...) {
            // Not recorded: a later release of it reads the storage, which is still allocated.
        }
    }
    delete resource;
}

void zorvoResourceManager::DestroyAllOfType(uint32_t type) {
    std::vector<zorvoResource*> doomed; // in key order
    {
        std::lock_guard<std::mutex> lock(g_mapMutex);
        for (auto it = resources.begin(); it != resources.end();) {
            if (type == 0 || it->second->ResourceType() == type) {
                doomed.push_back(it->second);
                it = resources.erase(it);
            } else {
                ++it;
            }
        }
    }
    // A count holds the host's references (what the creator hands out is the registration's)
    // and those of holders. While the host holds no more references on a holder than on what it
    // holds (it kept them all, or gave them all back), the holder's count is the lower; so each
    // sweep deletes, in key order, those at the lowest count left (read as the sweep reaches
    // each one: a destructor before it may have lowered it), and the next sweep looks again.
    while (!doomed.empty()) {
        int32_t lowest = doomed.front()->ReferenceCount();
        for (const zorvoResource* resource : doomed)
            lowest = std::min(lowest, resource->ReferenceCount());
        std::size_t kept = 0;
        for (zorvoResource* resource : doomed) {
            if (resource->ReferenceCount() <= lowest)
                Destroy(resource);
            else
                doomed[kept++] = resource;
        }
        if (kept == doomed.size()) {
            // Every count rose during the sweep (a destructor took references): key order.
            Destroy(doomed.front());
            doomed.erase(doomed.begin());
            --kept;
        }
        doomed.resize(kept);
    }
}

bool zorvoResourceManager::KeyOf(const zorvoResource* resource, uint32_t& key) const {
    zorvoResourcePath path(resource);
    const char* name = path.ResourceName();
    if (!*name) return false;
    key = GenerateNameHash(name);
    return true;
}

bool zorvoResourceManager::AddResource(zorvoResource* resource) {
    uint32_t key;
    if (!resource || !KeyOf(resource, key)) return false;
    std::lock_guard<std::mutex> lock(g_mapMutex);
    if (!resources.emplace(key, resource).second) return false;
    resource->IncReference();
    return true;
}

zorvoResource* zorvoResourceManager::Find(const char* name, uint32_t type, uint32_t instance,
                                          bool addReference) {
    zorvoResourcePath path(name, type, instance);
    const char* registryName = path.ResourceName();
    if (!*registryName) return nullptr;
    const uint32_t key = GenerateNameHash(registryName);
    std::lock_guard<std::mutex> lock(g_mapMutex);
    const auto it = resources.find(key);
    if (it == resources.end()) return nullptr;
    if (addReference) it->second->IncReference();
    return it->second;
}

zorvoResource* zorvoResourceManager::GetResource(const char* name, uint32_t type,
                                                 uint32_t instance) {
    return Find(name, type, instance, false);
}

zorvoResource* zorvoResourceManager::AcquireResource(const char* name, uint32_t type,
                                                     uint32_t instance) {
    return Find(name, type, instance, true);
}

void zorvoResourceManager::BuildResource(zorvoResource* resource) {
    if (resource && resource->QueueBuild()) PushToQueue(resource);
}

bool zorvoResourceManager::AddResourceAndQueue(zorvoResource* resource) {
    if (!resource) return false;
    // Queued before anyone can find it, so no wait sees it registered and not queued; pushed
    // only once registered, so no build runs on an object the caller deletes.
    const bool queued = resource->QueueBuild();
    if (!AddResource(resource)) {
        if (queued) resource->UnqueueBuild();
        return false;
    }
    if (queued) PushToQueue(resource);
    return true;
}

void zorvoResourceManager::DeleteResource(zorvoResource* resource) {
    if (resource && resource->IsOriginal() && resource->InstanceCount() > 1) return;
    MarkDeletePending();
}

void zorvoResourceManager::MarkDeletePending() {
    deletePending.store(true, std::memory_order_release);
}

bool zorvoResourceManager::DeleteUnused() {
    std::lock_guard<std::mutex> lock(g_mapMutex);
    for (auto it = resources.begin(); it != resources.end();) {
        zorvoResource* resource = it->second;
        const bool referenced = resource->ReferenceCount() > 0;
        const bool shared = resource->IsOriginal() && resource->InstanceCount() > 1;
        if (referenced || shared) {
            ++it;
        } else if (resource->BuildInFlight()) {
            keptInFlight = true;
            ++it;
        } else {
            pendingDeletes.push_back(resource);
            it = resources.erase(it);
        }
    }
    return !pendingDeletes.empty();
}

bool zorvoResourceManager::DeleteDaemon() {
    ZORVO_EXPECT_THREAD(Host, "zorvoResourceManager::DeleteDaemon");
    // Taken with an exchange: a count that reaches zero during the deletions below sets the flag
    // again for the next step instead of being lost.
    if (deletePending.exchange(false, std::memory_order_acq_rel)) {
        keptInFlight = false;
        DeleteUnused();
        while (!pendingDeletes.empty()) {
            std::vector<zorvoResource*> batch;
            batch.swap(pendingDeletes);
            for (zorvoResource* resource : batch) Destroy(resource);
            DeleteUnused();
        }
        // A resource still being built is retried in the next step.
        if (keptInFlight) deletePending.store(true, std::memory_order_release);
    }
    return !pendingDeletes.empty();
}

std::vector<zorvoResource*> zorvoResourceManager::Snapshot() {
    std::vector<zorvoResource*> snapshot;
    std::lock_guard<std::mutex> lock(g_mapMutex);
    for (const auto& [key, resource] : resources) snapshot.push_back(resource);
    return snapshot;
}

void zorvoResourceManager::Release() {
    ZORVO_EXPECT_THREAD(Host, "zorvoResourceManager::Release");
    for (zorvoResource* resource : Snapshot()) resource->Release();
}

void zorvoResourceManager::Restore() {
    ZORVO_EXPECT_THREAD(Host, "zorvoResourceManager::Restore");
    for (zorvoResource* resource : Snapshot()) resource->Restore();
}

_ErrorCode zorvoResourceManager::ReadFile(const char* path, void*& buffer, int32_t& size,
                                          uint32_t alignment) {
    size = zorvoFios::Size(path);
    if (size == 0) {
        // No plain file: the archive of the innermost enclosing folder answers.
        int32_t nameOffset = 0;
        zorvoDatabase* database = path ? GetDB(path, nameOffset) : nullptr;
        if (!database) return ErrFileNotFound;
        return database->ReadFile(path + nameOffset, buffer, size, alignment);
    }
    const std::size_t bytes = static_cast<std::size_t>(size);
    void* block = alignment < 2 ? std::malloc(bytes) : AlignedAlloc(bytes, alignment);
    buffer = block;
    if (!block) return ErrOutOfMemory;
    if (!zorvoFios::Read(path, block, static_cast<uint32_t>(size), 0)) {
        if (alignment < 2)
            std::free(block);
        else
            AlignedFree(block);
        buffer = nullptr;
        return ErrLoadFile;
    }
    return ErrNone;
}

zorvoDatabase* zorvoResourceManager::RegisterDatabase(const char* folder, const char* fullFolder,
                                                      uint32_t key) {
    const std::string archive = std::string(RootRelative(folder)) + ".zord";
    const std::string fullArchive = std::string(fullFolder) + ".zord";
    auto* database = new zorvoDatabase(archive.c_str());
    if (!database) return nullptr;
    if (!AddResource(database)) {
        // Registered already (or the name forms no key): use what the registry holds.
        delete database;
        database = dynamic_cast<zorvoDatabase*>(GetResource(fullArchive.c_str(), TypeDatabase, 1));
        if (!database) return nullptr;
    }
    databases.emplace(key, database);
    return database;
}

zorvoDatabase* zorvoResourceManager::GetDB(const char* path, int32_t& nameOffset) {
    if (!path) return nullptr;
    char full[kPathBufferSize];
    uint32_t key;
    // One lock for the look-up and the registration: two threads reading below the same new
    // folder register one archive.
    std::lock_guard<std::mutex> lock(g_databaseMutex);
    if (FolderKey(path, full, key)) {
        const auto it = databases.find(key);
        if (it != databases.end()) {
            nameOffset = static_cast<int32_t>(std::strlen(path));
            return it->second;
        }
    }
    char current[kPathBufferSize];
    char folder[kPathBufferSize];
    if (std::strlen(path) > static_cast<std::size_t>(kMaxPath)) return nullptr;
    std::strcpy(current, path);
    for (;;) {
        if (!GetPartOfFilePath(current, PathFolder, folder)) return nullptr;
        if (!*folder || *folder == '.') return nullptr;
        const std::size_t length = std::strlen(folder);
        const int32_t offset = static_cast<int32_t>(length + (path[length] == '/' ? 1 : 0));
        if (FolderKey(folder, full, key)) {
            const auto it = databases.find(key);
            if (it != databases.end()) {
                nameOffset = offset;
                return it->second;
            }
            if (std::strlen(full) + 5 <= static_cast<std::size_t>(kMaxPath) &&
                zorvoFios::SizeResolved((std::string(full) + ".zord").c_str()) > 0) {
                if (zorvoDatabase* database = RegisterDatabase(folder, full, key)) {
                    nameOffset = offset;
                    return database;
                }
            }
        }
        std::strcpy(current, folder);
    }
}

void zorvoResourceManager::searchDatabase(const char* folder) {
    std::vector<std::string> found;
    zorvoFios::SearchFiles(folder ? folder : "", "*.zord", found);
    char full[kPathBufferSize];
    uint32_t key;
    std::lock_guard<std::mutex> lock(g_databaseMutex);
    for (const std::string& name : found) {
        if (name.size() <= 5) continue; // ".zord" alone names no folder
        const std::string base = name.substr(0, name.size() - 5);
        if (!FolderKey(base.c_str(), full, key) || databases.count(key)) continue;
        RegisterDatabase(base.c_str(), full, key);
    }
}

} // namespace zorvo
