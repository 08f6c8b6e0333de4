#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <zorvo/core/SharedPayload.h>
#include <zorvo/core/zorvoResource.h>
#include <zorvo/render/FigureMaterialParam.h>
#include <zorvo/render/ShaderParameterInfo.h>
#include <zorvo/Export.h>

namespace zorvo {

// One uniform of a program.
struct ZORVO_API ShaderParameter {
    // A local parameter's last uploaded value (a Sampler record for a sampler); 0 for a global.
    uint8_t value[16];
    uint32_t nameHash;
    // ShaderParameterDataType of the declared type name.
    uint32_t dataType;
    // The table entry of this name; null when there is none.
    const ShaderParameterInfo* info;
    // A global's update frame at this program's last upload of it (0: never uploaded).
    uint32_t lastFrame;
    // The uniform name cut to 31 characters (the location is looked up with the full name).
    char name[32];
    // 0 until linked; -1 when the linked program has no such active uniform.
    int32_t location;
};

// The resource 'zors': one GPU program, named by the hexadecimal name of a shader descriptor.
// Build reads the two stage texts from a shader cache file or generates them from the name, and
// sorts the declared uniforms into global parameters (values owned by the render context) and
// local parameters (values given by materials). Initialize compiles and links on the GL thread.
// The texts, tables and GL objects are shared by an original and its clones; the last of them to
// go frees them.
// The GL half lives in ogl/zorvoShaderOGL.cpp.
class ZORVO_API zorvoShader : public zorvoResource {
public:
    static constexpr int32_t NumAttributes = 13;
    // Skinning matrices (three rows of four floats each) the palette uniform holds.
    static constexpr uint32_t MaxPaletteMatrices = 150;
    // Characters of a shader folder without its trailing "/" (the buffers hold 128 bytes with
    // the "/" and the NUL).
    static constexpr size_t MaxFolderLength = 126;

    // Vertex input names by attribute id: "Unknown", "Position", ..., "PointSize".
    static const char* const attributeNames[NumAttributes];

    // An original named by a descriptor name.
    explicit zorvoShader(const char* name);
    // A clone of `original`; it takes its original's results when it waits for them.
    explicit zorvoShader(zorvoShader* original);
    ~zorvoShader() override;

    // Folder (relative to the file root) that Build reads "<name>.zors" cache files from, and
    // the one it saves them to; empty switches reading or saving off. Kept with a trailing "/";
    // a longer folder than the buffer holds is refused (logged) and the old one kept; false then.
    // The host sets them before it creates shaders; builds read them under a lock.
    static bool AutoReadShader(const char* folder);
    static bool AutoSaveShader(const char* folder);
    // Copies of the current folders.
    static void GetReadFolder(char (&out)[128]);
    static void GetSaveFolder(char (&out)[128]);

    // 8 to 64 hexadecimal digits, a multiple of 8: the names a descriptor gives.
    static bool IsValidName(const char* name);

    void Build() override;
    void Initialize() override;
    void Clone(bool build) override;
    uint32_t ResourceType() const override { return TypeShader; }
    bool Restore() override;
    bool Release() override;

    // GL thread: binds the program and uploads the global parameters changed since this program
    // last uploaded them.
    void Render();
    // Binds a sampler parameter on its unit, then uploads the value to the first local parameter
    // of the key's name that holds a different value.
    void SetLocalParameter(FigureMaterialParam& param);
    // Uploads `count` skinning matrices (at most MaxPaletteMatrices are taken).
    void SetMatrixPalette(uint32_t count, const float* matrices);

    // Location of the vertex input `id` (0 to 12); -1 for any other id or an input the program
    // does not have.
    int32_t GetAttributeLocation(uint32_t id);
    // Wait for the build unless it has succeeded; null with a count of 0 when it failed.
    ShaderParameter* GetGlobalParameters(int32_t& count);
    ShaderParameter* GetLocalParameters(int32_t& count);
    uint32_t* GetShaderAttributes(int32_t& count);
    bool Pass(uint32_t mask) const { return (passBits & mask) != 0; }

    // The preprocessed stage texts (null before the build).
    const char* GetVertexText() const;
    const char* GetFragmentText() const;
    // Location of the palette uniform; -1 without one.
    int32_t GetPaletteLocation() const;
    // The GL program name; 0 when none.
    uint32_t GetProgram() const;

    static ShaderParameterDataType ShaderParameterDataNameToType(const char* typeName);
    static uint32_t VertexAttributeNameToType(const char* name);

private:
    struct Source;
    // What an original and its clones share; freed by the last of them.
    struct Program {
        Program() = default;
        Program(const Program&) = delete;
        Program& operator=(const Program&) = delete;
        // Deletes the GL objects (when GL is still loaded).
        ~Program();
        void DeleteGLObjects();
        bool hasTexts = false;
        std::string vertexText;
        std::string fragmentText;
        int32_t attributeLocations[NumAttributes] = {};
        std::vector<ShaderParameter> globals;
        std::vector<ShaderParameter> locals;
        // The uncut uniform names of `globals` and `locals`.
        std::vector<std::string> globalNames;
        std::vector<std::string> localNames;
        std::vector<uint32_t> attributes;
        uint32_t vertexShader = 0;
        uint32_t fragmentShader = 0;
        uint32_t programObject = 0;
        int32_t paletteLocation = -1;
        // Set while the GL objects are linked and their locations current.
        std::atomic<bool> linked{false};
    };

    // Reads the cache file; ErrNone when it gave the texts, ErrInvalidFormat when it is
    // malformed, ErrFileNotFound when there is none.
    _ErrorCode ReadCache(const char* folder, Source& source);
    void Generate(Source& source);
    void SaveCache(const char* folder, const Source& source) const;
    bool BuildTables(Source& source);

    bool CompileProgram();
    void LookUpLocations();
    void AssignSamplerUnits();
    void DeleteGLObjects(bool checkErrors);
    void SetParameter(int32_t location, uint32_t type, const void* value);
    // A clone whose original has lost its GL objects loses its initialise bits.
    void FollowOriginal();
    void ClearMember();
    bool CheckError(int line);

    // Null only when memory ran out at construction (the build then fails).
    SharedPayload<Program> program;
    uint32_t passBits = 0;
    // Set once a mat4 material value has been refused (logged once per shader).
    std::atomic<bool> mat4Logged{false};
};

} // namespace zorvo
