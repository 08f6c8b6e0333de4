#pragma once

#include <cstdint>

#include <zorvo/Export.h>

namespace zorvo {

class zorvoTexture;

// Wrap and filter codes of a sampler, 16 bits: wrap S in bits 0-2, wrap T in bits 3-5,
// minification filter in bits 6-8, magnification filter in bits 9-11; bits 12-15 unused.
// Filter codes index a 7-entry table (0-6), wrap codes a 5-entry table (0-4); the render
// context treats any other code as 0.
struct ZORVO_API SamplerState {
    static constexpr uint32_t NumFilterCodes = 7;
    static constexpr uint32_t NumWrapCodes = 5;

    uint16_t bits = 0;

    uint32_t WrapS() const { return bits & 7u; }
    uint32_t WrapT() const { return (bits >> 3) & 7u; }
    uint32_t MinFilter() const { return (bits >> 6) & 7u; }
    uint32_t MagFilter() const { return (bits >> 9) & 7u; }

    void SetWrapS(uint32_t code) { SetField(0, code); }
    void SetWrapT(uint32_t code) { SetField(3, code); }
    void SetMinFilter(uint32_t code) { SetField(6, code); }
    void SetMagFilter(uint32_t code) { SetField(9, code); }

    static SamplerState Make(uint32_t wrapS, uint32_t wrapT, uint32_t minFilter,
                             uint32_t magFilter) {
        SamplerState s;
        s.SetWrapS(wrapS);
        s.SetWrapT(wrapT);
        s.SetMinFilter(minFilter);
        s.SetMagFilter(magFilter);
        return s;
    }

    bool operator==(const SamplerState&) const = default;

private:
    void SetField(int shift, uint32_t code) {
        bits = static_cast<uint16_t>((bits & ~(7u << shift)) | ((code & 7u) << shift));
    }
};

// A texture bound to a texture unit, as the render context binds it. Also the layout of a
// sampler's 16-byte value in a figure material.
struct ZORVO_API Sampler {
    zorvoTexture* texture = nullptr;
    // Index of the texture's name in the figure data; carried, not used by the render context.
    uint32_t textureNameIndex = 0;
    SamplerState samplerState;
    uint16_t textureUnit = 0;
};

static_assert(sizeof(SamplerState) == 2);
static_assert(sizeof(Sampler) == 16);

} // namespace zorvo
