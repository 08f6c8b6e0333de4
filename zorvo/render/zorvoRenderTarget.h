#pragma once

#include <cstdint>

#include <zorvo/core/SharedPayload.h>
#include <zorvo/core/zorvoResource.h>
#include <zorvo/Export.h>

namespace zorvo {

class zorvoTexture;

// The resource 'zorr': a framebuffer object drawing into a colour texture, with an optional depth
// or depth-and-stencil renderbuffer. Built at construction; GL objects made by Initialize.
class ZORVO_API zorvoRenderTarget : public zorvoResource {
public:
    // Waits for the texture's build, takes its name and size, and holds one reference on it.
    zorvoRenderTarget(zorvoTexture* colorTexture, bool depth, bool stencil);
    // A clone sharing `original`'s framebuffer, with a registered clone of its colour texture.
    explicit zorvoRenderTarget(zorvoRenderTarget* original);
    ~zorvoRenderTarget() override;

    void Build() override {}
    void Initialize() override;
    void Clone(bool buildData) override;
    uint32_t ResourceType() const override { return TypeRenderTarget; }
    bool Restore() override;
    bool Release() override;
    // Drops the references on the colour and depth textures.
    void DropHeldResources() override;

    // Binds the framebuffer with a viewport and scissor box of the target's size; binds nothing
    // when the initialisation failed.
    void Render();
    // RGBA pixels of the colour attachment; -1 means the target's width or height. `data` holds
    // width x height x 4 bytes. False only when the initialisation failed.
    bool ReadColorBufferImage(uint8_t* data, int32_t x, int32_t y, int32_t width, int32_t height);
    void SetScissorArea(float x, float y, float width, float height);

    zorvoTexture* GetColorTexture() const { return colorTexture; }
    zorvoTexture* GetDepthTexture() const { return depthTexture; }
    uint32_t GetFrameBufferHandle() const { return frameBuffer; }
    uint32_t GetDepthBufferHandle() const { return depthBuffer; }
    uint32_t GetWidth() const { return width; }
    uint32_t GetHeight() const { return height; }
    const float* GetScissorArea() const { return scissor; }

private:
    void DeleteGLObjects();
    // Drops this target's references on its textures.
    void DropTextures();

    // The framebuffer and renderbuffer an original shares with its clones; the last holder
    // deletes them.
    struct GLObjects {
        GLObjects() = default;
        GLObjects(const GLObjects&) = delete;
        GLObjects& operator=(const GLObjects&) = delete;
        ~GLObjects();
        void Delete();
        uint32_t frameBuffer = 0;
        uint32_t depthBuffer = 0;
    };

    SharedPayload<GLObjects> gl;
    uint32_t frameBuffer = 0;
    uint32_t depthBuffer = 0;
    zorvoTexture* colorTexture = nullptr;
    zorvoTexture* depthTexture = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t stencil = 0;
    uint8_t depth = 0;
    // Bit 0 colour, bit 1 depth: texture clones this target made outside the registry.
    uint8_t ownedTextures = 0;
    float scissor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

} // namespace zorvo
