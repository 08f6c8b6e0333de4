/*
 * Feeds caller-owned particle arrays to the GL drawing code and works out the matrix they are
 * drawn under. Construction stores the inputs and runs Init, which sizes and creates the GL
 * objects; UpdateParticles then swaps the inputs without touching GL. Render checks the pass, the
 * GL objects and the inputs, builds a view-projection from the camera or the render context, and
 * hands it to DrawLayer. The remaining figure calls give fixed answers or do nothing.
 */
#include <zorvo/scene/zorvoParticle.h>

#include <cmath>
#include <new>

#include <zorvo/core/Mat.h>
#include <zorvo/core/Vec.h>
#include <zorvo/core/zorvoSystemInfo.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/scene/zorvoCamera.h>

namespace zorvo {

namespace {

constexpr uint32_t kDrawPass = 4;

// Limits only the top: 2000000 becomes 1048576, while -5 stays -5 and is turned away by Render's
// count check.
int32_t ClampCount(int32_t count) {
    return count > zorvoParticle::MaxParticles ? zorvoParticle::MaxParticles : count;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction.

zorvoParticle* zorvoParticle::new_particle(const b2Vec2* positions, const b2Color* colors,
                                           int32_t count, float particleSize, float scale) {
    // Null covers only a failed allocation of the object. If the GL objects could not be made, the
    // layer is still returned, with `initialized` false, and Render skips it.
    return new (std::nothrow) zorvoParticle(positions, colors, count, particleSize, scale);
}

// Still runs Init at scale 1, so the GL objects exist before any particles do and UpdateParticles
// alone is enough to start drawing.
zorvoParticle::zorvoParticle() : zorvoParticle(nullptr, nullptr, 0, -1.0f, 1.0f) {}

zorvoParticle::zorvoParticle(const b2Vec2* newPositions, const b2Color* newColors, int32_t newCount,
                             float newSize, float scale)
    : zorvoFigure("") {
    // Never built: every build and initialise wait returns false at once.
    SetState(StateBuildEnd | StateInitializeEnd);
    positions = newPositions;
    colors = newColors;
    count = ClampCount(newCount);
    particleSize = newSize;
    Init(scale);
}

zorvoParticle::~zorvoParticle() {
    DeleteGLObjects();
    positions = nullptr;
    colors = nullptr;
}

// `initialized` takes the result of CreateGLObjects, so a failed attempt can be repeated by
// calling Init again, while after a success a new scale is ignored. Sizes drop their fraction: a
// device width of 1125 at scale 0.5 gives 562.
void zorvoParticle::Init(float scale) {
    if (initialized) return;
    const zorvoSystemInfo& screen = zorvoSystemInfo::Instance();
    const float width = std::trunc(float(screen.GetDeviceW()) * scale);
    const float height = std::trunc(float(screen.GetDeviceH()) * scale);
    initialized = CreateGLObjects(width, height);
}

// Arrays and count change together, so the count always describes the arrays it came with. Null
// arrays or a count of 0 blank the layer until the next update.
void zorvoParticle::UpdateParticles(const b2Vec2* newPositions, const b2Color* newColors,
                                    int32_t newCount, float newSize) {
    positions = newPositions;
    colors = newColors;
    count = ClampCount(newCount);
    particleSize = newSize;
}

// ---------------------------------------------------------------------------------------------
// Drawing.

void zorvoParticle::Render() {
    zorvoRenderContext* rc = zorvoRenderContext::InstancePtr();
    if (!rc || rc->GetCurrentPassFilter() != kDrawPass) return;
    if (!initialized) return;
    if (!positions || !colors || count <= 0) return;

    // The view comes from the render context even when a camera is set; the camera supplies only
    // the projection and the screen transform.
    const Mat<4, 4>& view = rc->GetRenderViewMatrix();
    Mat<4, 4> viewProj;
    if (camera) {
        // The camera's screen matrix with its scale multiplied by the pixels per metre.
        const zorvoSystemInfo& screen = zorvoSystemInfo::Instance();
        const float c = std::cos(camera->GetScreenRadian());
        const float s = std::sin(camera->GetScreenRadian());
        const Vec<2>& scale = camera->GetScreenScale();
        const Vec<2>& offset = camera->GetScreenOffset();
        // Only the scale takes pixelsPerMetre, not the offset: scale 1 at 32 pixels per metre
        // gives 32, while an offset of 64 on a game width of 1280 stays 0.05.
        const float sx = scale.x * pixelsPerMetre;
        const float sy = scale.y * pixelsPerMetre;
        const Mat<4, 4> screenMatrix(
            Vec<4>(c * sx, s * sx, 0.0f, 0.0f), Vec<4>(-s * sy, c * sy, 0.0f, 0.0f),
            Vec<4>(0.0f, 0.0f, 1.0f, 0.0f),
            Vec<4>(offset.x / screen.GetGameW(), offset.y / screen.GetGameH(), 0.0f, 1.0f));
        Mat<4, 4> projection;
        camera->GetProjectionMatrix(projection);
        // The screen matrix stands leftmost so that its rotation, scale and offset act on already
        // projected coordinates.
        viewProj = screenMatrix * projection * view;
    } else {
        // pixelsPerMetre is not applied to this matrix.
        viewProj = rc->GetRenderViewProjectionMatrix();
    }
    DrawLayer(*rc, viewProj);
}

// ---------------------------------------------------------------------------------------------
// The figure members a layer has no use for.

int zorvoParticle::GetJointIndex(unsigned int hash) {
    (void)hash;
    // The same 0 for every hash, so it does not mean that a joint was found.
    return 0;
}

Joint zorvoParticle::GetJoint(int index, Space space) {
    (void)index;
    (void)space;
    return Joint();
}

void zorvoParticle::SetJoint(int index, Joint joint, Space space) {
    (void)index;
    (void)joint;
    (void)space;
}

zorvoCamera* zorvoParticle::GetCamera(const char* name) {
    (void)name;
    return camera;
}

void zorvoParticle::BindAnimator(AnimatorSlot slot, zorvoAnimator* animator) {
    (void)slot;
    (void)animator;
}

void zorvoParticle::BindAnimator(AnimatorSlot slot, const char* name) {
    (void)slot;
    (void)name;
}

// Being const, this is a separate function from zorvoFigure's non-const one: a call through a
// zorvoFigure pointer reaches that version, not this.
zorvoAnimator* zorvoParticle::GetBindedAnimator(AnimatorSlot slot) const {
    (void)slot;
    return nullptr;
}

void zorvoParticle::SetBlendingWeight(uint32_t index, float weight) {
    (void)index;
    (void)weight;
}

float zorvoParticle::GetBlendingWeight(uint32_t index) const {
    (void)index;
    return 0.0f;
}

int zorvoParticle::GetJointParentIndex(int index) {
    (void)index;
    return 0;
}

void zorvoParticle::Dump(const char* path) { (void)path; }

// 0 is also the value of a program not yet created, so it does not by itself show a bad index.
uint32_t zorvoParticle::GetProgram(uint32_t index) const {
    switch (index) {
    case 0: return particleProgram;
    case 1: return screenProgram;
    case 2: return horizontalBlurProgram;
    case 3: return verticalBlurProgram;
    default: return 0;
    }
}

} // namespace zorvo
