#pragma once

#include <cstdint>

#include <zorvo/Export.h>

namespace zorvo {

// Index into the shader-parameter table: every uniform a generated shader can declare and every
// render state a material can carry. Values come from files too, so any 32-bit value may arrive;
// only 0 to 238 name an entry. Keys 123-128 and 174-219 are unnamed placeholders.
enum ShaderParameterKey : uint32_t {
    SPK_Unknown = 0,
    SPK_ViewProj = 1,
    SPK_World = 2,
    SPK_View = 3,
    SPK_ViewInverse = 4,
    SPK_WorldInverse = 5,
    SPK_MatrixPalette = 6,
    SPK_SystemAlpha = 7,
    SPK_ViewportPixelSize = 8,
    SPK_DirLamp01Color = 9,
    SPK_DirLight01Intensity = 10,
    SPK_DirLamp01Dir = 11,
    SPK_DirLamp02Color = 12,
    SPK_DirLight02Intensity = 13,
    SPK_DirLamp02Dir = 14,
    SPK_DirLamp03Color = 15,
    SPK_DirLight03Intensity = 16,
    SPK_DirLamp03Dir = 17,
    SPK_PointLamp01Color = 18,
    SPK_PointLight01Intensity = 19,
    SPK_PointLight01Range = 20,
    SPK_PointLamp01Pos = 21,
    SPK_PointLamp02Color = 22,
    SPK_PointLight02Intensity = 23,
    SPK_PointLight02Range = 24,
    SPK_PointLamp02Pos = 25,
    SPK_PointLamp03Color = 26,
    SPK_PointLight03Intensity = 27,
    SPK_PointLight03Range = 28,
    SPK_PointLamp03Pos = 29,
    SPK_PointLamp04Color = 30,
    SPK_PointLight04Intensity = 31,
    SPK_PointLight04Range = 32,
    SPK_PointLamp04Pos = 33,
    SPK_PointLamp05Color = 34,
    SPK_PointLight05Intensity = 35,
    SPK_PointLight05Range = 36,
    SPK_PointLamp05Pos = 37,
    SPK_PointLamp06Color = 38,
    SPK_PointLight06Intensity = 39,
    SPK_PointLight06Range = 40,
    SPK_PointLamp06Pos = 41,
    SPK_PointLamp07Color = 42,
    SPK_PointLight07Intensity = 43,
    SPK_PointLight07Range = 44,
    SPK_PointLamp07Pos = 45,
    SPK_AmbientColor = 46,
    SPK_SkyDir = 47,
    SPK_SkyColor = 48,
    SPK_GroundColor = 49,
    SPK_ColorSampler = 50,
    SPK_DiffuseColor = 51,
    SPK_DiffuseAlpha = 52,
    SPK_NormalSampler = 53,
    SPK_Bumpiness = 54,
    SPK_SpecularParams = 55,
    SPK_SpecularStrength = 56,
    SPK_SpecularPower = 57,
    SPK_EnvSampler = 58,
    SPK_ReflectionStrength = 59,
    SPK_FresnelMin = 60,
    SPK_FresnelExp = 61,
    SPK_SurfaceColor = 62,
    SPK_FuzzySpecColor = 63,
    SPK_SubColor = 64,
    SPK_RollOff = 65,
    SPK_VelvetStrength = 66,
    SPK_LightSampler = 67,
    SPK_OverlayColorSampler = 68,
    SPK_OverlayNormalSampler = 69,
    SPK_OverlayBumpiness = 70,
    SPK_OverlayStrength = 71,
    SPK_CLUTSampler = 72,
    SPK_BackBufferSampler = 73,
    SPK_GlassParams = 74,
    SPK_GlassStrength = 75,
    SPK_Curvature = 76,
    SPK_UpsideDown = 77,
    SPK_ParallaxBias = 78,
    SPK_ParallaxBiasX = 79,
    SPK_ParallaxBiasY = 80,
    SPK_ShadowSampler = 81,
    SPK_LightViewProj = 82,
    SPK_CameraPosition = 83,
    SPK_Time = 84,
    SPK_ScrollSpeedSet1 = 85,
    SPK_ScrollSpeedSet1U = 86,
    SPK_ScrollSpeedSet1V = 87,
    SPK_ScrollSpeedSet2 = 88,
    SPK_ScrollSpeedSet2U = 89,
    SPK_ScrollSpeedSet2V = 90,
    SPK_ScrollSpeedSet3 = 91,
    SPK_ScrollSpeedSet3U = 92,
    SPK_ScrollSpeedSet3V = 93,
    SPK_OffsetSet1 = 94,
    SPK_OffsetSet1U = 95,
    SPK_OffsetSet1V = 96,
    SPK_OffsetSet2 = 97,
    SPK_OffsetSet2U = 98,
    SPK_OffsetSet2V = 99,
    SPK_DistortionStrength = 100,
    SPK_FogParams = 101,
    SPK_FogNear = 102,
    SPK_FogFar = 103,
    SPK_FogAlpha = 104,
    SPK_FogColor = 105,
    SPK_AlphaRef = 106,
    SPK_CoverSampler = 107,
    SPK_CoverScale = 108,
    SPK_CoverScaleH = 109,
    SPK_CoverScaleV = 110,
    SPK_CoverAddition = 111,
    SPK_MipBias = 112,
    SPK_LightMapPower = 113,
    SPK_LightMapStrength = 114,
    SPK_Saturation = 115,
    SPK_OffsetSet3 = 116,
    SPK_OffsetSet3U = 117,
    SPK_OffsetSet3V = 118,
    SPK_Fat = 119,
    SPK_RotationSet1 = 120,
    SPK_RotationSet2 = 121,
    SPK_RotationSet3 = 122,
    SPK_ScaleSet1 = 129,
    SPK_ScaleSet1U = 130,
    SPK_ScaleSet1V = 131,
    SPK_ScaleSet2 = 132,
    SPK_ScaleSet2U = 133,
    SPK_ScaleSet2V = 134,
    SPK_ScaleSet3 = 135,
    SPK_ScaleSet3U = 136,
    SPK_ScaleSet3V = 137,
    SPK_CoverOffset = 138,
    SPK_CoverOffsetX = 139,
    SPK_CoverOffsetY = 140,
    SPK_ZBias = 141,
    SPK_EnvsSampler = 142,
    SPK_InnerGrowAValue = 143,
    SPK_InnerGrowAPower = 144,
    SPK_InnerGrowAStrength = 145,
    SPK_InnerGrowALimit = 146,
    SPK_GlowACLUTSampler = 147,
    SPK_InnerGrowBValue = 148,
    SPK_InnerGrowBPower = 149,
    SPK_InnerGrowBStrength = 150,
    SPK_InnerGrowBLimit = 151,
    SPK_GlowBCLUTSampler = 152,
    SPK_LocalIntensity = 153,
    SPK_InnerGrowAColor = 154,
    SPK_InnerGrowBColor = 155,
    SPK_SepiaStrength = 156,
    SPK_ViewOffset = 157,
    SPK_ShadowColor = 158,
    SPK_ColorSamplerScale = 159,
    SPK_BloomLimit = 160,
    SPK_BlurOffset = 161,
    SPK_BloomScale = 162,
    SPK_ShadowDensity = 163,
    SPK_ColorCorrectionSampler = 164,
    SPK_BlurredSampler = 165,
    SPK_DepthSampler = 166,
    SPK_DofParams = 167,
    SPK_DofOptions = 168,
    SPK_DofGrayScale = 169,
    SPK_LightColor = 170,
    SPK_MulColor = 171,
    SPK_ScreenVertexSize = 172,
    SPK_ColorTextureSize = 173,
    SPK_alpha_func = 220,
    SPK_alpha_test_enable = 221,
    SPK_blend_func = 222,
    SPK_blend_equation = 223,
    SPK_blend_enable = 224,
    SPK_cull_face = 225,
    SPK_cull_face_enable = 226,
    SPK_depth_func = 227,
    SPK_depth_mask = 228,
    SPK_depth_test_enable = 229,
    SPK_polygon_offset = 230,
    SPK_polygon_offset_fill_enable = 231,
    SPK_color_mask = 232,
    SPK_stencil_func = 233,
    SPK_stencil_mask = 234,
    SPK_stencil_op = 235,
    SPK_stencil_test_enable = 236,
    SPK_scissor_test_enable = 237,
    SPK_scissor = 238,

    SPK_RenderStateFirst = SPK_alpha_func,
    SPK_RenderStateLast = SPK_scissor,
    SPK_NumRenderStates = SPK_RenderStateLast - SPK_RenderStateFirst + 1,
    SPK_Num = 239,
};

// Type of a parameter's value.
enum ShaderParameterDataType : uint8_t {
    SPDT_Sampler2D = 0,
    SPDT_Float = 1,
    SPDT_Vec2 = 2,
    SPDT_Vec3 = 3,
    SPDT_Vec4 = 4,
    SPDT_Mat4 = 16,
    SPDT_RenderState = 100,
    // A uniform type name that no entry carries (shader parameter discovery).
    SPDT_UnknownType = 101,
};

// Flag bits of a table entry.
enum ShaderParameterFlag : uint8_t {
    // The render context supplies the value; programs upload it when its update frame changes.
    SPF_Global = 0x1,
    // Carried for the tools; nothing in the engine reads it.
    SPF_Reserved = 0x2,
    // The entry is one component of its parent entry.
    SPF_Component = 0x4,
};

// One entry of the process-wide table. Entries keep their addresses for the life of the process.
struct ZORVO_API ShaderParameterInfo {
    char name[32];
    // The value inside the render context for the 40 bound global entries; null otherwise.
    void* value;
    // Frame counter of the render context at the value's last change (1 at load).
    uint32_t updateFrame;
    uint32_t key;
    // The entry this one is a component of (0: none) and the component's index.
    uint8_t parentKey;
    uint8_t component;
    ShaderParameterDataType dataType;
    uint8_t flags;
};

// The table (SPK_Num entries, index = key).
ZORVO_INTERNAL ShaderParameterInfo* ShaderParameterTable();
// Maps the hash of every entry's name to its key; equal names end on the highest key.
ZORVO_INTERNAL void SetupShaderParameterNameMap();
// The entry whose name has `hash`, or null.
ZORVO_INTERNAL ShaderParameterInfo* FindShaderParameterInfo(uint32_t hash);

} // namespace zorvo
