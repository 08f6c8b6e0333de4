// labels: gl
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <zorvo/core/Vec.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/core/zorvoResourcePath.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/render/Sampler.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoRenderTarget.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoShaderDescriptor.h>
#include <zorvo/render/zorvoTexture.h>
#include <zorvo/scene/anim/zorvoAnimator.h>
#include <zorvo/scene/zorvoCamera.h>
#include <zorvo/scene/zorvoEnvironmentSet.h>
#include <zorvo/scene/zorvoFigure.h>
#include <zorvo/scene/zorvoResourceCreator.h>
#include <zorvo/scene/zorvoShowcase.h>

#include "support/FakeResource.h"
#include "support/FigureBuilder.h"
#include "support/GlScene.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;
using test::FigureBuilder;

constexpr uint32_t TypeSentinel = MakeResourceType('z', 'o', 'r', 'q');

std::vector<float> Xyz(const Vec<3>& v) { return {v.x, v.y, v.z}; }

std::string RegistryName(const zorvoResource* resource) {
    zorvoResourcePath path(resource);
    return path.ResourceName();
}

// The name without extension and instance.
std::string Path(const zorvoResource* resource) { return zorvoResourcePath(resource).Path(); }

class ResourceCreatorTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(scene.Begin({.root = dir.Path()})); }
    void TearDown() override { scene.End(); }

    zorvoResourceCreator& Creator() { return zorvoResourceCreator::Instance(); }
    zorvoResourceManager& Manager() { return zorvoResourceManager::Instance(); }

    // Returns once the builder thread has run everything queued before this call: it builds
    // in queue order, so a sentinel queued now ends after all of them.
    void DrainBuilds() {
        auto* sentinel =
            new test::FakeResource("sentinel" + std::to_string(sentinels++), TypeSentinel);
        ASSERT_TRUE(Manager().AddResource(sentinel));
        Manager().BuildResource(sentinel);
        for (int i = 0; i < 10000 && !sentinel->IsBuidEnd(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(sentinel->IsBuidEnd());
    }

    test::TempDir dir;
    test::GlScene scene;
    int sentinels = 0;
};

// ---------------------------------------------------------------------------------------------
// Hits and misses.

enum class OnHit { Clone, SharedReference, AsItIs };

struct FactoryCase {
    const char* label;
    std::function<zorvoResource*()> make;
    const char* registryName1; // of the miss
    const char* registryName2; // of a clone; null when the hit gives the same object
    OnHit onHit;
    // A clone is never queued: unless its kind is complete at construction, it has no build
    // end until it is waited for.
    bool cloneCompleteAtOnce;
};

TEST_F(ResourceCreatorTest, HitAndMissOfEveryFactory) {
    zorvoShaderDescriptor descriptor;
    descriptor.SetNumDirLamp(1);
    const std::string shaderName = descriptor.GetName();
    const std::string shader1 = shaderName + ".zors;1";

    // The colour texture of the render-target rows.
    zorvoTexture* colour = Creator().NewTexture("screen", nullptr, 4, 4, GL_RGBA);
    ASSERT_NE(colour, nullptr);

    const std::vector<FactoryCase> cases = {
        {"figure", [&] { return Creator().NewFigure("hero"); }, "hero.zorf;1", "hero.zorf;2",
         OnHit::Clone, false},
        {"animator", [&] { return Creator().NewAnimator("walk"); }, "walk.zora;1", "walk.zora;2",
         OnHit::Clone, false},
        {"camera", [&] { return Creator().NewCamera("eye"); }, "eye.zorc;1", "eye.zorc;2",
         OnHit::Clone, true},
        {"environment set", [&] { return Creator().NewEnvironmentSet(); }, "environmentset.zore;1",
         "environmentset.zore;2", OnHit::Clone, true},
        {"showcase", [&] { return Creator().NewShowcase(); }, "showcase.zorh;1", "showcase.zorh;2",
         OnHit::Clone, true},
        {"render target", [&] { return Creator().NewRenderTarget(colour, true, false); },
         "screen.zorr;1", "screen.zorr;2", OnHit::Clone, true},
        {"texture by name", [&] { return Creator().NewTexture("stone"); }, "stone.zori;1", nullptr,
         OnHit::SharedReference, false},
        {"raw texture", [&] { return Creator().NewTexture("raw", nullptr, 2, 2, GL_RED); },
         "raw.zori;1", nullptr, OnHit::SharedReference, false},
        {"shader", [&] { return Creator().NewShader(descriptor); }, shader1.c_str(), nullptr,
         OnHit::AsItIs, false},
        // A name the check takes with ";1" (and an extension) keys as the bare name: its clone
        // is instance 2 all the same.
        {"figure named with ;1", [&] { return Creator().NewFigure("hero2;1"); }, "hero2.zorf;1",
         "hero2.zorf;2", OnHit::Clone, false},
        {"animator named with .zora;1", [&] { return Creator().NewAnimator("run.zora;1"); },
         "run.zora;1", "run.zora;2", OnHit::Clone, false},
    };

    struct Made {
        zorvoResource* first;
        zorvoResource* second;
    };
    std::vector<Made> made;
    for (const FactoryCase& c : cases) {
        SCOPED_TRACE(c.label);
        zorvoResource* first = c.make();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->InstanceID(), 1);
        EXPECT_TRUE(first->IsOriginal());
        EXPECT_EQ(first->ReferenceCount(), 1); // the caller's, held through the registry
        EXPECT_EQ(RegistryName(first), c.registryName1);
        zorvoResource* second = c.make();
        ASSERT_NE(second, nullptr);
        switch (c.onHit) {
        case OnHit::Clone:
            EXPECT_NE(second, first);
            EXPECT_EQ(second->Original(), first);
            EXPECT_EQ(second->InstanceID(), 2);
            EXPECT_EQ(second->ReferenceCount(), 1);
            EXPECT_EQ(first->ReferenceCount(), 1);
            EXPECT_EQ(RegistryName(second), c.registryName2);
            EXPECT_EQ(Manager().GetResource(Path(first).c_str(), first->ResourceType(), 2), second);
            break;
        case OnHit::SharedReference:
            EXPECT_EQ(second, first);
            EXPECT_EQ(first->ReferenceCount(), 2);
            break;
        case OnHit::AsItIs:
            EXPECT_EQ(second, first);
            EXPECT_EQ(first->ReferenceCount(), 1);
            break;
        }
        EXPECT_EQ(Manager().GetResource(Path(first).c_str(), first->ResourceType(), 1), first);
        made.push_back({first, second});
    }

    DrainBuilds();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        // The misses of figures, animators, named textures and shaders were queued: their
        // builds have ended with no one waiting. The rest are complete at construction.
        EXPECT_TRUE(made[i].first->IsBuidEnd());
        if (cases[i].onHit == OnHit::Clone) {
            EXPECT_EQ(made[i].second->IsBuidEnd(), cases[i].cloneCompleteAtOnce);
        }
    }
    // The queued misses read their files on the builder thread, and those are missing.
    EXPECT_EQ(made[0].first->GetErrorCode(), ErrFileNotFound);
    EXPECT_EQ(made[1].first->GetErrorCode(), ErrFileNotFound);
    EXPECT_EQ(made[6].first->GetErrorCode(), ErrFileNotFound);
    // The raw texture and the shader built fine; a clone of a failed figure fails when waited.
    EXPECT_TRUE(made[7].first->IsBuidSuccess());
    EXPECT_TRUE(made[8].first->IsBuidSuccess());
    EXPECT_FALSE(made[0].second->WaitBuild());
    EXPECT_EQ(made[0].second->GetErrorCode(), ErrCloneResource);
}

TEST_F(ResourceCreatorTest, NewCamerasLookDownNegativeZ) {
    zorvoCamera* camera = Creator().NewCamera("eye");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(Xyz(camera->GetPosition()), (std::vector<float>{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(Xyz(camera->GetTarget()), (std::vector<float>{0.0f, 0.0f, -1.0f}));
    EXPECT_TRUE(camera->GetLockon());
    // The clone gets its target from its own position as well.
    camera->SetPosition(Vec<3>(1.0f, 2.0f, 3.0f));
    zorvoCamera* clone = Creator().NewCamera("eye");
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(Xyz(clone->GetTarget()), Xyz(clone->GetPosition() + Vec<3>(0.0f, 0.0f, -1.0f)));
    EXPECT_TRUE(clone->GetLockon());
}

TEST_F(ResourceCreatorTest, CameraAndEnvironmentSetOfAFigureAreTheFigures) {
    dir.WriteFile("hero.zorf", FigureBuilder::Standard().Build());
    zorvoFigure* figure = Creator().NewFigure("hero");
    ASSERT_NE(figure, nullptr);
    ASSERT_TRUE(figure->WaitBuild());

    zorvoCamera* camera = Creator().NewCamera("head", figure);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera, figure->GetCamera("head"));
    EXPECT_EQ(camera->GetOwnerFigure(), figure);
    EXPECT_EQ(RegistryName(camera), "hero/head.zorc;1");
    // Borrowed: the registry holds the camera's only reference, and asking again adds none.
    EXPECT_EQ(camera->ReferenceCount(), 1);
    EXPECT_EQ(Creator().NewCamera("head", figure), camera);
    EXPECT_EQ(camera->ReferenceCount(), 1);
    // Null picks the first record; a name without a record gives null; neither is looked up
    // under 'zorc' by name.
    EXPECT_NE(Creator().NewCamera(nullptr, figure), nullptr);
    EXPECT_EQ(Creator().NewCamera("tail", figure), nullptr);
    EXPECT_EQ(Manager().GetResource("head", TypeCamera, 1), nullptr);

    zorvoEnvironmentSet* set = Creator().NewEnvironmentSet(figure);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set, figure->GetEnvironmentSet());
    EXPECT_EQ(set->ReferenceCount(), 1);
    EXPECT_EQ(Creator().NewEnvironmentSet(figure), set);
    EXPECT_EQ(set->ReferenceCount(), 1);
    EXPECT_EQ(Manager().GetResource("environmentset", TypeEnvironment, 1), nullptr);

    // A clone's camera and set carry its instance.
    zorvoFigure* clone = Creator().NewFigure("hero");
    ASSERT_NE(clone, nullptr);
    ASSERT_TRUE(clone->WaitBuild());
    zorvoCamera* cloneCamera = Creator().NewCamera("head", clone);
    ASSERT_NE(cloneCamera, nullptr);
    EXPECT_NE(cloneCamera, camera);
    EXPECT_EQ(RegistryName(cloneCamera), "hero#2/head.zorc;1");
    EXPECT_EQ(cloneCamera->GetOwnerFigure(), clone);
}

// ---------------------------------------------------------------------------------------------
// Refusals.

struct RefusalCase {
    const char* label;
    std::function<zorvoResource*(zorvoResourceCreator&)> make;
    const char* logged; // part of the log line
};

TEST_F(ResourceCreatorTest, RefusedNamesGiveNullAndALogLine) {
    const std::string tooLong(260, 'n');
    const std::string longest(259, 'n');
    // Fits the 259 characters, but "<name>.zorf;1" does not: it forms no registry key.
    const std::string noKey(255, 'k');
    const std::vector<RefusalCase> cases = {
        {"null figure", [](auto& c) { return c.NewFigure(nullptr); }, "no resource name"},
        {"null animator", [](auto& c) { return c.NewAnimator(nullptr); }, "no resource name"},
        {"null camera", [](auto& c) { return c.NewCamera(nullptr); }, "no resource name"},
        {"null texture", [](auto& c) { return c.NewTexture(nullptr); }, "no resource name"},
        {"null raw texture", [](auto& c) { return c.NewTexture(nullptr, nullptr, 1, 1, GL_RGBA); },
         "no resource name"},
        {"260 characters", [&](auto& c) { return c.NewFigure(tooLong.c_str()); }, "too long"},
        {"259 characters, no key", [&](auto& c) { return c.NewTexture(longest.c_str()); },
         "forms no registry key"},
        {"255 characters, no key", [&](auto& c) { return c.NewFigure(noKey.c_str()); },
         "forms no registry key"},
        {"figure asked as texture", [](auto& c) { return c.NewTexture("a.zorf"); },
         "another type or instance"},
        {"texture asked as figure", [](auto& c) { return c.NewFigure("wall.zori"); },
         "another type or instance"},
        {"image file as raw texture",
         [](auto& c) { return c.NewTexture("pic.png", nullptr, 1, 1, GL_RGB); },
         "another type or instance"},
        {"clone instance", [](auto& c) { return c.NewFigure("hero;2"); },
         "another type or instance"},
        {"instance 0", [](auto& c) { return c.NewAnimator("walk;x"); }, "another type or instance"},
        {"camera with a type", [](auto& c) { return c.NewCamera("eye.zorf"); },
         "another type or instance"},
        {"render target of nothing", [](auto& c) { return c.NewRenderTarget(nullptr, true, true); },
         "no texture"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        zorvoResource* made = c.make(Creator());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(made, nullptr);
        EXPECT_NE(out.find(c.logged), std::string::npos) << out;
    }
    // Nothing was registered under any of them.
    EXPECT_EQ(Manager().GetResource("hero", TypeFigure, 1), nullptr);
    EXPECT_EQ(Manager().GetResource("hero", TypeFigure, 2), nullptr);
    EXPECT_EQ(Manager().GetResource("a", TypeFigure, 1), nullptr);
    EXPECT_EQ(Manager().GetResource("wall", TypeTexture, 1), nullptr);
    EXPECT_EQ(Manager().GetResource("eye", TypeFigure, 1), nullptr);

    // Names that keep their type and instance are accepted.
    zorvoFigure* explicitType = Creator().NewFigure("knight.zorf");
    ASSERT_NE(explicitType, nullptr);
    EXPECT_EQ(RegistryName(explicitType), "knight.zorf;1");
    EXPECT_EQ(Creator().NewFigure("knight;1")->Original(), explicitType);
    const std::string longestFigure(252, 'f'); // "<252>.zorf;1" is 259 characters
    EXPECT_NE(Creator().NewFigure(longestFigure.c_str()), nullptr);
}

TEST(ResourceCreatorWithoutManager, FactoriesRefuseInsteadOfCrashing) {
    ASSERT_FALSE(zorvoResourceManager::HasInstance());
    testing::internal::CaptureStdout();
    EXPECT_EQ(zorvoResourceCreator::Instance().NewFigure("hero"), nullptr);
    EXPECT_EQ(zorvoResourceCreator::Instance().NewTexture("t", nullptr, 1, 1, GL_RGBA), nullptr);
    EXPECT_EQ(zorvoResourceCreator::Instance().NewShowcase(), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("NewFigure hero : no resource manager"), std::string::npos) << out;
    EXPECT_NE(out.find("NewShowcase showcase : no resource manager"), std::string::npos) << out;
}

TEST_F(ResourceCreatorTest, AHitOfAnotherKindGivesNull) {
    // A resource whose ResourceType() is 'zorf' but that is no figure.
    auto* impostor = new test::FakeResource("impostor", TypeFigure);
    ASSERT_TRUE(Manager().AddResource(impostor));
    // A texture whose name carries ".zorf" sits under the figure key of "painted".
    auto* texture = new zorvoTexture("painted.zorf");
    ASSERT_TRUE(Manager().AddResource(texture));
    ASSERT_EQ(Manager().GetResource("painted", TypeFigure, 1), texture);
    // And a figure sits under the texture key of "mask".
    auto* figure = new zorvoFigure("mask.zori");
    ASSERT_TRUE(Manager().AddResource(figure));

    struct Case {
        const char* label;
        std::function<zorvoResource*()> make;
    };
    const std::vector<Case> cases = {
        {"not a zorvoFigure", [&] { return Creator().NewFigure("impostor"); }},
        {"a texture under the figure key", [&] { return Creator().NewFigure("painted"); }},
        {"a figure under the texture key", [&] { return Creator().NewTexture("mask"); }},
        {"the same, raw", [&] { return Creator().NewTexture("mask", nullptr, 1, 1, GL_RGBA); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        zorvoResource* made = c.make();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(made, nullptr);
        EXPECT_NE(out.find("another kind of resource"), std::string::npos) << out;
    }
    EXPECT_EQ(impostor->ReferenceCount(), 1);
    EXPECT_EQ(texture->ReferenceCount(), 1);
    EXPECT_EQ(figure->ReferenceCount(), 1);
    EXPECT_EQ(impostor->InstanceCount(), 1); // no clone was made
}

// ---------------------------------------------------------------------------------------------
// Raw-pixel textures.

// RGBA pixels of `texture`, read back through a render target on it.
std::vector<uint8_t> ReadBack(zorvoTexture* texture) {
    zorvoRenderTarget* target =
        zorvoResourceCreator::Instance().NewRenderTarget(texture, false, false);
    EXPECT_NE(target, nullptr);
    if (!target) return {};
    const int w = static_cast<int>(target->GetWidth());
    const int h = static_cast<int>(target->GetHeight());
    std::vector<uint8_t> pixels(static_cast<std::size_t>(w) * h * 4, 0xCD);
    EXPECT_TRUE(target->ReadColorBufferImage(pixels.data(), 0, 0, -1, -1));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    target->DecReference();
    return pixels;
}

TEST_F(ResourceCreatorTest, RawTexturesReadBackThroughARenderTarget) {
    struct Case {
        const char* name;
        int32_t format;
        int32_t width;
        int32_t height;
        bool nullPixels;
        int32_t bytesPerPixel;
    };
    const Case cases[] = {
        {"rgb_zero", GL_RGB, 3, 2, true, 3},    // rows of 12 bytes (9 rounded up), 24 zeros
        {"rgb_padded", GL_RGB, 3, 2, false, 3}, // the same rows, filled
        {"red_padded", GL_RED, 5, 3, false, 1}, // rows of 8 bytes (5 rounded up)
        {"rgba", GL_RGBA, 2, 2, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t row = (c.bytesPerPixel * c.width + 3) / 4 * 4;
        std::vector<uint8_t> source(static_cast<std::size_t>(row) * c.height, 0xEE); // padding
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width * c.bytesPerPixel; ++x)
                source[y * row + x] = static_cast<uint8_t>(10 + 20 * y + 3 * x);
        zorvoTexture* texture = zorvoResourceCreator::Instance().NewTexture(
            c.name, c.nullPixels ? nullptr : source.data(), c.width, c.height, c.format);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetFormat(), c.format);
        EXPECT_EQ(texture->GetTextureWidth(), static_cast<uint32_t>(c.width));
        EXPECT_EQ(texture->GetTextureHeight(), static_cast<uint32_t>(c.height));
        const std::vector<uint8_t> pixels = ReadBack(texture);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(c.width) * c.height * 4);
        for (int32_t y = 0; y < c.height; ++y) {
            for (int32_t x = 0; x < c.width; ++x) {
                const uint8_t* p = &pixels[(static_cast<std::size_t>(y) * c.width + x) * 4];
                const uint8_t* s = &source[y * row + x * c.bytesPerPixel];
                uint8_t want[4] = {0, 0, 0, 255};
                if (!c.nullPixels)
                    for (int32_t k = 0; k < c.bytesPerPixel; ++k) want[k] = s[k];
                EXPECT_EQ(std::vector<int>(p, p + 4), std::vector<int>(want, want + 4))
                    << "pixel " << x << ", " << y;
            }
        }
        texture->DecReference();
    }
}

TEST_F(ResourceCreatorTest, RawTextureRefusals) {
    struct Case {
        const char* label;
        int32_t width;
        int32_t height;
        int32_t format;
        const char* logged;
    };
    const Case cases[] = {
        {"GL_RG", 2, 2, GL_RG, "Invalid texture format"},
        {"GL_BGRA", 2, 2, GL_BGRA, "Invalid texture format"},
        {"width 0", 0, 2, GL_RGB, "invalid size"},
        {"height 0", 3, 0, GL_RGB, "invalid size"},
        {"negative width", -1, 2, GL_RGBA, "invalid size"},
        {"negative height", 2, -5, GL_RED, "invalid size"},
        // 2^31 + 2^17 bytes; int32 products would overflow before the check.
        {"over 2^31", 32768, 16385, GL_RGBA, "too large"},
        {"largest sizes", INT32_MAX, INT32_MAX, GL_RGBA, "too large"},
        {"rounded rows over 2^31", INT32_MAX, 1, GL_RGB, "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        zorvoTexture* texture =
            Creator().NewTexture("refused", nullptr, c.width, c.height, c.format);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(texture, nullptr);
        EXPECT_NE(out.find(c.logged), std::string::npos) << out;
        EXPECT_EQ(Manager().GetResource("refused", TypeTexture, 1), nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Shader descriptors and shaders.

TEST_F(ResourceCreatorTest, ShaderDescriptorsAndSharedShaders) {
    zorvoShaderDescriptor* descriptor = Creator().NewShaderDescriptor();
    ASSERT_NE(descriptor, nullptr);
    for (uint32_t i = 0; i < zorvoShaderDescriptor::NumWords; ++i)
        EXPECT_EQ(descriptor->GetValue()[i], 0u) << i;
    descriptor->SetNumPointLamp(2);
    descriptor->SetVertexColor(true);

    zorvoShaderDescriptor equal = *descriptor;
    zorvoShader* shader = Creator().NewShader(*descriptor);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(std::string(shader->ResourceName()), descriptor->GetName());
    EXPECT_EQ(Creator().NewShader(equal), shader);
    EXPECT_EQ(shader->ReferenceCount(), 1);
    // Another descriptor, another shader.
    descriptor->SetNumPointLamp(1);
    zorvoShader* other = Creator().NewShader(*descriptor);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, shader);

    Creator().DeleteShaderDescriptor(descriptor);
    Creator().DeleteShaderDescriptor(nullptr);
    DrainBuilds();
}

// ---------------------------------------------------------------------------------------------
// Reference counts over a lifetime, and shut-down.

TEST_F(ResourceCreatorTest, DroppedResultsAreDeletedAndClonesKeepOriginals) {
    zorvoShowcase* original = Creator().NewShowcase();
    zorvoShowcase* clone = Creator().NewShowcase();
    ASSERT_NE(original, nullptr);
    ASSERT_NE(clone, nullptr);
    original->DecReference();
    Manager().DeleteDaemon();
    // The clone keeps its original registered.
    EXPECT_EQ(Manager().GetResource("showcase", TypeShowcase, 1), original);
    clone->DecReference();
    Manager().DeleteDaemon();
    EXPECT_EQ(Manager().GetResource("showcase", TypeShowcase, 2), nullptr);
    EXPECT_EQ(Manager().GetResource("showcase", TypeShowcase, 1), nullptr);

    // A shared texture goes with its last holder; the next request makes a new original.
    zorvoTexture* texture = Creator().NewTexture("shared", nullptr, 1, 1, GL_RGBA);
    ASSERT_EQ(Creator().NewTexture("shared"), texture);
    texture->DecReference();
    Manager().DeleteDaemon();
    EXPECT_EQ(Manager().GetResource("shared", TypeTexture, 1), texture);
    texture->DecReference();
    Manager().DeleteDaemon();
    EXPECT_EQ(Manager().GetResource("shared", TypeTexture, 1), nullptr);
    zorvoTexture* again = Creator().NewTexture("shared", nullptr, 1, 1, GL_RGBA);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->InstanceID(), 1);
    EXPECT_EQ(again->ReferenceCount(), 1);
}

// Every holder the creator hands out, alive at shut-down: cameras and sets holding figures
// (the figures' own and a clone's), a showcase holding figures and a set, a render target
// holding its texture. The manager's shut-down must leave no dangling access (ASan).
TEST_F(ResourceCreatorTest, ShutDownWithLiveHoldersIsClean) {
    dir.WriteFile("hero.zorf", FigureBuilder::Standard().Build());
    zorvoFigure* hero = Creator().NewFigure("hero");
    ASSERT_NE(hero, nullptr);
    ASSERT_TRUE(hero->WaitBuild());
    zorvoFigure* heroClone = Creator().NewFigure("hero");
    ASSERT_NE(heroClone, nullptr);
    ASSERT_TRUE(heroClone->WaitBuild());

    zorvoCamera* heroCamera = Creator().NewCamera("head", hero);
    zorvoCamera* cloneCamera = Creator().NewCamera("head", heroClone);
    zorvoEnvironmentSet* heroSet = Creator().NewEnvironmentSet(hero);
    zorvoEnvironmentSet* cloneSet = Creator().NewEnvironmentSet(heroClone);
    ASSERT_TRUE(heroCamera && cloneCamera && heroSet && cloneSet);

    zorvoCamera* free = Creator().NewCamera("free");
    ASSERT_NE(free, nullptr);
    free->SetParentJoint(hero, hero->GetJointMatrix(2));
    zorvoEnvironmentSet* lights = Creator().NewEnvironmentSet();
    zorvoEnvironmentSet* lightsClone = Creator().NewEnvironmentSet();
    ASSERT_TRUE(lights && lightsClone);
    zorvoShowcase* showcase = Creator().NewShowcase();
    ASSERT_NE(showcase, nullptr);
    showcase->Add(lights, 0.0f);
    showcase->Add(hero, 1.0f);
    showcase->Add(heroClone, 2.0f);
    zorvoShowcase* showcaseClone = Creator().NewShowcase();
    ASSERT_NE(showcaseClone, nullptr);
    showcaseClone->Add(cloneSet, 0.0f);
    showcaseClone->Add(hero, 3.0f);

    zorvoTexture* colour = Creator().NewTexture("target", nullptr, 8, 8, GL_RGBA);
    zorvoRenderTarget* target = Creator().NewRenderTarget(colour, true, false);
    zorvoRenderTarget* targetClone = Creator().NewRenderTarget(colour, true, false);
    ASSERT_TRUE(colour && target && targetClone);
    ASSERT_TRUE(target->WaitInitialize());
    ASSERT_TRUE(targetClone->WaitInitialize());

    // The host keeps all of its references; shut-down deletes everything (TearDown).
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace

// A figure file's sampler texture names become texture keys: one that names another key (an
// extension, a ";n" suffix) leaves its samplers without a texture, registers nothing under that
// key and leaves the resource it names to be made; the figure itself loads.
TEST_F(ResourceCreatorTest, FigureTextureNamesCannotTakeAnotherResourcesKey) {
    FigureBuilder victim = FigureBuilder::Standard();
    dir.WriteFile("victim.zorf", victim.Build());
    struct Case {
        const char* figure;
        const char* texture;
        const char* key; // what the old reading registered
        uint32_t type;
        uint32_t instance;
    };
    const Case cases[] = {
        {"thief", "victim.zorf", "victim", TypeFigure, 1},
        {"cloner", "tex;2", "tex", TypeTexture, 2},
        {"viewer", "hall.zorh", "hall", TypeShowcase, 1},
    };
    // The figures stay alive while the victim is made.
    std::vector<zorvoFigure*> loaded;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texture);
        FigureBuilder b = FigureBuilder::Standard();
        b.Textures({"t0", c.texture});
        dir.WriteFile(std::string(c.figure) + ".zorf", b.Build());
        zorvoFigure* figure = Creator().NewFigure(c.figure);
        ASSERT_NE(figure, nullptr);
        EXPECT_TRUE(figure->WaitBuild());
        // The first material's sampler names texture 1.
        Sampler sampler;
        std::memcpy(&sampler, figure->GetMaterialParam(0, "DiffuseMap")->value, sizeof sampler);
        EXPECT_EQ(sampler.texture, nullptr);
        EXPECT_EQ(Manager().GetResource(c.key, c.type, c.instance), nullptr);
        loaded.push_back(figure);
    }
    // The figure the first name pointed at is made and loads, with its ordinary texture name.
    zorvoFigure* made = Creator().NewFigure("victim");
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->WaitBuild());
    EXPECT_TRUE(made->IsOriginal());
    EXPECT_NE(Manager().GetResource("tex1", TypeTexture, 1), nullptr);
    made->DecReference();
    for (zorvoFigure* figure : loaded) figure->DecReference();
    Manager().DeleteDaemon();
}
