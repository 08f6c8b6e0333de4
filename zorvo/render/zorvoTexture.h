#pragma once

#include <cstdint>

#include <zorvo/core/SharedPayload.h>
#include <zorvo/core/zorvoResource.h>
#include <zorvo/render/KtxValidator.h>
#include <zorvo/render/Sampler.h>
#include <zorvo/Export.h>

namespace zorvo {

// The resource 'zori': one OpenGL texture object, from a ".zori" file holding a KTX 1.1 image, an
// in-memory KTX 1.1 image, or a bare size and format (an empty texture for render targets).
// Build reads and checks the file; Initialize uploads every level and frees the image.
class ZORVO_API zorvoTexture : public zorvoResource {
public:
    // Reads "<name>.zori" when built.
    explicit zorvoTexture(const char* name);
    // Takes over a malloc'd KTX 1.1 image of `size` bytes; checked and built at once.
    zorvoTexture(uint8_t* image, uint64_t size, const char* name);
    // An empty texture of GL_RED, GL_RGB or GL_RGBA; other formats fail the build with 0x800A.
    zorvoTexture(uint32_t width, uint32_t height, int32_t format, uint32_t value, const char* name);
    // A clone sharing `original`'s record and, once initialised, its GL texture.
    explicit zorvoTexture(zorvoTexture* original);
    ~zorvoTexture() override;

    void Build() override;
    void Initialize() override;
    void Clone(bool buildData) override;
    uint32_t ResourceType() const override { return TypeTexture; }
    bool Restore() override;
    bool Release() override;

    // Bytes per pixel of GL_RED (1), GL_RGB (3), GL_RGBA (4); 0 for any other format.
    static int32_t GetBitSize(int32_t format);

    // Wait for the build unless it has succeeded.
    int32_t GetFormat();
    uint32_t GetNumMips();
    uint32_t GetTextureWidth();
    uint32_t GetTextureHeight();
    // Wait for the initialisation unless it has succeeded.
    uint32_t GetTextureHandle();
    uint32_t GetTextureType();

    // Stores the state; binds the texture on its target when it changed and the texture is
    // initialised. Filters and wraps are applied by the render context.
    void SetSamplerState(SamplerState state);
    SamplerState GetSamplerState() const { return samplerState; }
    bool IsFileBacked() const { return fileBacked != 0; }

    // Waits for the initialisation and binds the texture on GL_TEXTURE_2D; writes nothing.
    void ReadPixels(char* buffer);
    // Reads the current viewport of the back buffer as RGBA with alpha 255. A null buffer is
    // allocated with malloc (w x h x 4 bytes; the caller frees it); on failure nothing is read.
    static void ReadPixels(uint8_t*& buffer, int32_t& width, int32_t& height);

    // Rows of `data` are padded to 4 bytes. -1 (or more than the texture's size) means the
    // texture's width or height.
    void UpdateSubImage(const uint8_t* data, int32_t x, int32_t y, int32_t width, int32_t height);
    // As UpdateSubImage, but a size other than the texture's respecifies level 0 first.
    void UpdateWholeImage(const uint8_t* data, int32_t x, int32_t y, int32_t width, int32_t height);

private:
    // Checks `image` and keeps it with its plan; frees it and fails the build when it is bad.
    _ErrorCode TakeImage(uint8_t* newImage, uint64_t size);
    void FreeImage();
    // False when the initialisation failed (logged).
    bool UploadImage();
    bool CreateEmpty();
    // Reads level 0 back into a new in-memory image; false when it could not.
    bool ReadBackImage();
    void DeleteGLTexture();
    // A new shared GL texture name for this original; false (logged, initialise failed) when
    // memory ran out.
    bool NewGLTexture();

    // The GL texture an original shares with its clones; the last holder deletes it.
    struct GLTexture {
        GLTexture() = default;
        GLTexture(const GLTexture&) = delete;
        GLTexture& operator=(const GLTexture&) = delete;
        ~GLTexture();
        void Delete();
        uint32_t name = 0;
    };

    SharedPayload<GLTexture> gl;
    uint32_t textureHandle = 0;
    uint8_t* image = nullptr;
    uint32_t target = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t value = 0;
    uint32_t numMips = 0;
    int32_t format = 0;
    SamplerState samplerState;
    uint8_t fileBacked = 0;
    // The checked layout of `image`, made when the image is taken.
    KtxUploadPlan plan;
};

} // namespace zorvo
