// Fragment main: interpolator inputs, the colour output and the fragment
// program. In GLSL each interpolator is a global input closed by its ";"
// macro; in the effect file the same lines form the parameter list of std_PS
// (the macros close each one with its semantic and a comma).

#ifdef GLSL
#define FS_IN in
#else
#define FS_IN
#endif

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

// Neutral value of a map channel whose source is not sampled.
#define FS_WHITE float4(1.0, 1.0, 1.0, 1.0)

// UV codes above 8 name UV sets 3 to 5, which no stage passes: read (0, 0).
#define vTexcoord3 float2(0.0, 0.0)
#define vTexcoord4 float2(0.0, 0.0)
#define vTexcoord5 float2(0.0, 0.0)

#ifdef FX
// Lamp direction from Euler angles in degrees: Z * Y * X applied to (0, 0, 1).
float3 fsEulerDir(float3 deg)
{
    float3 r = deg * (3.1416 / 180.0);
    float3 s = sin(r);
    float3 c = cos(r);
    return float3(c.x * s.y * c.z + s.x * s.z,
                  c.x * s.y * s.z - s.x * c.z,
                  c.x * c.y);
}
#endif

#ifndef NOLIGHT
// Response of one lamp: diffuse and specular parts.
struct FsLampTerm
{
    float3 dif;
    float3 specular;
};

FsLampTerm fsLamp(float3 l, float3 c, float3 nrm, float3 view, float g)
{
    FsLampTerm t;
    float e = dot(l, nrm);
#ifndef CLUT_LIGHT_ENABLE
    e = max(0.0, e);
#endif
    t.specular = float3(0.0, 0.0, 0.0);
#ifdef SPECULAR_ENABLE
    float3 h = normalize(view + l);
    float d = dot(h, nrm);
#if defined(CLUT_LIGHT_ENABLE) && defined(CLUT_MAP_ENABLE)
#ifdef FLIP_TEXTURE_Y
    d = 1.0 - d;
#endif
    float4 lut = tex2D(CLUTSampler, float2(e * 0.495 + 0.5, d * 0.98 + 0.01));
    t.dif = lut.rgb * c;
    t.specular = lut.a * g * t.dif;
#elif defined(CLUT_LIGHT_ENABLE)
    t.dif = e * c;
    t.specular = g * t.dif;
#else
    float w = max(d / (SpecularPower * (1.0 - d) + d), 0.0);
    t.dif = e * c;
    t.specular = w * g * t.dif;
#endif
#else
#if defined(CLUT_LIGHT_ENABLE) && defined(CLUT_MAP_ENABLE)
    t.dif = tex2D(CLUTSampler, float2(e * 0.495 + 0.5, 0.5)).rgb * c;
#else
    t.dif = e * c;
#endif
#endif
#ifdef VELVET_ENABLE
    t.dif *= SurfaceColor;
    float u = max(0.0, smoothstep(-RollOff, 1.0, e) - smoothstep(0.0, 1.0, e));
    t.dif += u * SubColor * VelvetStrength;
#ifdef SPECULAR_ENABLE
    t.specular += (1.0 - dot(view, nrm)) * FuzzySpecColor * VelvetStrength;
#endif
#endif
    return t;
}
#endif // NOLIGHT

// ---------------------------------------------------------------------------
// Interpolators and output
// ---------------------------------------------------------------------------
#ifdef GLSL
#ifdef POINT_PARTICLE_SHADER
FS_IN lowp float vPointSize SEMAMTICS_PSIZE
#endif
#endif

#ifdef FX
float4 std_PS(
#endif
#ifdef VERTEX_PAINT_ENABLE
FS_IN lowp float4 vColor SEMAMTICS_COLOR0
#endif
#ifdef USE_TEX0
FS_IN mediump tex0_vec vTexcoord0 TEXCOORD_TEX0
#endif
#ifdef USE_TEX1
FS_IN mediump float2 vTexcoord1 TEXCOORD_TEX1
#endif
#ifdef USE_TEX2
FS_IN mediump float2 vTexcoord2 TEXCOORD_TEX2
#endif
#ifdef USE_WPOS
FS_IN mediump float3 vPosition TEXCOORD_WPOS
#endif
#ifdef USE_COUV
FS_IN mediump float2 vCoverUV TEXCOORD_COUV
#endif
#ifdef USE_NOM
FS_IN lowp nom_vec vNormal TEXCOORD_NOM
#endif
#ifdef USE_TAN
FS_IN lowp float3 vTangent TEXCOORD_TAN
#endif
#ifdef USE_BIN
FS_IN lowp float3 vBinormal TEXCOORD_BIN
#endif
#ifdef USE_VIEW
FS_IN mediump float3 vView TEXCOORD_VIEW
#endif
#ifdef USE_VIEW2
FS_IN mediump float3 vView2 TEXCOORD_VIEW2
#endif
#ifdef USE_SPOS
FS_IN mediump float4 vScreenPos TEXCOORD_SPOS
#endif
#ifdef USE_SHDW
FS_IN mediump float4 vShadowMapCoord TEXCOORD_SHDW
#endif
#if NUM_POINT_LAMP >= 1
FS_IN mediump float4 vPointLamp01Dir TEXCOORD_PL01
#endif
#if NUM_POINT_LAMP >= 2
FS_IN mediump float4 vPointLamp02Dir TEXCOORD_PL02
#endif
#if NUM_POINT_LAMP >= 3
FS_IN mediump float4 vPointLamp03Dir TEXCOORD_PL03
#endif
#if NUM_POINT_LAMP >= 4
FS_IN mediump float4 vPointLamp04Dir TEXCOORD_PL04
#endif
#if NUM_POINT_LAMP >= 5
FS_IN mediump float4 vPointLamp05Dir TEXCOORD_PL05
#endif
#if NUM_POINT_LAMP >= 6
FS_IN mediump float4 vPointLamp06Dir TEXCOORD_PL06
#endif
#if NUM_POINT_LAMP >= 7
FS_IN mediump float4 vPointLamp07Dir TEXCOORD_PL07
#endif
#ifdef USE_FOG
FS_IN lowp float vFogFactor TEXCOORD_FOG
#endif

#ifdef FX
    float4 vFragCoord : WPOS) : COLOR
#else
#ifndef ES2
out float4 oColor;
#endif
void main()
#endif
{
    // 1. Specular sum and working vectors; unsampled maps read as white.
    float4 specular = float4(0.0, 0.0, 0.0, 0.0);
    float3 nrm = float3(0.0, 0.0, 1.0);
#ifdef USE_NOM
    nrm = vNormal.xyz;
#endif
    float3 view = float3(0.0, 0.0, 1.0);
#ifdef USE_VIEW
    view = vView;
#endif
    float4 vcol = FS_WHITE;
#ifdef VERTEX_PAINT_ENABLE
    vcol = vColor;
#endif
    float4 cmap = FS_WHITE;
    float4 nmap = FS_WHITE;
    float4 lmap = FS_WHITE;
    float4 ocmap = FS_WHITE;
    float4 onmap = FS_WHITE;

    // 2. View vector in tangent space.
    float3 lview = float3(0.0, 0.0, 1.0);
#if defined(LOCAL_SPACE_VIEW) && defined(USE_TAN) && defined(USE_BIN)
#ifdef FX
    lview = float3(dot(view, vTangent), dot(view, vBinormal), dot(view, -nrm));
#else
    lview = float3(dot(view, vTangent), dot(view, vBinormal), dot(view, nrm));
#endif
#endif

    // 3. Parallax offsets; no offset when the height source is not sampled.
    float2 pofs = float2(0.0, 0.0);
#ifdef PARALLAX_MAP_ENABLE
    {
        float h = 0.0;
        bool hasHeight = false;
#if defined(HEIGHT_MAP_CHANNEL) && HEIGHT_MAP_CHANNEL == NormalMapAlphaChannel
#ifdef NORMAL_SAMPLER_ENABLE
#if defined(NMAP_UV)
        h = tex2D(NormalSampler, NMAP_UV).a;
        hasHeight = true;
#elif defined(NMAPA_UV)
        h = tex2D(NormalSampler, NMAPA_UV).a;
        hasHeight = true;
#endif
#endif
#else
#ifdef COLOR_SAMPLER_ENABLE
#if defined(CMAP_UV)
        h = tex2D(ColorSampler, CMAP_UV).a;
        hasHeight = true;
#elif defined(CMAPA_UV)
        h = tex2D(ColorSampler, CMAPA_UV).a;
        hasHeight = true;
#endif
#endif
#endif
        if (hasHeight)
        {
            pofs = (h * ParallaxBiasX + ParallaxBiasY) * lview.xy;
#ifdef FLIP_TEXTURE_Y
            pofs.y = 1.0 - pofs.y;
#endif
        }
    }
#endif
    float2 olofs = float2(0.0, 0.0);
#ifdef OL_PARALLAX_MAP_ENABLE
    {
        float h = 0.0;
        bool hasHeight = false;
#if defined(OL_HEIGHT_MAP_CHANNEL) && OL_HEIGHT_MAP_CHANNEL == NormalMapAlphaChannel
#ifdef OVERLAY_NORMAL_SAMPLER_ENABLE
#if defined(ONMAP_UV)
        h = tex2D(OverlayNormalSampler, ONMAP_UV).a;
        hasHeight = true;
#elif defined(ONMAPA_UV)
        h = tex2D(OverlayNormalSampler, ONMAPA_UV).a;
        hasHeight = true;
#endif
#endif
#else
#ifdef OVERLAY_COLOR_SAMPLER_ENABLE
#if defined(OCMAP_UV)
        h = tex2D(OverlayColorSampler, OCMAP_UV).a;
        hasHeight = true;
#elif defined(OCMAPA_UV)
        h = tex2D(OverlayColorSampler, OCMAPA_UV).a;
        hasHeight = true;
#endif
#endif
#endif
        if (hasHeight)
        {
            olofs = (h * OlParallaxBiasX + OlParallaxBiasY) * lview.xy;
#ifdef FLIP_TEXTURE_Y
            olofs.y = 1.0 - olofs.y;
#endif
        }
    }
#endif

    // 4. Overlay normal map.
#ifdef OVERLAY_NORMAL_SAMPLER_ENABLE
#ifdef ONMAP_UV
    onmap = tex2D(OverlayNormalSampler, ONMAP_UV + olofs);
#endif
#ifdef ONMAPC_UV
    onmap.rgb = tex2D(OverlayNormalSampler, ONMAPC_UV + olofs).rgb;
#endif
#ifdef ONMAPA_UV
    onmap.a = tex2D(OverlayNormalSampler, ONMAPA_UV + olofs).a;
#endif
#endif

    // 5. UV distortion by the overlay normal map (none without it).
    float3 dist = float3(0.0, 0.0, 0.0);
#if defined(NORMAL_DISTORTION) && defined(OVERLAY_NORMAL_SAMPLER_ENABLE)
    dist = (onmap.rgb - 0.5) * DistortionStrength;
#endif

    // 6. Normal map.
#ifdef NORMAL_SAMPLER_ENABLE
#ifdef NMAP_UV
    nmap = tex2D(NormalSampler, NMAP_UV + pofs + dist.xy);
#endif
#ifdef NMAPC_UV
    nmap.rgb = tex2D(NormalSampler, NMAPC_UV + pofs + dist.xy).rgb;
#endif
#ifdef NMAPA_UV
    nmap.a = tex2D(NormalSampler, NMAPA_UV + pofs + dist.xy).a;
#endif
#endif

    // 7. Reflection distortion replaces the UV distortion (none without its map).
#ifdef DISTORTION
#ifdef DISTORTION_SOURCE_OVERRAY
#ifdef OVERLAY_NORMAL_SAMPLER_ENABLE
    dist = (onmap.rgb - 0.5) * DistortionStrength;
#else
    dist = float3(0.0, 0.0, 0.0);
#endif
#else
#ifdef NORMAL_SAMPLER_ENABLE
    dist = (nmap.rgb - 0.5) * DistortionStrength;
#else
    dist = float3(0.0, 0.0, 0.0);
#endif
#endif
#endif

    // 8. Colour map.
#ifdef COLOR_SAMPLER_ENABLE
#ifdef CMAP_UV
    cmap = tex2D(ColorSampler, CMAP_UV + pofs + dist.xy);
#if defined(FP_ALPHA_TEST) && !defined(LATE_DISCARD)
    if (cmap.a < AlphaRef)
        discard;
#endif
#endif
#ifdef CMAPC_UV
    cmap.rgb = tex2D(ColorSampler, CMAPC_UV + pofs + dist.xy).rgb;
#endif
#ifdef CMAPA_UV
#ifdef DISCARD_COLOR_MAP_RGB
    cmap = float4(1.0, 1.0, 1.0, tex2D(ColorSampler, CMAPA_UV + pofs + dist.xy).r);
#else
    cmap.a = tex2D(ColorSampler, CMAPA_UV + pofs + dist.xy).a;
#endif
#endif
#endif

    // 9. Light map and overlay colour map.
#ifdef LIGHT_SAMPLER_ENABLE
#ifdef LMAP_UV
    lmap = tex2D(LightSampler, LMAP_UV);
#endif
#ifdef LMAPC_UV
    lmap.rgb = tex2D(LightSampler, LMAPC_UV).rgb;
#endif
#ifdef LMAPA_UV
    lmap.a = tex2D(LightSampler, LMAPA_UV).a;
#endif
#endif
#ifdef OVERLAY_COLOR_SAMPLER_ENABLE
#ifdef OCMAP_UV
    ocmap = tex2D(OverlayColorSampler, OCMAP_UV + olofs);
#endif
#ifdef OCMAPC_UV
    ocmap.rgb = tex2D(OverlayColorSampler, OCMAPC_UV + olofs).rgb;
#endif
#ifdef OCMAPA_UV
    ocmap.a = tex2D(OverlayColorSampler, OCMAPA_UV + olofs).a;
#endif
#endif

    // 10. Overlay strength.
#ifdef OVERLAY_STRENGTH_ENABLE
    float ols = OverlayStrength;
#ifdef OVERLAY_TRANSPARENT_MAP_CHANNEL
    ols *= ocmap.a;
#endif
#ifdef OVERLAY_VERTEX_ALPHA_ENABLE
    ols *= vcol.a;
#endif
#endif

    // 11. Bump.
#if defined(USE_TAN) && defined(USE_BIN)
#ifdef NORMAL_MAP_ENABLE
    {
        float3 k = (nmap.rgb - 0.5) * Bumpiness;
#ifdef OVERLAY_STRENGTH_ENABLE
        k *= 1.0 - ols;
#endif
        nrm += k.x * vTangent + k.y * vBinormal;
    }
#endif
#ifdef OVERLAY_NORMAL_MAP_ENABLE
    {
        float3 k = (onmap.rgb - 0.5) * OverlayBumpiness;
#ifdef OVERLAY_STRENGTH_ENABLE
        k *= ols;
#endif
        nrm += k.x * vTangent + k.y * vBinormal;
    }
#endif
#endif
#ifdef USE_NOM
    nrm = normalize(nrm);
#endif

    // 12. Diffuse colour.
    float4 matColor = FS_DIFFUSE_COLOR;
#ifdef COLOR_MAP_ENABLE
    float4 dif = cmap;
#else
    float4 dif = matColor;
#endif

    // 13. Transparency channel.
#if TRANSPARENT_MAP_CHANNEL == DiffuseMapAlphaChannel
#ifndef COLOR_MAP_ENABLE
    dif.a = cmap.a;
#endif
#elif TRANSPARENT_MAP_CHANNEL == NormalMapAlphaChannel
    dif.a = nmap.a;
#elif TRANSPARENT_MAP_CHANNEL == NormalMapRedChannel
    dif.a = nmap.r;
#elif TRANSPARENT_MAP_CHANNEL == LightMapAlphaChannel
    dif.a = lmap.a;
#elif TRANSPARENT_MAP_CHANNEL == LightMapRedChannel
    dif.a = lmap.r;
#endif

    // 14. Overlay colour.
#if defined(OVERLAY_COLOR_MAP_ENABLE) && defined(OVERLAY_STRENGTH_ENABLE)
#ifdef OVERLAY_COLOR_MAP_ADD
    dif.rgb += ocmap.rgb * ols;
#else
    dif.rgb = dif.rgb * (1.0 - ols) + ocmap.rgb * ols;
#endif
#endif

    // 15. Vertex colour.
#ifdef VERTEX_DIFFUSE_COLOR_ENABLE
#ifdef VERTEX_ALPHA_ENABLE
    dif *= vcol;
#else
    dif.rgb *= vcol.rgb;
#endif
#endif

    // 16. Material colour over the colour map, optionally by a strength channel.
#ifdef COLOR_MAP_ENABLE
#ifdef DIFFUSE_STR_MAP_ENABLE
#if DIFFUSE_STR_MAP_CHANNEL == DiffuseMapAlphaChannel
    float dstr = cmap.a;
#elif DIFFUSE_STR_MAP_CHANNEL == NormalMapAlphaChannel
    float dstr = nmap.a;
#elif DIFFUSE_STR_MAP_CHANNEL == LightMapAlphaChannel
    float dstr = lmap.a;
#elif DIFFUSE_STR_MAP_CHANNEL == LightMapRedChannel
    float dstr = lmap.r;
#else
    float dstr = nmap.r;
#endif
    dif *= 1.0 + (matColor - 1.0) * dstr;
#else
    dif *= matColor;
#endif
#endif

    // 17. Light map.
#ifdef LIGHT_MAP_ENABLE
    dif.rgb *= lerp(float3(1.0, 1.0, 1.0), lmap.rgb * LightMapPower, LightMapStrength);
#endif

    // 18. Specular strength.
    float g = 0.0;
#ifdef SPECULAR_ENABLE
#ifdef SPECULAR_MAP_ENABLE
#if defined(SPECULAR_MAP_CHANNEL) && SPECULAR_MAP_CHANNEL == NormalMapAlphaChannel
    g = nmap.a;
#elif defined(SPECULAR_MAP_CHANNEL) && SPECULAR_MAP_CHANNEL == VertexColorRedChanel
    g = vcol.r;
#elif defined(SPECULAR_MAP_CHANNEL) && SPECULAR_MAP_CHANNEL == VertexColorAlphaChanel
    g = vcol.a;
#else
    g = cmap.a;
#endif
#else
    g = SpecularStrength;
#endif
#if defined(OVERLAY_SPECULAR_MAP_ENABLE) && defined(OVERLAY_STRENGTH_ENABLE)
#if defined(OVERLAY_SPECULAR_MAP_CHANNEL) && OVERLAY_SPECULAR_MAP_CHANNEL == NormalMapAlphaChannel
    g = g * (1.0 - ols) + onmap.a * ols;
#else
    g = g * (1.0 - ols) + ocmap.a * ols;
#endif
#endif
#endif

    // 19. Lamps.
#ifndef NOLIGHT
    float3 ldif = float3(0.0, 0.0, 0.0);
    {
        FsLampTerm t;
        float3 c;
#ifdef TARGET
#define FS_DIR_LAMP(n) c = DirLamp##n##Color.rgb; FS_LAMP_ADD(DirLamp##n##Dir)
#define FS_POINT_LAMP(n) c = PointLamp##n##Color.rgb * vPointLamp##n##Dir.w; FS_LAMP_ADD(vPointLamp##n##Dir.xyz)
#else
#define FS_DIR_LAMP(n) c = DirLamp##n##Color.rgb * DirLamp##n##Intensity; FS_LAMP_ADD(fsEulerDir(DirLamp##n##Dir))
#define FS_POINT_LAMP(n) c = PointLamp##n##Color.rgb * vPointLamp##n##Dir.w * PointLamp##n##Intensity; FS_LAMP_ADD(vPointLamp##n##Dir.xyz)
#endif
#ifdef LOCAL_INTENSITY
#define FS_LAMP_ADD(l) c *= LocalIntensity; t = fsLamp(l, c, nrm, view, g); ldif += t.dif; specular.rgb += t.specular;
#else
#define FS_LAMP_ADD(l) t = fsLamp(l, c, nrm, view, g); ldif += t.dif; specular.rgb += t.specular;
#endif
#if NUM_DIR_LAMP >= 1
        FS_DIR_LAMP(01)
#endif
#if NUM_DIR_LAMP >= 2
        FS_DIR_LAMP(02)
#endif
#if NUM_DIR_LAMP >= 3
        FS_DIR_LAMP(03)
#endif
#if NUM_POINT_LAMP >= 1
        FS_POINT_LAMP(01)
#endif
#if NUM_POINT_LAMP >= 2
        FS_POINT_LAMP(02)
#endif
#if NUM_POINT_LAMP >= 3
        FS_POINT_LAMP(03)
#endif
#if NUM_POINT_LAMP >= 4
        FS_POINT_LAMP(04)
#endif
#if NUM_POINT_LAMP >= 5
        FS_POINT_LAMP(05)
#endif
#if NUM_POINT_LAMP >= 6
        FS_POINT_LAMP(06)
#endif
#if NUM_POINT_LAMP >= 7
        FS_POINT_LAMP(07)
#endif
    }
#if DIFFUSE_LIGHT_MAP_CHANNEL == DiffuseMapAlphaChannel
    ldif *= cmap.a;
#elif DIFFUSE_LIGHT_MAP_CHANNEL == NormalMapAlphaChannel
    ldif *= nmap.a;
#elif DIFFUSE_LIGHT_MAP_CHANNEL == LightMapAlphaChannel
    ldif *= lmap.a;
#elif DIFFUSE_LIGHT_MAP_CHANNEL == NormalMapRedChannel
    ldif *= nmap.r;
#elif DIFFUSE_LIGHT_MAP_CHANNEL == LightMapRedChannel
    ldif *= lmap.r;
#endif
#endif // NOLIGHT

    // 20. Reflection.
#ifdef REFLECTION_ENABLE
    {
        float r = ReflectionStrength;
#ifdef SPECULAR_MAP_ENABLE
#if defined(SPECULAR_MAP_CHANNEL) && SPECULAR_MAP_CHANNEL == NormalMapAlphaChannel
        r *= nmap.a;
#else
        r *= dif.a;
#endif
#endif
#ifdef FRESNEL_ENABLE
        float fr = pow(abs(dot(nrm, view)), 1.0 / FresnelExp);
        r = lerp(r, r * FresnelMin, fr);
#endif
        float3 R = reflect(-view, -nrm);
#ifdef DISTORTION
        R = normalize(R + dist);
#endif
#ifdef ENV_SPHERE
        float m = 2.0 * sqrt(R.x * R.x + R.y * R.y + (R.z + 1.0) * (R.z + 1.0));
        specular += tex2D(EnvsSampler, R.xy / m + 0.5) * r;
#else
        specular += texCUBE(EnvSampler, R) * r;
#endif
    }
#endif

    // 21. Inner glow.
#ifdef GLOW_A
    {
#if defined(GLOW_OFFSET) && defined(USE_VIEW2)
        float q = 1.0 - max(0.0, dot(vView2, nrm));
#else
        float q = 1.0 - max(0.0, dot(view, nrm));
#endif
#ifdef GLOW_A_MAP
#ifdef GLOW_A_SUB
        specular.rgb -= tex2D(GlowACLUTSampler, float2(q * 0.5 + 0.5, 0.0)).rgb;
#else
        specular.rgb += tex2D(GlowACLUTSampler, float2(q * 0.5 + 0.5, 0.0)).rgb;
#endif
#else
        float a = max(q / (FS_GLOW_A_POWER * (1.0 - q) + q), 0.0) * FS_GLOW_A_STRENGTH;
        a = min(1.0, a * step(FS_GLOW_A_LIMIT, a));
#ifdef GLOW_A_SUB
        a = -a;
#endif
        specular.rgb += InnerGrowAColor * a;
#endif
#ifdef GLOW_B
#ifdef GLOW_B_MAP
#ifdef GLOW_B_SUB
        specular.rgb -= tex2D(GlowBCLUTSampler, float2(q * 0.5 + 0.5, 0.0)).rgb;
#else
        specular.rgb += tex2D(GlowBCLUTSampler, float2(q * 0.5 + 0.5, 0.0)).rgb;
#endif
#else
        float b = max(q / (FS_GLOW_B_POWER * (1.0 - q) + q), 0.0) * FS_GLOW_B_STRENGTH;
        b = b * step(FS_GLOW_B_LIMIT, b);
#ifdef GLOW_B_SUB
        b = -b;
#endif
        specular.rgb += InnerGrowBColor * b;
#endif
#endif
    }
#endif

    // 22. Glass: refracted back buffer.
#if defined(GLASS_MAP_ENABLE) && defined(USE_SPOS)
    {
        float4 P = vScreenPos;
        P.xy += (view.xy - nrm.xy) * Curvature * vScreenPos.w;
        dif.rgb = lerp(dif.rgb, tex2Dproj(BackBufferSampler, P.xyw).rgb, GlassStrength);
    }
#endif

    // 23. Shadow and 24. ambient occlusion.
#if defined(RECEIVE_SHADOW_ENABLE) || defined(AMBIENT_OCCLUSION_ENABLE)
    float occ = 1.0;
#if defined(RECEIVE_SHADOW_ENABLE) && defined(TARGET) && defined(USE_SHDW)
    occ = tex2Dproj(ShadowSampler, vShadowMapCoord.xyw).r;
#endif
#ifdef AMBIENT_OCCLUSION_ENABLE
#if defined(AMBIENT_OCCLUSION_CHANNEL) && AMBIENT_OCCLUSION_CHANNEL == NormalMapAlphaChannel
    occ *= nmap.a;
#elif defined(AMBIENT_OCCLUSION_CHANNEL) && AMBIENT_OCCLUSION_CHANNEL == DiffuseMapAlphaChannel
    occ *= cmap.a;
#elif defined(AMBIENT_OCCLUSION_CHANNEL) && AMBIENT_OCCLUSION_CHANNEL == VertexColorRedChanel
    occ *= vcol.r;
#else
    occ *= vcol.a;
#endif
#endif
    float3 shade = lerp(ShadowColor, float3(1.0, 1.0, 1.0), occ);
#define FS_SHADE
#endif

    // 25. Ambient light and lamp combination.
#if AMBIENT_TYPE == 2
#ifdef FX
    float3 amb = lerp(FS_GROUND_COLOR, AmbientColor, (dot(nrm, normalize(SkyDir)) + 1.0) * 0.5);
#else
    float3 amb = lerp(FS_GROUND_COLOR, AmbientColor, (dot(nrm, SkyDir) + 1.0) * 0.5);
#endif
#elif AMBIENT_TYPE > 0
#ifdef FX
    float3 amb = AmbientColor * AmbientIntensity;
#else
    float3 amb = AmbientColor;
#endif
#endif
#ifdef NOLIGHT
#if AMBIENT_TYPE > 0
    dif.rgb *= 1.0 + amb;
#elif defined(FS_SHADE)
    dif.rgb *= shade;
#endif
#else
#ifdef FS_SHADE
    float3 lsum = ldif * shade;
#else
    float3 lsum = ldif;
#endif
#if AMBIENT_TYPE > 0
    lsum += amb;
#endif
#if LIGHT_CALC == OPERATION_ADD
    dif.rgb += lsum;
#elif LIGHT_CALC == OPERATION_SUB
    dif.rgb -= lsum;
#else
    dif.rgb *= lsum;
#endif
#endif

    // 26. Specular sum.
#ifdef SPECCONTRIB
#ifdef FS_SHADE
    dif.rgb += specular.rgb * shade;
#else
    dif.rgb += specular.rgb;
#endif
#ifdef REFLECTION_ALPHA
    dif.a *= specular.a;
#endif
#endif

    // 27. Sepia and 28. saturation.
#ifdef SEPIA
    {
        float3 yuv = float3(dot(dif.rgb, float3(0.299, 0.587, 0.114)), -0.200, 0.100);
        float3 sepia = float3(dot(float3(1.0, 0.0, 1.402), yuv),
                              dot(float3(1.0, -0.34414, -0.71414), yuv),
                              dot(float3(1.0, 1.772, 0.0), yuv));
        dif.rgb = lerp(sepia, dif.rgb, SepiaStrength);
    }
#endif
#ifdef SATURATION
    {
        float y = dot(dif.rgb, float3(0.299, 0.587, 0.114));
        dif.rgb = lerp(float3(y, y, y), dif.rgb, Saturation);
    }
#endif

    // 29. Fog.
#ifdef FOG
    {
        float f = vFogFactor;
#ifdef FOG_MAP
#if defined(FOG_MAP_CHANNEL) && FOG_MAP_CHANNEL == NormalMapAlphaChannel
        f *= nmap.a;
#else
        f *= cmap.a;
#endif
#endif
        dif.rgb = FogColor * f + dif.rgb * (1.0 - f);
    }
#endif

    // 30. Cover map.
#if defined(COVER_MAP_ENABLE) && defined(COVER_SAMPLER_ENABLE) && defined(USE_COUV)
    {
        float4 k = tex2D(CoverSampler, vCoverUV);
        dif.rgb *= min(1.0, k.r + k.a + CoverAddition);
    }
#endif

    // 31. Late alpha test.
#if defined(FP_ALPHA_TEST) && defined(LATE_DISCARD)
    if (dif.a < AlphaRef)
        discard;
#endif

    // 32. Output.
#ifdef FX
    return dif;
#else
    oColor = dif;
#endif
}
