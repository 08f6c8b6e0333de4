// The OpenGL half of zorvoParticle.
#include <zorvo/scene/zorvoParticle.h>

#include <GL/glew.h>

#include <cstddef>
#include <string>

#include <zorvo/core/Mat.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/zorvoSystemInfo.h>
#include <zorvo/ogl/GLError.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/shaders/detail/ParticlePrograms.h>

namespace zorvo {

namespace {

// Draws particles as instanced quads, blurs the picture in two passes and lays it over the scene.
// CreateGLObjects builds four passes, each with its own program, vertex array and quad buffer,
// plus two offscreen targets. DrawLayer uploads the particles and draws them into fullTarget, Blur
// carries the picture to blurTarget and back, and RenderToScreen blends it over the caller's
// framebuffer. SavedState brackets that run, so the state it lists is returned to the scene. The
// objects have to be created before the first draw, and DeleteGLObjects releases them while the
// context still exists.
const char kSource[] = "ogl/zorvoParticleOGL.cpp";

// Takes the line from the caller, because __LINE__ written in here would report this helper
// instead of the place that failed.
void CheckError(int line) { CheckGLError(kSource, line); }

// Five floats per corner make 20 bytes from one corner to the next.
constexpr GLsizei kQuadStride = 5 * sizeof(float);

// x, y, z, u, v of the four corners, drawn as a triangle strip.
constexpr float kQuad[20] = {
    -1.0f, -1.0f, 0.0f, 0.0f, 0.0f, //
    1.0f,  -1.0f, 0.0f, 1.0f, 0.0f, //
    -1.0f, 1.0f,  0.0f, 0.0f, 1.0f, //
    1.0f,  1.0f,  0.0f, 1.0f, 1.0f, //
};
// Four corners of 20 bytes each; this fails to compile if the table or the size of float stops
// matching the stride.
static_assert(sizeof(kQuad) == 80);

// Prints a compile or link log ("Vertex %s\n", "Fragment %s\n", "Program %s\n"), read with its
// real length.
void PrintShaderLog(GLuint object, bool program, const char* format) {
    // The length GL reports counts the terminating zero, so a log of "abc" gives 4. It stays 0 if
    // the query fails, which takes the early return.
    GLint length = 0;
    if (program) {
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    } else {
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    }
    // Also keeps log.size() - 1 below from wrapping around on an empty string.
    if (length <= 0) return;
    std::string log(static_cast<size_t>(length), '\0');
    GLsizei written = 0;
    if (program) {
        glGetProgramInfoLog(object, length, &written, log.data());
    } else {
        glGetShaderInfoLog(object, length, &written, log.data());
    }
    // The written count leaves out the terminator: with length 4 and written 3 the string shrinks
    // to 3. If the count is zero or not below length, only the last character, the terminator's
    // place, is dropped.
    log.resize(written > 0 && written < length ? static_cast<size_t>(written) : log.size() - 1);
    // The log goes in as an argument and not as the format, so percent signs in a driver's message
    // print as they are.
    zorvo_printf(format, log.c_str());
}

// Only ever lowers `ok` and never raises it, so one flag can collect the outcome of several
// stages; the caller has to set it to true first. The shader name is returned even after a failed
// compile, and the caller deletes it.
GLuint CompileStage(GLenum type, const std::string& text, bool& ok) {
    const GLuint shader = glCreateShader(type);
    const GLchar* source = text.c_str();
    const GLint length = static_cast<GLint>(text.size());
    glShaderSource(shader, 1, &source, &length);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) ok = false;
    // Printed after success too, since drivers put warnings in the same log.
    PrintShaderLog(shader, false, type == GL_VERTEX_SHADER ? "Vertex %s\n" : "Fragment %s\n");
    return shader;
}

// Compiles and links one program; `ok` reports whether both compiles and the link succeeded.
GLuint LinkProgram(const std::string& vertexText, const std::string& fragmentText, bool& ok) {
    ok = true;
    const GLuint vertex = CompileStage(GL_VERTEX_SHADER, vertexText, ok);
    const GLuint fragment = CompileStage(GL_FRAGMENT_SHADER, fragmentText, ok);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Linking goes ahead even if a stage failed to compile; the link then fails as well and its
    // log is printed with the others.
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) ok = false;
    PrintShaderLog(program, true, "Program %s\n");
    // A linked program keeps its executable without the shader objects. Detaching first lets the
    // deletes below free them at once; an attached shader would stay until the program itself is
    // deleted.
    glDetachShader(program, vertex);
    glDetachShader(program, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return program;
}

// `text` with its first line ("#version 300 es") replaced by "#version 330 core".
std::string DesktopText(const std::string& text) {
    const size_t end = text.find('\n');
    // The kept part starts at the newline itself, so "#version 300 es\nvoid main" becomes
    // "#version 330 core\nvoid main" and line numbers in compile logs still match. A text without
    // a newline is reduced to the version line alone.
    return "#version 330 core" + (end == std::string::npos ? std::string("\n") : text.substr(end));
}

std::string StageText(ParticleProgramText id) {
    const ShaderChunk chunk = GetParticleProgramText(id);
    // Copies by explicit length, so the chunk does not have to end in a zero.
    return std::string(chunk.text, chunk.length);
}

// The GLSL ES 3.00 program; when a compile or the link fails, the same texts once more as
// GLSL 3.30. The program is returned whatever the outcome.
GLuint BuildProgram(ParticleProgramText vertexId, ParticleProgramText fragmentId) {
    const std::string vertexText = StageText(vertexId);
    const std::string fragmentText = StageText(fragmentId);
    bool ok = false;
    const GLuint program = LinkProgram(vertexText, fragmentText, ok);
    if (ok) return program;
    // The failed program is released before the second attempt, so just one program name leaves
    // this function. LinkProgram sets `ok` back to true itself.
    glDeleteProgram(program);
    return LinkProgram(DesktopText(vertexText), DesktopText(fragmentText), ok);
}

// Leaves the new buffer bound to GL_ARRAY_BUFFER. QuadAttributes depends on that and has to be
// called before another buffer is bound.
GLuint NewQuadBuffer() {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
    return buffer;
}

// Attributes 0 (x, y, z) and 1 (u, v) from the bound quad buffer.
void QuadAttributes() {
    // The pointer call records the buffer bound at this moment into the bound vertex array, so
    // later draws need only bind the vertex array. Locations 0 and 1 are fixed here and not
    // queried, so the vertex shaders have to use the same numbers.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kQuadStride, nullptr);
    // The texture coordinates start after three floats, 12 bytes into each corner.
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kQuadStride,
                          reinterpret_cast<const void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
}

// A framebuffer with an RGBA texture of `width` x `height` (each side at least 1), clamped and
// linearly filtered; the framebuffer and texture bindings are left as they were.
ParticleTarget MakeTarget(int32_t width, int32_t height) {
    ParticleTarget target;
    target.width = width < 1 ? 1 : width;
    target.height = height < 1 ? 1 : height;
    GLint bound = 0;
    GLint boundTexture = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &boundTexture);
    // A first value only; DrawLayer overwrites it with the caller's framebuffer on each draw.
    target.previousFrameBuffer = bound;
    GLuint frameBuffer = 0;
    GLuint texture = 0;
    glGenFramebuffers(1, &frameBuffer);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // A null pointer reserves the storage without filling it. The contents are undefined until
    // BindTarget clears them.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, target.width, target.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // GL's default minification filter wants mipmaps. With only level 0 defined the texture would
    // be incomplete and could not be sampled, so this setting is required and not just a matter of
    // quality.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(boundTexture));
    target.frameBuffer = frameBuffer;
    target.colorTexture = texture;
    return target;
}

// Skips names that are zero and then resets the whole record, so deleted names cannot be used
// again and a second call does nothing.
void DeleteTarget(ParticleTarget& target) {
    if (target.frameBuffer) {
        const GLuint name = target.frameBuffer;
        glDeleteFramebuffers(1, &name);
    }
    if (target.colorTexture) {
        const GLuint name = target.colorTexture;
        glDeleteTextures(1, &name);
    }
    target = ParticleTarget();
}

// Makes the target current and empties it to white with zero alpha. Earlier contents are lost, so
// a pass must not bind a target whose picture is still needed. The clear obeys the scissor test
// and the colour mask, which is one reason DrawLayer turns scissoring off beforehand.
void BindTarget(const ParticleTarget& target) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.frameBuffer);
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(0, 0, target.width, target.height);
}

void SetCapability(GLenum capability, GLboolean on) {
    if (on) {
        glEnable(capability);
    } else {
        glDisable(capability);
    }
}

} // namespace

// The raw state Render changes, read before it draws and put back after.
struct zorvoParticle::SavedState {
    // This query returns the draw framebuffer. The read binding is kept apart because binding
    // GL_FRAMEBUFFER, as the passes do, replaces both.
    GLint frameBuffer = 0;
    GLint readFrameBuffer = 0;
    GLint viewport[4] = {};
    GLint program = 0;
    GLint vertexArray = 0;
    GLint arrayBuffer = 0;
    GLboolean blend = GL_FALSE;
    // Colour and alpha factors are kept separately, since a scene may have set them with
    // glBlendFuncSeparate.
    GLint blendSrcRGB = GL_ONE;
    GLint blendDstRGB = GL_ZERO;
    GLint blendSrcAlpha = GL_ONE;
    GLint blendDstAlpha = GL_ZERO;
    GLboolean depthTest = GL_FALSE;
    GLboolean depthMask = GL_TRUE;
    GLboolean cullFace = GL_FALSE;
    GLboolean scissorTest = GL_FALSE;
    GLint activeTexture = GL_TEXTURE0;
    GLint unit0Texture = 0;
    GLfloat clearColor[4] = {};

    // Has to run before the first state change in DrawLayer, and leaves texture unit 0 active.
    void Save() {
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &frameBuffer);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFrameBuffer);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
        blend = glIsEnabled(GL_BLEND);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRGB);
        glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRGB);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha);
        depthTest = glIsEnabled(GL_DEPTH_TEST);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
        cullFace = glIsEnabled(GL_CULL_FACE);
        scissorTest = glIsEnabled(GL_SCISSOR_TEST);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
        // The texture binding query answers for the active unit, so the caller's unit is read
        // first and unit 0 selected after it. In the other order the caller's unit would be lost.
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit0Texture);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
    }

    void Restore() const {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(frameBuffer));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFrameBuffer));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glUseProgram(static_cast<GLuint>(program));
        glBindVertexArray(static_cast<GLuint>(vertexArray));
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
        SetCapability(GL_BLEND, blend);
        glBlendFuncSeparate(static_cast<GLenum>(blendSrcRGB), static_cast<GLenum>(blendDstRGB),
                            static_cast<GLenum>(blendSrcAlpha), static_cast<GLenum>(blendDstAlpha));
        SetCapability(GL_DEPTH_TEST, depthTest);
        glDepthMask(depthMask);
        SetCapability(GL_CULL_FACE, cullFace);
        SetCapability(GL_SCISSOR_TEST, scissorTest);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(unit0Texture));
        // Comes after the texture is bound back, because that binding belongs to unit 0 and not to
        // the caller's active unit.
        glActiveTexture(static_cast<GLenum>(activeTexture));
        glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
    }
};

// Returns early without clearing the names or the flag when there is no context to delete from.
// After a full run `initialized` is false, so calling again is harmless.
void zorvoParticle::DeleteGLObjects() {
    // Without a render context (or loaded GL) the context that held them is gone.
    if (!initialized || !zorvoRenderContext::InstancePtr() || !GLEntryPointsLoaded()) return;
    const GLuint vertexArrays[] = {particleVertexArray, screenVertexArray,
                                   horizontalBlurVertexArray, verticalBlurVertexArray};
    // GL ignores zero names in these arrays, so they need no check of their own.
    glDeleteVertexArrays(4, vertexArrays);
    const GLuint buffers[] = {particleQuadBuffer, positionBuffer,           screenQuadBuffer,
                              colorBuffer,        horizontalBlurQuadBuffer, verticalBlurQuadBuffer};
    glDeleteBuffers(6, buffers);
    for (GLuint program :
         {particleProgram, screenProgram, horizontalBlurProgram, verticalBlurProgram}) {
        if (program) glDeleteProgram(program);
    }
    DeleteTarget(fullTarget);
    DeleteTarget(blurTarget);
    particleVertexArray = screenVertexArray = 0;
    horizontalBlurVertexArray = verticalBlurVertexArray = 0;
    particleQuadBuffer = positionBuffer = screenQuadBuffer = colorBuffer = 0;
    horizontalBlurQuadBuffer = verticalBlurQuadBuffer = 0;
    particleProgram = screenProgram = horizontalBlurProgram = verticalBlurProgram = 0;
    initialized = false;
}

// Builds each pass with its own vertex array bound, because attribute pointers and enables are
// recorded there. It does not set `initialized`, and false means only that GL is not loaded; a
// shader that fails to build shows up in the printed logs.
bool zorvoParticle::CreateGLObjects(float width, float height) {
    if (!GLEntryPointsLoaded()) {
        zorvo_printf("zorvoParticle : GL is not loaded; the layer draws nothing\n");
        return false;
    }
    // Kept so that both bindings can be put back at the end; MakeTarget looks after the texture
    // and framebuffer bindings itself.
    GLint boundVertexArray = 0;
    GLint boundBuffer = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &boundVertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &boundBuffer);

    // Screen pass.
    glGenVertexArrays(1, &screenVertexArray);
    glBindVertexArray(screenVertexArray);
    screenProgram =
        BuildProgram(ParticleProgramText::ScreenVertex, ParticleProgramText::ScreenFragment);
    screenViewProjLocation = glGetUniformLocation(screenProgram, "ViewProjMatrix");
    screenQuadBuffer = NewQuadBuffer();
    QuadAttributes();

    // Particle pass: the quad, then one position and one colour per instance from buffers
    // allocated once at the largest count.
    glGenVertexArrays(1, &particleVertexArray);
    glBindVertexArray(particleVertexArray);
    particleProgram =
        BuildProgram(ParticleProgramText::ParticleVertex, ParticleProgramText::ParticleFragment);
    // A uniform missing from the linked program gives location -1, and glUniform calls on -1 are
    // silently ignored.
    cameraRightLocation = glGetUniformLocation(particleProgram, "CameraRight");
    cameraUpLocation = glGetUniformLocation(particleProgram, "CameraUp");
    particleSizeLocation = glGetUniformLocation(particleProgram, "particleSize");
    particleViewProjLocation = glGetUniformLocation(particleProgram, "ViewProjMatrix");
    particleQuadBuffer = NewQuadBuffer();
    QuadAttributes();
    glGenBuffers(1, &positionBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, positionBuffer);
    // Reserves room for MaxParticles positions without data. DrawLayer only writes into this
    // storage, so a count above MaxParticles would make GL reject the upload.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(MaxParticles) * sizeof(b2Vec2), nullptr,
                 GL_STREAM_DRAW);
    // Two floats per particle, tightly packed: a stride of 0 tells GL to step by the attribute's
    // own size, 8 bytes.
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(2);
    glGenBuffers(1, &colorBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, colorBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(MaxParticles) * sizeof(b2Color), nullptr,
                 GL_STREAM_DRAW);
    // Four bytes per colour, normalised, so 0 to 255 reaches the shader as 0.0 to 1.0.
    glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, nullptr);
    glEnableVertexAttribArray(3);
    // Divisor 0 advances an attribute per vertex and 1 per instance: the four corners repeat for
    // each particle, while position and colour move on once per particle.
    glVertexAttribDivisor(0, 0);
    glVertexAttribDivisor(1, 0);
    glVertexAttribDivisor(2, 1);
    glVertexAttribDivisor(3, 1);

    // Horizontal blur pass and the full-size target.
    glGenVertexArrays(1, &horizontalBlurVertexArray);
    glBindVertexArray(horizontalBlurVertexArray);
    horizontalBlurProgram =
        BuildProgram(ParticleProgramText::HorizontalBlurVertex, ParticleProgramText::BlurFragment);
    horizontalBlurTextureLocation = glGetUniformLocation(horizontalBlurProgram, "uBlurTexture");
    horizontalBlurSizeLocation = glGetUniformLocation(horizontalBlurProgram, "uBlurBufferSize");
    horizontalBlurQuadBuffer = NewQuadBuffer();
    QuadAttributes();
    // NaN and anything below one pixel become one pixel, anything above the largest texture
    // the largest texture.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (maxSize < 1) maxSize = 1;
    // The range is tested before the cast because converting a NaN or an oversized float to int is
    // undefined. With a limit of 4096, 1280.7 gives 1280, 0.5 gives 1 and 5000 gives 4096.
    auto side = [maxSize](float v) {
        return v >= 1.0f ? (v < float(maxSize) ? int32_t(v) : int32_t(maxSize)) : 1;
    };
    fullTarget = MakeTarget(side(width), side(height));

    // Vertical blur pass and the 512 x 512 target.
    glGenVertexArrays(1, &verticalBlurVertexArray);
    glBindVertexArray(verticalBlurVertexArray);
    verticalBlurProgram =
        BuildProgram(ParticleProgramText::VerticalBlurVertex, ParticleProgramText::BlurFragment);
    verticalBlurTextureLocation = glGetUniformLocation(verticalBlurProgram, "uBlurTexture");
    verticalBlurSizeLocation = glGetUniformLocation(verticalBlurProgram, "uBlurBufferSize");
    verticalBlurQuadBuffer = NewQuadBuffer();
    QuadAttributes();
    blurTarget = MakeTarget(BlurTargetSize, BlurTargetSize);

    glBindVertexArray(static_cast<GLuint>(boundVertexArray));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(boundBuffer));
    CheckError(__LINE__);
    return true;
}

// Runs the whole layer between Save and Restore. The order matters: the particles have to be in
// fullTarget before Blur reads it, and the blur has to be finished before RenderToScreen samples
// the result.
void zorvoParticle::DrawLayer(zorvoRenderContext& rc, const Mat<4, 4>& viewProj) {
    if (!GLEntryPointsLoaded()) return;
    SavedState saved;
    saved.Save();
    // Whatever the scene left on, the layer's draws neither blend (but the composite), test or
    // write depth, cull nor scissor.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    // After drawing into a target the layer binds the framebuffer of the caller again.
    fullTarget.previousFrameBuffer = saved.frameBuffer;
    blurTarget.previousFrameBuffer = saved.frameBuffer;

    BindTarget(fullTarget);
    glBindBuffer(GL_ARRAY_BUFFER, positionBuffer);
    // Overwrites the first `count` entries only. Older entries behind them stay in the buffer but
    // are not drawn, because the instance count is the same `count`.
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(count) * sizeof(b2Vec2), positions);
    glBindBuffer(GL_ARRAY_BUFFER, colorBuffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(count) * sizeof(b2Color), colors);

    glUseProgram(particleProgram);
    const Mat<4, 4>& view = rc.GetRenderViewMatrix();
    // The matrix is stored by columns, so elements 0, 4 and 8 form its first row, the camera's
    // right axis in world space, and 1, 5 and 9 form the up axis. An identity view gives (1, 0, 0)
    // and (0, 1, 0).
    glUniform3f(cameraRightLocation, view.m[0], view.m[4], view.m[8]);
    glUniform3f(cameraUpLocation, view.m[1], view.m[5], view.m[9]);
    glUniform1f(particleSizeLocation, particleSize);
    glUniformMatrix4fv(particleViewProjLocation, 1, GL_FALSE, viewProj.m);
    glBindVertexArray(particleVertexArray);
    // Blending is off here, so where particles overlap the later one in the arrays replaces the
    // earlier one.
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, count);

    Blur();
    // Blur normally ends on this framebuffer, but when it returns early fullTarget would still be
    // bound.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved.frameBuffer));
    RenderToScreen();

    saved.Restore();
    // Unit 0 held the layer's textures: the render context's cached binding is stale.
    rc.InvalidateSamplerUnit(0);
    CheckError(__LINE__);
}

// Draws `source` over the whole of `target` with one blur program. The two must be different
// textures, since sampling a texture while rendering into it is undefined. It ends by binding
// target.previousFrameBuffer, which DrawLayer has set for this draw.
void zorvoParticle::BlurPass(ParticleTarget& target, uint32_t program, uint32_t vertexArray,
                             int32_t textureLocation, int32_t sizeLocation, float texel,
                             uint32_t source) {
    BindTarget(target);
    glUseProgram(program);
    glBindVertexArray(vertexArray);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    // Uniforms go to the program in use, so these two calls have to follow glUseProgram. The value
    // 0 is the texture unit, not a texture name.
    glUniform1i(textureLocation, 0);
    glUniform1f(sizeLocation, texel);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The next pass renders into this pass's source, so it must not stay bound for sampling.
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target.previousFrameBuffer));
}

void zorvoParticle::Blur() {
    if (!initialized) return;
    // The horizontal pass reads fullTarget and writes the smaller target. With a side of 512 the
    // size uniform is 1/512, about 0.00195.
    BlurPass(blurTarget, horizontalBlurProgram, horizontalBlurVertexArray,
             horizontalBlurTextureLocation, horizontalBlurSizeLocation,
             1.0f / float(blurTarget.width), fullTarget.colorTexture);
    // The vertical pass reads that result and writes back to fullTarget. Clearing fullTarget loses
    // nothing, because the first pass has already carried its picture over.
    BlurPass(fullTarget, verticalBlurProgram, verticalBlurVertexArray, verticalBlurTextureLocation,
             verticalBlurSizeLocation, 1.0f / float(blurTarget.height), blurTarget.colorTexture);
}

// Composites fullTarget onto whichever framebuffer is bound, so the caller has to bind the right
// one first. The viewport, program, vertex array and texture it sets are left changed for
// DrawLayer's Restore.
void zorvoParticle::RenderToScreen() {
    zorvoRenderContext* rc = zorvoRenderContext::InstancePtr();
    if (!initialized || !rc) return;
    const zorvoSystemInfo& screen = zorvoSystemInfo::Instance();
    // The blur passes left the viewport at the size of their targets.
    glViewport(0, 0, screen.GetDeviceW(), screen.GetDeviceH());
    const GLboolean blend = glIsEnabled(GL_BLEND);
    GLint src[2] = {GL_ONE, GL_ONE};
    GLint dst[2] = {GL_ZERO, GL_ZERO};
    glGetIntegerv(GL_BLEND_SRC_RGB, &src[0]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &src[1]);
    glGetIntegerv(GL_BLEND_DST_RGB, &dst[0]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &dst[1]);
    glEnable(GL_BLEND);
    // A source alpha of 0 keeps the scene, 1 replaces it, and 0.25 mixes a quarter of the layer
    // with three quarters of the scene.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(screenProgram);
    glUniformMatrix4fv(screenViewProjLocation, 1, GL_FALSE, rc->GetRenderViewMatrix().m);
    glBindVertexArray(screenVertexArray);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, fullTarget.colorTexture);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // If blending was off, only the switch is turned back; the factors are left for DrawLayer's
    // Restore.
    if (blend) {
        glBlendFuncSeparate(static_cast<GLenum>(src[0]), static_cast<GLenum>(dst[0]),
                            static_cast<GLenum>(src[1]), static_cast<GLenum>(dst[1]));
    } else {
        glDisable(GL_BLEND);
    }
}

} // namespace zorvo
