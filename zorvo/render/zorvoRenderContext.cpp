/*
 * Holds the one render context: the scene parameters shared by shaders, a cache of render states,
 * and the scratch memory for animation. The shader-parameter table stores pointers to this
 * object's members, so a setter changes the member in place, and most setters also stamp the table
 * entry with the current frame when the value differs. Render states go through a bracket per
 * mesh: RenderStateUpdateStart, any number of RenderStateUpdate calls, then RenderStateUpdateEnd,
 * which puts states the mesh did not ask for back to their defaults. New must come before
 * Instance, and SetViewProjection before SetShadowViewProjection, which reads the view matrix
 * stored by it.
 */
#include <zorvo/render/zorvoRenderContext.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include <zorvo/core/ErrorCode.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoSystemInfo.h>
#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/render/detail/ShadowViewFit.h>
#include <zorvo/render/zorvoRenderTarget.h>

namespace zorvo {

// Null before New and after Delete; the constructor also runs while it is still null.
zorvoRenderContext* zorvoRenderContext::instance = nullptr;
HDC zorvoRenderContext::deviceContext = nullptr;
void* zorvoRenderContext::glContext = nullptr;
uint32_t zorvoRenderContext::defaultFramebuffer = 0;
bool zorvoRenderContext::firstScene = true;
// Keys whose current value may differ from the default. RenderStateUpdateEnd walks only this list,
// so a key with a non-default value that is absent from it would leak into later meshes.
zorvoRenderContext::RenderStateKeyList zorvoRenderContext::nonDefaultList = {};
// Keys given a non-default value since the last RenderStateUpdateStart.
zorvoRenderContext::RenderStateKeyList zorvoRenderContext::touchedList = {};
int32_t zorvoRenderContext::targetFPS = 60;
bool zorvoRenderContext::fixFrameRate = false;

namespace {

bool IsRenderStateKey(uint32_t key) {
    return key >= SPK_RenderStateFirst && key <= SPK_RenderStateLast;
}

// Compares all NumWords words as bits, so 0.0f and -0.0f count as different. Both pointers must
// reach that many words, even for a state that uses fewer.
bool SameWords(const uint32_t* a, const uint32_t* b) {
    return std::memcmp(a, b, RenderStateInfo::NumWords * sizeof(uint32_t)) == 0;
}

void CopyWords(uint32_t* to, const uint32_t* from) {
    std::memcpy(to, from, RenderStateInfo::NumWords * sizeof(uint32_t));
}

// Vec<3> has a fourth slot, w. It is cleared too, because SetViewProjection compares
// cameraPosition.w.
void ZeroVec(Vec<3>& v) { v.x = v.y = v.z = v.w = 0.0f; }
void ZeroVec(Vec<4>& v) { v.x = v.y = v.z = v.w = 0.0f; }

// Drops the fraction towards zero, so 2.9 gives 2 and -2.9 gives -2. NaN and both infinities give
// 0, and finite values beyond the int32_t range stop at its ends.
int32_t PixelFromFloat(float value) {
    if (!std::isfinite(value)) return 0;
    // 2^31 is exact in float; every float below it and at or above -2^31 converts safely.
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

} // namespace

// Singleton.

void zorvoRenderContext::New(HDC dc) {
    // A second call keeps the existing context and ignores its dc.
    if (instance) return;
    instance = new zorvoRenderContext(dc);
    if (!instance) zorvo_printf("zorvoRenderContext : %s\n", zorvo_errstr(ErrOutOfMemory));
}

void zorvoRenderContext::Delete() {
    if (!instance) return;
    // The pointer is cleared only after the destructor has finished, so code reached from the
    // destructor can still get the instance. New may be called again afterwards.
    delete instance;
    instance = nullptr;
}

zorvoRenderContext* zorvoRenderContext::InstancePtr() { return instance; }

// Valid only between New and Delete; InstancePtr is the one to use when the context may not exist.
zorvoRenderContext& zorvoRenderContext::Instance() { return *instance; }

// The order of steps counts here. The parameter table is set up before members are bound into it,
// and PlatformInit runs last, once the members have their start values.
zorvoRenderContext::zorvoRenderContext(HDC dc) {
    ZeroVec(cameraPosition);
    for (auto& v : dirLampDir) ZeroVec(v);
    for (auto& v : dirLampColor) ZeroVec(v);
    for (auto& v : pointLampPos) ZeroVec(v);
    for (auto& v : pointLampColor) ZeroVec(v);
    ZeroVec(ambientColor);
    ZeroVec(skyDir);
    ZeroVec(groundColor);
    ZeroVec(fogParams);
    ZeroVec(fogColor);
    ZeroVec(coverScale);
    ZeroVec(coverOffset);
    ZeroVec(shadowColor);
    nonDefaultList.count = 0;
    touchedList.count = 0;

    SetupShaderParameterNameMap();
    BindGlobalParameters();

    // Scene-parameter defaults.
    const Vec<3> lampDir = Vec<3>::Normalize(Vec<3>(0.5f, 1.0f, 0.5f));
    // Every directional lamp starts with the same direction, about (0.408, 0.816, 0.408) after
    // normalising, and a mid grey.
    for (int i = 0; i < numDirLithts; ++i) {
        dirLampDir[i] = lampDir;
        dirLampColor[i] = Vec<3>(0.5f, 0.5f, 0.5f);
    }
    // The fourth float of the position is the lamp's range, as in SetPointLight.
    for (int i = 0; i < numPointLithts; ++i) {
        pointLampPos[i] = Vec<4>(0.5f, -0.5f, 0.5f, 0.5f);
        pointLampColor[i] = Vec<4>(0.3f, 0.3f, 0.3f, 1.0f);
    }
    ambientColor = Vec<3>(0.5f, 0.5f, 0.5f);
    skyDir = Vec<3>(0.0f, -1.0f, 0.0f);
    groundColor = Vec<3>(0.3f, 0.3f, 0.3f);
    // Fog near 100, far 300, alpha 1: (far / (far - near), -1 / (far - near), alpha).
    fogParams = Vec<3>(1.5f, -0.005f, 1.0f);
    fogColor = Vec<3>(1.0f, 1.0f, 1.0f);
    shadowColor = Vec<3>(0.0f, 0.0f, 0.0f);
    shadowDensity = 0.8f;
    mipBias = -1.5f;
    coverScale = Vec<3>(1.0f, 1.0f, 0.0f);
    coverOffset = Vec<3>(0.0f, 0.0f, 0.0f);
    // Nothing sets the matrices below before the first SetViewProjection.
    world.Identity();
    worldInverse.Identity();
    lightViewProj.Identity();
    renderViewMatrix.Identity();
    renderProjectionMatrix.Identity();
    renderViewProjectionMatrix.Identity();
    cameraMatrix.Identity();
    view.Identity();
    transposedProjection.Identity();
    viewProj.Identity();
    viewInverse.Identity();
    // The global samplers start on units of their own, above those materials use.
    coverSampler.texture = fallbackTexture;
    coverSampler.textureUnit = 13;
    backBufferSampler.texture = fallbackTexture;
    backBufferSampler.textureUnit = 14;
    shadowSampler.texture = fallbackTexture;
    shadowSampler.textureUnit = 15;

    animeContext = static_cast<AnimScratchContext*>(AlignedAlloc(sizeof(AnimScratchContext), 16));
    // The three arguments must match those of SetupAnimeContext below, since the buffer is sized
    // from them.
    const uint64_t bufferSize = CalcAnimeContextBufferSize(1, ~0u, AnimeBufferBytes);
    animeBuffer = static_cast<uint8_t*>(AlignedAlloc(bufferSize, 16));
    // Both blocks exist or neither does: when one allocation fails the other is released and both
    // pointers become null. The context itself stays usable without them.
    if (animeContext && animeBuffer) {
        SetupAnimeContext(*animeContext, 1, ~0u, AnimeBufferBytes, animeBuffer);
    } else {
        zorvo_printf("zorvoRenderContext : %s\n", zorvo_errstr(ErrOutOfMemory));
        AlignedFree(animeContext);
        AlignedFree(animeBuffer);
        animeContext = nullptr;
        animeBuffer = nullptr;
    }

    PlatformInit(dc);
}

zorvoRenderContext::~zorvoRenderContext() {
    AlignedFree(animeContext);
    AlignedFree(animeBuffer);
    animeContext = nullptr;
    animeBuffer = nullptr;
    // The table entries are cleared while the members they point to still exist.
    UnbindGlobalParameters();
    PlatformTerminate();
}

// Shader-parameter table.

void zorvoRenderContext::BindGlobalParameters() {
    // Stores addresses, not copies, so later changes to a member need no new binding. The pointers
    // are untyped: the member bound to a key has to match the data type the table gives for that
    // key.
    ShaderParameterInfo* table = ShaderParameterTable();
    auto bind = [table](ShaderParameterKey key, void* value) { table[key].value = value; };
    bind(SPK_ViewProj, &viewProj);
    bind(SPK_World, &world);
    bind(SPK_View, &view);
    bind(SPK_ViewInverse, &viewInverse);
    bind(SPK_WorldInverse, &worldInverse);
    // The loop below indexes both arrays with lamp numbers, so they need at least numDirLithts
    // entries, in lamp order.
    static constexpr ShaderParameterKey dirColor[] = {SPK_DirLamp01Color, SPK_DirLamp02Color,
                                                      SPK_DirLamp03Color};
    static constexpr ShaderParameterKey dirDir[] = {SPK_DirLamp01Dir, SPK_DirLamp02Dir,
                                                    SPK_DirLamp03Dir};
    for (int i = 0; i < numDirLithts; ++i) {
        bind(dirColor[i], &dirLampColor[i]);
        bind(dirDir[i], &dirLampDir[i]);
    }
    // Same rule for numPointLithts: a larger lamp count needs more keys here and in the tables the
    // setters use.
    static constexpr ShaderParameterKey pointColor[] = {
        SPK_PointLamp01Color, SPK_PointLamp02Color, SPK_PointLamp03Color, SPK_PointLamp04Color,
        SPK_PointLamp05Color, SPK_PointLamp06Color, SPK_PointLamp07Color};
    static constexpr ShaderParameterKey pointPos[] = {
        SPK_PointLamp01Pos, SPK_PointLamp02Pos, SPK_PointLamp03Pos, SPK_PointLamp04Pos,
        SPK_PointLamp05Pos, SPK_PointLamp06Pos, SPK_PointLamp07Pos};
    for (int i = 0; i < numPointLithts; ++i) {
        bind(pointColor[i], &pointLampColor[i]);
        bind(pointPos[i], &pointLampPos[i]);
    }
    bind(SPK_AmbientColor, &ambientColor);
    bind(SPK_SkyDir, &skyDir);
    bind(SPK_GroundColor, &groundColor);
    bind(SPK_BackBufferSampler, &backBufferSampler);
    bind(SPK_ShadowSampler, &shadowSampler);
    bind(SPK_CoverSampler, &coverSampler);
    bind(SPK_LightViewProj, &lightViewProj);
    bind(SPK_CameraPosition, &cameraPosition);
    bind(SPK_FogParams, &fogParams);
    bind(SPK_FogColor, &fogColor);
    bind(SPK_CoverScale, &coverScale);
    bind(SPK_CoverOffset, &coverOffset);
    bind(SPK_MipBias, &mipBias);
    bind(SPK_ShadowColor, &shadowColor);
    bind(SPK_ShadowDensity, &shadowDensity);
}

void zorvoRenderContext::UnbindGlobalParameters() {
    // Values that point into this object must not outlive it.
    ShaderParameterInfo* table = ShaderParameterTable();
    // Entries are matched by address instead of by key, so one that has been pointed at something
    // outside this object keeps its value. The end address is exclusive.
    const auto begin = reinterpret_cast<uintptr_t>(this);
    const auto end = begin + sizeof(*this);
    for (uint32_t key = 0; key < SPK_Num; ++key) {
        const auto value = reinterpret_cast<uintptr_t>(table[key].value);
        if (value >= begin && value < end) table[key].value = nullptr;
    }
}

// Null for a key outside the table.
ShaderParameterInfo* zorvoRenderContext::GetShaderParameterInfoByKey(uint32_t key) {
    return key < SPK_Num ? &ShaderParameterTable()[key] : nullptr;
}

ShaderParameterInfo* zorvoRenderContext::GetShaderParameterInfoByHash(uint32_t hash) {
    return FindShaderParameterInfo(hash);
}

// Only the hash takes part in the lookup; the name itself is not compared.
ShaderParameterInfo* zorvoRenderContext::GetShaderParameterInfoByName(const char* name) {
    return GetShaderParameterInfoByHash(GenerateNameHash(name));
}

// Scene parameters.

namespace {

// Lamp index to key, in the same order as BindGlobalParameters. If the two orders differed, a
// setter would change one lamp and stamp the entry of another.
constexpr ShaderParameterKey DirLampColorKeys[] = {SPK_DirLamp01Color, SPK_DirLamp02Color,
                                                   SPK_DirLamp03Color};
constexpr ShaderParameterKey DirLampDirKeys[] = {SPK_DirLamp01Dir, SPK_DirLamp02Dir,
                                                 SPK_DirLamp03Dir};
constexpr ShaderParameterKey PointLampColorKeys[] = {
    SPK_PointLamp01Color, SPK_PointLamp02Color, SPK_PointLamp03Color, SPK_PointLamp04Color,
    SPK_PointLamp05Color, SPK_PointLamp06Color, SPK_PointLamp07Color};
constexpr ShaderParameterKey PointLampPosKeys[] = {
    SPK_PointLamp01Pos, SPK_PointLamp02Pos, SPK_PointLamp03Pos, SPK_PointLamp04Pos,
    SPK_PointLamp05Pos, SPK_PointLamp06Pos, SPK_PointLamp07Pos};

// Returned by reference from the lamp getters for an index out of range, so they need static
// storage.
const Vec<3> ZeroVec3(0.0f, 0.0f, 0.0f);
const Vec<4> ZeroVec4(0.0f, 0.0f, 0.0f, 0.0f);

// Logs and returns false for a bad index. With a count of 3, index 3 is reported as out of range
// 0-2.
bool LampIndexValid(int32_t index, int32_t count, const char* setter) {
    if (index >= 0 && index < count) return true;
    zorvo_printf("zorvoRenderContext : %s : lamp index %d out of range 0-%d\n", setter, index,
                 count - 1);
    return false;
}

} // namespace

// Records the frame of the last change in the table entry, without touching the value.
void zorvoRenderContext::StampParameter(ShaderParameterKey key) {
    ShaderParameterTable()[key].updateFrame = frameCounter;
}

template <typename T>
void zorvoRenderContext::StoreChanged(T& stored, const T& value, ShaderParameterKey key) {
    // An equal value leaves both the member and its frame stamp alone, so repeating a setter with
    // the same arguments does not mark the parameter as updated.
    if (!(value != stored)) return;
    stored = value;
    StampParameter(key);
}

void zorvoRenderContext::StoreChanged(float& stored, float value, ShaderParameterKey key) {
    // NaN equals nothing, itself included, so setting NaN stores and stamps again on each call.
    if (value == stored) return;
    stored = value;
    StampParameter(key);
}

void zorvoRenderContext::SetAmbientLight(const Vec<3>& color) {
    StoreChanged(ambientColor, color, SPK_AmbientColor);
}

// The sky colour shares storage with SetAmbientLight, so whichever of the two is called last
// decides the ambient colour.
void zorvoRenderContext::SetHemisphereLight(const Vec<3>& direction, const Vec<3>& skyColor,
                                            const Vec<3>& groundColor_) {
    StoreChanged(skyDir, Vec<3>::Normalize(direction), SPK_SkyDir);
    StoreChanged(ambientColor, skyColor, SPK_AmbientColor);
    StoreChanged(groundColor, groundColor_, SPK_GroundColor);
}

void zorvoRenderContext::SetDirectionalLight(int32_t index, const Vec<3>& direction,
                                             float intensity, const Vec<3>& color) {
    if (!LampIndexValid(index, numDirLithts, "SetDirectionalLight")) return;
    // The comparison is made after normalising, so going from (0, 1, 0) to (0, 2, 0) is no change.
    StoreChanged(dirLampDir[index], Vec<3>::Normalize(direction), DirLampDirKeys[index]);
    // Intensity is multiplied into the colour and not kept: (1, 0.5, 0) at intensity 2 is stored
    // as (2, 1, 0).
    StoreChanged(dirLampColor[index], color * intensity, DirLampColorKeys[index]);
}

void zorvoRenderContext::SetPointLight(int32_t index, const Vec<3>& position, float intensity,
                                       const Vec<3>& color, float range) {
    if (!LampIndexValid(index, numPointLithts, "SetPointLight")) return;
    // Position and range share one vector and one stamp, so a change of range alone also marks the
    // position as updated.
    StoreChanged(pointLampPos[index], Vec<4>(position, range), PointLampPosKeys[index]);
    StoreChanged(pointLampColor[index], Vec<4>(color * intensity, 1.0f), PointLampColorKeys[index]);
}

// The first two terms form a line over distance t, (fogFar - t) / (fogFar - fogNear), which is 1
// at fogNear and 0 at fogFar. For 100 and 300 a distance of 200 gives 1.5 - 200 * 0.005 = 0.5. The
// two distances must differ, as their difference is a divisor.
void zorvoRenderContext::SetFog(float fogNear, float fogFar, float alpha, const Vec<3>& color) {
    const float depth = fogFar - fogNear;
    StoreChanged(fogParams, Vec<3>(fogFar / depth, -1.0f / depth, alpha), SPK_FogParams);
    StoreChanged(fogColor, color, SPK_FogColor);
}

void zorvoRenderContext::SetMipBias(float bias) { StoreChanged(mipBias, bias, SPK_MipBias); }

void zorvoRenderContext::SetShadowColor(const Vec<3>& color) {
    StoreChanged(shadowColor, color, SPK_ShadowColor);
}

void zorvoRenderContext::SetShadowDensity(float density) {
    StoreChanged(shadowDensity, density, SPK_ShadowDensity);
}

// Stores reciprocals, so a scale of 2 by 4 becomes (0.5, 0.25, 0). Neither argument may be 0.
void zorvoRenderContext::SetCoverScale(float h, float v) {
    coverScale = Vec<3>(1.0f / h, 1.0f / v, 0.0f);
}

void zorvoRenderContext::SetCoverOffset(float x, float y) { coverOffset = Vec<3>(x, y, 0.0f); }

// Null selects fallbackTexture instead of clearing the sampler; SetCoverTexture does the same.
void zorvoRenderContext::SetBackBufferTexture(zorvoTexture* texture) {
    backBufferSampler.texture = texture ? texture : fallbackTexture;
}

void zorvoRenderContext::SetCoverTexture(zorvoTexture* texture) {
    coverSampler.texture = texture ? texture : fallbackTexture;
}

// Takes a camera-to-world matrix and derives the view from its inverse. Two sets are kept: the
// render matrices as they are, for use on the CPU side such as the shadow fit, and the transposed
// ones, which are bound to the shader-parameter table. Each transposed matrix is stamped
// separately, so a change of projection alone does not mark the view as updated.
void zorvoRenderContext::SetViewProjection(const Mat<4, 4>& camera, const Mat<4, 4>& projection) {
    renderProjectionMatrix = projection;
    cameraMatrix = camera;
    renderViewMatrix = camera.Inverse();
    renderViewProjectionMatrix = projection * renderViewMatrix;
    transposedProjection = projection.Transpose();
    StoreChanged(view, renderViewMatrix.Transpose(), SPK_View);
    StoreChanged(viewInverse, camera.Transpose(), SPK_ViewInverse);
    StoreChanged(viewProj, renderViewProjectionMatrix.Transpose(), SPK_ViewProj);
    // The camera's translation group, all four floats (the member's fourth slot included).
    const Vec<4>& translation = camera.GetVec(3);
    const Vec<4> stored(cameraPosition, cameraPosition.w);
    if (translation != stored) {
        // w is written after the three-float assignment, so it ends up as the translation's fourth
        // float whatever that assignment does to the slot.
        cameraPosition = Vec<3>(translation.x, translation.y, translation.z);
        cameraPosition.w = translation.w;
        StampParameter(SPK_CameraPosition);
    }
}

void zorvoRenderContext::SetViewProjection(const Mat<4, 4>& camera, float fov, float zNear,
                                           float zFar, bool orthographic, const Mat<4, 4>& screen,
                                           float aspect) {
    // A negative aspect means it is taken from the system information. The ratio is height over
    // width in the orthographic case but width over height in the perspective one, so an explicit
    // aspect has to follow the mode.
    const zorvoSystemInfo& info = zorvoSystemInfo::Instance();
    Mat<4, 4> p;
    for (float& e : p.m) e = 0.0f;
    if (orthographic) {
        // Here fov is a half extent, not an angle. With fov 10 and aspect 0.5 the half width is 10
        // and the half height 5.
        const float a = aspect < 0.0f ? info.GetGameH() / info.GetGameW() : aspect;
        float halfWidth;
        float halfHeight;
        if (a > 1.0f) {
            halfHeight = fov;
            halfWidth = fov * info.GetGameW() / info.GetGameH();
        } else {
            halfWidth = fov;
            halfHeight = fov * a;
        }
        p.m[0] = 1.0f / halfWidth;
        p.m[5] = 1.0f / halfHeight;
        // Depth is 0 at the eye and 1 at view z = -zFar; zNear plays no part in this branch.
        p.m[10] = -1.0f / zFar;
        p.m[15] = 1.0f;
    } else {
        const float a = aspect < 0.0f ? static_cast<float>(info.GetDeviceW()) /
                                            static_cast<float>(info.GetDeviceH())
                                      : aspect;
        // fov is the full vertical angle in radians. At 90 degrees f is 1, and an aspect of 2 then
        // gives 0.5 for x and 1 for y.
        const float f = std::tan(std::numbers::pi_v<float> / 2.0f - fov / 2.0f);
        p.m[0] = f / a;
        p.m[5] = f;
        p.m[10] = (zNear + zFar) / (zNear - zFar);
        p.m[11] = -1.0f;
        p.m[14] = 2.0f * zNear * zFar / (zNear - zFar);
    }
    // screen is multiplied on the left, so it acts on clip-space positions after the projection.
    SetViewProjection(camera, screen * p);
}

void zorvoRenderContext::SetShadowViewProjection(const Mat<4, 4>& light, float fov, float zNear,
                                                 float zFar) {
    // The fit writes to a local matrix because its output is unspecified on failure, and
    // lightViewProj must then keep its last good value. The view used is the one from the latest
    // SetViewProjection, and the points are fitted out to half of zFar.
    Mat<4, 4> projection;
    Mat<4, 4> fitted;
    Vec<3> corners[ShadowCornerCount];
    int32_t variant = ShadowFitOrthographic;
    if (BuildShadowLightProjection(projection, fov, zNear, zFar) &&
        FitLightViewProjection(fitted, projection, renderViewMatrix, light, corners, zFar * 0.5f,
                               variant)) {
        lightViewProj = fitted.Transpose();
    } else if (!shadowFitFailureLogged) {
        shadowFitFailureLogged = true;
        zorvo_printf("zorvoRenderContext : SetShadowViewProjection : no finite shadow matrix for "
                     "this light and view, the previous one is kept\n");
    }
    // Stamped on each call, with no comparison, even when the previous matrix is kept.
    StampParameter(SPK_LightViewProj);
}

const Vec<3>& zorvoRenderContext::GetDirectionalLightDir(int32_t index) const {
    return index >= 0 && index < numDirLithts ? dirLampDir[index] : ZeroVec3;
}

const Vec<3>& zorvoRenderContext::GetDirectionalLightColor(int32_t index) const {
    return index >= 0 && index < numDirLithts ? dirLampColor[index] : ZeroVec3;
}

const Vec<4>& zorvoRenderContext::GetPointLightPosition(int32_t index) const {
    return index >= 0 && index < numPointLithts ? pointLampPos[index] : ZeroVec4;
}

const Vec<4>& zorvoRenderContext::GetPointLightColor(int32_t index) const {
    return index >= 0 && index < numPointLithts ? pointLampColor[index] : ZeroVec4;
}

// Number of values a material supplies for a key, with 0xFFFFFFFF for an unknown key or data type.
// Render-state keys are answered from their cache entry before the data type is looked at.
uint32_t zorvoRenderContext::GetMaterialParamValueCount(uint32_t key) {
    if (key >= SPK_Num) return 0xFFFFFFFFu;
    if (IsRenderStateKey(key)) return RenderStateEntry(key)->valueCount;
    switch (ShaderParameterTable()[key].dataType) {
    case SPDT_Sampler2D: return 2;
    case SPDT_Float: return 1;
    case SPDT_Vec2: return 2;
    case SPDT_Vec3: return 3;
    case SPDT_Vec4: return 4;
    case SPDT_Mat4: return 16;
    default: return 0xFFFFFFFFu;
    }
}

// Render-state cache.

RenderStateInfo* zorvoRenderContext::RenderStateEntry(uint32_t key) {
    // Render-state keys form one contiguous range, so the offset from its first key is the array
    // index. Other keys give null.
    return IsRenderStateKey(key) ? &renderStateInfo[key - SPK_RenderStateFirst] : nullptr;
}

RenderStateInfo* zorvoRenderContext::GetRenderStateInfo(ShaderParameterKey key) {
    return RenderStateEntry(key);
}

bool zorvoRenderContext::IsUpdateRenderStateOnShadowPass(ShaderParameterKey key) {
    const RenderStateInfo* e = RenderStateEntry(key);
    return e && e->updateOnShadowPass != 0;
}

bool zorvoRenderContext::ListContains(const RenderStateKeyList& list, uint32_t key) {
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.keys[i] == key) return true;
    }
    return false;
}

void zorvoRenderContext::ListAdd(RenderStateKeyList& list, uint32_t key) {
    // Refusing duplicates keeps the count within the number of distinct render-state keys, and
    // lets ListRemove stop at its first match.
    if (ListContains(list, key) || list.count >= SPK_NumRenderStates) return;
    list.keys[list.count++] = key;
}

void zorvoRenderContext::ListRemove(RenderStateKeyList& list, uint32_t key) {
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.keys[i] == key) {
            // The last key fills the gap, so the order of the list is not kept.
            list.keys[i] = list.keys[--list.count];
            return;
        }
    }
}

// Opens the bracket for one mesh. Without it, keys touched by the previous mesh would still count
// as requested and would not return to their defaults.
void zorvoRenderContext::RenderStateUpdateStart() { touchedList.count = 0; }

// value must hold NumWords words. A key outside the render-state range or a null value is ignored.
void zorvoRenderContext::RenderStateUpdate(ShaderParameterKey key, const uint32_t* value) {
    RenderStateInfo* e = RenderStateEntry(key);
    if (!e || !value) return;
    if (SameWords(value, e->currentValue)) {
        // No state call is needed, but the key is still marked. Otherwise, with default 0 and two
        // meshes in a row asking for 1, the second mesh's RenderStateUpdateEnd would put the state
        // back to 0.
        if (!SameWords(value, e->defaultValue)) ListAdd(touchedList, key);
        return;
    }
    CopyWords(e->currentValue, value);
    SetRenderState(key, e->currentValue);
    if (SameWords(e->currentValue, e->defaultValue)) {
        // The key may still be in touchedList from an earlier call for the same mesh. That does no
        // harm, because RenderStateUpdateEnd starts from nonDefaultList.
        ListRemove(nonDefaultList, key);
        return;
    }
    ListAdd(nonDefaultList, key);
    ListAdd(touchedList, key);
}

// Closes the bracket: each state that an earlier mesh changed and this one did not request goes
// back to its default.
void zorvoRenderContext::RenderStateUpdateEnd() {
    uint32_t i = 0;
    while (i < nonDefaultList.count) {
        const uint32_t key = nonDefaultList.keys[i];
        if (ListContains(touchedList, key)) {
            ++i;
            continue;
        }
        // Not tested for null, because keys enter the list only after their entry has been looked
        // up and used.
        RenderStateInfo* e = RenderStateEntry(key);
        SetRenderState(static_cast<ShaderParameterKey>(key), e->defaultValue);
        CopyWords(e->currentValue, e->defaultValue);
        // i stays put, since the key moved into this slot has not been examined yet. With keys A,
        // B, C and only B touched, A is reset and C takes its place, C is reset and B takes its
        // place, and B stays.
        nonDefaultList.keys[i] = nonDefaultList.keys[--nonDefaultList.count];
    }
    ++meshCounter;
}

// Sends the default for each key without comparing it with the cached value, then empties
// nonDefaultList to match.
void zorvoRenderContext::ResetRenderStateAll() {
    for (uint32_t key = SPK_RenderStateFirst; key <= SPK_RenderStateLast; ++key) {
        RenderStateInfo* e = RenderStateEntry(key);
        SetRenderState(static_cast<ShaderParameterKey>(key), e->defaultValue);
        CopyWords(e->currentValue, e->defaultValue);
    }
    nonDefaultList.count = 0;
}

void zorvoRenderContext::SetDefaultRenderState(ShaderParameterKey key, const uint32_t* value) {
    RenderStateInfo* e = RenderStateEntry(key);
    if (!e) return;
    // Null goes back to the built-in default. Only valueCount words are read, so the caller's
    // array may be shorter than NumWords; the remaining words of the default stay as they were.
    const uint32_t* source = value ? value : e->builtInDefault;
    const uint32_t count =
        e->valueCount < RenderStateInfo::NumWords ? e->valueCount : RenderStateInfo::NumWords;
    std::memcpy(e->defaultValue, source, count * sizeof(uint32_t));
    // The new default takes effect at once and replaces whatever value was current.
    SetRenderState(key, e->defaultValue);
    CopyWords(e->currentValue, e->defaultValue);
}

// Records a value in the cache without issuing a state call, so the cache can follow a change made
// elsewhere. It expects a render-state key and NumWords words. The key is not added to
// touchedList, so unless a mesh also requests it, the next RenderStateUpdateEnd returns it to the
// default.
void zorvoRenderContext::ForceCurrentRenderState(ShaderParameterKey key, const uint32_t* value) {
    RenderStateInfo* e = RenderStateEntry(key);
    CopyWords(e->currentValue, value);
    if (SameWords(e->currentValue, e->defaultValue)) {
        ListRemove(nonDefaultList, key);
    } else {
        ListAdd(nonDefaultList, key);
    }
}

// Other members.

void zorvoRenderContext::ConvertXYWH01toPixel(const float* rect, int32_t* pixels,
                                              zorvoRenderTarget* target) {
    // Scales x, y, width and height from game-screen units to pixels of target, or of the device
    // when target is null. With a game width of 1280 and a device width of 1920, an x of 640
    // becomes 960. The game size is a divisor and must not be 0.
    const zorvoSystemInfo& info = zorvoSystemInfo::Instance();
    const float w =
        target ? static_cast<float>(target->GetWidth()) : static_cast<float>(info.GetDeviceW());
    const float h =
        target ? static_cast<float>(target->GetHeight()) : static_cast<float>(info.GetDeviceH());
    const float gw = info.GetGameW();
    const float gh = info.GetGameH();
    pixels[0] = PixelFromFloat(w * rect[0] / gw);
    pixels[1] = PixelFromFloat(h * rect[1] / gh);
    pixels[2] = PixelFromFloat(w * rect[2] / gw);
    pixels[3] = PixelFromFloat(h * rect[3] / gh);
}

void zorvoRenderContext::InvalidateSamplerUnit(uint32_t unit) {
    // Units beyond the cache have no entry to forget.
    if (unit >= NumCachedSamplerUnits) return;
    // No sampler a draw requests carries this unit, so the next request misses the cache.
    samplerCache[unit] = Sampler();
    samplerCache[unit].textureUnit = 0xFFFFu;
}

// Returns true only when the shader differs from the one remembered: after A has been stored, A
// again gives false and B gives true.
bool zorvoRenderContext::BackupShader(zorvoShader* shader) {
    if (shader == backupShader) return false;
    backupShader = shader;
    return true;
}

int32_t zorvoRenderContext::GetTargetFPS() { return targetFPS; }

// Only records the two settings. They are static, so they can be set before a context exists and
// survive Delete.
void zorvoRenderContext::SetTargetFPS(int32_t fps, bool fix) {
    targetFPS = fps;
    fixFrameRate = fix;
}

bool zorvoRenderContext::IsFixFrameRate() { return fixFrameRate; }

} // namespace zorvo
