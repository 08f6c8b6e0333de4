// Fragment declarations: precision, sampler-state and annotation macros, and
// every uniform of the fragment stage. GLSL (TARGET) declares the packed
// run-time parameters; the effect file (FX) declares annotated, split
// parameters with editor defaults and sampler states.

#if defined(ES2) || defined(ES3)
precision mediump float;
#endif

#ifdef GLSL
#ifndef samplerCUBE
#define samplerCUBE samplerCube
#endif
#endif

// ---------------------------------------------------------------------------
// Run-time form
// ---------------------------------------------------------------------------
#ifdef TARGET

#ifdef FP_ALPHA_TEST
uniform float AlphaRef;
#endif
#ifdef LOCAL_INTENSITY
uniform float LocalIntensity;
#endif

// Lamps (global).
#if NUM_DIR_LAMP >= 1
uniform float4 DirLamp01Color;
uniform float3 DirLamp01Dir;
#endif
#if NUM_DIR_LAMP >= 2
uniform float4 DirLamp02Color;
uniform float3 DirLamp02Dir;
#endif
#if NUM_DIR_LAMP >= 3
uniform float4 DirLamp03Color;
uniform float3 DirLamp03Dir;
#endif
#if NUM_POINT_LAMP >= 1
uniform float4 PointLamp01Color;
#endif
#if NUM_POINT_LAMP >= 2
uniform float4 PointLamp02Color;
#endif
#if NUM_POINT_LAMP >= 3
uniform float4 PointLamp03Color;
#endif
#if NUM_POINT_LAMP >= 4
uniform float4 PointLamp04Color;
#endif
#if NUM_POINT_LAMP >= 5
uniform float4 PointLamp05Color;
#endif
#if NUM_POINT_LAMP >= 6
uniform float4 PointLamp06Color;
#endif
#if NUM_POINT_LAMP >= 7
uniform float4 PointLamp07Color;
#endif

// Ambient light (global). GroundColor is a four-float table entry; only .rgb
// is read.
#if AMBIENT_TYPE > 0
uniform float3 AmbientColor;
#endif
#if AMBIENT_TYPE == 2
uniform float4 GroundColor;
uniform float3 SkyDir;
#endif

// Material.
#ifdef COLOR_SAMPLER_ENABLE
uniform sampler2D ColorSampler;
#endif
uniform mediump float4 DiffuseColor;
#ifdef NORMAL_SAMPLER_ENABLE
uniform sampler2D NormalSampler;
#endif
#ifdef NORMAL_MAP_ENABLE
uniform float Bumpiness;
#endif
#ifdef SPECULAR_ENABLE
#ifndef SPECULAR_MAP_ENABLE
uniform mediump float SpecularStrength;
#endif
#ifndef CLUT_LIGHT_ENABLE
uniform mediump float SpecularPower;
#endif
#endif

#ifdef REFLECTION_ENABLE
#ifdef ENV_SPHERE
uniform sampler2D EnvsSampler;
#else
uniform samplerCUBE EnvSampler;
#endif
uniform float ReflectionStrength;
#endif
#ifdef FRESNEL_ENABLE
uniform float FresnelMin;
uniform float FresnelExp;
#endif

#ifdef VELVET_ENABLE
uniform float3 SurfaceColor;
uniform float3 FuzzySpecColor;
uniform float3 SubColor;
uniform float RollOff;
uniform float VelvetStrength;
#endif

#ifdef LIGHT_SAMPLER_ENABLE
uniform sampler2D LightSampler;
#endif
#ifdef LIGHT_MAP_ENABLE
uniform float LightMapPower;
uniform float LightMapStrength;
#endif

#ifdef OVERLAY_COLOR_SAMPLER_ENABLE
uniform sampler2D OverlayColorSampler;
#endif
#ifdef OVERLAY_NORMAL_SAMPLER_ENABLE
uniform sampler2D OverlayNormalSampler;
#endif
#ifdef OVERLAY_NORMAL_MAP_ENABLE
uniform float OverlayBumpiness;
#endif
#ifdef OVERLAY_STRENGTH_ENABLE
uniform float OverlayStrength;
#endif

#ifdef CLUT_MAP_ENABLE
uniform sampler2D CLUTSampler;
#endif

#ifdef GLASS_MAP_ENABLE
uniform sampler2D BackBufferSampler;
uniform float GlassStrength;
uniform float Curvature;
#endif

#ifdef PARALLAX_MAP_ENABLE
uniform float ParallaxBiasX;
uniform float ParallaxBiasY;
#endif
#ifdef OL_PARALLAX_MAP_ENABLE
uniform float OlParallaxBiasX;
uniform float OlParallaxBiasY;
#endif
#if defined(DISTORTION) || defined(NORMAL_DISTORTION)
uniform float DistortionStrength;
#endif

#ifdef FOG
uniform float3 FogColor;
#endif

#ifdef RECEIVE_SHADOW_ENABLE
uniform sampler2D ShadowSampler;
#endif
#if defined(RECEIVE_SHADOW_ENABLE) || defined(AMBIENT_OCCLUSION_ENABLE)
uniform float3 ShadowColor;
#endif

#ifdef COVER_SAMPLER_ENABLE
uniform sampler2D CoverSampler;
uniform float CoverAddition;
#endif

// Bias of the map lookups (global); tex2D adds it.
#ifdef SAMPLER_ENABLE
uniform float MipBias;
#endif

#ifdef SEPIA
uniform float SepiaStrength;
#endif
#ifdef SATURATION
uniform float Saturation;
#endif

// Inner glow: power (x), strength (y), limit (z).
#ifdef GLOW_A
#ifdef GLOW_A_MAP
uniform sampler2D GlowACLUTSampler;
#else
uniform float3 InnerGrowAColor;
uniform mediump float3 InnerGrowAValue;
#endif
#ifdef GLOW_B
#ifdef GLOW_B_MAP
uniform sampler2D GlowBCLUTSampler;
#else
uniform float3 InnerGrowBColor;
uniform mediump float3 InnerGrowBValue;
#endif
#endif
#endif

// Packed values as the fragment program reads them.
#define FS_DIFFUSE_COLOR DiffuseColor
#define FS_GROUND_COLOR GroundColor.rgb
#define FS_GLOW_A_POWER InnerGrowAValue.x
#define FS_GLOW_A_STRENGTH InnerGrowAValue.y
#define FS_GLOW_A_LIMIT InnerGrowAValue.z
#define FS_GLOW_B_POWER InnerGrowBValue.x
#define FS_GLOW_B_STRENGTH InnerGrowBValue.y
#define FS_GLOW_B_LIMIT InnerGrowBValue.z

#else // TARGET

// ---------------------------------------------------------------------------
// Effect-file form
// ---------------------------------------------------------------------------
#ifdef FX

// Editor annotations.
#define FS_UI_SLIDER(label, lo, hi, st) < string UIName = label; string UIWidget = "Slider"; float UIMin = lo; float UIMax = hi; float UIStep = st; >
#define FS_UI_COLOR(label) < string UIName = label; string UIWidget = "Color"; >
#define FS_UI_VECTOR(label) < string UIName = label; string UIWidget = "None"; >
#define FS_UI_TEXTURE(label, file, kind) < string UIName = label; string ResourceName = file; string ResourceType = kind; >

// Sampler states: filters, wrap modes from the definition block, mip bias.
#ifndef MIPMAP_LOD_BIAS
#define MIPMAP_LOD_BIAS -2.0
#endif

#ifdef DIRECT3D_VERSION
#define FS_WRAP_S(name) AddressU = name##_AddressU;
#define FS_WRAP_T(name) AddressV = name##_AddressV;
#define FS_CLAMP_ST AddressU = Clamp; AddressV = Clamp;
#define FS_LOD_BIAS MipMapLodBias = MIPMAP_LOD_BIAS;
#define FS_FILTER_MAP MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
#define FS_FILTER_POINT MinFilter = Point; MagFilter = Point; MipFilter = Point;
#define FS_FILTER_LINEAR MinFilter = Linear; MagFilter = Linear; MipFilter = None;
#else
#define FS_WRAP_S(name) WrapS = name##_WrapS;
#define FS_WRAP_T(name) WrapT = name##_WrapT;
#define FS_CLAMP_ST WrapS = ClampToEdge; WrapT = ClampToEdge;
#define FS_LOD_BIAS LODBias = MIPMAP_LOD_BIAS;
#define FS_FILTER_MAP MinFilter = LinearMipMapLinear; MagFilter = Linear;
#define FS_FILTER_POINT MinFilter = NearestMipMapNearest; MagFilter = Nearest;
#define FS_FILTER_LINEAR MinFilter = Linear; MagFilter = Linear;
#endif

#ifdef POINT_SAMPLING
#define FS_FILTER_COLOR FS_FILTER_POINT
#else
#define FS_FILTER_COLOR FS_FILTER_MAP
#endif

#ifdef FP_ALPHA_TEST
float AlphaRef FS_UI_SLIDER("Alpha Reference", 0.0, 1.0, 0.01) = 0.5;
#endif
#ifdef LOCAL_INTENSITY
float LocalIntensity FS_UI_SLIDER("Local Intensity", 0.0, 100.0, 0.01) = 1.0;
#endif

// Lamps: colour, intensity and direction as Euler angles in degrees.
#if NUM_DIR_LAMP >= 1
float4 DirLamp01Color FS_UI_COLOR("Dir Lamp 1 Color") = {0.0, 0.0, 0.0, 1.0};
float DirLamp01Intensity FS_UI_SLIDER("Dir Lamp 1 Intensity", 0.0, 100.0, 0.01) = 1.0;
float3 DirLamp01Dir FS_UI_VECTOR("Dir Lamp 1 Rotation") = {0.0, 0.0, 1.0};
#endif
#if NUM_DIR_LAMP >= 2
float4 DirLamp02Color FS_UI_COLOR("Dir Lamp 2 Color") = {0.0, 0.0, 0.0, 1.0};
float DirLamp02Intensity FS_UI_SLIDER("Dir Lamp 2 Intensity", 0.0, 100.0, 0.01) = 1.0;
float3 DirLamp02Dir FS_UI_VECTOR("Dir Lamp 2 Rotation") = {0.0, 0.0, 1.0};
#endif
#if NUM_DIR_LAMP >= 3
float4 DirLamp03Color FS_UI_COLOR("Dir Lamp 3 Color") = {0.0, 0.0, 0.0, 1.0};
float DirLamp03Intensity FS_UI_SLIDER("Dir Lamp 3 Intensity", 0.0, 100.0, 0.01) = 1.0;
float3 DirLamp03Dir FS_UI_VECTOR("Dir Lamp 3 Rotation") = {0.0, 0.0, 1.0};
#endif
// Point lamp intensities and ranges are declared with the vertex parameters.
#if NUM_POINT_LAMP >= 1
float4 PointLamp01Color FS_UI_COLOR("Point Lamp 1 Color") = {0.0, 0.0, 0.0, 1.0};
#endif
#if NUM_POINT_LAMP >= 2
float4 PointLamp02Color FS_UI_COLOR("Point Lamp 2 Color") = {0.0, 0.0, 0.0, 1.0};
#endif
#if NUM_POINT_LAMP >= 3
float4 PointLamp03Color FS_UI_COLOR("Point Lamp 3 Color") = {0.0, 0.0, 0.0, 1.0};
#endif
#if NUM_POINT_LAMP >= 4
float4 PointLamp04Color FS_UI_COLOR("Point Lamp 4 Color") = {0.0, 0.0, 0.0, 1.0};
#endif
#if NUM_POINT_LAMP >= 5
float4 PointLamp05Color FS_UI_COLOR("Point Lamp 5 Color") = {0.0, 0.0, 0.0, 1.0};
#endif
#if NUM_POINT_LAMP >= 6
float4 PointLamp06Color FS_UI_COLOR("Point Lamp 6 Color") = {0.0, 0.0, 0.0, 1.0};
#endif
#if NUM_POINT_LAMP >= 7
float4 PointLamp07Color FS_UI_COLOR("Point Lamp 7 Color") = {0.0, 0.0, 0.0, 1.0};
#endif

#if AMBIENT_TYPE > 0
float3 AmbientColor FS_UI_COLOR("Ambient Color") = {0.1, 0.2, 0.5};
float AmbientIntensity FS_UI_SLIDER("Ambient Intensity", 0.0, 100.0, 0.01) = 1.0;
#endif
#if AMBIENT_TYPE == 2
float3 GroundColor FS_UI_COLOR("Ground Color") = {0.5, 0.2, 0.0};
float3 SkyDir FS_UI_VECTOR("Sky Direction") = {0.0, 1.0, 0.0};
#endif

// Colour map.
#ifdef COLOR_SAMPLER_ENABLE
texture ColorTexture FS_UI_TEXTURE("Color Map", "default_color.dds", "2D");
sampler2D ColorSampler = sampler_state
{
    Texture = <ColorTexture>;
    FS_FILTER_COLOR
#ifdef COLOR_SAMPLER_WrapS
    FS_WRAP_S(COLOR_SAMPLER)
#endif
#ifdef COLOR_SAMPLER_WrapT
    FS_WRAP_T(COLOR_SAMPLER)
#endif
    FS_LOD_BIAS
};
#endif
float3 DiffuseColor FS_UI_COLOR("Diffuse Color") = {1.0, 1.0, 1.0};
#ifdef ALPHA_BLENDING_ENABLE
float DiffuseAlpha FS_UI_SLIDER("Diffuse Alpha", 0.0, 1.0, 0.01) = 1.0;
#endif

// Normal map.
#ifdef NORMAL_SAMPLER_ENABLE
texture NormalTexture FS_UI_TEXTURE("Normal Map", "default_bump_normal.dds", "2D");
sampler2D NormalSampler = sampler_state
{
    Texture = <NormalTexture>;
    FS_FILTER_MAP
#ifdef NORMAL_SAMPLER_WrapS
    FS_WRAP_S(NORMAL_SAMPLER)
#endif
#ifdef NORMAL_SAMPLER_WrapT
    FS_WRAP_T(NORMAL_SAMPLER)
#endif
    FS_LOD_BIAS
};
#endif
#ifdef NORMAL_MAP_ENABLE
float Bumpiness FS_UI_SLIDER("Bumpiness", 0.0, 10.0, 0.01) = 1.0;
#endif

#ifdef SPECULAR_ENABLE
#ifndef SPECULAR_MAP_ENABLE
float SpecularStrength FS_UI_SLIDER("Specular Strength", 0.0, 5.0, 0.01) = 1.0;
#endif
#ifndef CLUT_LIGHT_ENABLE
float SpecularPower FS_UI_SLIDER("Specular Power", 1.0, 256.0, 1.0) = 55.0;
#endif
#endif

// Environment map.
#ifdef REFLECTION_ENABLE
#ifdef ENV_SPHERE
texture EnvsTexture FS_UI_TEXTURE("Sphere Map", "Default_sphere.dds", "2D");
sampler2D EnvsSampler = sampler_state
{
    Texture = <EnvsTexture>;
    FS_FILTER_LINEAR
    FS_CLAMP_ST
};
#else
texture EnvTexture FS_UI_TEXTURE("Reflection Map", "default_reflection.dds", "Cube");
samplerCUBE EnvSampler = sampler_state
{
    Texture = <EnvTexture>;
    FS_FILTER_MAP
    FS_CLAMP_ST
    FS_LOD_BIAS
};
#endif
float ReflectionStrength FS_UI_SLIDER("Reflection Strength", 0.0, 2.0, 0.01) = 0.3;
#endif
#ifdef FRESNEL_ENABLE
float FresnelMin FS_UI_SLIDER("Fresnel Min", 0.0, 1.0, 0.01) = 0.05;
float FresnelExp FS_UI_SLIDER("Fresnel Exponent", 0.0, 5.0, 0.01) = 3.5;
#endif

#ifdef VELVET_ENABLE
float3 SurfaceColor FS_UI_COLOR("Surface Color") = {0.5, 0.5, 0.5};
float3 FuzzySpecColor FS_UI_COLOR("Fuzzy Specular Color") = {0.7, 0.7, 0.7};
float3 SubColor FS_UI_COLOR("Sub Color") = {0.2, 0.2, 1.0};
float RollOff FS_UI_SLIDER("Roll Off", 0.0, 1.0, 0.01) = 0.3;
float VelvetStrength FS_UI_SLIDER("Velvet Strength", 0.0, 1.0, 0.01) = 0.3;
#endif

// Light map.
#ifdef LIGHT_SAMPLER_ENABLE
texture LightTexture FS_UI_TEXTURE("Light Map", "default_lightmap.dds", "2D");
sampler2D LightSampler = sampler_state
{
    Texture = <LightTexture>;
    FS_FILTER_MAP
#ifdef LIGHT_SAMPLER_WrapS
    FS_WRAP_S(LIGHT_SAMPLER)
#endif
#ifdef LIGHT_SAMPLER_WrapT
    FS_WRAP_T(LIGHT_SAMPLER)
#endif
    FS_LOD_BIAS
};
#endif
#ifdef LIGHT_MAP_ENABLE
float LightMapPower FS_UI_SLIDER("Light Map Power", 0.0, 10.0, 0.01) = 1.0;
float LightMapStrength FS_UI_SLIDER("Light Map Strength", 0.0, 1.0, 0.01) = 1.0;
#endif

// Overlay maps.
#ifdef OVERLAY_COLOR_SAMPLER_ENABLE
texture OverlayColorTexture FS_UI_TEXTURE("Overlay Color Map", "Default_overlay_color.dds", "2D");
sampler2D OverlayColorSampler = sampler_state
{
    Texture = <OverlayColorTexture>;
    FS_FILTER_MAP
#ifdef OVERLAY_COLOR_SAMPLER_WrapS
    FS_WRAP_S(OVERLAY_COLOR_SAMPLER)
#endif
#ifdef OVERLAY_COLOR_SAMPLER_WrapT
    FS_WRAP_T(OVERLAY_COLOR_SAMPLER)
#endif
    FS_LOD_BIAS
};
#endif
#ifdef OVERLAY_NORMAL_SAMPLER_ENABLE
texture OverlayNormalTexture FS_UI_TEXTURE("Overlay Normal Map", "Default_overlay_normal.dds", "2D");
sampler2D OverlayNormalSampler = sampler_state
{
    Texture = <OverlayNormalTexture>;
    FS_FILTER_MAP
#ifdef OVERLAY_NORMAL_SAMPLER_WrapS
    FS_WRAP_S(OVERLAY_NORMAL_SAMPLER)
#endif
#ifdef OVERLAY_NORMAL_SAMPLER_WrapT
    FS_WRAP_T(OVERLAY_NORMAL_SAMPLER)
#endif
    FS_LOD_BIAS
};
#endif
#ifdef OVERLAY_NORMAL_MAP_ENABLE
float OverlayBumpiness FS_UI_SLIDER("Overlay Bumpiness", 0.0, 10.0, 0.01) = 1.0;
#endif
#ifdef OVERLAY_STRENGTH_ENABLE
float OverlayStrength FS_UI_SLIDER("Overlay Strength", 0.0, 1.0, 0.01) = 1.0;
#endif

// Lamp colour look-up table.
#ifdef CLUT_MAP_ENABLE
texture CLUTTexture FS_UI_TEXTURE("Lamp Look-up Map", "Default_CLUT.dds", "2D");
sampler2D CLUTSampler = sampler_state
{
    Texture = <CLUTTexture>;
    FS_FILTER_LINEAR
    FS_CLAMP_ST
};
#endif

// Glass.
#ifdef GLASS_MAP_ENABLE
texture BackBufferTexture < string UIName = "Back Buffer"; >;
sampler2D BackBufferSampler = sampler_state
{
    Texture = <BackBufferTexture>;
    FS_FILTER_LINEAR
    FS_CLAMP_ST
};
float GlassStrength FS_UI_SLIDER("Glass Strength", 0.0, 1.0, 0.01) = 1.0;
float Curvature FS_UI_SLIDER("Curvature", 0.0, 2.0, 0.01) = 1.0;
#endif

#ifdef PARALLAX_MAP_ENABLE
float ParallaxBiasX FS_UI_SLIDER("Parallax Scale", -0.1, 0.1, 0.001) = 0.035;
float ParallaxBiasY FS_UI_SLIDER("Parallax Offset", -0.1, 0.1, 0.001) = -0.03;
#endif
#ifdef OL_PARALLAX_MAP_ENABLE
float OlParallaxBiasX FS_UI_SLIDER("Overlay Parallax Scale", -0.1, 0.1, 0.001) = 0.035;
float OlParallaxBiasY FS_UI_SLIDER("Overlay Parallax Offset", -0.1, 0.1, 0.001) = -0.03;
#endif
#if defined(DISTORTION) || defined(NORMAL_DISTORTION)
float DistortionStrength FS_UI_SLIDER("Distortion Strength", -5.0, 5.0, 0.01) = 1.0;
#endif

#ifdef FOG
float3 FogColor FS_UI_COLOR("Fog Color") = {1.0, 1.0, 1.0};
#endif

#ifdef RECEIVE_SHADOW_ENABLE
texture ShadowTexture < string UIName = "Shadow Map"; >;
sampler2D ShadowSampler = sampler_state
{
    Texture = <ShadowTexture>;
    FS_FILTER_LINEAR
    FS_CLAMP_ST
};
#endif
#if defined(RECEIVE_SHADOW_ENABLE) || defined(AMBIENT_OCCLUSION_ENABLE)
float3 ShadowColor FS_UI_COLOR("Shadow Color") = {0.0, 0.0, 0.0};
#endif

#ifdef COVER_SAMPLER_ENABLE
texture CoverTexture FS_UI_TEXTURE("Cover Map", "Default_Cover.dds", "2D");
sampler2D CoverSampler = sampler_state
{
    Texture = <CoverTexture>;
    FS_FILTER_LINEAR
    FS_CLAMP_ST
};
float CoverAddition FS_UI_SLIDER("Cover Addition", 0.0, 1.0, 0.01) = 0.0;
#endif

#ifdef SEPIA
float SepiaStrength FS_UI_SLIDER("Sepia Strength", 0.0, 1.0, 0.01) = 0.0;
#endif
#ifdef SATURATION
float Saturation FS_UI_SLIDER("Saturation", 0.0, 1.0, 0.01) = 0.0;
#endif

// Inner glow.
#ifdef GLOW_A
#ifdef GLOW_A_MAP
texture GlowACLUTTexture FS_UI_TEXTURE("Glow A Look-up Map", "Default_CLUT.dds", "2D");
sampler2D GlowACLUTSampler = sampler_state
{
    Texture = <GlowACLUTTexture>;
    FS_FILTER_LINEAR
    FS_CLAMP_ST
};
#else
float3 InnerGrowAColor FS_UI_COLOR("Glow A Color") = {1.0, 1.0, 1.0};
float InnerGrowAPower FS_UI_SLIDER("Glow A Power", 0.0, 128.0, 0.1) = 1.0;
float InnerGrowAStrength FS_UI_SLIDER("Glow A Strength", 0.0, 10.0, 0.01) = 1.0;
float InnerGrowALimit FS_UI_SLIDER("Glow A Limit", 0.0, 1.0, 0.01) = 1.0;
#endif
#ifdef GLOW_B
#ifdef GLOW_B_MAP
texture GlowBCLUTTexture FS_UI_TEXTURE("Glow B Look-up Map", "Default_CLUT.dds", "2D");
sampler2D GlowBCLUTSampler = sampler_state
{
    Texture = <GlowBCLUTTexture>;
    FS_FILTER_LINEAR
    FS_CLAMP_ST
};
#else
float3 InnerGrowBColor FS_UI_COLOR("Glow B Color") = {1.0, 1.0, 1.0};
float InnerGrowBPower FS_UI_SLIDER("Glow B Power", 0.0, 128.0, 0.1) = 1.0;
float InnerGrowBStrength FS_UI_SLIDER("Glow B Strength", 0.0, 10.0, 0.01) = 1.0;
float InnerGrowBLimit FS_UI_SLIDER("Glow B Limit", 0.0, 1.0, 0.01) = 1.0;
#endif
#endif
#endif

// Split values as the fragment program reads them.
#ifdef ALPHA_BLENDING_ENABLE
#define FS_DIFFUSE_COLOR float4(DiffuseColor, DiffuseAlpha)
#else
#define FS_DIFFUSE_COLOR float4(DiffuseColor, 1.0)
#endif
#define FS_GROUND_COLOR GroundColor
#define FS_GLOW_A_POWER InnerGrowAPower
#define FS_GLOW_A_STRENGTH InnerGrowAStrength
#define FS_GLOW_A_LIMIT InnerGrowALimit
#define FS_GLOW_B_POWER InnerGrowBPower
#define FS_GLOW_B_STRENGTH InnerGrowBStrength
#define FS_GLOW_B_LIMIT InnerGrowBLimit

#endif // FX
#endif // TARGET
