#pragma once

#include <cstdint>

#include <zorvo/core/PathUtil.h>
#include <zorvo/Export.h>

namespace zorvo {

class zorvoResource;

// Parses a resource name ("path.type;instance") and formats registry names and file paths.
// A name whose path does not fit in 259 characters is refused: the record is then not valid
// and every formatting call gives the empty text, as does a result that would not fit.
class ZORVO_API zorvoResourcePath {
public:
    explicit zorvoResourcePath(const zorvoResource* resource);
    zorvoResourcePath(const char* name, uint32_t type, uint32_t instance);

    void Set(const char* name, uint32_t type, uint32_t instance);

    // path ".", the four type characters and, for an instance other than 0, ";" and the number.
    const char* ResourceName();
    // path, followed by "." and the type characters when `withType` is true.
    const char* FilePath(bool withType);
    // Folder part of the path.
    const char* Directory();

    const char* Path() const { return path; }
    uint32_t ResourceType() const { return type; }
    uint32_t InstanceID() const { return instance; }
    bool IsValid() const { return valid; }

private:
    const char* Finish(int written);

    char path[kPathBufferSize];
    uint32_t type;
    uint32_t instance;
    char result[kPathBufferSize];
    bool valid;
};

// Why a name cannot stand for a resource of `type` asked for by name, or NameSound. A name from
// outside (a host, a file) must exist, fit in 259 characters, keep `type` and instance 1 when
// parsed (an extension or a ";n" suffix may not name another type or instance) and form a
// registry key.
enum class ResourceNameFault { NameSound, NoName, TooLong, OtherTypeOrInstance, NoRegistryKey };
ZORVO_API ResourceNameFault CheckResourceName(const char* name, uint32_t type);

} // namespace zorvo
