/*
 * Fills in a texture's size, format and level count during the build step and hands them out once
 * they are ready. Image bytes, from a caller or from the file that Build reads, pass through
 * TakeImage, which checks them and fills plan; width, height and format are then copied from plan.
 * An empty texture skips that path and takes its values from the constructor. A clone copies the
 * values, and later the GL texture, from its original, so the original has to get through each
 * step first.
 */
#include <zorvo/render/zorvoTexture.h>

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/core/zorvoResourcePath.h>

namespace zorvo {
zorvoTexture::zorvoTexture(const char* name) { SetResourceName(name); }

zorvoTexture::zorvoTexture(uint8_t* newImage, uint64_t size, const char* name) {
    SetResourceName(name);
    // On failure the bytes are already freed and the error is recorded, so size and format stay 0.
    if (TakeImage(newImage, size) != ErrNone) return;
    width = plan.width;
    height = plan.height;
    format = static_cast<int32_t>(plan.internalFormat);
    BuildSuccess();
}

zorvoTexture::zorvoTexture(uint32_t width_, uint32_t height_, int32_t format_, uint32_t value_,
                           const char* name)
    : width(width_), height(height_), value(value_), numMips(1), format(format_) {
    SetResourceName(name);
    if (format == GL_RED || format == GL_RGB || format == GL_RGBA) {
        BuildSuccess();
        return;
    }
    zorvo_printf("%s  ", name ? name : "");
    BuildError(ErrInvalidTextureFormat);
}

zorvoTexture::zorvoTexture(zorvoTexture* original) : zorvoResource(original) {
    // With an unbuilt original nothing is copied yet, and the values stay 0 until Clone(true)
    // runs.
    if (original->IsBuidSuccess()) Clone(true);
}

int32_t zorvoTexture::GetBitSize(int32_t format) {
    switch (format) {
    case GL_RED: return 1;
    case GL_RGB: return 3;
    case GL_RGBA: return 4;
    default: return 0;
    }
}

_ErrorCode zorvoTexture::TakeImage(uint8_t* newImage, uint64_t size) {
    // FreeImage also empties plan, so it has to run before Validate fills it.
    FreeImage();
    const _ErrorCode code =
        KtxValidator::Validate(newImage, newImage ? static_cast<size_t>(size) : 0, plan);
    if (code != ErrNone) {
        std::free(newImage);
        BuildError(code);
        return code;
    }
    image = newImage;
    return ErrNone;
}

void zorvoTexture::FreeImage() {
    std::free(image);
    image = nullptr;
    plan.Clear();
}

void zorvoTexture::Build() {
    if (IsBuidEnd()) return;
    zorvoResourcePath path(this);
    void* buffer = nullptr;
    int32_t size = 0;
    const _ErrorCode code =
        zorvoResourceManager::Instance().ReadFile(path.FilePath(true), buffer, size, 1);
    if (code != ErrNone) {
        BuildError(code);
        return;
    }
    // A negative size becomes 0, since a direct cast to 64 bits would turn -1 into a huge length.
    // TakeImage owns the buffer from here on, even when it fails.
    if (TakeImage(static_cast<uint8_t*>(buffer), size > 0 ? static_cast<uint64_t>(size) : 0) !=
        ErrNone)
        return;
    width = plan.width;
    height = plan.height;
    numMips = plan.numLevels;
    format = static_cast<int32_t>(plan.internalFormat);
    value = 0;
    fileBacked = 1;
    BuildSuccess();
}

// Clones never take the image: the original frees it once uploaded.
void zorvoTexture::Clone(bool buildData) {
    const zorvoTexture* original = static_cast<const zorvoTexture*>(Original());
    if (!original || original == this) return;
    // The build values and the GL texture are taken over separately, and each half marks its own
    // step as done.
    if (buildData) {
        width = original->width;
        height = original->height;
        numMips = original->numMips;
        value = original->value;
        format = original->format;
        fileBacked = original->fileBacked;
        BuildSuccess();
    } else {
        gl.ShareFrom(original->gl);
        textureHandle = original->textureHandle;
        target = original->target;
        InitializeSuccess();
    }
}

bool zorvoTexture::Restore() {
    if (!IsOriginal()) {
        zorvoResource* original = Original();
        if (original) original->Restore();
        // The original goes first because both Clone calls read its fields.
        Clone(true);
        Clone(false);
        return true;
    }
    if (image) {
        BuildSuccess();
        Initialize();
        return true;
    }
    if (!fileBacked) {
        // An empty texture whose content could not be read back: built from its size again.
        if (GetErrorCode() == ErrNone) {
            BuildSuccess();
            Initialize();
        }
        return true;
    }
    // Build returns at once if the build has already ended, so the file is read again only when
    // that state was reset beforehand.
    Build();
    if (IsBuidSuccess()) Initialize();
    return true;
}

int32_t zorvoTexture::GetFormat() {
    WaitBuild();
    return format;
}

uint32_t zorvoTexture::GetNumMips() {
    WaitBuild();
    return numMips;
}

uint32_t zorvoTexture::GetTextureWidth() {
    WaitBuild();
    return width;
}

uint32_t zorvoTexture::GetTextureHeight() {
    WaitBuild();
    return height;
}

uint32_t zorvoTexture::GetTextureHandle() {
    WaitInitialize();
    return textureHandle;
}

uint32_t zorvoTexture::GetTextureType() {
    WaitInitialize();
    return target;
}

} // namespace zorvo
