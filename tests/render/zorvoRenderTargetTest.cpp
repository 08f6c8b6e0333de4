// labels: gl
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <zorvo/core/Vec.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoRenderTarget.h>
#include <zorvo/render/zorvoTexture.h>

#include "support/GlScene.h"

namespace {

using zorvo::TypeTexture;
using zorvo::zorvoRenderTarget;
using zorvo::zorvoResourceManager;
using zorvo::zorvoTexture;

// Each test runs between scene.Begin and scene.End without a render context;
// BeginSceneClearsTheTarget, which needs one, creates and deletes it itself. Texture ownership is
// managed by hand: a texture that was never registered must be deleted by the test after its
// targets are gone, while a registered one is left to the manager.
class RenderTarget : public testing::Test {
protected:
    // A fatal assertion inside Begin returns only from Begin. The wrapper carries the failure on
    // into SetUp, and GoogleTest then skips the test body, so no test works on a scene that did
    // not start. TearDown still runs in that case.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(scene.Begin({.renderContext = false})); }
    void TearDown() override { scene.End(); }

    // An empty colour texture that the target holds (and the test never references itself).
    static zorvoTexture* ColorTexture(const char* name, uint32_t w = 8, uint32_t h = 4) {
        // The caller owns the result, whose reference count is 0 until a target takes it. Width
        // and height differ by default, 8 and 4, so exchanged dimensions would show in the size
        // and viewport checks.
        return new zorvoTexture(w, h, GL_RGBA, 0, name);
    }

    zorvo::test::GlScene scene;
};

// Asks about whichever framebuffer is bound to GL_FRAMEBUFFER, so the caller must bind the target
// first. A query that raises a GL error leaves value untouched, and -1 cannot be mistaken for
// GL_NONE, which is 0.
GLint Attachment(GLenum attachment, GLenum name) {
    GLint value = -1;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, name, &value);
    return value;
}

// Takes one target per pair of flags through construction, Initialize, Release, Restore and
// deletion, and reads the GL state back between the steps.
TEST_F(RenderTarget, AttachmentsForDepthAndStencilFlags) {
    struct Case {
        bool depth, stencil;
        GLint depthType, stencilType;
        GLint renderbufferFormat;
    };
    // Stencil exists only together with depth: the two share one GL_DEPTH24_STENCIL8 renderbuffer,
    // and stencil without depth gives the same result as neither flag. The format 0 in the first
    // two rows is never compared, as there is no renderbuffer to ask.
    const Case cases[] = {
        {false, false, GL_NONE, GL_NONE, 0},
        {false, true, GL_NONE, GL_NONE, 0},
        {true, false, GL_RENDERBUFFER, GL_NONE, GL_DEPTH_COMPONENT24},
        {true, true, GL_RENDERBUFFER, GL_RENDERBUFFER, GL_DEPTH24_STENCIL8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " stencil " << c.stencil);
        zorvoTexture* texture = ColorTexture("attach");
        auto* target = new zorvoRenderTarget(texture, c.depth, c.stencil);
        EXPECT_TRUE(target->IsBuidSuccess());
        // Size and name are taken from the texture and must be known before Initialize is called.
        EXPECT_EQ(target->GetWidth(), 8u);
        EXPECT_EQ(target->GetHeight(), 4u);
        EXPECT_STREQ(target->ResourceName(), "attach");
        EXPECT_EQ(texture->ReferenceCount(), 1);
        target->Initialize();
        ASSERT_TRUE(target->IsInitializeSuccess());
        EXPECT_EQ(target->GetDepthBufferHandle() != 0, c.depth);

        // The completeness check and Attachment read the current binding, not the target object.
        glBindFramebuffer(GL_FRAMEBUFFER, target->GetFrameBufferHandle());
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
                  static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE),
                  GL_TEXTURE);
        EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
                  static_cast<GLint>(texture->GetTextureHandle()));
        EXPECT_EQ(Attachment(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE),
                  c.depthType);
        EXPECT_EQ(Attachment(GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE),
                  c.stencilType);
        if (c.depth) {
            EXPECT_EQ(Attachment(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
                      static_cast<GLint>(target->GetDepthBufferHandle()));
            if (c.stencil) {
                EXPECT_EQ(Attachment(GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
                          static_cast<GLint>(target->GetDepthBufferHandle()));
            }
            glBindRenderbuffer(GL_RENDERBUFFER, target->GetDepthBufferHandle());
            GLint format = 0, width = 0;
            glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
            glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
            EXPECT_EQ(format, c.renderbufferFormat);
            EXPECT_EQ(width, 8);
            glBindRenderbuffer(GL_RENDERBUFFER, 0);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);

        // The old names are copied before Release, because they are needed afterwards to ask GL
        // whether the objects themselves are gone.
        const GLuint fb = target->GetFrameBufferHandle();
        const GLuint rb = target->GetDepthBufferHandle();
        target->Release();
        EXPECT_FALSE(glIsFramebuffer(fb));
        // glIsRenderbuffer(0) is false in any case, so the check would prove nothing for a target
        // without depth.
        if (rb) {
            EXPECT_FALSE(glIsRenderbuffer(rb));
        }
        // Release gives up the GL objects but not the build: the target counts as not yet
        // initialised, and Restore can make a framebuffer again from the same texture.
        EXPECT_TRUE(target->IsBuidSuccess());
        EXPECT_FALSE(target->IsInitializeEnd());
        target->Restore();
        EXPECT_TRUE(target->IsInitializeSuccess());
        EXPECT_NE(target->GetFrameBufferHandle(), 0u);

        delete target; // drops its reference; the texture is not registered
        EXPECT_EQ(texture->ReferenceCount(), 0);
        // With the count at 0 and no registration, the test is the last owner. The target has to
        // go first, since its destructor still drops a reference on the texture.
        delete texture;
    }
}

TEST_F(RenderTarget, InitializeKeepsTheCallersBindings) {
    GLuint fb = 0, rb = 0;
    glGenFramebuffers(1, &fb);
    glGenRenderbuffers(1, &rb);
    // Two names other than 0 are bound, so an Initialize that merely reset the bindings to 0 would
    // fail the comparison below.
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);

    zorvoTexture* texture = ColorTexture("bindings");
    zorvoRenderTarget target(texture, true, true);
    target.Initialize();
    GLint boundFb = 0, boundRb = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &boundFb);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &boundRb);
    EXPECT_EQ(static_cast<GLuint>(boundFb), fb);
    EXPECT_EQ(static_cast<GLuint>(boundRb), rb);

    // Render binds the target with a viewport of its size; reading keeps the caller's binding.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    target.Render();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &boundFb);
    EXPECT_EQ(static_cast<GLuint>(boundFb), target.GetFrameBufferHandle());
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 8);
    EXPECT_EQ(viewport[3], 4);
    // Opaque green gives the target known contents: red 0, green 255 and alpha 255 in each pixel
    // read back.
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The caller's own framebuffer is bound again before the read, so the pixels can come out
    // green only if the read finds the target's framebuffer by itself.
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    // The buffer has four bytes for each of the 8 x 4 pixels. The filler 7 is neither 0 nor 255,
    // so a pixel that the read skips fails the loop; -1 for width and height therefore has to mean
    // the full size.
    std::vector<uint8_t> pixels(8 * 4 * 4, 7);
    EXPECT_TRUE(target.ReadColorBufferImage(pixels.data(), 0, 0, -1, -1));
    for (size_t i = 0; i < pixels.size(); i += 4) {
        ASSERT_EQ(pixels[i], 0) << i;
        ASSERT_EQ(pixels[i + 1], 255) << i;
        ASSERT_EQ(pixels[i + 3], 255) << i;
    }
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &boundFb);
    EXPECT_EQ(static_cast<GLuint>(boundFb), fb);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glDeleteFramebuffers(1, &fb);
    glDeleteRenderbuffers(1, &rb);
    // The target still holds the texture here and lets go of it when the test body ends, before
    // TearDown runs.
    zorvoResourceManager::Instance().AddResource(texture); // freed by the manager
}

// Nothing can be drawn into an incomplete framebuffer: the target fails its initialisation with
// one log line, keeps no GL objects and binds nothing; a clone fails with it.
TEST_F(RenderTarget, IncompleteTargetFailsItsInitialisation) {
    // Unsized GL_RGB at 0x0 makes a colour attachment without an image.
    zorvoTexture* texture = new zorvoTexture(0, 0, GL_RGB, 0, "incomplete");
    {
        // The inner block destroys the clone and then the target before the texture they depend on
        // is deleted.
        zorvoRenderTarget target(texture, true, false);
        GLint before = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &before);
        testing::internal::CaptureStdout();
        target.Initialize();
        const std::string log = testing::internal::GetCapturedStdout();
        // rfind with start position 0 can match only at the very beginning, so this is a test for
        // the prefix; the status code after it is left open.
        EXPECT_EQ(log.rfind("incomplete : incomplete framebuffer (0x", 0), 0u) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        // A failed initialisation still counts as ended, so callers have to ask for success
        // separately.
        EXPECT_TRUE(target.IsInitializeEnd());
        EXPECT_FALSE(target.IsInitializeSuccess());
        EXPECT_EQ(target.GetErrorCode(), ErrUnknown);
        EXPECT_EQ(target.GetFrameBufferHandle(), 0u);
        EXPECT_EQ(target.GetDepthBufferHandle(), 0u);
        std::vector<uint8_t> pixels(4, 0);
        // Reading from the failed target reports false, and Render must leave the framebuffer
        // binding as it was.
        EXPECT_FALSE(target.ReadColorBufferImage(pixels.data(), 0, 0, 1, 1));
        target.Render();
        GLint after = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &after);
        EXPECT_EQ(after, before);

        // The clone is made after the original has failed and reports an error code of its own,
        // ErrCloneResource, instead of the original's ErrUnknown. Its output is captured and
        // dropped, as its wording is not under test.
        zorvoRenderTarget clone(&target);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(clone.WaitInitialize());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(clone.GetErrorCode(), ErrCloneResource);
    }
    delete texture;
}

// Runs the same life cycle twice, deleting the original first and then the clone first, because
// the shared framebuffer must outlive whichever of the two goes first.
TEST_F(RenderTarget, ClonesShareTheFramebufferAndOwnATextureClone) {
    zorvoResourceManager& manager = zorvoResourceManager::Instance();
    for (bool originalFirst : {true, false}) {
        SCOPED_TRACE(originalFirst ? "original first" : "clone first");
        // Each pass has its own texture name, so a lookup by name cannot find a texture of the
        // other pass.
        zorvoTexture* texture = ColorTexture(originalFirst ? "shared_a" : "shared_b");
        ASSERT_TRUE(manager.AddResource(texture));
        auto* original = new zorvoRenderTarget(texture, true, false);
        original->Initialize();
        auto* clone = new zorvoRenderTarget(original);
        EXPECT_TRUE(clone->IsBuidSuccess());
        zorvoTexture* cloneTexture = clone->GetColorTexture();
        ASSERT_NE(cloneTexture, nullptr);
        EXPECT_NE(cloneTexture, texture);
        EXPECT_EQ(cloneTexture->Original(), texture);
        EXPECT_EQ(
            manager.GetResource(texture->ResourceName(), TypeTexture, cloneTexture->InstanceID()),
            cloneTexture);
        // One holder, one reference: the registration's, which the target drops.
        EXPECT_EQ(cloneTexture->ReferenceCount(), 1);
        // The ID is kept because cloneTexture is deleted further down; after that only the ID can
        // be used to look for it.
        const int32_t firstCloneID = cloneTexture->InstanceID();

        std::vector<uint8_t> pixels(8 * 4 * 4);
        // The clone has not been initialised explicitly. The read must work all the same, and
        // afterwards the clone reports the same handles as the original.
        EXPECT_TRUE(clone->ReadColorBufferImage(pixels.data(), 0, 0, -1, -1));
        EXPECT_EQ(clone->GetFrameBufferHandle(), original->GetFrameBufferHandle());
        EXPECT_EQ(clone->GetDepthBufferHandle(), original->GetDepthBufferHandle());
        EXPECT_EQ(cloneTexture->GetTextureHandle(), texture->GetTextureHandle());

        const GLuint fb = original->GetFrameBufferHandle();
        clone->Release(); // a clone deletes nothing
        EXPECT_TRUE(glIsFramebuffer(fb));
        EXPECT_FALSE(clone->IsInitializeEnd());

        // Restore of a clone replaces its texture clone and gives the old one up.
        clone->Restore();
        EXPECT_TRUE(clone->IsInitializeSuccess());
        EXPECT_NE(clone->GetColorTexture(), cloneTexture);
        // A count of 0 does not delete at once, so the pointer can still be read here, but no
        // longer after DeleteDaemon.
        EXPECT_EQ(cloneTexture->ReferenceCount(), 0); // deleted in the next deletion step
        EXPECT_EQ(clone->GetFrameBufferHandle(), original->GetFrameBufferHandle());
        manager.DeleteDaemon();
        EXPECT_EQ(manager.GetResource(texture->ResourceName(), TypeTexture, firstCloneID), nullptr);
        const int32_t secondCloneID = clone->GetColorTexture()->InstanceID();

        // Whichever branch runs, the framebuffer is still there after the first deletion and gone
        // after the second.
        if (originalFirst) {
            delete original;
            EXPECT_TRUE(glIsFramebuffer(fb));
            delete clone;
        } else {
            delete clone;
            EXPECT_TRUE(glIsFramebuffer(fb));
            delete original;
        }
        EXPECT_FALSE(glIsFramebuffer(fb));
        // The texture clones went with the target; the original colour texture is alone again
        // and goes once its last holder drops it.
        manager.DeleteDaemon();
        EXPECT_EQ(manager.GetResource(texture->ResourceName(), TypeTexture, secondCloneID),
                  nullptr);
        EXPECT_EQ(texture->InstanceCount(), 1);
        // The name is copied before the texture can be deleted, since the lookup afterwards still
        // needs it.
        const std::string name = texture->ResourceName();
        texture->DecReference();
        manager.DeleteDaemon();
        EXPECT_EQ(manager.GetResource(name.c_str(), TypeTexture, 1), nullptr);
    }
}

// Shut-down with targets, their clones and textures all still registered and holding each
// other: the targets drop their textures first, whatever the deletion order (the address
// sanitizer build checks that no destructor reaches a deleted texture).
TEST_F(RenderTarget, ShutDownWithEverythingStillRegistered) {
    zorvoResourceManager& manager = zorvoResourceManager::Instance();
    for (const char* name : {"a_tex", "m_tex", "z_tex"}) {
        zorvoTexture* texture = ColorTexture(name);
        ASSERT_TRUE(manager.AddResource(texture));
        auto* target = new zorvoRenderTarget(texture, true, false);
        texture->DecReference(); // the target's reference keeps it
        target->Initialize();
        ASSERT_TRUE(manager.AddResource(target));
        auto* clone = new zorvoRenderTarget(target);
        ASSERT_TRUE(clone->WaitInitialize());
        ASSERT_TRUE(manager.AddResource(clone));
    }
    // None of the objects made in the loop is deleted by the test: deleting the manager has to
    // take down three textures, three targets and three clones that refer to each other.
    zorvoResourceManager::Delete();
    zorvoResourceManager::New(); // for TearDown
}

TEST_F(RenderTarget, BeginSceneClearsTheTarget) {
    zorvo::zorvoRenderContext::New(zorvo::CurrentContextDeviceContext());
    ASSERT_NE(zorvo::zorvoRenderContext::InstancePtr(), nullptr);
    zorvoTexture* texture = ColorTexture("scene", 16, 8);
    {
        zorvoRenderTarget target(texture, true, true);
        zorvo::Vec<4> color(1.0f, 0.0f, 1.0f, 1.0f);
        // The target was never initialised by the test, so BeginScene has to bring it into a
        // usable state before clearing it. Magenta must come back as the bytes 255, 0, 255, 255,
        // while the buffer starts at 0 and would fail if left unwritten.
        zorvo::zorvoRenderContext::Instance().BeginScene(&target, color, true, true);
        std::vector<uint8_t> pixels(16 * 8 * 4, 0);
        ASSERT_TRUE(target.ReadColorBufferImage(pixels.data(), 0, 0, -1, -1));
        for (size_t i = 0; i < pixels.size(); i += 4) {
            ASSERT_EQ(pixels[i], 255) << i;
            ASSERT_EQ(pixels[i + 1], 0) << i;
            ASSERT_EQ(pixels[i + 2], 255) << i;
            ASSERT_EQ(pixels[i + 3], 255) << i;
        }
        zorvo::zorvoRenderContext::Instance().EndScene();
        // Unbinds the framebuffer while the target that owns it still exists; the target, the
        // texture and the context then go in that order.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    delete texture;
    zorvo::zorvoRenderContext::Delete();
}

} // namespace
