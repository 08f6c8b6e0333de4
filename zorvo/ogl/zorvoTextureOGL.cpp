// The OpenGL half of zorvoTexture.
#include <zorvo/render/zorvoTexture.h>

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/ogl/GLError.h>

namespace zorvo {
namespace {

// Creates a GL texture from a KTX image in memory or as an empty level of a given size, updates
// it, and can read it back. The shared `gl` owns the texture name for the original and its clones,
// and `textureHandle` is the copy used in GL calls. `image` and `plan` belong together: the plan
// says where each level lies in the image and must be filled before Initialize uploads it. Release
// may turn the texture back into such a pair, so that a later Initialize can restore it.
const char kSource[] = "ogl/zorvoTextureOGL.cpp";

// Rows of `bytesPerPixel * width` padded to 4, times the height; false on overflow.
bool PaddedImageSize(uint32_t width, uint32_t height, int32_t bytesPerPixel, uint64_t& size) {
    // Rounds up to a multiple of 4: width 5 at 3 bytes gives 15, plus 3 is 18, cut to 16; with
    // height 2 the size is 32. The sum is done in 64 bits because the product can pass 32.
    const uint64_t row =
        (uint64_t{width} * static_cast<uint64_t>(bytesPerPixel) + 3u) & ~uint64_t{3};
    return !__builtin_mul_overflow(row, uint64_t{height}, &size);
}

} // namespace

// The GL texture goes with the last holder of `gl`.
zorvoTexture::~zorvoTexture() { FreeImage(); }

zorvoTexture::GLTexture::~GLTexture() { Delete(); }

void zorvoTexture::GLTexture::Delete() {
    // Without loaded GL (the context is gone) there is nothing left to delete.
    if (name && GLEntryPointsLoaded()) {
        const GLuint texture = name;
        glDeleteTextures(1, &texture);
        CheckGLError(kSource, __LINE__);
    }
    // Cleared even when GL is not loaded, so the destructor has nothing to repeat after an
    // explicit Delete.
    name = 0;
}

// Deletes the GL texture that the original shares with its clones; their next use waits for
// the original's new one.
void zorvoTexture::DeleteGLTexture() {
    if (gl) gl->Delete();
    gl.Reset();
    textureHandle = 0;
}

// Puts the new name in the shared object and in the local copy. It does not bind the texture; the
// callers do that.
bool zorvoTexture::NewGLTexture() {
    if (!gl.Create()) {
        InitializeError(ErrOutOfMemory);
        return false;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    CheckGLError(kSource, __LINE__);
    gl->name = name;
    textureHandle = name;
    return true;
}

void zorvoTexture::Initialize() {
    ZORVO_EXPECT_THREAD(Host, "zorvoTexture::Initialize");
    if (IsInitializeEnd()) return;
    if (!IsOriginal()) {
        // A clone takes the original's GL texture; it never uploads one of its own.
        WaitInitialize();
        return;
    }
    if (!GLEntryPointsLoaded()) {
        InitializeError(
            (std::string(ResourceName() ? ResourceName() : "") + " : GL is not loaded\n").c_str());
        return;
    }
    // An existing texture comes first and is used as it is, then an image, then a bare size. With
    // none of them the method still succeeds and textureHandle stays 0.
    if (textureHandle) {
        target = GL_TEXTURE_2D;
    } else if (image) {
        if (!UploadImage()) return;
    } else if (width && height) {
        if (!CreateEmpty()) return;
    }
    InitializeSuccess();
}

bool zorvoTexture::UploadImage() {
    if (!NewGLTexture()) return false;
    target = plan.target;
    // The texture is bound to its own target, while each upload names its own: GL wants a cube map
    // bound as a whole but filled face by face.
    glBindTexture(target, textureHandle);
    width = plan.width;
    height = plan.height;
    for (const KtxUpload& upload : plan.uploads) {
        const uint8_t* data = image + upload.offset;
        const GLsizei w = static_cast<GLsizei>(upload.width);
        const GLsizei h = static_cast<GLsizei>(upload.height);
        // A glType of 0 marks compressed data, whose byte size must be passed along; for plain
        // pixels GL works the size out from format, type and dimensions.
        if (plan.glType != 0) {
            glTexImage2D(upload.target, static_cast<GLint>(upload.level),
                         static_cast<GLint>(plan.uploadFormat), w, h, 0, plan.baseFormat,
                         plan.glType, data);
        } else {
            glCompressedTexImage2D(upload.target, static_cast<GLint>(upload.level),
                                   plan.uploadFormat, w, h, 0, static_cast<GLsizei>(upload.size),
                                   data);
        }
        CheckGLError(kSource, __LINE__);
    }
    glBindTexture(target, 0);
    // GL has copied the pixels when the upload calls return, so the image is no longer needed.
    FreeImage();
    return true;
}

bool zorvoTexture::CreateEmpty() {
    numMips = 1;
    if (!NewGLTexture()) return false;
    glBindTexture(GL_TEXTURE_2D, textureHandle);
    // GL's default minifying filter expects mipmaps, and a texture with a single level would count
    // as incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // GL unpacks rows aligned to 4 bytes, so the zeros cover the padded rows.
    uint64_t bytes = 0;
    void* zeros = nullptr;
    // 6 x 4 pixels at 3 bytes make rows of 18, padded to 20, so 80 bytes. The SIZE_MAX test
    // matters where size_t has 32 bits.
    if (PaddedImageSize(width, height, GetBitSize(format), bytes) && bytes <= SIZE_MAX)
        zeros = std::calloc(bytes ? static_cast<size_t>(bytes) : 1, 1);
    if (!zeros)
        zorvo_printf("%s : %s\n", ResourceName() ? ResourceName() : "",
                     zorvo_errstr(ErrOutOfMemory));
    // Without the zeros GL still allocates the level, with undefined content.
    glTexImage2D(GL_TEXTURE_2D, 0, format, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, static_cast<GLenum>(format), GL_UNSIGNED_BYTE,
                 zeros);
    CheckGLError(kSource, __LINE__);
    std::free(zeros);
    target = GL_TEXTURE_2D;
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

// Rebuilds a KTX image from level 0: a header of 68 bytes, then the pixels. GL reads pixels from a
// framebuffer, so the texture is attached to a temporary one. On failure `image` is left
// unchanged.
bool zorvoTexture::ReadBackImage() {
    const int32_t pixel = GetBitSize(format);
    uint64_t imageSize = 0;
    const char* name = ResourceName() ? ResourceName() : "";
    // The header stores the image size in 32 bits, hence the UINT32_MAX limit; other targets than
    // GL_TEXTURE_2D are turned down.
    if (pixel == 0 || target != GL_TEXTURE_2D ||
        !PaddedImageSize(width, height, pixel, imageSize) || imageSize > UINT32_MAX ||
        imageSize + 68 > SIZE_MAX) {
        zorvo_printf("%s : %s\n", name, zorvo_errstr(ErrInvalidTextureFormat));
        return false;
    }
    // 64 x 64 pixels at 4 bytes give 16384, so 16452 bytes in total.
    const uint64_t total = 68 + imageSize;
    uint8_t* readBack = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total)));
    if (!readBack) {
        zorvo_printf("%s : %s\n", name, zorvo_errstr(ErrOutOfMemory));
        return false;
    }
    const uint32_t fmt = static_cast<uint32_t>(format);
    KtxValidator::WriteUncompressedHeader(readBack, fmt, width, height, 0,
                                          static_cast<uint32_t>(imageSize));

    // Binding GL_FRAMEBUFFER replaces the draw and the read binding together, and the two may
    // differ, so each is saved and restored by itself.
    GLint drawFramebuffer = 0, readFramebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textureHandle, 0);
    glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), fmt,
                 GL_UNSIGNED_BYTE, readBack + 68);
    CheckGLError(kSource, __LINE__);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
    glDeleteFramebuffers(1, &framebuffer);
    CheckGLError(kSource, __LINE__);

    // Besides checking the result, this fills `plan`, which UploadImage needs to find the pixels
    // again.
    if (KtxValidator::Validate(readBack, static_cast<size_t>(total), plan) != ErrNone) {
        std::free(readBack);
        return false;
    }
    // `image` now owns the buffer.
    image = readBack;
    return true;
}

bool zorvoTexture::Release() {
    if (IsOriginal() && textureHandle) {
        // Must come before the deletion, while the pixels still exist. It is skipped when an image
        // is already held or the texture is file-backed, and a failed read-back does not stop the
        // release.
        if (!image && !fileBacked && GLEntryPointsLoaded()) ReadBackImage();
        DeleteGLTexture();
    }
    ResetState(StateBuildEnd | StateBuildOk | StateInitializeEnd | StateInitializeOk);
    // For a clone this just forgets the copied name; the texture itself stays with the original.
    textureHandle = 0;
    return true;
}

void zorvoTexture::SetSamplerState(SamplerState state) {
    if (state == samplerState) return;
    samplerState = state;
    if (IsInitializeSuccess() && textureHandle) glBindTexture(target, textureHandle);
}

void zorvoTexture::ReadPixels(char* /*buffer*/) {
    WaitInitialize();
    glBindTexture(GL_TEXTURE_2D, textureHandle);
}

// Reads the back buffer inside the current viewport, not this texture; `width` and `height` are
// the outputs here, not the members. A null `buffer` is replaced by a malloc'ed one that the
// caller must free; one passed in must hold 4 bytes per viewport pixel. An empty viewport leaves
// `buffer` untouched.
void zorvoTexture::ReadPixels(uint8_t*& buffer, int32_t& width, int32_t& height) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    width = viewport[2];
    height = viewport[3];
    if (viewport[2] <= 0 || viewport[3] <= 0) return;
    const size_t pixels = static_cast<size_t>(viewport[2]) * static_cast<size_t>(viewport[3]);
    if (!buffer) {
        buffer = static_cast<uint8_t*>(std::malloc(pixels * 4));
        if (!buffer) return;
    }
    glFlush();
    // GL_BACK is valid only while the default framebuffer is bound for reading.
    glReadBuffer(GL_BACK);
    glReadPixels(viewport[0], viewport[1], viewport[2], viewport[3], GL_RGBA, GL_UNSIGNED_BYTE,
                 buffer);
    CheckGLError(kSource, __LINE__);
    // Makes the image opaque whatever alpha was drawn: for pixel 2 this sets byte 11.
    for (size_t i = 0; i < pixels; ++i) buffer[i * 4 + 3] = 255;
}

void zorvoTexture::UpdateSubImage(const uint8_t* data, int32_t x, int32_t y, int32_t w, int32_t h) {
    WaitInitialize();
    // -1 or a width above the texture's means the full width: 300 on a 256-wide texture becomes
    // 256. The 64-bit cast keeps a negative w from turning into a huge unsigned number. x is not
    // adjusted, so x + w must stay within the width; the same goes for y and h.
    if (w == -1 || w > static_cast<int64_t>(width)) w = static_cast<int32_t>(width);
    if (h == -1 || h > static_cast<int64_t>(height)) h = static_cast<int32_t>(height);
    glBindTexture(GL_TEXTURE_2D, textureHandle);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, static_cast<GLenum>(format), GL_UNSIGNED_BYTE,
                    data);
    CheckGLError(kSource, __LINE__);
}

void zorvoTexture::UpdateWholeImage(const uint8_t* data, int32_t x, int32_t y, int32_t w,
                                    int32_t h) {
    WaitInitialize();
    if (w == -1) w = static_cast<int32_t>(width);
    if (h == -1) h = static_cast<int32_t>(height);
    glBindTexture(GL_TEXTURE_2D, textureHandle);
    // A new size needs new storage, which starts with undefined content and is filled by the call
    // below. From 128 x 128, a 256 x 128 update reallocates; a 128 x 128 one reuses the storage.
    // After a resize the region is the whole level, so it fits only at x = 0 and y = 0.
    if (w >= 0 && h >= 0 &&
        (static_cast<int64_t>(w) != width || static_cast<int64_t>(h) != height)) {
        glTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, static_cast<GLenum>(format),
                     GL_UNSIGNED_BYTE, nullptr);
        CheckGLError(kSource, __LINE__);
        // Recorded so that a later -1 or size limit refers to the new storage.
        width = static_cast<uint32_t>(w);
        height = static_cast<uint32_t>(h);
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, static_cast<GLenum>(format), GL_UNSIGNED_BYTE,
                    data);
    CheckGLError(kSource, __LINE__);
}

} // namespace zorvo
