// Example: an animation compiled from keys and played on a figure through an animator.
//
// Animations are authored as keys: a time and a value for a channel (rotation, translation or
// scale) of a joint. The authoring side's animation compiler turns them into the compact blob
// that the runtime plays, reducing the keys within a tolerance and packing them; an editable
// figure's SaveAnimation compiles its base animation and writes the blob as an animation file
// (".zora"). At run time an animator (NewAnimator) reads that file and keeps the playback clock;
// bound to a slot of a figure on the same skeleton, it poses the figure as the figure steps.
//
// Here the editable figure "arm" has two joints, "shoulder" at the origin and "elbow" 0.6 m above
// it, and an upright strip skinned on them. Keys turn "elbow" about z: 0 rad at 0 s, 0.9 rad at
// 1 s and 0.3 rad at 2 s. The keys go into "anims/swing.zora"; the figure goes into
// "figures/arm.zorf" without them, so it stands straight on its own. Loaded back, the figure
// plays the animator (loop off: it stops at 2 s) for 70 frames of 1/30 s, drawn off-screen.
//
// It fails (exit status 1, with the reason) unless the elbow's rotation at 0 s, at 1 s and at the
// end is the keys' within the compiler's tolerance, and the frames at 0 s and at 1 s differ.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include <zorvo/zorvo.h>

using namespace zorvo;

namespace {

constexpr float kUpperArm = 0.6f; // metres from "shoulder" to "elbow"
constexpr float kStep = 1.0f / 30.0f;
constexpr int32_t kSize = 128; // of the square render target, in pixels
constexpr uint32_t kGlRgba = 0x1908;

// The keys of the elbow: seconds and the angle about z.
struct ElbowKey {
    float time, angle;
};
constexpr ElbowKey kElbowKeys[] = {{0.0f, 0.0f}, {1.0f, 0.9f}, {2.0f, 0.3f}};

// The angle the keys give at `time`: turns about one axis interpolate linearly in the angle.
float KeyedAngle(float time) {
    for (size_t k = 1; k < std::size(kElbowKeys); ++k) {
        const ElbowKey &a = kElbowKeys[k - 1], &b = kElbowKeys[k];
        if (time <= b.time)
            return a.angle + (b.angle - a.angle) * (time - a.time) / (b.time - a.time);
    }
    return kElbowKeys[std::size(kElbowKeys) - 1].angle;
}

bool Fail(const char* why) {
    std::printf("animation example failed: %s\n", why);
    return false;
}

// The authoring side: builds the arm, compiles its keys into anims/swing.zora and saves the
// figure without animation as figures/arm.zorf.
bool SaveArm() {
    zorvoEditableFigure* arm = zorvoResourceCreator::Instance().NewEditableFigure("tools/arm");
    if (!arm) return Fail("the resource creator refused the editable figure");
    Joint shoulder, elbow;
    elbow.position = Vec<3>(0.0f, kUpperArm, 0.0f); // from its parent
    bool ok =
        arm->AddJoint(-1, shoulder, false, "shoulder") && arm->AddJoint(0, elbow, false, "elbow");
    if (ok) arm->inbindPoses[12 * 1 + 7] = -kUpperArm; // the elbow's in-bind pose: 0.6 m down

    // A green material: one directional lamp, a flat ambient term, two joints a vertex.
    zorvoShaderDescriptor shader;
    shader.SetNumDirLamp(1);
    shader.SetAmbientType(1);
    shader.SetBoneCondition(2, 2);
    shader.InterpolationDesc();
    const float green[4] = {0.3f, 0.9f, 0.35f, 1.0f};
    ok = ok && arm->AddMaterial("skin", shader) &&
         arm->SetMaterialParam(0, "DiffuseColor", green, SPDT_Vec4) &&
         arm->AddMesh("strip", "skin");

    // Five rows of two vertices, 0.3 m apart up the y axis: the lower two on the shoulder, the
    // middle one (at the elbow) half on each joint, the upper two on the elbow.
    std::vector<float> positions, normals, weights;
    std::vector<int32_t> joints; // four entries a vertex, as the weights
    for (int row = 0; row < 5; ++row) {
        const float onElbow = row < 2 ? 0.0f : row == 2 ? 0.5f : 1.0f;
        for (float x : {-0.15f, 0.15f}) {
            positions.insert(positions.end(), {x, 0.3f * float(row), 0.0f});
            normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
            joints.insert(joints.end(), {0, 1, 0, 0});
            weights.insert(weights.end(), {1.0f - onElbow, onElbow, 0.0f, 0.0f});
        }
    }
    // Two triangles between each row and the next, counter-clockwise seen from the front.
    const uint16_t triangles[] = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5,
                                  4, 5, 6, 6, 5, 7, 6, 7, 8, 8, 7, 9};
    ok = ok && arm->SetMeshVertexValues(0, positions.data(), 10, AttributePosition, 0, 1) &&
         arm->SetMeshVertexValues(0, normals.data(), 10, AttributeNormal, 0, 1) &&
         arm->SetMeshVertexValues(0, joints.data(), 10, AttributeIndices, 0, 1) &&
         arm->SetMeshVertexValues(0, weights.data(), 10, AttributeWeights, 0, 1) &&
         arm->SetMeshIndices(0, 0, triangles, 8, sizeof(uint16_t), 1);

    // The keys, at 30 frames a second for two seconds. A channel without keys keeps the base
    // pose: only the elbow's rotation is keyed.
    auto* swing = new Animation; // the editable figure owns it
    swing->endTime = 2.0f;
    swing->framePeriod = kStep;
    swing->frameCount = 61;
    swing->jointAnimations.resize(2);
    swing->jointAnimations[1].jointIndex = 1;
    for (const ElbowKey& key : kElbowKeys) {
        const Quat q = Quat::RotationZ(key.angle);
        swing->jointAnimations[1].rotationKeys.push_back({key.time, Vec<4>(q.x, q.y, q.z, q.w)});
    }
    arm->baseAnimation = swing;
    ok = ok && zorvoFios::MakeDir("anims/") && arm->SaveAnimation("anims/swing.zora");
    // The figure file without the animation: the animator alone moves the loaded figure.
    delete arm->baseAnimation;
    arm->baseAnimation = nullptr;
    ok = ok && zorvoFios::MakeDir("figures/") && arm->SaveFigure("figures/arm");
    arm->DecReference();
    return ok || Fail("cannot build or save the arm");
}

// The largest difference of two rotations' components (q and -q are the same rotation).
float RotationError(const Quat& a, const Quat& b) {
    const float s = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0f ? -1.0f : 1.0f;
    return std::max({std::fabs(a.x - s * b.x), std::fabs(a.y - s * b.y), std::fabs(a.z - s * b.z),
                     std::fabs(a.w - s * b.w)});
}

// The runtime side: loads the arm and the animation, plays it and checks poses and frames.
bool Play(std::vector<zorvoResource*>& owned) {
    zorvoResourceCreator& creator = zorvoResourceCreator::Instance();
    zorvoFigure* arm = creator.NewFigure("figures/arm");
    zorvoAnimator* swing = creator.NewAnimator("anims/swing");
    zorvoEnvironmentSet* lights = creator.NewEnvironmentSet();
    zorvoCamera* camera = creator.NewCamera("animation/eye");
    zorvoTexture* color = creator.NewTexture("animation/frame", nullptr, kSize, kSize, kGlRgba);
    zorvoRenderTarget* target = color ? creator.NewRenderTarget(color, true, false) : nullptr;
    owned = {arm, swing, lights, camera, color, target};
    for (zorvoResource* resource : owned)
        if (!resource) return Fail("the resource creator refused a piece of the scene");
    if (!arm->WaitBuild() || !swing->WaitBuild())
        return Fail("the arm or its animation did not load");

    swing->SetLoop(false);                      // play once and stay at the end
    arm->BindAnimator(AnimatorSlotBase, swing); // the figure holds a reference of its own
    const int elbow = arm->GetJointIndex(GenerateNameHash("elbow"));
    if (elbow < 0) return Fail("the arm has no elbow");

    lights->SetAmbientSkyColor(Vec<3>(0.2f, 0.2f, 0.2f));
    lights->SetDirectionalLampColor(0, Vec<3>(1.0f, 1.0f, 1.0f));
    lights->SetDirectionalLampDirection(0, Vec<3>(0.0f, 0.5f, 1.0f));
    camera->SetPosition(Vec<3>(0.0f, 0.6f, 3.0f));
    camera->SetTarget(Vec<3>(0.0f, 0.6f, 0.0f));
    camera->SetFieldOfView(40.0f);

    // The editable figure's writer compiles with a tolerance of 3e-4 a component; the rotations'
    // encoding adds about 1.3e-4 and a frame set's start up to 1.25e-4. Rounded up:
    constexpr float kTolerance = 1e-3f;
    constexpr int kFrames = 70, kOneSecond = 30;
    std::vector<uint8_t> atStart, atOneSecond; // RGBA frames
    zorvoRenderContext& rc = zorvoRenderContext::Instance();
    for (int f = 0; f < kFrames; ++f) {
        if (f > 0) arm->Step(kStep); // advances the bound animator's clock
        // Drawn without a showcase: the lamps, then the figure posed in the opaque pass.
        rc.BeginScene(target, Vec<4>(0.1f, 0.1f, 0.12f, 1.0f), true, true);
        camera->Render();
        lights->Render();
        rc.BeginPass(2);
        arm->Pose();
        arm->Render();
        rc.EndScene();
        if (f != 0 && f != kOneSecond && f != kFrames - 1) continue;

        // The animator's clock has played the steps (and stopped at the end, 2 s); the elbow's
        // rotation in its parent's space is the keys' at that time.
        const float played = std::min(float(f) * kStep, kElbowKeys[2].time);
        if (std::fabs(swing->GetEvalTime() - played) > 1e-4f)
            return Fail("the animator's clock did not follow the steps");
        const Quat posed = arm->GetJoint(elbow, SpaceParent).rotation;
        const float error = RotationError(posed, Quat::RotationZ(KeyedAngle(played)));
        std::printf("frame %2d at %.3f s: the elbow turned %.4f rad, the keys say %.4f (error "
                    "%.1e)\n",
                    f, played, 2.0f * std::atan2(posed.z, posed.w), KeyedAngle(played), error);
        if (!(error <= kTolerance)) return Fail("the pose is not the keys'");
        if (f == kFrames - 1) break;
        std::vector<uint8_t>& shot = f == 0 ? atStart : atOneSecond;
        shot.resize(size_t(kSize) * kSize * 4);
        if (!target->ReadColorBufferImage(shot.data(), 0, 0, -1, -1))
            return Fail("cannot read the frame back");
    }

    // The bent arm covers other pixels than the straight one.
    int changed = 0;
    for (size_t p = 0; p < atStart.size(); p += 4)
        changed += std::abs(atStart[p + 1] - atOneSecond[p + 1]) > 16 ? 1 : 0; // green
    std::printf("%d of %d pixels changed between 0 s and 1 s\n", changed, kSize * kSize);
    if (changed < kSize * kSize / 100) return Fail("the frame did not change");
    return true;
}

} // namespace

int main() {
    zorvoFios::SetRoot(nullptr);
    if (!zorvoFios::MakeDir("animation-data/")) return 1;
    zorvoFios::SetRoot("animation-data");
    setenv("SDL_VIDEODRIVER", "x11", 0); // Debian's GL loader is a GLX build
    zorvoApplication app;
    app.createAppWindow(); // the editable figure's shaders need the GL context
    if (!app.isInitialized()) {
        Fail("cannot open the window");
        return 1;
    }
    std::vector<zorvoResource*> owned;
    const bool ok = SaveArm() && Play(owned);
    for (zorvoResource* resource : owned)
        if (resource) resource->DecReference();
    app.destroy(); // deletes what is left while the GL context is still there
    if (ok) std::printf("animation example done\n");
    return ok ? 0 : 1;
}
