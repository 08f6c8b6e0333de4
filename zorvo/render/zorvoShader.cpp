/*
 * Turns a hexadecimal shader name into two stage texts and the parameter tables that go with them.
 * Build takes the texts from the cache folder or generates them through the descriptor, collects
 * them in a local Source, and lets BuildTables move them into the Program that an original shares
 * with its clones. Clones therefore copy only status and pass bits. The read and save folders are
 * shared by every shader and guarded by one mutex.
 */
#include <zorvo/render/zorvoShader.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>

#include <zorvo/core/AtomicFileWriter.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/render/ShaderCacheValidator.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoShaderDescriptor.h>
#include <zorvo/render/zorvoShaderGen.h>

namespace zorvo {

// The index is the attribute id that the descriptor's GetAttributeID hands out, such as 1 for
// Position and 5 for Texcoord0, so the order must not change.
const char* const zorvoShader::attributeNames[zorvoShader::NumAttributes] = {
    "Unknown",   "Position",  "Normal", "Tangent", "Binormal", "Texcoord0", "Texcoord1",
    "Texcoord2", "Texcoord3", "Color",  "Indices", "Weights",  "PointSize"};

// The result of one build before it is published. The uniforms of both stages go into one list,
// vertex stage first.
struct zorvoShader::Source {
    std::string vertex;
    std::string fragment;
    std::vector<ShaderSourceParam> uniforms;
    std::vector<ShaderSourceParam> attributes;
};

namespace {

// Must stay equal to the 128 in the signatures of GetReadFolder and GetSaveFolder, since the
// arrays are passed by reference with their size.
constexpr size_t kFolderBuffer = 128;
constexpr char kCacheExtension[] = ".zors";
constexpr char kCacheSeparator[] = "\n?-?\n";
constexpr char kPaletteName[] = "MatrixPalette";

std::mutex g_folderMutex;
char g_readFolder[kFolderBuffer] = "";
char g_saveFolder[kFolderBuffer] = "";

// The folder with a trailing "/" when not empty; false when it would not fit the buffer.
bool NormalizeFolder(const char* folder, std::string& out) {
    out = folder ? folder : "";
    if (!out.empty() && out.back() != '/') out += '/';
    // Strictly less, to leave a byte for the NUL: 126 characters plus "/" make 127 and fit, while
    // 127 plus "/" make 128 and are refused.
    return out.size() < kFolderBuffer;
}

// The whole buffer is copied under the lock, so a caller gets either the old path or the new one,
// never a mixture.
void CopyFolder(const char (&from)[kFolderBuffer], char (&to)[kFolderBuffer]) {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    std::memcpy(to, from, kFolderBuffer);
}

void StoreFolder(const std::string& folder, char (&to)[kFolderBuffer]) {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    // Clearing first supplies the NUL that the copy below leaves out. The folder must have passed
    // NormalizeFolder, which bounds its size.
    std::memset(to, 0, kFolderBuffer);
    std::memcpy(to, folder.data(), folder.size());
}

std::string WithoutLeadingLineEnds(const std::string& text) {
    const size_t first = text.find_first_not_of('\n');
    // A text of nothing but line ends gives an empty string; substr with npos would throw.
    return first == std::string::npos ? std::string() : text.substr(first);
}

void ScanVertexText(const zorvoShaderGen& gen, const std::string& text,
                    std::vector<ShaderSourceParam>& uniforms,
                    std::vector<ShaderSourceParam>& attributes) {
    gen.GetParams(text, uniforms, "uniform");
    gen.GetParams(text, attributes, "attribute");
    // The "in" spelling is tried only when "attribute" found nothing. The test looks at the list
    // itself, so callers must pass an empty one.
    if (attributes.empty()) gen.GetParams(text, attributes, "in");
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

ShaderParameter MakeParameter(const ShaderSourceParam& declared, const ShaderParameterInfo* info) {
    ShaderParameter parameter;
    // Zeroing also sets lastFrame to 0, which means never uploaded, and provides the NUL after the
    // name copied below.
    std::memset(&parameter, 0, sizeof parameter);
    // Hashed from the full name, so two uniforms that share their first 31 characters can still be
    // told apart.
    parameter.nameHash = GenerateNameHash(declared.name.c_str());
    parameter.dataType = zorvoShader::ShaderParameterDataNameToType(declared.type.c_str());
    parameter.info = info;
    const size_t length = std::min(declared.name.size(), sizeof parameter.name - 1);
    std::memcpy(parameter.name, declared.name.data(), length);
    return parameter;
}

} // namespace

zorvoShader::zorvoShader(const char* name) {
    SetResourceName(name);
    program.Create();
    ClearMember();
}

// The payload is shared, not copied: texts, tables and GL objects are the original's own. The pass
// bits arrive later, in Clone(false).
zorvoShader::zorvoShader(zorvoShader* original)
    : zorvoResource(original), program(original->program), passBits(0) {}

void zorvoShader::ClearMember() {
    // Leaves the GL object names and the palette location alone; only the build results are reset.
    if (!program) return;
    program->hasTexts = false;
    program->vertexText.clear();
    program->fragmentText.clear();
    program->globals.clear();
    program->locals.clear();
    program->globalNames.clear();
    program->localNames.clear();
    program->attributes.clear();
    std::memset(program->attributeLocations, 0, sizeof program->attributeLocations);
    passBits = 0;
}

bool zorvoShader::AutoReadShader(const char* folder) {
    std::string normalized;
    if (!NormalizeFolder(folder, normalized)) {
        zorvo_printf("AutoReadShader : %s\n", zorvo_errstr(ErrInvalidFormat));
        return false;
    }
    // Reached only with a folder that fits. Null and "" are both stored as an empty string, which
    // Build takes as reading switched off.
    StoreFolder(normalized, g_readFolder);
    return true;
}

bool zorvoShader::AutoSaveShader(const char* folder) {
    std::string normalized;
    if (!NormalizeFolder(folder, normalized)) {
        zorvo_printf("AutoSaveShader : %s\n", zorvo_errstr(ErrInvalidFormat));
        return false;
    }
    if (!normalized.empty()) zorvoFios::MakeDir(folder);
    StoreFolder(normalized, g_saveFolder);
    return true;
}

void zorvoShader::GetReadFolder(char (&out)[128]) { CopyFolder(g_readFolder, out); }
void zorvoShader::GetSaveFolder(char (&out)[128]) { CopyFolder(g_saveFolder, out); }

bool zorvoShader::IsValidName(const char* name) {
    if (!name) return false;
    size_t length = 0;
    while (name[length] != '\0') {
        // Stops at the 65th character, so an overlong string is not walked to its end. Each group
        // of eight digits is one 32-bit descriptor word: 16 digits pass, 12 do not.
        if (length >= 64 || !IsHexDigit(name[length])) return false;
        ++length;
    }
    return length >= 8 && length % 8 == 0;
}

ShaderParameterDataType zorvoShader::ShaderParameterDataNameToType(const char* typeName) {
    if (!typeName) return SPDT_UnknownType;
    static constexpr struct {
        const char* name;
        ShaderParameterDataType type;
    } kTypes[] = {{"sampler2D", SPDT_Sampler2D}, {"float", SPDT_Float}, {"vec2", SPDT_Vec2},
                  {"vec3", SPDT_Vec3},           {"vec4", SPDT_Vec4},   {"mat4", SPDT_Mat4}};
    // The comparison is exact and case-sensitive; a type outside the table, such as "int", comes
    // back as unknown.
    for (const auto& entry : kTypes)
        if (std::strcmp(typeName, entry.name) == 0) return entry.type;
    return SPDT_UnknownType;
}

uint32_t zorvoShader::VertexAttributeNameToType(const char* name) {
    if (!name) return 0;
    // Starts at 1, so the literal name "Unknown" gives 0 just as an unmatched name does.
    for (uint32_t id = 1; id < NumAttributes; ++id)
        if (std::strcmp(name, attributeNames[id]) == 0) return id;
    return 0;
}

void zorvoShader::Build() {
    if (IsBuidEnd()) return;
    if (!IsOriginal()) {
        WaitBuild();
        return;
    }
    const char* name = ResourceName();
    // Checked here because the descriptor's SetName reads a character that is not a hexadecimal
    // digit as 0 and would quietly describe a different shader.
    if (!IsValidName(name)) {
        BuildError(ErrInvalidFormat);
        return;
    }
    if (!program) {
        BuildError(ErrOutOfMemory);
        return;
    }
    // Local copies, so that the folder lock is not held during file access and generation.
    char readFolder[kFolderBuffer];
    char saveFolder[kFolderBuffer];
    GetReadFolder(readFolder);
    GetSaveFolder(saveFolder);

    Source source;
    bool fromCache = false;
    if (readFolder[0] != '\0') {
        const _ErrorCode code = ReadCache(readFolder, source);
        // A malformed cache file fails the build, whereas a missing or unreadable one only leads
        // to generation.
        if (code == ErrInvalidFormat) {
            BuildError(ErrInvalidFormat);
            return;
        }
        fromCache = code == ErrNone;
    }
    if (!fromCache) {
        Generate(source);
        // Must come before BuildTables, which moves the texts out of the source. Texts that came
        // from the cache are not written back.
        if (saveFolder[0] != '\0') SaveCache(saveFolder, source);
    }
    BuildTables(source);
    BuildSuccess();
}

_ErrorCode zorvoShader::ReadCache(const char* folder, Source& source) {
    const std::string path = std::string(folder) + ResourceName() + kCacheExtension;
    void* buffer = nullptr;
    int32_t size = 0;
    // Whatever the reason for a failed read, the caller sees "not found" and goes on to generate
    // the texts.
    if (zorvoResourceManager::Instance().ReadFile(path.c_str(), buffer, size, 1) != ErrNone)
        return ErrFileNotFound;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    ShaderCacheLayout layout;
    const _ErrorCode code =
        ShaderCacheValidator::Validate(bytes, size > 0 ? static_cast<size_t>(size) : 0, layout);
    if (code == ErrNone) {
        // The texts are copied out here because the layout offsets point into the buffer that is
        // freed below.
        source.vertex.assign(reinterpret_cast<const char*>(bytes + layout.vertexOffset),
                             layout.vertexLength);
        source.fragment.assign(reinterpret_cast<const char*>(bytes + layout.fragmentOffset),
                               layout.fragmentLength);
    }
    std::free(buffer);
    if (code != ErrNone) return code;
    zorvoShaderGen gen;
    // The parameter lists are scanned again from the texts, in the same stage order as Generate,
    // so both ways of building feed BuildTables alike.
    ScanVertexText(gen, source.vertex, source.uniforms, source.attributes);
    gen.GetParams(source.fragment, source.uniforms, "uniform");
    return ErrNone;
}

void zorvoShader::Generate(Source& source) {
    zorvoShaderDescriptor descriptor;
    descriptor.SetName(ResourceName());
    zorvoShaderGen gen;
    {
        // Each stage has its own streams, so the vertex definitions do not end up in front of the
        // fragment text.
        std::ostringstream definition;
        std::ostringstream text;
        descriptor.WriteShaderDefinition("GL3VP", definition);
        gen.Setup("GL3VP", definition);
        gen.Precompile(definition.str(), text);
        const std::string vertex = text.str();
        ScanVertexText(gen, vertex, source.uniforms, source.attributes);
        source.vertex = WithoutLeadingLineEnds(vertex);
    }
    {
        std::ostringstream definition;
        std::ostringstream text;
        descriptor.WriteShaderDefinition("GL3FP", definition);
        gen.Setup("GL3FP", definition);
        gen.Precompile(definition.str(), text);
        const std::string fragment = text.str();
        gen.GetParams(fragment, source.uniforms, "uniform");
        source.fragment = WithoutLeadingLineEnds(fragment);
    }
}

// Saved through the atomic writer, so a reader never meets a half-written cache file where one is
// replaced. Failures leave the texts in memory and say nothing.
void zorvoShader::SaveCache(const char* folder, const Source& source) const {
    zorvoFios::MakeDir(folder);
    // Relies on the "/" that NormalizeFolder put at the end of the folder.
    const std::string relative = std::string(folder) + ResourceName() + kCacheExtension;
    char full[260];
    if (!zorvoFios::GetFullPath(relative.c_str(), full)) return;
    const AtomicWriteChunk chunks[] = {
        {source.vertex.data(), source.vertex.size()},
        {kCacheSeparator, sizeof kCacheSeparator - 1},
        {source.fragment.data(), source.fragment.size()},
    };
    AtomicFileWriter::WriteChunks(full, chunks, sizeof chunks / sizeof chunks[0]);
}

bool zorvoShader::BuildTables(Source& source) {
    // The loops below append, so tables left from an earlier build have to go first.
    ClearMember();
    Program& p = *program;
    for (const ShaderSourceParam& declared : source.uniforms) {
        const ShaderParameterInfo* info =
            zorvoRenderContext::GetShaderParameterInfoByName(declared.name.c_str());
        // A table entry flagged global decides first. Other uniforms become local, known to the
        // table or not, except the matrix palette, which SetMatrixPalette uploads and no list
        // holds.
        if (info && (info->flags & SPF_Global) != 0) {
            p.globals.push_back(MakeParameter(declared, info));
            // The name lists run parallel to the parameter lists, index by index; an entry added
            // to one needs its partner.
            p.globalNames.push_back(declared.name);
        } else if (declared.name != kPaletteName) {
            p.locals.push_back(MakeParameter(declared, info));
            p.localNames.push_back(declared.name);
        }
    }
    // An input whose name is not in attributeNames is still added, with id 0, so the count equals
    // the number of declared inputs.
    for (const ShaderSourceParam& declared : source.attributes)
        p.attributes.push_back(VertexAttributeNameToType(declared.name.c_str()));
    p.vertexText = std::move(source.vertex);
    p.fragmentText = std::move(source.fragment);
    p.hasTexts = true;
    return true;
}

void zorvoShader::Clone(bool build) {
    if (IsOriginal()) return;
    const zorvoShader* original = static_cast<const zorvoShader*>(Original());
    // Building a clone copies nothing, as the shared program already holds the results. Pass bits
    // belong to each object and need the copy below.
    if (build) {
        BuildSuccess();
    } else {
        if (original) passBits = original->passBits;
        InitializeSuccess();
    }
}

bool zorvoShader::Restore() {
    if (IsOriginal()) {
        Initialize();
        return true;
    }
    zorvoShader* original = static_cast<zorvoShader*>(Original());
    if (original) original->Restore();
    // The clone gives up its old state and takes the new one only if the original came back;
    // otherwise it is left as it was, and the result is still true.
    if (original && original->IsInitializeSuccess()) {
        Uninitialize();
        Clone(true);
        Clone(false);
    }
    return true;
}

ShaderParameter* zorvoShader::GetGlobalParameters(int32_t& count) {
    count = 0;
    if (!WaitBuild()) return nullptr;
    count = static_cast<int32_t>(program->globals.size());
    // Points into the vector shared with the other holders of this program, so a write shows in
    // all of them, and the pointer lasts only until the tables are cleared.
    return count ? program->globals.data() : nullptr;
}

ShaderParameter* zorvoShader::GetLocalParameters(int32_t& count) {
    count = 0;
    if (!WaitBuild()) return nullptr;
    count = static_cast<int32_t>(program->locals.size());
    return count ? program->locals.data() : nullptr;
}

uint32_t* zorvoShader::GetShaderAttributes(int32_t& count) {
    count = 0;
    if (!WaitBuild()) return nullptr;
    count = static_cast<int32_t>(program->attributes.size());
    return count ? program->attributes.data() : nullptr;
}

const char* zorvoShader::GetVertexText() const {
    return program && program->hasTexts ? program->vertexText.c_str() : nullptr;
}

const char* zorvoShader::GetFragmentText() const {
    return program && program->hasTexts ? program->fragmentText.c_str() : nullptr;
}

int32_t zorvoShader::GetPaletteLocation() const { return program ? program->paletteLocation : -1; }

uint32_t zorvoShader::GetProgram() const { return program ? program->programObject : 0; }

int32_t zorvoShader::GetAttributeLocation(uint32_t id) {
    if (id >= static_cast<uint32_t>(NumAttributes) || !program) return -1;
    return program->attributeLocations[id];
}

void zorvoShader::FollowOriginal() {
    // Matches a clone that still counts as initialised while the shared program is no longer
    // linked. Originals are left alone.
    if (!IsOriginal() && IsInitializeSuccess() && program &&
        !program->linked.load(std::memory_order_acquire))
        Uninitialize();
}

} // namespace zorvo
