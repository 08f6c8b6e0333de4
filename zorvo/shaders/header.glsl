// Uber-shader header: language mapping, type names, utility and skinning
// macros, constant names. Selected by the definition block in front of it:
//   GLSL + VP/FP (+ ES2 or ES3)   engine targets (GLSL 3.30, ES 1.00, ES 3.00)
//   CGFX                          effect file, both stages and the technique
//
// Provided for the chunks that follow:
//   types      float2 float3 float4 float2x2 float3x3 float4x4 (GLSL), and
//              FLOAT FLOAT2 FLOAT3 FLOAT4 FLOAT2x2 FLOAT3x3 FLOAT4x4 (both)
//   functions  MUL(A,B) MAT3(m) lerp(a,b,t) frac(x) saturate(x) rsqrt(x)
//              atan2(y,x) TOINT(x)
//   lookups    tex2D(s,uv) tex2Dproj(s,uvw) texCUBE(s,v) (fragment stage;
//              tex2D carries MipBias when SAMPLER_ENABLE is defined)
//   outputs    vHPosition (clip position), oColor (gl_FragColor with ES2)
//   precision  mediump lowp (empty outside ES2/ES3)
//   skinning   BONE_VEC; with SKINNING_ENABLE WORLD_COORDINATE ENABLE_WEIGHTS BONE_COUNT
//              BONE_PALETTE0..3 BONE_WEIGHT0..3 SKIN_SUM(F,v)

// ---------------------------------------------------------------------------
// GLSL targets
// ---------------------------------------------------------------------------
#ifdef GLSL

// Run-time form: packed parameters, no intensity sliders.
#define TARGET
#define BLENDWEIGHT

#define vHPosition gl_Position

#ifdef VP
#ifdef ES2
#define out varying
#define in attribute
#endif
#endif

#ifdef FP
#ifdef ES2
#define in varying
#define oColor gl_FragColor
#endif
#ifdef ALPHA_TEST_ENABLE
#define FP_ALPHA_TEST
#endif
#endif

// Cg type names.
#define float2 vec2
#define float3 vec3
#define float4 vec4
#define float2x2 mat2
#define float3x3 mat3
#define float4x4 mat4
#define FLOAT float
#define FLOAT2 vec2
#define FLOAT3 vec3
#define FLOAT4 vec4
#define FLOAT2x2 mat2
#define FLOAT3x3 mat3
#define FLOAT4x4 mat4

// Cg function names.
#define frac fract
#define saturate(x) clamp((x), 0.0, 1.0)
#define rsqrt(x) inversesqrt(x)
#define atan2(y, x) atan((y), (x))
#define TOINT(x) int(x)

// Matrix product in Cg argument order: MUL(M, v) transforms the row vector v.
#define MUL(A, B) ((B) * (A))

#ifdef ES2
// GLSL ES 1.00 has no matrix-from-matrix constructor.
#define MAT3(v) float3x3((v)[0].xyz, (v)[1].xyz, (v)[2].xyz)
#else
#define MAT3(v) float3x3(v)
#endif

#define lerp(A, B, t) ((B) * (t) + (A) * (1.0 - (t)))

// Texture lookups (fragment stage only).
#ifdef FP
#ifdef ES2
#ifdef SAMPLER_ENABLE
#define tex2D(s, uv) texture2D((s), (uv), MipBias)
#else
#define tex2D(s, uv) texture2D((s), (uv))
#endif
#define tex2Dproj(s, uv) texture2DProj((s), (uv))
#define texCUBE(s, v) textureCube((s), (v))
#else
#ifdef SAMPLER_ENABLE
#define tex2D(s, uv) texture((s), (uv), MipBias)
#else
#define tex2D(s, uv) texture((s), (uv))
#endif
#define tex2Dproj(s, uv) textureProj((s), (uv))
#define texCUBE(s, v) texture((s), (v))
#endif
#endif

#endif // GLSL

// ---------------------------------------------------------------------------
// Effect file
// ---------------------------------------------------------------------------
#ifdef CGFX

// One file holds both stages and the technique.
#define FP
#define VP
#define FX

#undef SKINNING_ENABLE

#define LIGHTCOLOR Diffuse

#define FLOAT float
#define FLOAT2 float2
#define FLOAT3 float3
#define FLOAT4 float4
#define FLOAT2x2 float2x2
#define FLOAT3x3 float3x3
#define FLOAT4x4 float4x4

#define TOINT(x) ((int)(x))

#ifdef DIRECT3D_VERSION
#define MUL(A, B) mul((B), (A))
#else
#define MUL(A, B) mul((A), (B))
#endif

#define MAT3(v) ((float3x3)(v))

#endif // CGFX

// ---------------------------------------------------------------------------
// Precision words
// ---------------------------------------------------------------------------
#if !defined(ES2) && !defined(ES3)
#define mediump
#define lowp
#endif

// ---------------------------------------------------------------------------
// Input semantics: ";" ends a GLSL declaration; in the effect file the inputs
// form the parameter list of the stage function.
// ---------------------------------------------------------------------------
#ifdef CGFX
#define SEMAMTICS_POSITION :POSITION,
#define SEMAMTICS_NORMAL : NORMAL,
#ifdef OGL
#define SEMAMTICS_TANGENT : TANGENT,
#define SEMAMTICS_BINORMAL : BINORMAL,
#else
#define SEMAMTICS_TANGENT : TEXCOORD6,
#define SEMAMTICS_BINORMAL : TEXCOORD7,
#endif
#define SEMAMTICS_TEXCOORD0 : TEXCOORD0,
#define SEMAMTICS_TEXCOORD1 : TEXCOORD1,
#define SEMAMTICS_TEXCOORD2 : TEXCOORD2,
#define SEMAMTICS_COLOR0 : COLOR0,
#define SEMAMTICS_BLENDWEIGHT : BLENDWEIGHT,
#define SEMAMTICS_BLENDINDICES : BLENDINDICES,
#define SEMAMTICS_PSIZE : PSIZE,
#else
#define SEMAMTICS_POSITION ;
#define SEMAMTICS_NORMAL ;
#define SEMAMTICS_TANGENT ;
#define SEMAMTICS_BINORMAL ;
#define SEMAMTICS_TEXCOORD0 ;
#define SEMAMTICS_TEXCOORD1 ;
#define SEMAMTICS_TEXCOORD2 ;
#define SEMAMTICS_COLOR0 ;
#define SEMAMTICS_BLENDWEIGHT ;
#define SEMAMTICS_BLENDINDICES ;
#define SEMAMTICS_PSIZE ;
#endif

// ---------------------------------------------------------------------------
// Skinning: positions come out in world space. An influence reads the three
// palette rows that start at its index value times 3.
// ---------------------------------------------------------------------------
// Bone inputs follow the influence count whether or not the mesh is skinned, as the
// descriptor's attribute list does: 2 to 4 (more read as 4) give index and weight vectors of
// that many components, 1 a scalar index, 0 none.
#if BONE_INFLUENCE >= 4
#define BONE_VEC float4
#elif BONE_INFLUENCE == 3
#define BONE_VEC float3
#elif BONE_INFLUENCE == 2
#define BONE_VEC float2
#elif BONE_INFLUENCE == 1
#define BONE_VEC float
#endif

#ifdef SKINNING_ENABLE
#define WORLD_COORDINATE

#if BONE_INFLUENCE >= 4
#define ENABLE_WEIGHTS
#define BONE_COUNT 4
#elif BONE_INFLUENCE == 3
#define ENABLE_WEIGHTS
#define BONE_COUNT 3
#elif BONE_INFLUENCE == 2
#define ENABLE_WEIGHTS
#define BONE_COUNT 2
#elif BONE_INFLUENCE == 1
#define BONE_COUNT 1
#else
#define BONE_COUNT 0
#endif

#if BONE_COUNT == 0
#define BONE_PALETTE0 0
#elif BONE_COUNT == 1
#define BONE_PALETTE0 (TOINT(Indices + 0.5) * 3)
#else
#define BONE_PALETTE0 (TOINT(Indices.x + 0.5) * 3)
#define BONE_PALETTE1 (TOINT(Indices.y + 0.5) * 3)
#define BONE_WEIGHT0 Weights.x
#define BONE_WEIGHT1 Weights.y
#endif
#if BONE_COUNT >= 3
#define BONE_PALETTE2 (TOINT(Indices.z + 0.5) * 3)
#define BONE_WEIGHT2 Weights.z
#endif
#if BONE_COUNT >= 4
#define BONE_PALETTE3 (TOINT(Indices.w + 0.5) * 3)
#define BONE_WEIGHT3 Weights.w
#endif

// SKIN_SUM(F, v): F(palette index, v) summed over the influences by weight
// (weights used as given), or F of the single matrix.
#if BONE_COUNT == 4
#define SKIN_SUM(F, v) (BONE_WEIGHT0 * F(BONE_PALETTE0, v) + BONE_WEIGHT1 * F(BONE_PALETTE1, v) + BONE_WEIGHT2 * F(BONE_PALETTE2, v) + BONE_WEIGHT3 * F(BONE_PALETTE3, v))
#elif BONE_COUNT == 3
#define SKIN_SUM(F, v) (BONE_WEIGHT0 * F(BONE_PALETTE0, v) + BONE_WEIGHT1 * F(BONE_PALETTE1, v) + BONE_WEIGHT2 * F(BONE_PALETTE2, v))
#elif BONE_COUNT == 2
#define SKIN_SUM(F, v) (BONE_WEIGHT0 * F(BONE_PALETTE0, v) + BONE_WEIGHT1 * F(BONE_PALETTE1, v))
#else
#define SKIN_SUM(F, v) F(BONE_PALETTE0, v)
#endif

#endif // SKINNING_ENABLE

// ---------------------------------------------------------------------------
// Constant names
// ---------------------------------------------------------------------------
#define WRAMMODE_REPEAT 0
#define WRAMMODE_CLAMP 1
#define WRAMMODE_MIRROR 2

#define NoMapChannel 0
#define DiffuseMapAlphaChannel 1
#define DiffuseMapRedChannel 2
#define NormalMapAlphaChannel 3
#define NormalMapRedChannel 4
#define LightMapAlphaChannel 5
#define LightMapRedChannel 6
#define VertexColorRedChanel 7
#define VertexColorAlphaChanel 8

#define AMBIENT_None 0
#define AMBIENT_Ambient 1
#define AMBIENT_Hemisphere 2

#define OPERATION_COL 0
#define OPERATION_ADD 1
#define OPERATION_SUB 2
#define OPERATION_MUL 3

#define LocalSpace 0
#define WorldSpace 1
#define ViewSpace 2
#define ProjectionSpace 3

// Halftone has no effect in this shader.
#undef HALFTONE
