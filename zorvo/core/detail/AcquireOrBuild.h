#pragma once

#include <cstdint>

#include <zorvo/core/zorvoResource.h>
#include <zorvo/core/zorvoResourceManager.h>

namespace zorvo {

// The registered resource (name, type, instance 1) with one more reference, or a new T made by
// name, registered (its first reference) and built at once on this thread. A registered resource
// of another class gives null (the reference is given back); so does a missing resource manager
// or a failed allocation. When another thread registers the key between the look-up and the
// registration, the fresh object is deleted and the registered one shared. Its build runs once
// (a queue entry made for it meanwhile is skipped). The build runs behind
// the builder thread's exception barrier: a build that throws ends failed (ErrOutOfMemory for
// bad_alloc), so nothing escapes to the caller and waiters on the key return.
template <class T>
T* AcquireOrBuild(const char* name, uint32_t type) {
    if (!zorvoResourceManager::HasInstance()) return nullptr;
    zorvoResourceManager& manager = zorvoResourceManager::Instance();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (zorvoResource* found = manager.AcquireResource(name, type, 1)) {
            if (T* typed = dynamic_cast<T*>(found)) return typed;
            found->DecReference();
            return nullptr;
        }
        T* made = new T(name);
        if (!made) return nullptr;
        // Its ticket runs on this thread before it can be found: a wait on another thread sees
        // the build running, a wait on this thread (inside the build) returns instead of waiting
        // for itself, and a queue request pushes nothing.
        made->ClaimBuild();
        if (manager.AddResource(made)) {
            made->RunClaimedBuild();
            return made;
        }
        delete made;
    }
    return nullptr;
}

} // namespace zorvo
