/*
 * Sets up and tears down the engine singletons around a rendering test, and draws one drawable off
 * screen. Begin raises a flag for what it makes and End acts on those flags alone, so a set-up
 * that stopped half-way is undone as far as it got. DrawPixels uses the render context, so it
 * belongs between the two calls.
 */
#include "support/GlScene.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoRenderTarget.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoTexture.h>
#include <zorvo/scene/zorvoDrawable.h>

#include "support/GlContext.h"

namespace zorvo::test {

GlScene::~GlScene() { End(); }

void GlScene::Begin(const Options& options) {
    if (options.gl) {
        ASSERT_TRUE(GlContext::Ensure());
        gl_ = true;
    }
    zorvoResourceManager::New();
    manager_ = true;
    if (!options.root.empty()) zorvoFios::SetRoot(options.root.c_str());
    if (options.renderContext) {
        zorvoRenderContext::New(CurrentContextDeviceContext());
        renderContext_ = true;
        ASSERT_NE(zorvoRenderContext::InstancePtr(), nullptr);
    }
    if (options.shaderCache) {
        // Raised before the asserts: a failed ASSERT returns from Begin at once, and End must
        // still reset the folders.
        shaderCache_ = true;
        ASSERT_TRUE(zorvoShader::AutoReadShader(options.shaderCache));
        ASSERT_TRUE(zorvoShader::AutoSaveShader(""));
    }
    if (gl_) {
        // glGetError may hold several errors and returns one per call, hence the loop.
        while (glGetError() != GL_NO_ERROR) {}
    }
}

void GlScene::End() {
    if (shaderCache_) {
        zorvoShader::AutoReadShader("");
        zorvoShader::AutoSaveShader("");
        shaderCache_ = false;
    }
    if (gl_) {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "before shut-down";
    }
    if (manager_ && zorvoResourceManager::HasInstance()) {
        zorvoResourceManager::Instance().DeleteDaemon();
    }
    if (renderContext_) {
        zorvoRenderContext::Delete();
        renderContext_ = false;
    }
    if (manager_) {
        zorvoResourceManager::Delete();
        manager_ = false;
    }
    if (gl_) {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "during shut-down";
        gl_ = false;
    }
}

std::vector<uint8_t> GlScene::DrawPixels(zorvoDrawable* drawable, int size, uint32_t passFilter,
                                         const Vec<4>& clear) {
    zorvoRenderContext* rc = zorvoRenderContext::InstancePtr();
    auto* texture = new zorvoTexture(size, size, GL_RGBA, 0, "test_target");
    // The cast comes first so that the product is computed in size_t; a size of 16 gives 1024
    // bytes.
    std::vector<uint8_t> pixels(size_t(size) * size * 4, 0);
    {
        // The inner scope destroys the target before the texture it draws into is deleted.
        zorvoRenderTarget target(texture, true, false);
        rc->BeginScene(&target, clear, true, true);
        rc->BeginPass(passFilter);
        drawable->Pose();
        drawable->Render();
        rc->EndScene();
        EXPECT_TRUE(target.ReadColorBufferImage(pixels.data(), 0, 0, -1, -1));
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    delete texture;
    return pixels;
}

} // namespace zorvo::test
