// Vertex stage uniforms. The run-time form (TARGET) declares packed GLSL
// uniforms that bind by name to the parameter table and the material; the
// effect file declares annotated, split parameters for the editor.

// ---------------------------------------------------------------------------
// Effect-file annotation macros
// ---------------------------------------------------------------------------
#ifdef FX
#define VANN_HIDDEN < string UIWidget = "None"; >
#define VANN_SLIDER(label, lo, hi, stepSize) < string UIName = label; string UIWidget = "Slider"; float UIMin = lo; float UIMax = hi; float UIStep = stepSize; >
#define VANN_VALUE(label) < string UIName = label; >
#define VANN_POINT(label, lamp) < string UIName = label; string Object = lamp; string Space = "World"; >
#endif

// ---------------------------------------------------------------------------
// Run-time form
// ---------------------------------------------------------------------------
#ifdef TARGET

uniform float4x4 ViewProj;

#if defined(VIEW_INVERSE_MATRIX) || defined(BILLBOARD) || defined(POINT_PARTICLE_SHADER)
uniform float4x4 ViewInverse;
#endif

#ifdef VIEW_MATRIX
uniform float4x4 View;
#endif

#ifndef WORLD_COORDINATE
uniform float4x4 World;
#if defined(USE_NOM) || defined(USE_TAN) || defined(USE_BIN)
uniform float4x4 WorldInverse;
#endif
#endif

#ifdef POINT_PARTICLE_SHADER
uniform float2 ViewportPixelSize;
#endif

#ifdef RECEIVE_SHADOW_ENABLE
uniform float4x4 LightViewProj;
#endif

#ifdef TIME_ENABLE
uniform float Time;
#endif

#ifdef SCROLL_SET1
uniform float2 ScrollSpeedSet1;
#endif
#ifdef SCROLL_SET2
uniform float2 ScrollSpeedSet2;
#endif
#ifdef SCROLL_SET3
uniform float2 ScrollSpeedSet3;
#endif

#ifdef ROTATION_SET1
uniform float RotationSet1;
#endif
#ifdef ROTATION_SET2
uniform float RotationSet2;
#endif
#ifdef ROTATION_SET3
uniform float RotationSet3;
#endif

#ifdef OFFSET_SET1
uniform float2 OffsetSet1;
#endif
#ifdef OFFSET_SET2
uniform float2 OffsetSet2;
#endif
#ifdef OFFSET_SET3
uniform float2 OffsetSet3;
#endif

#ifdef SCALE_SET1
uniform float2 ScaleSet1;
#endif
#ifdef SCALE_SET2
uniform float2 ScaleSet2;
#endif
#ifdef SCALE_SET3
uniform float2 ScaleSet3;
#endif

#ifdef ZBIAS
uniform float ZBias;
#endif

// x: far / (far - near), y: -1 / (far - near), z: fog alpha.
#ifdef FOG
uniform float3 FogParams;
#endif

#ifdef USE_VIEW
uniform float3 CameraPosition;
#endif

// xyz: position, w: range.
#if NUM_POINT_LAMP >= 1
uniform float4 PointLamp01Pos;
#endif
#if NUM_POINT_LAMP >= 2
uniform float4 PointLamp02Pos;
#endif
#if NUM_POINT_LAMP >= 3
uniform float4 PointLamp03Pos;
#endif
#if NUM_POINT_LAMP >= 4
uniform float4 PointLamp04Pos;
#endif
#if NUM_POINT_LAMP >= 5
uniform float4 PointLamp05Pos;
#endif
#if NUM_POINT_LAMP >= 6
uniform float4 PointLamp06Pos;
#endif
#if NUM_POINT_LAMP >= 7
uniform float4 PointLamp07Pos;
#endif

#ifdef GLASS_MAP_ENABLE
uniform float UpsideDown;
#endif

#ifdef COVER_MAP_ENABLE
uniform float2 CoverScale;
uniform float2 CoverOffset;
#endif

#ifdef FAT
uniform float Fat;
#endif

#ifdef VIEW_OFFSET
uniform float3 ViewOffset;
#endif

// Three rows of a 3 x 4 matrix per bone.
#ifdef SKINNING_ENABLE
uniform float4 MatrixPalette [150 * 4];
#endif

// Packed values as the vertex program reads them.
#define VS_SCROLL_SPEED1 ScrollSpeedSet1
#define VS_SCROLL_SPEED2 ScrollSpeedSet2
#define VS_SCROLL_SPEED3 ScrollSpeedSet3
#define VS_OFFSET1 OffsetSet1
#define VS_OFFSET2 OffsetSet2
#define VS_OFFSET3 OffsetSet3
#define VS_SCALE1 ScaleSet1
#define VS_SCALE2 ScaleSet2
#define VS_SCALE3 ScaleSet3
#define VS_FOG_A FogParams.x
#define VS_FOG_B FogParams.y
#define VS_FOG_ALPHA FogParams.z
#define VS_CAMERA_POSITION CameraPosition
#define VS_PL01_RANGE PointLamp01Pos.w
#define VS_PL02_RANGE PointLamp02Pos.w
#define VS_PL03_RANGE PointLamp03Pos.w
#define VS_PL04_RANGE PointLamp04Pos.w
#define VS_PL05_RANGE PointLamp05Pos.w
#define VS_PL06_RANGE PointLamp06Pos.w
#define VS_PL07_RANGE PointLamp07Pos.w
#define VS_COVER_SCALE CoverScale
#define VS_COVER_OFFSET CoverOffset

#elif defined(FX) // effect file

// ---------------------------------------------------------------------------
// Effect-file form
// ---------------------------------------------------------------------------
float4x4 ViewProj : ViewProjection VANN_HIDDEN;

// The camera matrix also stands in for the camera position.
#if defined(VIEW_INVERSE_MATRIX) || defined(BILLBOARD) || defined(POINT_PARTICLE_SHADER) || defined(USE_VIEW)
float4x4 ViewInverse : ViewInverse VANN_HIDDEN;
#endif

#ifdef VIEW_MATRIX
float4x4 View : View VANN_HIDDEN;
#endif

float4x4 World : World VANN_HIDDEN;
#if defined(USE_NOM) || defined(USE_TAN) || defined(USE_BIN)
float4x4 WorldInverse : WorldInverse VANN_HIDDEN;
#endif

#ifdef POINT_PARTICLE_SHADER
float2 ViewportPixelSize : ViewportPixelSize VANN_HIDDEN;
#endif

#ifdef RECEIVE_SHADOW_ENABLE
float4x4 LightViewProj VANN_HIDDEN;
#endif

#ifdef TIME_ENABLE
float Time : TIME VANN_HIDDEN;
#endif

#ifdef SCROLL_SET1
float ScrollSpeedSet1U VANN_SLIDER("Scroll Speed Set1 U", -5.0, 5.0, 0.01) = 1.0;
float ScrollSpeedSet1V VANN_SLIDER("Scroll Speed Set1 V", -5.0, 5.0, 0.01) = 1.0;
#endif
#ifdef SCROLL_SET2
float ScrollSpeedSet2U VANN_SLIDER("Scroll Speed Set2 U", -5.0, 5.0, 0.01) = 1.0;
float ScrollSpeedSet2V VANN_SLIDER("Scroll Speed Set2 V", -5.0, 5.0, 0.01) = 1.0;
#endif
#ifdef SCROLL_SET3
float ScrollSpeedSet3U VANN_SLIDER("Scroll Speed Set3 U", -5.0, 5.0, 0.01) = 1.0;
float ScrollSpeedSet3V VANN_SLIDER("Scroll Speed Set3 V", -5.0, 5.0, 0.01) = 1.0;
#endif

#ifdef ROTATION_SET1
float RotationSet1 VANN_SLIDER("Rotation Set1", -12.5664, 12.5664, 0.01) = 0.0;
#endif
#ifdef ROTATION_SET2
float RotationSet2 VANN_SLIDER("Rotation Set2", -12.5664, 12.5664, 0.01) = 0.0;
#endif
#ifdef ROTATION_SET3
float RotationSet3 VANN_SLIDER("Rotation Set3", -12.5664, 12.5664, 0.01) = 0.0;
#endif

#ifdef OFFSET_SET1
float OffsetSet1U VANN_SLIDER("Offset Set1 U", -10.0, 10.0, 0.01) = 0.0;
float OffsetSet1V VANN_SLIDER("Offset Set1 V", -10.0, 10.0, 0.01) = 0.0;
#endif
#ifdef OFFSET_SET2
float OffsetSet2U VANN_SLIDER("Offset Set2 U", -10.0, 10.0, 0.01) = 0.0;
float OffsetSet2V VANN_SLIDER("Offset Set2 V", -10.0, 10.0, 0.01) = 0.0;
#endif
#ifdef OFFSET_SET3
float OffsetSet3U VANN_SLIDER("Offset Set3 U", -10.0, 10.0, 0.01) = 0.0;
float OffsetSet3V VANN_SLIDER("Offset Set3 V", -10.0, 10.0, 0.01) = 0.0;
#endif

#ifdef SCALE_SET1
float ScaleSet1U VANN_SLIDER("Scale Set1 U", 0.0, 10.0, 0.01) = 1.0;
float ScaleSet1V VANN_SLIDER("Scale Set1 V", 0.0, 10.0, 0.01) = 1.0;
#endif
#ifdef SCALE_SET2
float ScaleSet2U VANN_SLIDER("Scale Set2 U", 0.0, 10.0, 0.01) = 1.0;
float ScaleSet2V VANN_SLIDER("Scale Set2 V", 0.0, 10.0, 0.01) = 1.0;
#endif
#ifdef SCALE_SET3
float ScaleSet3U VANN_SLIDER("Scale Set3 U", 0.0, 10.0, 0.01) = 1.0;
float ScaleSet3V VANN_SLIDER("Scale Set3 V", 0.0, 10.0, 0.01) = 1.0;
#endif

#ifdef ZBIAS
float ZBias VANN_SLIDER("Z Bias", -1.0, 1.0, 0.001) = 0.0;
#endif

#ifdef FOG
float FogNear VANN_SLIDER("Fog Near", 0.0, 10000.0, 1.0) = 100.0;
float FogFar VANN_SLIDER("Fog Far", 0.0, 10000.0, 1.0) = 300.0;
float FogAlpha VANN_SLIDER("Fog Alpha", 0.0, 1.0, 0.01) = 1.0;
#endif

#if NUM_POINT_LAMP >= 1
float4 PointLamp01Pos : POSITION VANN_POINT("Point Lamp 1 Position", "PointLight0") = {0.0, 0.0, 0.0, 100.0};
float PointLamp01Intensity VANN_SLIDER("Point Lamp 1 Intensity", 0.0, 100.0, 0.1) = 1.0;
float PointLamp01Range VANN_SLIDER("Point Lamp 1 Range", 1.0, 1000.0, 1.0) = 1000.0;
#endif
#if NUM_POINT_LAMP >= 2
float4 PointLamp02Pos : POSITION VANN_POINT("Point Lamp 2 Position", "PointLight1") = {0.0, 0.0, 0.0, 100.0};
float PointLamp02Intensity VANN_SLIDER("Point Lamp 2 Intensity", 0.0, 100.0, 0.1) = 1.0;
float PointLamp02Range VANN_SLIDER("Point Lamp 2 Range", 1.0, 1000.0, 1.0) = 1000.0;
#endif
#if NUM_POINT_LAMP >= 3
float4 PointLamp03Pos : POSITION VANN_POINT("Point Lamp 3 Position", "PointLight2") = {0.0, 0.0, 0.0, 100.0};
float PointLamp03Intensity VANN_SLIDER("Point Lamp 3 Intensity", 0.0, 100.0, 0.1) = 1.0;
float PointLamp03Range VANN_SLIDER("Point Lamp 3 Range", 1.0, 1000.0, 1.0) = 1000.0;
#endif
#if NUM_POINT_LAMP >= 4
float4 PointLamp04Pos : POSITION VANN_POINT("Point Lamp 4 Position", "PointLight3") = {0.0, 0.0, 0.0, 100.0};
float PointLamp04Intensity VANN_SLIDER("Point Lamp 4 Intensity", 0.0, 100.0, 0.1) = 1.0;
float PointLamp04Range VANN_SLIDER("Point Lamp 4 Range", 1.0, 1000.0, 1.0) = 1000.0;
#endif
#if NUM_POINT_LAMP >= 5
float4 PointLamp05Pos : POSITION VANN_POINT("Point Lamp 5 Position", "PointLight4") = {0.0, 0.0, 0.0, 100.0};
float PointLamp05Intensity VANN_SLIDER("Point Lamp 5 Intensity", 0.0, 100.0, 0.1) = 1.0;
float PointLamp05Range VANN_SLIDER("Point Lamp 5 Range", 1.0, 1000.0, 1.0) = 1000.0;
#endif
#if NUM_POINT_LAMP >= 6
float4 PointLamp06Pos : POSITION VANN_POINT("Point Lamp 6 Position", "PointLight5") = {0.0, 0.0, 0.0, 100.0};
float PointLamp06Intensity VANN_SLIDER("Point Lamp 6 Intensity", 0.0, 100.0, 0.1) = 1.0;
float PointLamp06Range VANN_SLIDER("Point Lamp 6 Range", 1.0, 1000.0, 1.0) = 1000.0;
#endif
#if NUM_POINT_LAMP >= 7
float4 PointLamp07Pos : POSITION VANN_POINT("Point Lamp 7 Position", "PointLight6") = {0.0, 0.0, 0.0, 100.0};
float PointLamp07Intensity VANN_SLIDER("Point Lamp 7 Intensity", 0.0, 100.0, 0.1) = 1.0;
float PointLamp07Range VANN_SLIDER("Point Lamp 7 Range", 1.0, 1000.0, 1.0) = 1000.0;
#endif

#ifdef GLASS_MAP_ENABLE
float UpsideDown VANN_HIDDEN = 0.0;
#endif

#ifdef COVER_MAP_ENABLE
float CoverScaleH VANN_SLIDER("Cover Scale H", 0.0, 100.0, 0.01) = 1.0;
float CoverScaleV VANN_SLIDER("Cover Scale V", 0.0, 100.0, 0.01) = 1.0;
float CoverOffsetX VANN_SLIDER("Cover Offset X", -100.0, 100.0, 0.01) = 0.0;
float CoverOffsetY VANN_SLIDER("Cover Offset Y", -100.0, 100.0, 0.01) = 0.0;
#endif

#ifdef FAT
float Fat VANN_SLIDER("Fat", -2.0, 2.0, 0.001) = 0.0;
#endif

#ifdef VIEW_OFFSET
float3 ViewOffset VANN_VALUE("View Offset") = {0.0, 0.0, 0.0};
#endif

#define VS_SCROLL_SPEED1 float2(ScrollSpeedSet1U, ScrollSpeedSet1V)
#define VS_SCROLL_SPEED2 float2(ScrollSpeedSet2U, ScrollSpeedSet2V)
#define VS_SCROLL_SPEED3 float2(ScrollSpeedSet3U, ScrollSpeedSet3V)
#define VS_OFFSET1 float2(OffsetSet1U, OffsetSet1V)
#define VS_OFFSET2 float2(OffsetSet2U, OffsetSet2V)
#define VS_OFFSET3 float2(OffsetSet3U, OffsetSet3V)
#define VS_SCALE1 float2(ScaleSet1U, ScaleSet1V)
#define VS_SCALE2 float2(ScaleSet2U, ScaleSet2V)
#define VS_SCALE3 float2(ScaleSet3U, ScaleSet3V)
#define VS_FOG_A (FogFar / (FogFar - FogNear))
#define VS_FOG_B (-1.0 / (FogFar - FogNear))
#define VS_FOG_ALPHA FogAlpha
#define VS_CAMERA_POSITION float3(ViewInverse[0].w, ViewInverse[1].w, ViewInverse[2].w)
#define VS_PL01_RANGE PointLamp01Range
#define VS_PL02_RANGE PointLamp02Range
#define VS_PL03_RANGE PointLamp03Range
#define VS_PL04_RANGE PointLamp04Range
#define VS_PL05_RANGE PointLamp05Range
#define VS_PL06_RANGE PointLamp06Range
#define VS_PL07_RANGE PointLamp07Range
#define VS_COVER_SCALE float2(CoverScaleH, CoverScaleV)
#define VS_COVER_OFFSET float2(CoverOffsetX, CoverOffsetY)

#endif // TARGET
