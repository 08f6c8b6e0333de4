#include <zorvo/ogl/GLError.h>

#include <GL/glew.h>

#include <zorvo/core/zorvoLog.h>

namespace zorvo {

namespace {

// A context that is lost or not current may report an error on every read; the flags a healthy
// context can hold at once are far fewer.
constexpr int MaxErrorReads = 32;

} // namespace

bool GLEntryPointsLoaded() {
    return glCreateShader && glCreateProgram && glDeleteProgram && glGenFramebuffers &&
           glDeleteFramebuffers && glGenRenderbuffers && glDeleteRenderbuffers &&
           glCheckFramebufferStatus && glCompressedTexImage2D;
}

bool CheckGLError(const char* file, int line) {
    bool any = false;
    for (int i = 0; i < MaxErrorReads; ++i) {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR) break;
        any = true;
        zorvo_printf("%s(0x%x):%s%d", GetGLErrorName(error), error, file ? file : "", line);
    }
    return any;
}

} // namespace zorvo
