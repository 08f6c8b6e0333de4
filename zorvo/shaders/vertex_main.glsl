// Vertex stage: inputs, interpolator outputs and the vertex program.
#ifdef VP

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------
#ifdef SKINNING_ENABLE
// Palette matrix starting at row i applied to a point.
float3 vsSkinPoint(int i, float4 v)
{
	return float3(dot(MatrixPalette[i], v), dot(MatrixPalette[i + 1], v), dot(MatrixPalette[i + 2], v));
}

// Rotation part of the palette matrix starting at row i applied to a vector.
float3 vsSkinVector(int i, float3 v)
{
	return float3(dot(MatrixPalette[i].xyz, v), dot(MatrixPalette[i + 1].xyz, v), dot(MatrixPalette[i + 2].xyz, v));
}

#ifdef BILLBOARD
// Scale and translation (no rotation) of the palette matrix at row i.
float3 vsSkinScaleTranslate(int i, float3 v)
{
	float4 r0 = MatrixPalette[i];
	float4 r1 = MatrixPalette[i + 1];
	float4 r2 = MatrixPalette[i + 2];
	float3 scale = float3(length(float3(r0.x, r1.x, r2.x)), length(float3(r0.y, r1.y, r2.y)), length(float3(r0.z, r1.z, r2.z)));
	return v * scale + float3(r0.w, r1.w, r2.w);
}
#endif
#endif // SKINNING_ENABLE

#ifdef USE_TAN
// Tangent frame from normal n and tangent t (w: handedness): the tangent made
// orthogonal to n, and the binormal n x t, both signed by t.w.
float3 vsCalcTangent(float3 n, float4 t)
{
	return normalize(t.xyz - n * dot(n, t.xyz)) * t.w;
}

float3 vsCalcBinormal(float3 n, float4 t)
{
	return normalize(cross(n, t.xyz)) * t.w;
}
#endif

#if NUM_POINT_LAMP >= 1
// xyz: unit vector from wp to the lamp; w: linear attenuation to 0 at range.
float4 vsPointLampDir(float3 lampPos, float range, float3 wp)
{
	float3 d = lampPos - wp;
	float l = length(d);
	return float4(d / l, max(range - l, 0.0) / range);
}
#endif

#if defined(ROTATION_SET1) || defined(ROTATION_SET2) || defined(ROTATION_SET3)
float2 vsRotateUV(float2 uv, float angle)
{
	float c = cos(angle);
	float s = sin(angle);
	return float2(uv.x * c - uv.y * s, uv.x * s + uv.y * c);
}
#endif

// ---------------------------------------------------------------------------
// Inputs and outputs. In GLSL these are global declarations ended by ";"; in
// the effect file they form the parameter list of std_VS.
// ---------------------------------------------------------------------------
#ifdef CGFX
void std_VS(
#endif

in float4 Position SEMAMTICS_POSITION
#if defined(USE_NOM) || defined(FAT)
in float4 Normal SEMAMTICS_NORMAL
#endif
#ifdef USE_TAN
in float4 Tangent SEMAMTICS_TANGENT
#endif
#if defined(USE_BIN) && !defined(CALC_BINORMAL)
in float4 Binormal SEMAMTICS_BINORMAL
#endif
#if defined(USE_TEX0) && !defined(PROJ_MAP0)
in float2 Texcoord0 SEMAMTICS_TEXCOORD0
#endif
#if defined(USE_TEX1) && !defined(PROJ_MAP1)
in float2 Texcoord1 SEMAMTICS_TEXCOORD1
#endif
#if defined(USE_TEX2) && !defined(PROJ_MAP2)
in float2 Texcoord2 SEMAMTICS_TEXCOORD2
#endif
#ifdef VERTEX_COLOR_ENABLE
in float4 Color SEMAMTICS_COLOR0
#endif
#if BONE_INFLUENCE >= 2
in BONE_VEC Indices SEMAMTICS_BLENDINDICES
in BONE_VEC Weights SEMAMTICS_BLENDWEIGHT
#elif BONE_INFLUENCE == 1
in float Indices SEMAMTICS_BLENDINDICES
#endif
#ifdef POINT_PARTICLE_SHADER
in float PointSize SEMAMTICS_PSIZE
#endif

#ifdef POINT_PARTICLE_SHADER
out lowp float vPointSize SEMAMTICS_PSIZE
#endif
#ifdef VERTEX_PAINT_ENABLE
out lowp float4 vColor SEMAMTICS_COLOR0
#endif
#ifdef USE_TEX0
out mediump tex0_vec vTexcoord0 TEXCOORD_TEX0
#endif
#ifdef USE_TEX1
out mediump float2 vTexcoord1 TEXCOORD_TEX1
#endif
#ifdef USE_TEX2
out mediump float2 vTexcoord2 TEXCOORD_TEX2
#endif
#ifdef USE_WPOS
out mediump float3 vPosition TEXCOORD_WPOS
#endif
#ifdef USE_COUV
out mediump float2 vCoverUV TEXCOORD_COUV
#endif
#ifdef USE_NOM
out lowp nom_vec vNormal TEXCOORD_NOM
#endif
#ifdef USE_TAN
out lowp float3 vTangent TEXCOORD_TAN
#endif
#ifdef USE_BIN
out lowp float3 vBinormal TEXCOORD_BIN
#endif
#ifdef USE_VIEW
out mediump float3 vView TEXCOORD_VIEW
#endif
#ifdef USE_VIEW2
out mediump float3 vView2 TEXCOORD_VIEW2
#endif
#ifdef USE_SPOS
out mediump float4 vScreenPos TEXCOORD_SPOS
#endif
#ifdef USE_SHDW
out mediump float4 vShadowMapCoord TEXCOORD_SHDW
#endif
#if NUM_POINT_LAMP >= 1
out mediump float4 vPointLamp01Dir TEXCOORD_PL01
#endif
#if NUM_POINT_LAMP >= 2
out mediump float4 vPointLamp02Dir TEXCOORD_PL02
#endif
#if NUM_POINT_LAMP >= 3
out mediump float4 vPointLamp03Dir TEXCOORD_PL03
#endif
#if NUM_POINT_LAMP >= 4
out mediump float4 vPointLamp04Dir TEXCOORD_PL04
#endif
#if NUM_POINT_LAMP >= 5
out mediump float4 vPointLamp05Dir TEXCOORD_PL05
#endif
#if NUM_POINT_LAMP >= 6
out mediump float4 vPointLamp06Dir TEXCOORD_PL06
#endif
#if NUM_POINT_LAMP >= 7
out mediump float4 vPointLamp07Dir TEXCOORD_PL07
#endif
#ifdef USE_FOG
out lowp float vFogFactor TEXCOORD_FOG
#endif

#ifdef CGFX
out float4 vHPosition : POSITION)
#else
void main()
#endif
{
	// ------------------------------------------------------------------
	// Position, normal and tangent frame in world space
	// ------------------------------------------------------------------
	float4 wpos = Position;
#ifdef USE_NOM
	float3 wnrm = float3(0.0, 0.0, 1.0);
#endif
#ifdef USE_TAN
	float3 wtan = float3(1.0, 0.0, 0.0);
#endif
#ifdef USE_BIN
	float3 wbin = float3(0.0, 1.0, 0.0);
#endif

#ifdef FAT
#if defined(FAT_PAINT) && defined(VERTEX_COLOR_ENABLE)
	wpos.xyz += Normal.xyz * (Fat * Color.r);
#else
	wpos.xyz += Normal.xyz * Fat;
#endif
#endif

#ifndef BILLBOARD

#ifdef SKINNING_ENABLE
	wpos = float4(SKIN_SUM(vsSkinPoint, wpos), 1.0);
#ifdef USE_NOM
	wnrm = normalize(SKIN_SUM(vsSkinVector, Normal.xyz));
#endif
#ifdef USE_TAN
	float4 skinTan = float4(SKIN_SUM(vsSkinVector, Tangent.xyz), Tangent.w);
#ifdef CALC_BINORMAL
	wtan = vsCalcTangent(wnrm, skinTan);
#else
	wtan = normalize(skinTan.xyz);
#endif
#endif
#ifdef USE_BIN
#ifdef CALC_BINORMAL
	wbin = vsCalcBinormal(wnrm, skinTan);
#else
	wbin = normalize(SKIN_SUM(vsSkinVector, Binormal.xyz));
#endif
#endif

#else // not skinned

#ifdef USE_NOM
	wnrm = Normal.xyz;
#endif
#ifdef USE_TAN
#ifdef CALC_BINORMAL
	wtan = vsCalcTangent(normalize(Normal.xyz), Tangent);
#else
	wtan = Tangent.xyz;
#endif
#endif
#ifdef USE_BIN
#ifdef CALC_BINORMAL
	wbin = vsCalcBinormal(normalize(Normal.xyz), Tangent);
#else
	wbin = Binormal.xyz;
#endif
#endif
	wpos = MUL(World, wpos);

#endif // SKINNING_ENABLE

#else // BILLBOARD: the mesh turns to face the camera

	float3x3 bbRot;
#ifdef YLOCK
	float3 bbZ = normalize(float3(ViewInverse[2].x, 0.0, ViewInverse[2].z));
	float3 bbX = normalize(cross(float3(0.0, 1.0, 0.0), bbZ));
	float3 bbY = cross(bbZ, bbX);
	bbRot = float3x3(bbX, bbY, bbZ);
#else
	bbRot = MAT3(ViewInverse);
#endif
	wpos = float4(MUL(bbRot, wpos.xyz), 1.0);
#ifdef USE_NOM
	wnrm = normalize(MUL(bbRot, Normal.xyz));
#endif
#ifdef USE_TAN
	float4 bbTan = float4(MUL(bbRot, Tangent.xyz), Tangent.w);
#ifdef CALC_BINORMAL
	wtan = vsCalcTangent(wnrm, bbTan);
#else
	wtan = normalize(bbTan.xyz);
#endif
#endif
#ifdef USE_BIN
#ifdef CALC_BINORMAL
	wbin = vsCalcBinormal(wnrm, bbTan);
#else
	wbin = normalize(MUL(bbRot, Binormal.xyz));
#endif
#endif

	// Scale and translation of the bone or world matrix; no rotation.
#ifdef SKINNING_ENABLE
	wpos = float4(SKIN_SUM(vsSkinScaleTranslate, wpos.xyz), 1.0);
#else
	{
		float4 w0 = World[0];
		float4 w1 = World[1];
		float4 w2 = World[2];
		float3 wscale = float3(length(float3(w0.x, w1.x, w2.x)), length(float3(w0.y, w1.y, w2.y)), length(float3(w0.z, w1.z, w2.z)));
		wpos.xyz = wpos.xyz * wscale + float3(w0.w, w1.w, w2.w);
	}
#endif

#endif // BILLBOARD

	// Interpolated frame: already in world space when skinned.
#ifdef WORLD_COORDINATE
#ifdef USE_NOM
	vNormal.xyz = wnrm;
#endif
#ifdef USE_TAN
	vTangent = wtan;
#endif
#ifdef USE_BIN
	vBinormal = wbin;
#endif
#else
#ifdef USE_NOM
	vNormal.xyz = normalize(MUL(wnrm, MAT3(WorldInverse)));
#endif
#ifdef USE_TAN
	vTangent = normalize(MUL(wtan, MAT3(WorldInverse)));
#endif
#ifdef USE_BIN
	vBinormal = normalize(MUL(wbin, MAT3(WorldInverse)));
#endif
#endif

	// ------------------------------------------------------------------
	// Point lamps
	// ------------------------------------------------------------------
#if NUM_POINT_LAMP >= 1
	vPointLamp01Dir = vsPointLampDir(PointLamp01Pos.xyz, VS_PL01_RANGE, wpos.xyz);
#endif
#if NUM_POINT_LAMP >= 2
	vPointLamp02Dir = vsPointLampDir(PointLamp02Pos.xyz, VS_PL02_RANGE, wpos.xyz);
#endif
#if NUM_POINT_LAMP >= 3
	vPointLamp03Dir = vsPointLampDir(PointLamp03Pos.xyz, VS_PL03_RANGE, wpos.xyz);
#endif
#if NUM_POINT_LAMP >= 4
	vPointLamp04Dir = vsPointLampDir(PointLamp04Pos.xyz, VS_PL04_RANGE, wpos.xyz);
#endif
#if NUM_POINT_LAMP >= 5
	vPointLamp05Dir = vsPointLampDir(PointLamp05Pos.xyz, VS_PL05_RANGE, wpos.xyz);
#endif
#if NUM_POINT_LAMP >= 6
	vPointLamp06Dir = vsPointLampDir(PointLamp06Pos.xyz, VS_PL06_RANGE, wpos.xyz);
#endif
#if NUM_POINT_LAMP >= 7
	vPointLamp07Dir = vsPointLampDir(PointLamp07Pos.xyz, VS_PL07_RANGE, wpos.xyz);
#endif

	// ------------------------------------------------------------------
	// Clip position
	// ------------------------------------------------------------------
	float4 hpos = MUL(ViewProj, wpos);

	// ------------------------------------------------------------------
	// UV sets: projected or input, then scroll, rotation, offset, scale
	// ------------------------------------------------------------------
#ifdef USE_TEX0
	{
#ifdef PROJ_MAP0
		float2 uv = hpos.xy / hpos.w;
#else
		float2 uv = Texcoord0;
#endif
#if defined(SCROLL_SET1) && defined(TIME_ENABLE)
		uv += frac(VS_SCROLL_SPEED1 * Time);
#endif
#ifdef ROTATION_SET1
		uv = vsRotateUV(uv, RotationSet1);
#endif
#ifdef OFFSET_SET1
		uv += VS_OFFSET1;
#endif
#ifdef SCALE_SET1
		uv *= VS_SCALE1;
#endif
#ifdef FLIP_TEXTURE_Y
		uv.y = 1.0 - uv.y;
#endif
		vTexcoord0.xy = uv;
	}
#endif

#ifdef USE_TEX1
	{
#ifdef PROJ_MAP1
		float2 uv = hpos.xy / hpos.w;
#else
		float2 uv = Texcoord1;
#endif
#if defined(SCROLL_SET2) && defined(TIME_ENABLE)
		uv += frac(VS_SCROLL_SPEED2 * Time);
#endif
#ifdef ROTATION_SET2
		uv = vsRotateUV(uv, RotationSet2);
#endif
#ifdef OFFSET_SET2
		uv += VS_OFFSET2;
#endif
#ifdef SCALE_SET2
		uv *= VS_SCALE2;
#endif
#ifdef FLIP_TEXTURE_Y
		uv.y = 1.0 - uv.y;
#endif
		vTexcoord1 = uv;
	}
#endif

#ifdef USE_TEX2
	{
#ifdef PROJ_MAP2
		float2 uv = hpos.xy / hpos.w;
#else
		float2 uv = Texcoord2;
#endif
#if defined(SCROLL_SET3) && defined(TIME_ENABLE)
		uv += frac(VS_SCROLL_SPEED3 * Time);
#endif
#ifdef ROTATION_SET3
		uv = vsRotateUV(uv, RotationSet3);
#endif
#ifdef OFFSET_SET3
		uv += VS_OFFSET3;
#endif
#ifdef SCALE_SET3
		uv *= VS_SCALE3;
#endif
#ifdef FLIP_TEXTURE_Y
		uv.y = 1.0 - uv.y;
#endif
		vTexcoord2 = uv;
	}
#endif

	// ------------------------------------------------------------------
	// Vertex colour, point size, world position
	// ------------------------------------------------------------------
#if defined(VERTEX_PAINT_ENABLE) && defined(VERTEX_COLOR_ENABLE)
	vColor = Color;
#elif defined(VERTEX_PAINT_ENABLE)
	vColor = float4(1.0, 1.0, 1.0, 1.0);
#endif

#ifdef POINT_PARTICLE_SHADER
	{
		// Distance attenuation A + B d + C d^2 with A = 0, B = 0, C = 1.
		float camDist = length(float3(ViewInverse[0].w, ViewInverse[1].w, ViewInverse[2].w));
		vPointSize = ViewportPixelSize.y * PointSize * sqrt(1.0 / (0.0 + 0.0 * camDist + 1.0 * camDist * camDist));
#ifdef GLSL
		gl_PointSize = vPointSize;
#endif
	}
#endif

#ifdef USE_WPOS
	vPosition = wpos.xyz;
#endif

	// ------------------------------------------------------------------
	// Cover UV
	// ------------------------------------------------------------------
#if defined(USE_COUV) && defined(COVER_MAP_ENABLE)
	{
#if defined(COVER_MAP_SPACE) && COVER_MAP_SPACE == WorldSpace
		float2 cuv = float2(wpos.x, wpos.z) / wpos.w;
#else
		float2 cuv = float2(Position.x, Position.z);
#endif
#ifdef FLIP_TEXTURE_Y
		cuv.y = -cuv.y;
#endif
		vCoverUV = (cuv * VS_COVER_SCALE + VS_COVER_OFFSET) * 0.5 - 0.5;
	}
#elif defined(USE_COUV)
	vCoverUV = float2(0.0, 0.0);
#endif

	// ------------------------------------------------------------------
	// Screen position and shadow-map coordinate for projective lookups
	// ------------------------------------------------------------------
#ifdef USE_SPOS
	vScreenPos = float4(hpos.xy * 0.5 + 0.5 * hpos.w, hpos.zw);
#endif

#ifdef USE_SHDW
#ifdef RECEIVE_SHADOW_ENABLE
	{
		float4 smc = MUL(LightViewProj, float4(wpos.xyz, 1.0));
		smc.x *= 0.5;
#ifdef FLIP_TEXTURE_Y
		smc.y *= -0.5;
#else
		smc.y *= 0.5;
#endif
		smc.xy += smc.w * 0.5;
		vShadowMapCoord = smc;
	}
#else
	vShadowMapCoord = float4(0.0, 0.0, 0.0, 1.0);
#endif
#endif

	// ------------------------------------------------------------------
	// Fog factor (own interpolator, or vNormal.w / vTexcoord0.z)
	// ------------------------------------------------------------------
#if defined(FOG) && (defined(USE_FOG) || defined(vFogFactor))
	{
#ifdef HEIGHT_FOG
		float fogDepth = wpos.y;
#else
		float fogDepth = hpos.w;
#endif
		float fogF = 1.0 - (VS_FOG_A + fogDepth * VS_FOG_B);
		vFogFactor = clamp(fogF, 0.0, 1.0) * VS_FOG_ALPHA;
	}
#elif defined(USE_FOG)
	vFogFactor = 0.0;
#endif

	// ------------------------------------------------------------------
	// View vectors
	// ------------------------------------------------------------------
#ifdef USE_VIEW
	{
		float3 viewDir = normalize(VS_CAMERA_POSITION - wpos.xyz);
		vView = viewDir;
#ifdef USE_VIEW2
#if defined(VIEW_MATRIX) && defined(VIEW_OFFSET)
		vView2 = normalize(viewDir + MUL(MAT3(View), ViewOffset));
#else
		vView2 = viewDir;
#endif
#endif
	}
#elif defined(USE_VIEW2)
	vView2 = float3(0.0, 0.0, 1.0);
#endif

	// ------------------------------------------------------------------
	// Depth bias
	// ------------------------------------------------------------------
#ifdef ZBIAS
	hpos.z += ZBias * 0.3;
#endif

	vHPosition = hpos;
}

#endif // VP
