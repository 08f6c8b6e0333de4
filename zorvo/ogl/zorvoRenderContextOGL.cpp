// The OpenGL half of zorvoRenderContext: context adoption, scenes, render states and samplers.
#include <zorvo/render/zorvoRenderContext.h>

#include <GL/glew.h>
#include <SDL.h>

#include <bit>
#include <cstring>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/zorvoSystemInfo.h>
#include <zorvo/ogl/GLError.h>
#include <zorvo/render/zorvoRenderTarget.h>
#include <zorvo/render/zorvoTexture.h>

namespace zorvo {

namespace {

// Adopts the GL context that is already current and turns the engine's scenes, render states and
// samplers into GL calls. PlatformInit has to succeed first: it sets glReady, without which the
// drawing calls here do nothing. BeginScene then binds and clears the target and brings the cached
// states and samplers into line with what it sent to GL directly. Between BeginScene and EndScene,
// SetRenderState issues single states and SetActiveSampler binds textures, skipping a unit whose
// cached sampler is unchanged. Unset marks a cached word as unknown; read as a float it is a NaN,
// so no real coordinate has this pattern.
constexpr uint32_t Unset = 0xFFFFFFFFu;

// Indexed by the filter and wrap codes of a SamplerState.
constexpr GLint FilterTable[SamplerState::NumFilterCodes] = {
    GL_LINEAR,
    GL_NEAREST,
    GL_LINEAR,
    GL_NEAREST_MIPMAP_NEAREST,
    GL_LINEAR_MIPMAP_NEAREST,
    GL_LINEAR_MIPMAP_LINEAR,
    GL_LINEAR_MIPMAP_LINEAR,
};
// Codes 0, 1 and 4 all repeat; only 2 mirrors and only 3 clamps.
constexpr GLint WrapTable[SamplerState::NumWrapCodes] = {
    GL_REPEAT, GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_REPEAT,
};

// Whether the GL entry points are loaded and a context was current at the last construction.
bool glReady = false;
// Stays 0 until PlatformInit has asked the context.
GLint maxTextureUnits = 0;
// Counts the calls that reached GL, indexed by key minus SPK_RenderStateFirst. Neither
// PlatformInit nor PlatformTerminate resets these totals.
uint32_t renderStateGLCalls[SPK_NumRenderStates] = {};
// Counts completed binds only; cache hits and early returns in SetActiveSampler are not included.
uint32_t samplerBinds = 0;

// An out-of-range code falls back to entry 0, linear filtering here and repeat in WrapCode, so the
// table lookups stay within bounds.
uint32_t FilterCode(uint32_t code) { return code < SamplerState::NumFilterCodes ? code : 0; }
uint32_t WrapCode(uint32_t code) { return code < SamplerState::NumWrapCodes ? code : 0; }

bool IsMipmapFilter(GLint filter) { return filter != GL_LINEAR && filter != GL_NEAREST; }

// glGetError hands back one flag at a time, hence the loop. The limit of 32 keeps it from spinning
// forever if GL reports an error on each call, as can happen without a usable context.
void DrainGLErrors() {
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {}
}

} // namespace

// Name, value names, key, default, built-in default, current (unset until the first reset),
// value types, value count, update on the shadow pass.
RenderStateInfo zorvoRenderContext::renderStateInfo[SPK_NumRenderStates] = {
    {"alpha_func",
     {"_func", "_ref", "", ""},
     SPK_alpha_func,
     {GL_GREATER, 0, 0, 0},
     {GL_GREATER, 0, 0, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, RSVT_Float, 0, 0},
     2,
     0},
    {"alpha_test_enable",
     {"_enabled", "", "", ""},
     SPK_alpha_test_enable,
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, 0, 0, 0},
     1,
     0},
    {"blend_func",
     {"_sRGBA", "_dRGBA", "", ""},
     SPK_blend_func,
     {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 0, 0},
     {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 0, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, RSVT_Int, 0, 0},
     2,
     0},
    {"blend_equation",
     {"_mode", "", "", ""},
     SPK_blend_equation,
     {GL_FUNC_ADD, 0, 0, 0},
     {GL_FUNC_ADD, 0, 0, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, RSVT_Int, 0, 0},
     2,
     0},
    {"blend_enable",
     {"_enabled", "", "", ""},
     SPK_blend_enable,
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, 0, 0, 0},
     1,
     0},
    {"cull_face",
     {"_mode", "", "", ""},
     SPK_cull_face,
     {GL_BACK, 0, 0, 0},
     {GL_BACK, 0, 0, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, 0, 0, 0},
     1,
     1},
    {"cull_face_enable",
     {"_enabled", "", "", ""},
     SPK_cull_face_enable,
     {1, 0, 0, 0},
     {1, 0, 0, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, 0, 0, 0},
     1,
     1},
    {"depth_func",
     {"_mode", "", "", ""},
     SPK_depth_func,
     {GL_LEQUAL, 0, 0, 0},
     {GL_LEQUAL, 0, 0, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, 0, 0, 0},
     1,
     1},
    {"depth_mask",
     {"_enabled", "", "", ""},
     SPK_depth_mask,
     {1, 0, 0, 0},
     {1, 0, 0, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, 0, 0, 0},
     1,
     1},
    {"depth_test_enable",
     {"_enabled", "", "", ""},
     SPK_depth_test_enable,
     {1, 0, 0, 0},
     {1, 0, 0, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, 0, 0, 0},
     1,
     1},
    {"polygon_offset",
     {"_factor", "_units", "", ""},
     SPK_polygon_offset,
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Float, RSVT_Float, 0, 0},
     2,
     1},
    {"polygon_offset_fill_enable",
     {"_enabled", "", "", ""},
     SPK_polygon_offset_fill_enable,
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, 0, 0, 0},
     1,
     1},
    {"color_mask",
     {"_red", "_green", "_blue", "_alpha"},
     SPK_color_mask,
     {1, 1, 1, 1},
     {1, 1, 1, 1},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, RSVT_Int, RSVT_Int, RSVT_Int},
     4,
     1},
    {"stencil_func",
     {"_func", "_ref", "_mask", ""},
     SPK_stencil_func,
     {GL_ALWAYS, 0, 0xFF, 0},
     {GL_ALWAYS, 0, 0xFF, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, RSVT_Int, RSVT_Int, 0},
     3,
     0},
    {"stencil_mask",
     {"_mask", "", "", ""},
     SPK_stencil_mask,
     {0xFF, 0, 0, 0},
     {0xFF, 0, 0, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, 0, 0, 0},
     1,
     0},
    {"stencil_op",
     {"_fail", "_zfail", "_zpass", ""},
     SPK_stencil_op,
     {GL_KEEP, GL_KEEP, GL_KEEP, 0},
     {GL_KEEP, GL_KEEP, GL_KEEP, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, 0, 0, 0},
     3,
     0},
    {"stencil_test_enable",
     {"_enabled", "", "", ""},
     SPK_stencil_test_enable,
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, 0, 0, 0},
     1,
     0},
    {"scissor_test_enable",
     {"_enabled", "", "", ""},
     SPK_scissor_test_enable,
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Int, 0, 0, 0},
     1,
     0},
    {"scissor",
     {"_x", "_y", "_width", "_height"},
     SPK_scissor,
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {Unset, Unset, Unset, Unset},
     {RSVT_Float, RSVT_Float, RSVT_Float, RSVT_Float},
     4,
     0},
};

// Returns true only with a current context and loaded entry points. A foreign device-context
// handle is not an error: it is reported once and the current context is used anyway.
bool zorvoRenderContext::PlatformInit(HDC dc) {
    // Cleared first, so each failing return below leaves drawing switched off even if an earlier
    // context had worked.
    glReady = false;
    if (dc && dc != CurrentContextDeviceContext()) {
        static bool told = false;
        if (!told) {
            told = true;
            zorvo_printf("zorvoRenderContext : device-context handles are not supported on this "
                         "platform; using the current GL context\n");
        }
    }
    // Checked before glewInit, which needs a current context to look up its functions.
    if (!SDL_GL_GetCurrentContext()) {
        zorvo_printf("zorvoRenderContext : no GL context is current; nothing will be drawn\n");
        return false;
    }
    // Makes GLEW load entry points that a core context does not announce through the old extension
    // string.
    glewExperimental = GL_TRUE;
    const GLenum result = glewInit();
    // The loader's probing may leave error flags behind.
    DrainGLErrors();
    if (result != GLEW_OK) {
        zorvo_printf("zorvoRenderContext : glewInit failed: %s\n",
                     reinterpret_cast<const char*>(glewGetErrorString(result)));
        return false;
    }
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    // The window's framebuffer is not number 0 on every platform, so whatever is bound now counts
    // as the default. The caller must therefore not have an offscreen framebuffer bound at this
    // point.
    defaultFramebuffer = static_cast<uint32_t>(framebuffer);
    maxTextureUnits = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &maxTextureUnits);
    ZORVO_CHECK_GL_ERROR();
    glReady = true;
    // The cached render states describe the context adopted before, if any: a new one starts
    // from GL's own defaults, so the first scene sends every state again.
    firstScene = true;
    return true;
}

void zorvoRenderContext::PlatformTerminate() {
    // This platform adopts the current context and creates none, so there is none to delete.
    deviceContext = nullptr;
    glContext = nullptr;
    glReady = false;
}

bool zorvoRenderContext::IsGLReady() { return glReady; }

// Keys outside the render-state range give 0. The two alpha-test keys also stay at 0, because
// SetRenderState returns for them before counting.
uint32_t zorvoRenderContext::GetRenderStateGLCallCount(ShaderParameterKey key) {
    if (key < SPK_RenderStateFirst || key > SPK_RenderStateLast) return 0;
    return renderStateGLCalls[key - SPK_RenderStateFirst];
}

uint32_t zorvoRenderContext::GetSamplerBindCount() { return samplerBinds; }

// Opens a scene on `target`, or on the default framebuffer when it is null. The cache updates at
// the end run even when GL is not ready.
void zorvoRenderContext::BeginScene(zorvoRenderTarget* target, const Vec<4>& clearColor,
                                    bool clearColorBuffer, bool clearDepthStencil) {
    // The full reset comes before everything else, so the masks and scissor box set below are not
    // overwritten by it.
    if (firstScene) {
        ResetRenderStateAll();
        firstScene = false;
    }
    // Set even without GL, and before any scissor request, because SetRenderState converts scissor
    // rectangles against this target.
    currentRenderTarget = target;
    if (glReady) {
        if (target) {
            target->Render();
        } else {
            const zorvoSystemInfo& info = zorvoSystemInfo::Instance();
            glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer);
            glViewport(0, 0, info.GetDeviceW(), info.GetDeviceH());
            // glClear obeys the scissor test. If an earlier draw left it enabled, a box of the
            // full device size still lets the clear reach the whole screen.
            glScissor(0, 0, info.GetDeviceW(), info.GetDeviceH());
        }
        // A draw that masked writes must not turn the clear into nothing.
        glDepthMask(GL_TRUE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glStencilMask(0xFF);
        glClearColor(clearColor.x, clearColor.y, clearColor.z, clearColor.w);
        glClearStencil(0);
        GLbitfield mask = 0;
        if (clearColorBuffer) mask |= GL_COLOR_BUFFER_BIT;
        if (clearDepthStencil) mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
        if (mask) glClear(mask);
        ZORVO_CHECK_GL_ERROR();
    }
    static constexpr uint32_t depthOn[RenderStateInfo::NumWords] = {1, 0, 0, 0};
    static constexpr uint32_t colorOn[RenderStateInfo::NumWords] = {1, 1, 1, 1};
    static constexpr uint32_t stencilOn[RenderStateInfo::NumWords] = {0xFF, 0, 0, 0};
    // The masks above were set behind the cache's back. Recording the same values here keeps a
    // later request from being judged against an outdated entry.
    ForceCurrentRenderState(SPK_depth_mask, depthOn);
    ForceCurrentRenderState(SPK_color_mask, colorOn);
    ForceCurrentRenderState(SPK_stencil_mask, stencilOn);
    // The scene's scissor box replaced the cached one: the next request issues glScissor.
    RenderStateEntry(SPK_scissor)->currentValue[0] = Unset;
    // Empties the units' cache, so the first sampler set on a unit in this scene is bound again
    // even if it equals the last one of the scene before.
    for (auto& s : samplerCache) s = Sampler();
    UpdateGrovalParamFrame();
}

// Leaves no program in use, unit 0 active and the default framebuffer bound. The render states and
// currentRenderTarget keep their last values.
void zorvoRenderContext::EndScene() {
    if (!glReady) return;
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer);
    ZORVO_CHECK_GL_ERROR();
}

void zorvoRenderContext::SetRenderState(ShaderParameterKey key, const uint32_t* v) {
    if (key < SPK_RenderStateFirst || key > SPK_RenderStateLast || !glReady) return;
    auto enable = [](GLenum cap, uint32_t on) {
        if (on) {
            glEnable(cap);
        } else {
            glDisable(cap);
        }
    };
    switch (key) {
    case SPK_alpha_func:
    case SPK_alpha_test_enable:
        // No fixed-function alpha test in the core profile; the shaders read these.
        return;
    case SPK_blend_func: glBlendFunc(v[0], v[1]); break;
    // One mode serves both colour and alpha.
    case SPK_blend_equation: glBlendEquationSeparate(v[0], v[0]); break;
    case SPK_blend_enable: enable(GL_BLEND, v[0]); break;
    case SPK_cull_face: glCullFace(v[0]); break;
    case SPK_cull_face_enable: enable(GL_CULL_FACE, v[0]); break;
    case SPK_depth_func: glDepthFunc(v[0]); break;
    // Only the low byte counts, so 1 enables writing and 0 masks it.
    case SPK_depth_mask: glDepthMask(static_cast<GLboolean>(v[0] & 0xFFu)); break;
    case SPK_depth_test_enable: enable(GL_DEPTH_TEST, v[0]); break;
    case SPK_polygon_offset:
        // bit_cast recovers the floats; an ordinary conversion would turn the pattern of 1.0f into
        // 1065353216.0.
        glPolygonOffset(std::bit_cast<float>(v[0]), std::bit_cast<float>(v[1]));
        break;
    case SPK_polygon_offset_fill_enable: enable(GL_POLYGON_OFFSET_FILL, v[0]); break;
    case SPK_color_mask:
        glColorMask(static_cast<GLboolean>(v[0] & 0xFFu), static_cast<GLboolean>(v[1] & 0xFFu),
                    static_cast<GLboolean>(v[2] & 0xFFu), static_cast<GLboolean>(v[3] & 0xFFu));
        break;
    case SPK_stencil_func: glStencilFunc(v[0], static_cast<GLint>(v[1]), v[2]); break;
    case SPK_stencil_mask: glStencilMask(v[0]); break;
    case SPK_stencil_op: glStencilOp(v[0], v[1], v[2]); break;
    case SPK_stencil_test_enable: enable(GL_STENCIL_TEST, v[0]); break;
    case SPK_scissor_test_enable: enable(GL_SCISSOR_TEST, v[0]); break;
    case SPK_scissor: {
        const float rect[4] = {std::bit_cast<float>(v[0]), std::bit_cast<float>(v[1]),
                               std::bit_cast<float>(v[2]), std::bit_cast<float>(v[3])};
        int32_t pixels[4];
        // The result depends on the current target as well as on the four words, so the same
        // request can mean a different pixel box in another scene.
        ConvertXYWH01toPixel(rect, pixels, currentRenderTarget);
        glScissor(pixels[0], pixels[1], pixels[2], pixels[3]);
        break;
    }
    default: return;
    }
    // Reached only by keys that made a GL call; the alpha-test and default cases have already
    // returned.
    ++renderStateGLCalls[key - SPK_RenderStateFirst];
    ZORVO_CHECK_GL_ERROR();
}

// Binds the sampler's texture to its unit and sets filters and wrapping. The argument is not const
// because its minification code is rewritten to suit the texture's mip levels.
void zorvoRenderContext::SetActiveSampler(Sampler& sampler) {
    if (!glReady) return;
    const uint32_t unit = sampler.textureUnit;
    const bool cached = unit < NumCachedSamplerUnits;
    // Compares the whole struct byte by byte, texture pointer and sampler state included. Units
    // from NumCachedSamplerUnits upwards have no cache entry and are bound on each call.
    if (cached && std::memcmp(&samplerCache[unit], &sampler, sizeof(Sampler)) == 0) return;
    if (static_cast<GLint>(unit) >= maxTextureUnits) {
        static bool told = false;
        if (!told) {
            told = true;
            zorvo_printf("zorvoRenderContext : texture unit %u is beyond the %d units of this GL "
                         "context; nothing is bound\n",
                         unit, maxTextureUnits);
        }
        return;
    }
    glActiveTexture(GL_TEXTURE0 + unit);
    ZORVO_CHECK_GL_ERROR();
    zorvoTexture* texture = sampler.texture;
    // Without a texture the unit becomes active but keeps its previous binding, and the cache
    // entry is left alone.
    if (!texture) return;
    if (!texture->WaitBuild()) return;

    // Match the minification filter to the texture's mip levels.
    uint32_t minCode = FilterCode(sampler.samplerState.MinFilter());
    const uint32_t mips = texture->GetNumMips();
    if (mips == 1) {
        // With a single level, codes 2 and above become 0, plain linear, since there are no
        // further levels to choose from. Codes 0 and 1 stay.
        if (minCode >= 2) minCode = 0;
    } else if (mips > 1) {
        // With several levels, plain linear becomes code 5, GL_LINEAR_MIPMAP_LINEAR, so the
        // smaller levels get used. Codes above 1 are kept as requested.
        if (minCode == 0) {
            minCode = 5;
        } else if (minCode == 1) {
            minCode = 2;
        }
    }
    // Written back so that the caller's sampler and the cached copy carry the same code. A second
    // pass changes nothing more, as 5 stays 5, so the next identical call matches the cache.
    sampler.samplerState.SetMinFilter(minCode);

    if (!texture->WaitInitialize()) return;

    const GLenum target = texture->GetTextureType();
    GLint magFilter = FilterTable[FilterCode(sampler.samplerState.MagFilter())];
    // Magnification has no mipmap filters.
    if (IsMipmapFilter(magFilter)) magFilter = GL_LINEAR;
    // The filter and wrap settings below are stored in the texture object bound to the active
    // unit, so the bind has to come first.
    glBindTexture(target, texture->GetTextureHandle());
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magFilter);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, FilterTable[minCode]);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, WrapTable[WrapCode(sampler.samplerState.WrapS())]);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, WrapTable[WrapCode(sampler.samplerState.WrapT())]);
    ++samplerBinds;
    ZORVO_CHECK_GL_ERROR();
    // Stored only after everything succeeded. If the texture was not ready and the function
    // returned earlier, the old entry remains and the next call tries again.
    if (cached) samplerCache[unit] = sampler;
}

} // namespace zorvo
