#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <zorvo/Export.h>

namespace zorvo {

// Names one generated shader: sixteen 32-bit words. Words 0-7 are the feature words (what the
// material needs; they alone form the shader's name), words 8-15 are derived from them by
// InterpolationDesc (samplers, interpolators, UV fields). A plain value: copied and compared as
// raw words, no virtual functions, no other data.
//
// The setters write their field only; call InterpolationDesc (or SetValue, SetName,
// ResetStateInfo) before anything reads the derived words.
class ZORVO_API zorvoShaderDescriptor {
public:
    // Texture channel feeding a scalar input (4-bit fields). For the overlay channels 1 means the
    // overlay colour map's alpha and 3 the overlay normal map's alpha.
    enum ReferenceMapChannel : uint32_t {
        NoMapChannel = 0,
        DiffuseMapAlphaChannel = 1,
        DiffuseMapRedChannel = 2,
        NormalMapAlphaChannel = 3,
        NormalMapRedChannel = 4,
        LightMapAlphaChannel = 5,
        LightMapRedChannel = 6,
        VertexColorRedChanel = 7,
        VertexColorAlphaChanel = 8,
    };

    static constexpr uint32_t NumWords = 16;
    static constexpr uint32_t NumFeatureWords = 8;

    zorvoShaderDescriptor();
    zorvoShaderDescriptor(const zorvoShaderDescriptor&) = default;
    zorvoShaderDescriptor(zorvoShaderDescriptor&&) = default;
    zorvoShaderDescriptor& operator=(const zorvoShaderDescriptor&) = default;
    zorvoShaderDescriptor& operator=(zorvoShaderDescriptor&&) = default;
    // All sixteen words equal.
    bool operator==(const zorvoShaderDescriptor&) const = default;

    // True when the eight feature words at `a` and `b` are equal.
    static bool CompareShaderValue(const uint32_t* a, const uint32_t* b);

    // Word 0; the feature words are the first GetValueSize() bytes.
    uint32_t* GetValue() { return m_value; }
    const uint32_t* GetValue() const { return m_value; }
    // Size in bytes of the feature words (32).
    uint32_t GetValueSize() const { return NumFeatureWords * 4; }

    bool IsSkiningEnable() const { return (m_value[0] & 1u) != 0; }

    // Copies eight feature words from `words`, then derives words 8-15.
    void SetValue(const uint32_t* words);

    // Word 0.
    void SetNumDirLamp(int32_t n);
    void SetNumPointLamp(int32_t n);
    void SetAmbientType(int32_t type);
    void SetClutLamp(bool on);
    void SetSpecular(bool on, ReferenceMapChannel channel);
    void SetAmbientOcclusion(ReferenceMapChannel channel);
    void SetVertexColor(bool on);
    void SetColorTexture(bool on);
    void SetNormalTexture(bool on);
    void SetLightTexture(bool on);
    void SetOverlayColorTexture(bool on);
    void SetOverlayNormalTexture(bool on);
    void SetOverlaySpecularTexture(bool on);
    void SetOverlayVertexAlpha(bool on);
    void SetCalcBinormalInShader(bool on);
    // Bone influences per vertex and number of palette matrices. Both 0 clears skinning;
    // otherwise skinning is on with `influences` (0 when the palette holds one matrix).
    void SetBoneCondition(int32_t influences, int32_t matrices);

    // Word 1: UV code (alphaSet + 3 * colorSet) of each map.
    void SetColorTextureUVChannel(int32_t alphaSet, int32_t colorSet);
    void SetNormalTextureUVChannel(int32_t alphaSet, int32_t colorSet);
    void SetLightTextureUVChannel(int32_t alphaSet, int32_t colorSet);
    void SetOverlayColorTextureUVChannel(int32_t alphaSet, int32_t colorSet);
    void SetOverlayNormalColorTextureUVChannel(int32_t alphaSet, int32_t colorSet);
    void SetVertexAlpha(bool on);

    // Word 5: the colour map supplies alpha only (its red channel); its colour is white.
    void DiscardColorMapRGB(bool on);

    // Words 7 down to 0 as "%08x" each, leading zero words left out (word 0 always written):
    // 8 to 64 characters.
    std::string GetName() const;
    // Inverse of GetName: groups of eight hex digits counted from the end, the last group being
    // word 0; then derives words 8-15. A null name reads as empty. Characters that are not hex
    // digits read as 0; groups beyond word 7 are ignored.
    void SetName(const char* name);
    // Legacy one-character-per-position name (at least 98 characters). Returns false, with all
    // words cleared, for a shorter or null name.
    bool SetOldStyleName(const char* name);

    // Recomputes words 8-15 from words 0-7. May switch on the colour or normal map (ambient
    // occlusion channel 1 or 3) and alpha blending (glass).
    void InterpolationDesc();
    // Clears the render-state bits, then derives words 8-15.
    void ResetStateInfo();

    // Appends the attribute ids (1 Position ... 11 Weights) of the vertex inputs the generated
    // vertex stage declares.
    void GetAttributeID(std::vector<uint32_t>& ids) const;

    // Appends the block of "#define" lines for `target` ("GL3VP", "GL3FP", "GLES2VP", "GLES2FP",
    // "GLES3VP", "GLES3FP", "MAYA"; any other name, or null, writes no target lines) to `out`.
    // Reads all sixteen words; the derived words must be current.
    void WriteShaderDefinition(const char* target, std::ostream& out) const;

    uint32_t m_value[NumWords];
};

static_assert(sizeof(zorvoShaderDescriptor) == 64);

} // namespace zorvo
