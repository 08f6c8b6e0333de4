// Shader cache files from arbitrary bytes: the validator on an exact-size copy, then the same
// bytes as "<root>/cache/<name>.zors" through the shader resource's build, which reads them
// through the resource manager, checks them again and takes what follows from the texts without
// GL: the declared uniforms and vertex inputs (tokenizing), the parameter table look-ups (the
// render context, made without GL, fills the table's name look-up) and the global and local
// parameter tables.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/render/ShaderCacheValidator.h>
#include <zorvo/render/ShaderParameterInfo.h>
#include <zorvo/render/zorvoShader.h>

#include "FuzzScratch.h"

namespace {

using namespace zorvo;

// A descriptor name (eight hexadecimal digits): the build reads "cache/<name>.zors".
constexpr char kName[] = "0000f00d";

std::string g_root;

void Fail(const char* what) {
    std::fprintf(stderr, "ShaderCacheFuzz: %s\n", what);
    std::abort();
}

bool WriteCacheFile(const uint8_t* data, size_t size) {
    FILE* file = std::fopen((g_root + "cache/" + kName + ".zors").c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

bool SameText(const char* text, const uint8_t* bytes, size_t length) {
    return text && std::strlen(text) == length && std::memcmp(text, bytes, length) == 0;
}

bool KnownDataType(uint32_t type) {
    switch (type) {
    case SPDT_Sampler2D:
    case SPDT_Float:
    case SPDT_Vec2:
    case SPDT_Vec3:
    case SPDT_Vec4:
    case SPDT_Mat4:
    case SPDT_UnknownType: return true;
    default: return false;
    }
}

void CheckParameters(const ShaderParameter* parameters, int32_t count, bool global) {
    if (count < 0 || (count > 0 && !parameters)) Fail("a parameter table without entries");
    for (int32_t i = 0; i < count; ++i) {
        const ShaderParameter& p = parameters[i];
        if (!std::memchr(p.name, 0, sizeof p.name)) Fail("a parameter name without its end");
        if (!KnownDataType(p.dataType)) Fail("a parameter of no known type");
        if (p.location != 0 || p.lastFrame != 0) Fail("an unlinked parameter with a location");
        const bool isGlobal = p.info && (p.info->flags & SPF_Global) != 0;
        if (isGlobal != global) Fail("a parameter in the other table");
        // Names up to 31 characters are kept whole, so their hash is the name's.
        if (std::strlen(p.name) < sizeof p.name - 1 && p.nameHash != GenerateNameHash(p.name))
            Fail("a parameter hash of another name");
        if (!global && std::strcmp(p.name, "MatrixPalette") == 0)
            Fail("the palette among the local parameters");
    }
}

// Builds the shader from the cache file; checks the texts against the validator's ranges and
// the tables.
void BuildFromCache(const uint8_t* copy, const ShaderCacheLayout* layout) {
    zorvoResourceManager& manager = zorvoResourceManager::Instance();
    auto* shader = new zorvoShader(kName);
    if (!manager.AddResource(shader)) Fail("shader not registered");
    shader->Build();
    if (!layout) {
        // Refused bytes fail the build; nothing is generated in their place.
        if (shader->IsBuidSuccess() || shader->GetVertexText()) Fail("a refused cache file builds");
    } else {
        if (!shader->IsBuidSuccess()) Fail("an accepted cache file does not build");
        if (!SameText(shader->GetVertexText(), copy + layout->vertexOffset, layout->vertexLength) ||
            !SameText(shader->GetFragmentText(), copy + layout->fragmentOffset,
                      layout->fragmentLength))
            Fail("a stage text differs from the file's");
        int32_t count = 0;
        const ShaderParameter* globals = shader->GetGlobalParameters(count);
        CheckParameters(globals, count, true);
        const ShaderParameter* locals = shader->GetLocalParameters(count);
        CheckParameters(locals, count, false);
        const uint32_t* attributes = shader->GetShaderAttributes(count);
        if (count < 0 || (count > 0 && !attributes)) Fail("an attribute table without entries");
        for (int32_t i = 0; i < count; ++i)
            if (attributes[i] >= uint32_t(zorvoShader::NumAttributes))
                Fail("an attribute id past the table");
        for (uint32_t id = 0; id <= uint32_t(zorvoShader::NumAttributes); ++id)
            shader->GetAttributeLocation(id);
        if (shader->GetProgram() != 0 || shader->GetPaletteLocation() != -1)
            Fail("GL objects without GL");
    }
    shader->DecReference();
    while (manager.DeleteDaemon()) {}
    if (manager.GetResource(kName, TypeShader, 1)) Fail("a released shader stays registered");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The render context, made before any shader build, fills the parameter table's look-up.
    g_root = fuzz::StartScratch("shader", "cache/");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFFu) return 0;
    // An exact-size heap copy, so a read past the end is caught.
    uint8_t* copy = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    if (!copy) return 0;
    if (size) std::memcpy(copy, data, size);
    ShaderCacheLayout layout;
    const bool accepted = ShaderCacheValidator::Validate(copy, size, layout) == ErrNone;
    if (accepted) {
        // Both texts lie inside the bytes, hold no NUL and the vertex text ends before the
        // separator.
        if (layout.vertexOffset > size || layout.vertexLength > size - layout.vertexOffset ||
            layout.fragmentOffset > size || layout.fragmentLength > size - layout.fragmentOffset)
            std::abort();
        if ((layout.vertexLength &&
             std::memchr(copy + layout.vertexOffset, 0, layout.vertexLength)) ||
            (layout.fragmentLength &&
             std::memchr(copy + layout.fragmentOffset, 0, layout.fragmentLength)))
            std::abort();
        if (layout.fragmentLength && layout.fragmentOffset < layout.vertexLength + 3) std::abort();
    }
    // An empty file reads as a missing one (the build would generate the texts instead).
    if (size != 0 && WriteCacheFile(copy, size)) BuildFromCache(copy, accepted ? &layout : nullptr);
    std::free(copy);
    return 0;
}
