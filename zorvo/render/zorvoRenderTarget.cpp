/*
 * Keeps the textures, size and scissor box of a render target and decides what a clone copies and
 * what it shares. Building gives a clone its own texture clones; the second cloning step shares
 * the original's GL objects and copies their handles. DropTextures undoes the texture half and is
 * also what Clone calls before it fills the fields again.
 */
#include <zorvo/render/zorvoRenderTarget.h>

#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/render/zorvoTexture.h>

namespace zorvo {

zorvoRenderTarget::zorvoRenderTarget(zorvoTexture* texture, bool depth_, bool stencil_)
    : colorTexture(texture), stencil(stencil_ ? 1 : 0), depth(depth_ ? 1 : 0) {
    // Without a texture the width and height stay 0, and the scissor box below is then empty as
    // well.
    if (colorTexture) {
        width = colorTexture->GetTextureWidth();
        height = colorTexture->GetTextureHeight();
        SetResourceName(colorTexture->ResourceName());
        colorTexture->IncReference();
    }
    scissor[2] = static_cast<float>(width);
    scissor[3] = static_cast<float>(height);
    BuildSuccess();
}

zorvoRenderTarget::zorvoRenderTarget(zorvoRenderTarget* original) : zorvoResource(original) {
    // An original that has not been built yet leaves this clone unbuilt, with no textures, until
    // Clone(true) runs.
    if (original->IsBuidSuccess()) Clone(true);
}

void zorvoRenderTarget::DropHeldResources() { DropTextures(); }

void zorvoRenderTarget::DropTextures() {
    // The fields are emptied before any reference is dropped, so a second call finds nulls and no
    // owned bits and does nothing.
    zorvoTexture* color = colorTexture;
    zorvoTexture* depthTex = depthTexture;
    const uint8_t owned = ownedTextures;
    colorTexture = nullptr;
    depthTexture = nullptr;
    ownedTextures = 0;
    if (color) color->DecReference();
    if (depthTex) depthTex->DecReference();
    // Texture clones that no registry holds go with their only holder.
    if (owned & 1) delete color;
    if (owned & 2) delete depthTex;
}

void zorvoRenderTarget::Clone(bool buildData) {
    const zorvoRenderTarget* original = static_cast<const zorvoRenderTarget*>(Original());
    if (!original || original == this) return;
    if (buildData) {
        // The texture clones this target made before are given up first.
        DropTextures();
        // The index matches the bits of ownedTextures: entry 1, the depth texture, sets 1 << 1 =
        // 2, the bit DropTextures tests for it.
        zorvoTexture* const sources[2] = {original->colorTexture, original->depthTexture};
        zorvoTexture* clones[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; ++i) {
            if (!sources[i]) continue;
            clones[i] = new zorvoTexture(sources[i]);
            if (!clones[i]) continue;
            // The registration's reference is this target's: dropping it deletes the clone.
            // Unregistered, the target takes one itself and deletes the clone with it.
            if (!zorvoResourceManager::HasInstance() ||
                !zorvoResourceManager::Instance().AddResource(clones[i])) {
                clones[i]->IncReference();
                ownedTextures |= static_cast<uint8_t>(1u << i);
            }
        }
        colorTexture = clones[0];
        depthTexture = clones[1];
        width = original->width;
        height = original->height;
        stencil = original->stencil;
        depth = original->depth;
        for (int i = 0; i < 4; ++i) scissor[i] = original->scissor[i];
        BuildSuccess();
    } else {
        gl.ShareFrom(original->gl);
        frameBuffer = original->frameBuffer;
        depthBuffer = original->depthBuffer;
        InitializeSuccess();
    }
}

bool zorvoRenderTarget::Restore() {
    if (IsOriginal()) {
        Initialize();
        return true;
    }
    // The original goes first, because Clone(false) copies its handles and would otherwise pick up
    // the old ones.
    zorvoResource* original = Original();
    if (original) original->Restore();
    Clone(true);
    Clone(false);
    return true;
}

void zorvoRenderTarget::SetScissorArea(float x, float y, float w, float h) {
    scissor[0] = x;
    scissor[1] = y;
    scissor[2] = w;
    scissor[3] = h;
}

} // namespace zorvo
