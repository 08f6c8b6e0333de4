#pragma once

#include <cstdint>

#include <zorvo/core/Joint.h>
#include <zorvo/core/Mat.h>
#include <zorvo/scene/ParticleRecords.h>
#include <zorvo/scene/zorvoFigure.h>
#include <zorvo/Export.h>

namespace zorvo {

class zorvoAnimator;
class zorvoCamera;
class zorvoEnvironmentSet;
class zorvoRenderContext;

// A 2D particle field drawn as camera-facing coloured squares: the particles are drawn, in one
// instanced draw, into an offscreen target of the device size (times the construction scale),
// blurred with a separable five-tap blur through a 512 x 512 target and composited over the
// framebuffer bound at Render with alpha blending. It is a figure only to be drawable like one:
// it has no file, skeleton or animation, is never registered, queued or built, and every build
// and initialise wait on it returns false at once. Host thread only, with the GL context current.
// The GL half lives in ogl/zorvoParticleOGL.cpp.
//
// The position and colour arrays belong to the caller, who keeps them alive (and at least
// `count` entries long) until the next Render has read them.
class ZORVO_API zorvoParticle : public zorvoFigure {
public:
    static constexpr int32_t MaxParticles = 1048576;
    static constexpr int32_t BlurTargetSize = 512;

    // A new layer, or null when the allocation fails.
    static zorvoParticle* new_particle(const b2Vec2* positions, const b2Color* colors,
                                       int32_t count, float particleSize, float scale);

    // Null arrays, count 0, size -1, scale 1.
    zorvoParticle();
    // Stores the arrays, the count (clamped to MaxParticles) and the size, then Init(scale).
    zorvoParticle(const b2Vec2* positions, const b2Color* colors, int32_t count, float particleSize,
                  float scale);
    // The GL objects belong to one layer.
    zorvoParticle(const zorvoParticle&) = delete;
    zorvoParticle& operator=(const zorvoParticle&) = delete;
    // Deletes the layer's GL objects while a render context exists.
    ~zorvoParticle() override;

    void Build() override {}
    void Initialize() override {}
    void Clone(bool build) override { (void)build; }
    void Pose() override {}
    // Draws the particles, blurs them and composites the result, only while the render
    // context's pass filter is 4 and there is something to draw (arrays set, count > 0). Every
    // GL state it changes is restored.
    void Render() override;
    int GetJointIndex(unsigned int hash) override;
    int NumJoints() override { return 0; }
    // The identity joint.
    Joint GetJoint(int index, Space space) override;
    void SetJoint(int index, Joint joint, Space space) override;

    // Makes the programs, buffers and the two targets; once per layer. The full-size target is
    // (device width x scale, device height x scale), each side at least 1 pixel.
    void Init(float scale);
    // New arrays, count (clamped to MaxParticles) and size, read at the next Render.
    void UpdateParticles(const b2Vec2* positions, const b2Color* colors, int32_t count,
                         float particleSize);
    // Not referenced: the caller keeps the camera alive while it is set. Null: the render
    // context's view-projection.
    void SetCamera(zorvoCamera* newCamera) { camera = newCamera; }
    // The camera set; `name` is ignored.
    zorvoCamera* GetCamera(const char* name) override;
    void SetPPM(float ppm) { pixelsPerMetre = ppm; }

    // The two halves of Render after the particle draw: the blur of the full-size target
    // through the 512 x 512 one, and the composite over the framebuffer bound at Render.
    void Blur();
    void RenderToScreen();

    // A layer has no animation, environment set, header or joints: these do nothing or give
    // the empty answer.
    void BindAnimator(AnimatorSlot slot, zorvoAnimator* animator);
    void BindAnimator(AnimatorSlot slot, const char* name);
    zorvoAnimator* GetBindedAnimator(AnimatorSlot slot) const;
    void SetBlendingWeight(uint32_t index, float weight);
    float GetBlendingWeight(uint32_t index) const;
    zorvoEnvironmentSet* GetEnvironmentSet() { return nullptr; }
    FigureHeader* GetHeader() const { return nullptr; }
    int GetJointParentIndex(int index);
    void Dump(const char* path);

    // Test seams.
    ZORVO_INTERNAL int32_t GetParticleCount() const { return count; }
    ZORVO_INTERNAL float GetParticleSize() const { return particleSize; }
    ZORVO_INTERNAL float GetPPM() const { return pixelsPerMetre; }
    ZORVO_INTERNAL bool IsInitialized() const { return initialized; }
    ZORVO_INTERNAL const ParticleTarget& GetFullTarget() const { return fullTarget; }
    ZORVO_INTERNAL const ParticleTarget& GetBlurTarget() const { return blurTarget; }
    // The four program names: particle, screen, horizontal blur, vertical blur.
    ZORVO_INTERNAL uint32_t GetProgram(uint32_t index) const;

private:
    // Every raw GL state the layer's draws touch, as it was before Render.
    struct SavedState;

    // The programs, buffers and the two targets, the full-size one `width` x `height` (NaN or
    // below one pixel is one pixel, above the largest texture the largest texture). False, with
    // nothing made, when GL is not loaded.
    bool CreateGLObjects(float width, float height);
    void DeleteGLObjects();
    // Draws the particles under `viewProj` into the full-size target, blurs it and composites
    // it over the framebuffer bound now; puts back every GL state it changed.
    void DrawLayer(zorvoRenderContext& rc, const Mat<4, 4>& viewProj);
    // Draws the quad of `vertexArray` with `program` into `target`, sampling `source` on unit 0.
    void BlurPass(ParticleTarget& target, uint32_t program, uint32_t vertexArray,
                  int32_t textureLocation, int32_t sizeLocation, float texel, uint32_t source);

    const b2Vec2* positions = nullptr;
    const b2Color* colors = nullptr;
    uint32_t particleVertexArray = 0;
    uint32_t screenVertexArray = 0;
    uint32_t horizontalBlurVertexArray = 0;
    uint32_t verticalBlurVertexArray = 0;
    uint32_t particleQuadBuffer = 0;
    uint32_t positionBuffer = 0;
    uint32_t screenQuadBuffer = 0;
    uint32_t colorBuffer = 0;
    uint32_t horizontalBlurQuadBuffer = 0;
    uint32_t verticalBlurQuadBuffer = 0;
    uint32_t particleProgram = 0;
    uint32_t screenProgram = 0;
    uint32_t horizontalBlurProgram = 0;
    uint32_t verticalBlurProgram = 0;
    int32_t cameraRightLocation = -1;
    int32_t cameraUpLocation = -1;
    int32_t particleSizeLocation = -1;
    int32_t particleViewProjLocation = -1;
    int32_t horizontalBlurTextureLocation = -1;
    int32_t horizontalBlurSizeLocation = -1;
    int32_t verticalBlurTextureLocation = -1;
    int32_t verticalBlurSizeLocation = -1;
    int32_t screenViewProjLocation = -1;
    int32_t count = 0;
    float particleSize = -1.0f;
    bool initialized = false;
    ParticleTarget fullTarget;
    ParticleTarget blurTarget;
    zorvoCamera* camera = nullptr;
    float pixelsPerMetre = 1.0f;
};

} // namespace zorvo
