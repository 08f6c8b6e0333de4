// The OpenGL half of zorvoRenderTarget.
#include <zorvo/render/zorvoRenderTarget.h>

#include <GL/glew.h>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/ogl/zorvoGLError.h>
#include <zorvo/render/zorvoTexture.h>

namespace zorvo {
namespace {

const char kSource[] = "ogl/zorvoRenderTargetOGL.cpp";


} // namespace

zorvoRenderTarget::~zorvoRenderTarget() {
    if (InstanceCount() <= 1) DeleteGLObjects();
    DropTextures();
}

void zorvoRenderTarget::DeleteGLObjects() {
    if (depthBuffer) {
        const GLuint name = depthBuffer;
        glDeleteRenderbuffers(1, &name);
        depthBuffer = 0;
    }
    if (frameBuffer) {
        const GLuint name = frameBuffer;
        glDeleteFramebuffers(1, &name);
        frameBuffer = 0;
    }
}

void zorvoRenderTarget::Initialize() {
    if (IsInitializeEnd()) return;
    if (!IsOriginal()) {
        // A clone takes the original's framebuffer; it never makes one of its own.
        WaitInitialize();
        return;
    }
    GLint previousFramebuffer = 0, previousRenderbuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &previousRenderbuffer);

    GLuint name = 0;
    glGenFramebuffers(1, &name);
    frameBuffer = name;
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
        glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
        const GLsizei w = static_cast<GLsizei>(width);
        const GLsizei h = static_cast<GLsizei>(height);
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
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        const char* resourceName = ResourceName();
        zorvo_printf("%s : incomplete framebuffer (0x%x)\n", resourceName ? resourceName : "",
                     status);
    }

    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previousRenderbuffer));
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    InitializeSuccess();
}

bool zorvoRenderTarget::Release() {
    if (IsOriginal()) DeleteGLObjects();
    Uninitialize();
    return true;
}

void zorvoRenderTarget::Render() {
    if (!WaitInitialize()) return;
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glScissor(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
}

bool zorvoRenderTarget::ReadColorBufferImage(uint8_t* data, int32_t x, int32_t y, int32_t w,
                                             int32_t h) {
    if (!WaitInitialize()) return false;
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
