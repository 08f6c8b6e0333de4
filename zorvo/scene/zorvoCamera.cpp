/*
 * Keeps a camera's placement, angles, lock-on target and projection values, and turns them into
 * the matrices that Render and RenderShadowView hand to the render context. The setters here other
 * than SetAspectRate clear `updated`, and each matrix getter runs update() before it reads
 * anything. With lock-on, update() derives the rotation from position and target; without it, pan,
 * tilt and roll are derived from the rotation. Projection values live in a FigureCamera record
 * that clones share or that lies in a figure, so a change made through one camera is seen by every
 * camera on that record.
 */
#include <zorvo/scene/zorvoCamera.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/core/zorvoSystemInfo.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/scene/zorvoFigure.h>

namespace zorvo {

namespace {

constexpr float ChangeEpsilon = 1.1920929e-7f; // 2^-23
constexpr float DegreeToRadian = 0.01745328f;
// Below this distance from the target a locked-on camera has no direction to face.
constexpr float LockonMinDistance = 1e-6f;

float Field(const FigureCamera* record, float FigureCamera::*member) {
    return LoadField(record, member);
}

void SetField(FigureCamera* record, float FigureCamera::*member, float value) {
    StoreField(record, member, value);
}

Vec<3> Cross(const Vec<3>& a, const Vec<3>& b) {
    return Vec<3>(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Column 0 of the rotation matrix of q: the rotated X axis.
Vec<3> XAxisOf(const Quat& q) {
    const Mat<3, 3> r = q.ToMatrix();
    return Vec<3>(r.m[0], r.m[1], r.m[2]);
}

// Rightmost acts first: roll about Z, then tilt about X, then pan about Y. The angle extraction in
// update() relies on this exact order, so the two must change together.
Quat AnglesToQuat(float pan, float tilt, float roll) {
    return Quat::Normalize(Quat::RotationY(pan) * Quat::RotationX(tilt) * Quat::RotationZ(roll));
}

// The key of a figure's camera or environment set: the figure's name, "#<instance>" for a
// clone, then "/<name>" when a name is given. False when it is longer than `limit`.
bool FigureKey(const zorvoFigure* figure, const char* name, char* out, size_t outSize,
               uint32_t limit) {
    const char* base = figure->ResourceName() ? figure->ResourceName() : "";
    int n;
    if (figure->IsOriginal()) {
        n = name ? std::snprintf(out, outSize, "%s/%s", base, name)
                 : std::snprintf(out, outSize, "%s", base);
    } else {
        n = name ? std::snprintf(out, outSize, "%s#%d/%s", base, figure->InstanceID(), name)
                 : std::snprintf(out, outSize, "%s#%d", base, figure->InstanceID());
    }
    // snprintf returns the length the full text would have had, so comparing n with outSize
    // detects a truncated key. The sign is tested first because a negative error result would turn
    // into a huge unsigned number.
    return n >= 0 && static_cast<uint32_t>(n) <= limit && static_cast<size_t>(n) < outSize;
}

} // namespace

zorvoCamera::zorvoCamera(const char* name) {
    SetResourceName(name);
    // Without a record `parameters` stays null; setters then skip the store and getters return 0
    // or false.
    if (ownRecord.Create()) {
        parameters = ownRecord.Get();
        // Value-initialised, so the fields not set below are zero: the projection is perspective,
        // and the orthographic sizes of 0 make GetProjectionMatrix fall back to half the game
        // size.
        FigureCamera record{};
        record.fieldOfView = 45.0f;
        record.aspectRate = -1.0f;
        record.nearPlane = 1.0f;
        record.farPlane = 5000.0f;
        StoreRecord(parameters, record);
        ownsParameters = true;
    } else {
        zorvo_printf("zorvoCamera %s : %s\n", name ? name : "", zorvo_errstr(ErrOutOfMemory));
    }
    SetState(StateBuildEnd | StateBuildOk | StateInitializeEnd | StateInitializeOk);
}

zorvoCamera::zorvoCamera(zorvoFigure* owner, FigureCamera* record)
    : figure(owner), parameters(record) {
    if (figure) {
        SetResourceName(figure->ResourceName());
        // This reference keeps the figure, and with it the record used in place, alive.
        // SetParentJoint takes a second one for the attachment, which the base class gives back
        // separately.
        figure->IncReference();
        const auto joint = parameters ? LoadField(parameters, &FigureCamera::jointMatrix) : 0;
        if (joint != 0) SetParentJoint(figure, reinterpret_cast<const float*>(joint));
    }
    SetState(StateBuildEnd | StateBuildOk | StateInitializeEnd | StateInitializeOk);
}

zorvoCamera::zorvoCamera(zorvoCamera* original) : zorvoDrawable(original) {
    screenScale = Vec<2>(0.0f, 0.0f);
    Clone(true);
}

zorvoCamera::~zorvoCamera() {
    if (figure) figure->DecReference();
    figure = nullptr;
    parameters = nullptr;
}

void zorvoCamera::DropHeldResources() {
    // Clearing the pointer after the release keeps the destructor from giving the same reference
    // back a second time.
    if (figure) figure->DecReference();
    figure = nullptr;
    zorvoDrawable::DropHeldResources();
}

void zorvoCamera::Clone(bool build) {
    if (!build) return;
    auto* original = static_cast<zorvoCamera*>(Original());
    if (original && original != this) {
        upAxis = original->upAxis;
        // The new reference is taken before the old one is dropped, so a figure that is the same
        // on both sides cannot reach zero in between.
        if (original->figure) original->figure->IncReference();
        if (figure) figure->DecReference();
        figure = original->figure;
        // The record is shared, not copied: setting the field of view on a clone also changes it
        // for the original. Pan, target and the screen values below are separate copies.
        ownRecord.ShareFrom(original->ownRecord);
        parameters = original->parameters;
        pan = original->pan;
        tilt = original->tilt;
        roll = original->roll;
        target = original->target;
        screenScale = original->screenScale;
        screenOffset = original->screenOffset;
        screenRadian = original->screenRadian;
        widthBase = original->widthBase;
    }
    SetState(StateBuildEnd | StateBuildOk | StateInitializeEnd | StateInitializeOk);
}

zorvoCamera* zorvoCamera::GetFigureCamera(zorvoFigure* owner, const char* name) {
    // The header is read from the finished figure, so the build has to be waited for first; a
    // failed build ends here.
    if (!owner || !owner->WaitBuild()) return nullptr;
    const FigureHeader* header = owner->GetHeader();
    if (!header || header->numCameras == 0 || header->cameras == 0) return nullptr;

    // Room for the longest accepted key and its terminator: 259 characters pass, 260 are refused
    // by FigureKey before any lookup or allocation.
    char key[MaxKeyLength + 2];
    if (!FigureKey(owner, name, key, sizeof(key), MaxKeyLength)) {
        zorvo_printf("GetCamera : camera key of %s too long\n",
                     owner->ResourceName() ? owner->ResourceName() : "");
        return nullptr;
    }
    zorvoResourceManager& manager = zorvoResourceManager::Instance();
    if (auto* found = dynamic_cast<zorvoCamera*>(manager.GetResource(key, TypeCamera, 1)))
        return found;

    auto* records = reinterpret_cast<uint8_t*>(header->cameras);
    FigureCamera* record = nullptr;
    const uint32_t hash = name ? GenerateNameHash(name) : 0;
    for (uint32_t i = 0; i < header->numCameras; ++i) {
        auto* candidate = reinterpret_cast<FigureCamera*>(records + sizeof(FigureCamera) * i);
        // A name is matched by its hash against the record's joint name hash, and the first match
        // wins. Without a name the first record is taken whatever its hash.
        if (!name || LoadField(candidate, &FigureCamera::jointNameHash) == hash) {
            record = candidate;
            break;
        }
    }
    if (!record) return nullptr;

    auto* camera = new (std::nothrow) zorvoCamera(owner, record);
    if (!camera) {
        zorvo_printf("GetCamera %s : %s\n", key, zorvo_errstr(ErrOutOfMemory));
        return nullptr;
    }
    camera->SetResourceName(key);
    // When registration is refused, the new camera is deleted, which also returns its references
    // on the figure. The second lookup then gives the caller whatever camera holds the key, or
    // null if there is none.
    if (!manager.AddResource(camera)) {
        delete camera;
        return dynamic_cast<zorvoCamera*>(manager.GetResource(key, TypeCamera, 1));
    }
    return camera;
}

// Parameters.

float zorvoCamera::AspectNow() const {
    const zorvoSystemInfo& screen = zorvoSystemInfo::Instance();
    return screen.GetGameW() / screen.GetGameH();
}

void zorvoCamera::SetFieldOfView(float degrees) {
    if (parameters) SetField(parameters, &FigureCamera::fieldOfView, degrees);
    updated = false;
}

void zorvoCamera::SetNearPlane(float zNear) {
    if (parameters) SetField(parameters, &FigureCamera::nearPlane, zNear);
    updated = false;
}

void zorvoCamera::SetFarPlane(float zFar) {
    if (parameters) SetField(parameters, &FigureCamera::farPlane, zFar);
    updated = false;
}

void zorvoCamera::SetAspectRate(float aspect) {
    // `updated` is left alone because no matrix is computed from the stored aspect.
    if (parameters) SetField(parameters, &FigureCamera::aspectRate, aspect);
}

void zorvoCamera::SetOrthographicProjection(bool on) {
    if (parameters) StoreField(parameters, &FigureCamera::orthographic, uint32_t(on ? 1 : 0));
    updated = false;
}

void zorvoCamera::SetOrthoWidth(float width) {
    if (parameters) {
        SetField(parameters, &FigureCamera::orthoWidth, width);
        // Both sizes are stored so that switching the width base keeps the same extent. At a game
        // size of 1920 x 1080, a width of 960 stores a height of 540. The aspect is the one at the
        // time of the call; GetProjectionMatrix later recomputes the dependent side with the
        // current one.
        SetField(parameters, &FigureCamera::orthoHeight, width / AspectNow());
    }
    updated = false;
}

void zorvoCamera::SetOrthoHeight(float height) {
    if (parameters) {
        SetField(parameters, &FigureCamera::orthoHeight, height);
        SetField(parameters, &FigureCamera::orthoWidth, height * AspectNow());
    }
    updated = false;
}

float zorvoCamera::GetFieldOfView() const {
    return parameters ? Field(parameters, &FigureCamera::fieldOfView) : 0.0f;
}
float zorvoCamera::GetNearPlane() const {
    return parameters ? Field(parameters, &FigureCamera::nearPlane) : 0.0f;
}
float zorvoCamera::GetFarPlane() const {
    return parameters ? Field(parameters, &FigureCamera::farPlane) : 0.0f;
}
float zorvoCamera::GetOrthoWidth() const {
    return parameters ? Field(parameters, &FigureCamera::orthoWidth) : 0.0f;
}
float zorvoCamera::GetOrthoHeight() const {
    return parameters ? Field(parameters, &FigureCamera::orthoHeight) : 0.0f;
}
bool zorvoCamera::IsOrthographicProjection() const {
    return parameters && LoadField(parameters, &FigureCamera::orthographic) != 0;
}
float zorvoCamera::GetAspectRate() const { return AspectNow(); }

void zorvoCamera::SetScreenOffset(const Vec<2>& offset) {
    screenOffset = offset;
    updated = false;
}
void zorvoCamera::SetScreenScale(const Vec<2>& scale) {
    screenScale = scale;
    updated = false;
}
void zorvoCamera::SetScreenRadian(float radian) {
    screenRadian = radian;
    updated = false;
}
void zorvoCamera::SetWidthBase(bool on) {
    widthBase = on;
    updated = false;
}

void zorvoCamera::SetTarget(const Vec<3>& point) {
    lockon = true;
    target = point;
    updated = false;
}

void zorvoCamera::SetCameraPosition(const Vec<3>& position) {
    SetPosition(position);
    // The inherited SetPosition does not touch `updated`, so without this line a locked-on camera
    // would keep facing along its old direction.
    updated = false;
}

void zorvoCamera::MoveOntoOrbit(const Quat& rotation) {
    const float distance = Vec<3>::Length(transform.position - target);
    SetPosition(target + XAxisOf(rotation) * distance);
}

void zorvoCamera::SetCameraRotation(const Quat& rotation) {
    SetRotation(rotation);
    MoveOntoOrbit(rotation);
    updated = false;
}

void zorvoCamera::ApplyAngles(bool orbit) {
    // The quaternion is rebuilt from all three stored angles, so changing one keeps the other two.
    // After a rotation was set directly, the stored angles follow it only once update() has run
    // without lock-on.
    const Quat q = AnglesToQuat(pan, tilt, roll);
    SetRotation(q);
    // While locked on, the next update() replaces the rotation with one that faces the target, so
    // pan and tilt then act through the moved position; roll is applied again there.
    if (orbit && lockon) MoveOntoOrbit(q);
    updated = false;
}

void zorvoCamera::SetPan(float radian) {
    pan = radian;
    ApplyAngles(true);
}

void zorvoCamera::SetTilt(float radian) {
    tilt = radian;
    ApplyAngles(true);
}

void zorvoCamera::SetRoll(float radian) {
    roll = radian;
    ApplyAngles(false);
}

void zorvoCamera::update() {
    if (updated) return;
    if (lockon) {
        const Vec<3> back = transform.position - target;
        // Closer than this the direction cannot be normalised reliably, so the previous rotation
        // stays.
        if (Vec<3>::Length(back) >= LockonMinDistance) {
            const Vec<3> z = Vec<3>::Normalize(back);
            const Vec<3> up = upAxis == 1 ? Vec<3>(0.0f, 1.0f, 0.0f) : Vec<3>(0.0f, 0.0f, 1.0f);
            Vec<3> x;
            // Within about 8 degrees of the up axis the cross product gets too short to give a
            // steady X axis, so another reference is used. With Y up and the camera straight above
            // the target, z is (0, 1, 0), the substitute is (0, 0, -1), and x becomes (1, 0, 0)
            // with y = (0, 0, -1).
            if (std::fabs(Vec<3>::Dot(z, up)) < 0.99f) {
                x = Vec<3>::Normalize(Cross(up, z));
            } else {
                const Vec<3> alt =
                    upAxis == 1 ? Vec<3>(0.0f, 0.0f, -1.0f) : Vec<3>(0.0f, -1.0f, 0.0f);
                x = Vec<3>::Normalize(Cross(alt, z));
            }
            const Vec<3> y = Vec<3>::Normalize(Cross(z, x));
            // Roll stands on the right, so it turns the view about its own Z axis and the camera
            // still faces the target.
            const Quat look = Quat::Normalize(Quat(Mat<3, 3>(x, y, z)) * Quat::RotationZ(roll));
            SetRotation(look);
        }
    } else {
        const Mat<3, 3> r = transform.rotation.ToMatrix();
        // R[row][column] = r.m[3 * column + row].
        auto at = [&r](int row, int column) { return r.m[3 * column + row]; };
        const float r12 = at(1, 2);
        // For the pan, tilt, roll order this element is -sin(tilt); -0.5 gives a tilt of 30
        // degrees. The clamp keeps rounding slightly past 1 from making asin return NaN.
        tilt = std::asin(std::fmax(-1.0f, std::fmin(1.0f, -r12)));
        // Near a tilt of 90 degrees either way cos(tilt) vanishes, and with it both arguments of
        // the pan and roll formulas. Pan and roll then turn about the same axis, so pan is fixed
        // at 0.
        if (1.0f - std::fabs(r12) > ChangeEpsilon) {
            pan = std::atan2(at(0, 2), at(2, 2));
            roll = std::atan2(at(1, 0), at(1, 1));
        } else {
            pan = 0.0f;
            roll = std::atan2(at(2, 0), at(0, 0));
        }
    }
    updated = true;
}

// Matrices.

Mat<4, 4>& zorvoCamera::GetProjectionMatrix(Mat<4, 4>& out) {
    update();
    const zorvoSystemInfo& screen = zorvoSystemInfo::Instance();
    const float a = screen.GetGameW() / screen.GetGameH();
    const float n = GetNearPlane();
    const float f = GetFarPlane();
    for (float& e : out.m) e = 0.0f;
    if (!IsOrthographicProjection()) {
        // tan(90 degrees - fov / 2) is the cotangent of half the vertical field of view: 45
        // degrees gives about 2.414, and an aspect of 16 / 9 makes the X factor about 1.358.
        const float c = std::tan(1.5707964f - GetFieldOfView() * DegreeToRadian * 0.5f);
        out.m[0] = c / a;
        out.m[5] = c;
        // Together with m[11] and m[14] this maps the near plane to depth -1 and the far plane to
        // 1 after the divide by w = -z. Near and far must differ.
        out.m[10] = (f + n) / (n - f);
        out.m[11] = -1.0f;
        out.m[14] = 2.0f * f * n / (n - f);
    } else {
        float w;
        float h;
        // The sizes act as half extents, since x = w lands on 1. One side comes from the record
        // and the other from the current aspect; a stored 0 means half the game size, so 1920 x
        // 1080 gives 960 by 540.
        if (widthBase) {
            w = GetOrthoWidth();
            if (w == 0.0f) w = screen.GetGameW() * 0.5f;
            h = w / a;
        } else {
            h = GetOrthoHeight();
            if (h == 0.0f) h = screen.GetGameH() * 0.5f;
            w = h * a;
        }
        out.m[0] = 1.0f / w;
        out.m[5] = 1.0f / h;
        out.m[10] = 2.0f / (-n - f);
        out.m[14] = (f - n) / (-n - f);
        out.m[15] = 1.0f;
    }
    return out;
}

Mat<4, 4>& zorvoCamera::GetScreenMatrix(Mat<4, 4>& out) {
    update();
    const zorvoSystemInfo& screen = zorvoSystemInfo::Instance();
    const float c = std::cos(screenRadian);
    const float s = std::sin(screenRadian);
    // Scales first, then rotates, then shifts. The shift is multiplied by clip w and so does not
    // depend on depth: an offset of 192 at a game width of 1920 moves the image by 0.1 in
    // normalised coordinates.
    out = Mat<4, 4>(
        Vec<4>(c * screenScale.x, s * screenScale.x, 0.0f, 0.0f),
        Vec<4>(-s * screenScale.y, c * screenScale.y, 0.0f, 0.0f), Vec<4>(0.0f, 0.0f, 1.0f, 0.0f),
        Vec<4>(screenOffset.x / screen.GetGameW(), screenOffset.y / screen.GetGameH(), 0.0f, 1.0f));
    return out;
}

Mat<4, 4>& zorvoCamera::GetViewInverseMatrix(Mat<4, 4>& out) {
    update();
    // Camera-to-world placement from rotation and position only; the transform's scale is not
    // used.
    QuatToMatrix(transform.rotation.P(), 4, out.m);
    out.m[12] = transform.position.x;
    out.m[13] = transform.position.y;
    out.m[14] = transform.position.z;
    out.m[15] = 1.0f;
    Mat<4, 4> parent;
    // The joint matrix goes on the left because the camera's own transform is relative to the
    // joint. Fetching it also poses the parent figure.
    if (GetParentJointMatrix(parent)) out = parent * out;
    return out;
}

void zorvoCamera::Render() {
    zorvoRenderContext* rc = zorvoRenderContext::InstancePtr();
    if (!rc) return;
    Mat<4, 4> view;
    Mat<4, 4> screen;
    Mat<4, 4> projection;
    GetViewInverseMatrix(view);
    GetScreenMatrix(screen);
    GetProjectionMatrix(projection);
    // The screen matrix is on the left, so it acts on clip coordinates after the projection.
    rc->SetViewProjection(view, screen * projection);
}

void zorvoCamera::RenderShadowView(zorvoCamera* mainCamera) {
    zorvoRenderContext* rc = zorvoRenderContext::InstancePtr();
    if (!mainCamera || !rc) return;
    mainCamera->Render();
    const float fov = mainCamera->GetFieldOfView();
    // The value stays in the record after the call, so clones sharing it take on the main camera's
    // field of view too.
    if (parameters) SetField(parameters, &FigureCamera::fieldOfView, fov);
    Mat<4, 4> light;
    GetViewInverseMatrix(light);
    rc->SetShadowViewProjection(light, fov * DegreeToRadian, GetNearPlane(), GetFarPlane());
}

} // namespace zorvo
