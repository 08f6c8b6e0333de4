#pragma once

#include <cstdint>

#include <zorvo/core/Mat.h>
#include <zorvo/core/Vec.h>
#include <zorvo/core/zorvoObject.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/render/AnimScratchContext.h>
#include <zorvo/render/RenderStateInfo.h>
#include <zorvo/render/Sampler.h>
#include <zorvo/render/ShaderParameterInfo.h>
#include <zorvo/Export.h>

namespace zorvo {

class zorvoRenderTarget;
class zorvoShader;
class zorvoTexture;

// The one object through which the engine drives the GL context: scenes and passes, the
// render-state and texture-unit caches, the global shader parameters and the animation
// runtime's scratch memory. A process-wide singleton used on the thread that owns the context.
// The GL-issuing half lives in ogl/zorvoRenderContextOGL.cpp; when the GL entry points could not
// be loaded, those operations issue nothing.
class ZORVO_API zorvoRenderContext : public zorvoObject {
public:
    static constexpr int32_t numDirLithts = 3;
    static constexpr int32_t numPointLithts = 7;
    // Texture units 0 to 5 remember their bound sampler; higher units bind without caching.
    static constexpr uint32_t NumCachedSamplerUnits = 6;

    // Creates the instance on the thread whose GL context is current. 0 and
    // CurrentContextDeviceContext() both mean "use the current context"; other handles are not
    // supported on this platform and take the same path. A second call changes nothing.
    static void New(HDC dc);
    static void Delete();
    static zorvoRenderContext* InstancePtr();
    // Only with an instance.
    static zorvoRenderContext& Instance();

    // Copies would free the animation memory twice.
    zorvoRenderContext(const zorvoRenderContext&) = delete;
    zorvoRenderContext& operator=(const zorvoRenderContext&) = delete;

    // Scenes and passes. BeginScene binds `target` (null: the default framebuffer with the
    // device size), clears with write masks forced on, empties the sampler cache and advances
    // the frame counter; the first scene of the process resets every render state first.
    void BeginScene(zorvoRenderTarget* target, const Vec<4>& clearColor, bool clearColorBuffer,
                    bool clearDepthStencil);
    void EndScene();
    void BeginPass(uint32_t passFilter) { currentPassFilter = passFilter; }
    uint32_t GetCurrentPassFilter() const { return currentPassFilter; }
    zorvoRenderTarget* GetCurrentRenderTarget() const { return currentRenderTarget; }
    // Advanced by every BeginScene; the update frame that changed global parameters receive.
    uint32_t GetFrameCounter() const { return frameCounter; }

    // Render states: a value is four 32-bit words. A draw requests its states between Start and
    // End; only changed states reach GL, and states away from their default that the draw did
    // not request go back to the default at End. Keys outside 220-238 are ignored.
    void RenderStateUpdateStart();
    void RenderStateUpdate(ShaderParameterKey key, const uint32_t* value);
    void RenderStateUpdateEnd();
    // Replaces the default (null: the built-in default) and applies it.
    void SetDefaultRenderState(ShaderParameterKey key, const uint32_t* value);
    void ResetRenderStateAll();
    // Null outside 220-238.
    static RenderStateInfo* GetRenderStateInfo(ShaderParameterKey key);
    // False outside 220-238.
    static bool IsUpdateRenderStateOnShadowPass(ShaderParameterKey key);
    // Words of a material parameter's value: the render state's count for 220-238, otherwise by
    // data type (sampler 2, float 1, vec2 2, vec3 3, vec4 4, mat4 16); 0xFFFFFFFF for any other
    // type and for keys from 239 on.
    static uint32_t GetMaterialParamValueCount(uint32_t key);

    int32_t GetMeshCounter() const { return meshCounter; }
    void ResetMeshCounter() { meshCounter = 0; }
    int32_t GetRenderStateCounter() const { return renderStateCounter; }
    void ResetRenderStateCounter() { renderStateCounter = 0; }

    // Binds the sampler's texture on its unit with its filter and wrap modes. May rewrite the
    // minification code in `sampler` to suit the texture's mip levels. A texture whose build or
    // initialisation failed is not bound; units the context does not have bind nothing.
    void SetActiveSampler(Sampler& sampler);
    // Tells the sampler cache that something bound a texture on `unit` behind its back: the
    // next SetActiveSampler on that unit binds again. Units outside the cache are ignored.
    ZORVO_INTERNAL void InvalidateSamplerUnit(uint32_t unit);

    static uint32_t AnimeBufferSize() { return AnimeBufferBytes; }
    void* GetAnimeBuffer() { return animeBuffer; }
    AnimScratchContext* GetAnimeContext() { return animeContext; }

    // Stores `shader`; true when it differs from the one stored before.
    bool BackupShader(zorvoShader* shader);

    static int32_t GetTargetFPS();
    static void SetTargetFPS(int32_t fps, bool fixFrameRate);
    static bool IsFixFrameRate();

    // The shader-parameter table.
    static uint32_t GetNumShaderParameterInfo() { return SPK_Num; }
    // Null for keys from 239 on.
    static ShaderParameterInfo* GetShaderParameterInfoByKey(uint32_t key);
    static ShaderParameterInfo* GetShaderParameterInfoByHash(uint32_t hash);
    static ShaderParameterInfo* GetShaderParameterInfoByName(const char* name);

    // Scene parameters. A setter stores a value only when some component differs from the stored
    // one by 2^-23 or more (SetMipBias and SetShadowDensity: when it is not equal), and then
    // stamps the value's table entry with the frame counter; each part of a multi-part setter is
    // tested and stamped on its own. Lamp indices outside 0-2 (directional) and 0-6 (point) are
    // ignored with a log line; the getters give a zero vector for them.
    void SetAmbientLight(const Vec<3>& color);
    // Sky direction normalised; the sky colour is the ambient colour.
    void SetHemisphereLight(const Vec<3>& direction, const Vec<3>& skyColor,
                            const Vec<3>& groundColor);
    // Direction normalised; colour = intensity x color.
    void SetDirectionalLight(int32_t index, const Vec<3>& direction, float intensity,
                             const Vec<3>& color);
    // Position (position, range); colour (intensity x color, 1).
    void SetPointLight(int32_t index, const Vec<3>& position, float intensity, const Vec<3>& color,
                       float range);
    // Fog parameters (far / (far - near), -1 / (far - near), alpha).
    void SetFog(float fogNear, float fogFar, float alpha, const Vec<3>& color);
    void SetMipBias(float bias);
    // Stores without test or stamp.
    void SetMipmapBias(float bias) { mipBias = bias; }
    void SetShadowColor(const Vec<3>& color);
    void SetShadowDensity(float density);
    // Cover scale (1/h, 1/v, 0) and offset (x, y, 0), without test or stamp.
    void SetCoverScale(float h, float v);
    void SetCoverOffset(float x, float y);
    // The sampler's texture (null: the fallback texture); unit and sampler state untouched.
    void SetBackBufferTexture(zorvoTexture* texture);
    void SetCoverTexture(zorvoTexture* texture);
    // Does nothing.
    void SetShadowTexture(zorvoTexture* texture) { (void)texture; }
    // View = inverse of camera, view-projection = projection x view; View, ViewInverse,
    // ViewProj (transposed) and CameraPosition are tested and stamped.
    void SetViewProjection(const Mat<4, 4>& camera, const Mat<4, 4>& projection);
    // Builds an orthographic box (half extent fov, -zFar to zFar) or a perspective projection
    // (vertical fov in radians); aspect < 0 takes it from the screen record. The render
    // projection matrix is screen x that projection.
    void SetViewProjection(const Mat<4, 4>& camera, float fov, float zNear, float zFar,
                           bool orthographic, const Mat<4, 4>& screen, float aspect);
    // Fits the shadow matrix LightViewProj around the view of the last SetViewProjection, seen
    // along `light`'s z axis (camera-to-world of the light camera): a perspective of aspect 1
    // from fov (radians), zNear and zFar, fitted out to zFar / 2. Stores it transposed and
    // stamps it. A degenerate input whose fit is not finite keeps the previous value (still
    // stamped) and logs one line per render context.
    void SetShadowViewProjection(const Mat<4, 4>& light, float fov, float zNear, float zFar);

    const Vec<3>& GetAmbientLightColor() const { return ambientColor; }
    const Vec<3>& GetHemisphereLightDirection() const { return skyDir; }
    const Vec<3>& GetHemisphereLightGroundColor() const { return groundColor; }
    const Vec<3>& GetDirectionalLightDir(int32_t index) const;
    // Intensity x colour.
    const Vec<3>& GetDirectionalLightColor(int32_t index) const;
    // w = range.
    const Vec<4>& GetPointLightPosition(int32_t index) const;
    // Intensity x colour, w = 1.
    const Vec<4>& GetPointLightColor(int32_t index) const;
    const Vec<3>& GetFogColor() const { return fogColor; }
    float GetFogAlpha() const { return fogParams.z; }
    float GetMipmapBias() const { return mipBias; }
    const Vec<3>& GetShadowColor() const { return shadowColor; }
    float GetShadowDensity() const { return shadowDensity; }
    const Mat<4, 4>& GetRenderViewMatrix() const { return renderViewMatrix; }
    const Mat<4, 4>& GetRenderProjectionMatrix() const { return renderProjectionMatrix; }
    const Mat<4, 4>& GetRenderViewProjectionMatrix() const { return renderViewProjectionMatrix; }

    // GL calls issued so far by SetRenderState for `key`, and texture binds by SetActiveSampler.
    ZORVO_INTERNAL static uint32_t GetRenderStateGLCallCount(ShaderParameterKey key);
    ZORVO_INTERNAL static uint32_t GetSamplerBindCount();
    // False when the last construction found no usable GL context.
    ZORVO_INTERNAL static bool IsGLReady();

private:
    friend struct zorvoRenderContextTestPeer;

    static constexpr uint32_t AnimeBufferBytes = 0x80000;

    struct RenderStateKeyList {
        uint32_t count;
        uint32_t keys[SPK_NumRenderStates];
    };

    explicit zorvoRenderContext(HDC dc);
    ~zorvoRenderContext() override;

    bool PlatformInit(HDC dc);
    void PlatformTerminate();
    // Issues the GL call of the state; keys outside 220-238 do nothing.
    void SetRenderState(ShaderParameterKey key, const uint32_t* value);
    // Game units to pixels of `target` (null: the device), each truncated toward zero and
    // clamped to the int range; non-finite results give 0.
    void ConvertXYWH01toPixel(const float* rect, int32_t* pixels, zorvoRenderTarget* target);
    void UpdateGrovalParamFrame() { ++frameCounter; }
    // Stores `value` and stamps `key` when it differs from `stored`: by 2^-23 in some
    // component for vectors and matrices, by exact inequality for floats.
    template <typename T>
    void StoreChanged(T& stored, const T& value, ShaderParameterKey key);
    void StoreChanged(float& stored, float value, ShaderParameterKey key);
    void StampParameter(ShaderParameterKey key);

    void BindGlobalParameters();
    void UnbindGlobalParameters();
    // Records a value BeginScene forced on GL and keeps the non-default list true to it, so a
    // forced value away from the default is restored at the next draw end that does not request
    // it, and one at the default costs nothing.
    static void ForceCurrentRenderState(ShaderParameterKey key, const uint32_t* value);
    static RenderStateInfo* RenderStateEntry(uint32_t key);
    static bool ListContains(const RenderStateKeyList& list, uint32_t key);
    static void ListAdd(RenderStateKeyList& list, uint32_t key);
    static void ListRemove(RenderStateKeyList& list, uint32_t key);

    Mat<4, 4> world;
    Mat<4, 4> renderViewMatrix;
    Mat<4, 4> renderProjectionMatrix;
    Mat<4, 4> renderViewProjectionMatrix;
    Mat<4, 4> cameraMatrix;
    Mat<4, 4> worldInverse;
    Mat<4, 4> view;
    Mat<4, 4> transposedProjection;
    Mat<4, 4> viewProj;
    Mat<4, 4> viewInverse;
    Mat<4, 4> lightViewProj;
    Vec<3> cameraPosition;
    Vec<3> dirLampDir[numDirLithts];
    Vec<3> dirLampColor[numDirLithts];
    Vec<4> pointLampPos[numPointLithts];
    Vec<4> pointLampColor[numPointLithts];
    Vec<3> ambientColor;
    Vec<3> skyDir;
    Vec<3> groundColor;
    Vec<3> fogParams;
    Vec<3> fogColor;
    float mipBias = 0.0f;
    float shadowDensity = 0.0f;
    uint32_t currentPassFilter = 0;
    zorvoRenderTarget* currentRenderTarget = nullptr;
    // Installed by SetBackBufferTexture(null) and SetCoverTexture(null); nothing sets it.
    zorvoTexture* fallbackTexture = nullptr;
    Sampler shadowSampler;
    Sampler backBufferSampler;
    Sampler coverSampler;
    Vec<3> coverScale;
    Vec<3> coverOffset;
    Vec<3> shadowColor;
    zorvoShader* backupShader = nullptr;
    int32_t meshCounter = 0;
    int32_t renderStateCounter = 0;
    AnimScratchContext* animeContext = nullptr;
    uint8_t* animeBuffer = nullptr;
    uint32_t frameCounter = 1;
    bool shadowFitFailureLogged = false;
    Sampler samplerCache[NumCachedSamplerUnits];

    // Process-wide state.
    static zorvoRenderContext* instance;
    // Device-context and GL-context handles of a context this object created; this platform
    // creates none, so both stay null.
    static HDC deviceContext;
    static void* glContext;
    static uint32_t defaultFramebuffer;
    static bool firstScene;
    static RenderStateInfo renderStateInfo[SPK_NumRenderStates];
    static RenderStateKeyList nonDefaultList;
    static RenderStateKeyList touchedList;
    static int32_t targetFPS;
    static bool fixFrameRate;
};

} // namespace zorvo
