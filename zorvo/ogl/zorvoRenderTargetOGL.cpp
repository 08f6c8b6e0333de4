// The OpenGL half of zorvoRenderTarget.
#include <zorvo/render/zorvoRenderTarget.h>

#include <GL/glew.h>

#include <cstdio>
#include <string>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/ogl/GLError.h>
#include <zorvo/render/zorvoTexture.h>

namespace zorvo {
namespace {

// Builds a framebuffer around a colour texture, adds a depth or depth-stencil renderbuffer when
// asked, and then binds it for drawing or reads its pixels. The GL names live in a GLObjects that
// the original shares with its clones, while each target keeps plain copies for its GL calls.
// Initialize creates the names for the original on the Host thread; Render and
// ReadColorBufferImage go through WaitInitialize first and give up if it fails. Release by the
// original deletes the names for the clones as well.
const char kSource[] = "ogl/zorvoRenderTargetOGL.cpp";

} // namespace

// The GL objects go with the last holder of `gl`.
zorvoRenderTarget::~zorvoRenderTarget() { DropTextures(); }

zorvoRenderTarget::GLObjects::~GLObjects() { Delete(); }

// Both names end at 0 even without loaded GL, so a repeated call, such as the destructor's after
// an explicit Delete, finds nothing left to do.
void zorvoRenderTarget::GLObjects::Delete() {
    // Without loaded GL (the context is gone) there is nothing left to delete.
    if (GLEntryPointsLoaded()) {
        if (depthBuffer) {
            const GLuint name = depthBuffer;
            glDeleteRenderbuffers(1, &name);
        }
        if (frameBuffer) {
            const GLuint name = frameBuffer;
            glDeleteFramebuffers(1, &name);
        }
    }
    depthBuffer = 0;
    frameBuffer = 0;
}

// Deletes the GL objects the original shares with its clones.
void zorvoRenderTarget::DeleteGLObjects() {
    // Delete empties the shared object itself. Reset alone would keep the GL objects alive for as
    // long as a clone still held them.
    if (gl) gl->Delete();
    gl.Reset();
    frameBuffer = 0;
    depthBuffer = 0;
}

void zorvoRenderTarget::Initialize() {
    ZORVO_EXPECT_THREAD(Host, "zorvoRenderTarget::Initialize");
    if (IsInitializeEnd()) return;
    if (!IsOriginal()) {
        // A clone takes the original's framebuffer; it never makes one of its own.
        WaitInitialize();
        return;
    }
    const char* resourceName = ResourceName() ? ResourceName() : "";
    if (!GLEntryPointsLoaded()) {
        InitializeError((std::string(resourceName) + " : GL is not loaded\n").c_str());
        return;
    }
    DeleteGLObjects();
    if (!gl.Create()) {
        InitializeError(ErrOutOfMemory);
        return;
    }
    // The caller's bindings are saved because the setup below binds its own framebuffer and
    // renderbuffer.
    GLint previousFramebuffer = 0, previousRenderbuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &previousRenderbuffer);

    GLuint name = 0;
    glGenFramebuffers(1, &name);
    frameBuffer = name;
    gl->frameBuffer = name;
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    CheckGLError(kSource, __LINE__);

    if (colorTexture) {
        const GLuint texture = colorTexture->GetTextureHandle();
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    }
    if (!depthTexture && depth) {
        GLuint renderbuffer = 0;
        glGenRenderbuffers(1, &renderbuffer);
        depthBuffer = renderbuffer;
        gl->depthBuffer = renderbuffer;
        glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
        const GLsizei w = static_cast<GLsizei>(width);
        const GLsizei h = static_cast<GLsizei>(height);
        // Depth and stencil share one packed renderbuffer, 24 + 8 bits per pixel, attached at both
        // points; without stencil a 24-bit depth buffer is enough.
        if (stencil) {
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                      depthBuffer);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                      depthBuffer);
        } else {
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                      depthBuffer);
        }
    }
    CheckGLError(kSource, __LINE__);
    // The status describes the framebuffer bound at this moment, so it must be read before the old
    // binding returns.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);

    // Restoring ahead of the status test gives the success and failure paths the same bindings,
    // and the failed framebuffer is no longer bound when it is deleted.
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previousRenderbuffer));
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        // Nothing can be drawn into it: the target fails with the status in its log line.
        DeleteGLObjects();
        char message[160];
        std::snprintf(message, sizeof message, "%s : incomplete framebuffer (0x%x)\n", resourceName,
                      status);
        InitializeError(message);
        return;
    }
    InitializeSuccess();
}

bool zorvoRenderTarget::Release() {
    // A clone only resets its own state; the GL objects belong to the original.
    if (IsOriginal()) DeleteGLObjects();
    Uninitialize();
    return true;
}

void zorvoRenderTarget::Render() {
    if (!WaitInitialize()) return;
    // The target stays bound on return, with viewport and scissor box covering its whole area, so
    // later draws land in it until something else is bound.
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glScissor(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
}

bool zorvoRenderTarget::ReadColorBufferImage(uint8_t* data, int32_t x, int32_t y, int32_t w,
                                             int32_t h) {
    if (!WaitInitialize()) return false;
    // -1 stands for the full width or height. `data` receives 4 bytes per pixel: a 3 x 2 region
    // takes 24 bytes.
    if (w == -1) w = static_cast<int32_t>(width);
    if (h == -1) h = static_cast<int32_t>(height);
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, data);
    CheckGLError(kSource, __LINE__);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    return true;
}

} // namespace zorvo
