#pragma once

#include <cstdint>

#include <zorvo/core/Mat.h>
#include <zorvo/core/Quat.h>
#include <zorvo/core/SharedPayload.h>
#include <zorvo/core/Vec.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/zorvoDrawable.h>
#include <zorvo/Export.h>

namespace zorvo {

class zorvoFigure;

// The resource 'zorc': a view placed by its transform (or by a joint of a figure) with a
// perspective or orthographic projection, pan/tilt/roll angles, an optional lock-on target it
// keeps facing and a 2D screen transform applied after the projection. The projection
// parameters are a FigureCamera record: a named camera owns one (shared with its clones), a
// figure's camera uses the figure's record in place. Complete at construction; host thread only.
class ZORVO_API zorvoCamera : public zorvoDrawable {
public:
    // Longest registry key a figure's camera accepts.
    static constexpr uint32_t MaxKeyLength = 259;

    // A named camera with its own record: field of view 45, aspect -1, near 1, far 5000.
    explicit zorvoCamera(const char* name);
    // A camera of `figure` using `record` (in the figure's image) in place: holds a reference on
    // the figure and follows the record's joint.
    zorvoCamera(zorvoFigure* figure, FigureCamera* record);
    // A clone of `original`'s original.
    explicit zorvoCamera(zorvoCamera* original);
    ~zorvoCamera() override;

    void Build() override {}
    void Initialize() override {}
    void Clone(bool build) override;
    uint32_t ResourceType() const override { return TypeCamera; }
    void DropHeldResources() override;
    void Render() override;
    void Step(float elapsed) { (void)elapsed; }

    // The camera of one of `figure`'s camera records, registered under "<figure>/<name>" (a
    // clone's figure name carries its instance, "hero#2/cam"); `name` null picks the first
    // record and the key "<figure>". The registered camera when there is one; otherwise made,
    // registered and returned without a reference for the caller. Null after a failed build,
    // without a matching record, or for a key longer than MaxKeyLength.
    static zorvoCamera* GetFigureCamera(zorvoFigure* figure, const char* name);

    // Renders `mainCamera`, copies its field of view into this camera's record and fits the
    // render context's shadow matrix along this camera's view. Null does nothing.
    void RenderShadowView(zorvoCamera* mainCamera);

    void SetFieldOfView(float degrees);
    void SetNearPlane(float zNear);
    void SetFarPlane(float zFar);
    // Stored only; projections use the screen record's aspect.
    void SetAspectRate(float aspect);
    void SetOrthographicProjection(bool on);
    // Width w and height w / aspect (the screen record's aspect now).
    void SetOrthoWidth(float width);
    // Height h and width h x aspect.
    void SetOrthoHeight(float height);
    float GetFieldOfView() const;
    float GetNearPlane() const;
    float GetFarPlane() const;
    float GetOrthoWidth() const;
    float GetOrthoHeight() const;
    bool IsOrthographicProjection() const;
    // Game width / game height of the screen record (not the stored aspect).
    float GetAspectRate() const;

    void SetScreenOffset(const Vec<2>& offset);
    void SetScreenScale(const Vec<2>& scale);
    void SetScreenRadian(float radian);
    void SetWidthBase(bool widthBase);
    const Vec<2>& GetScreenOffset() const { return screenOffset; }
    const Vec<2>& GetScreenScale() const { return screenScale; }
    float GetScreenRadian() const { return screenRadian; }
    bool IsWidthBase() const { return widthBase; }
    float GetPan() const { return pan; }
    float GetTilt() const { return tilt; }
    float GetRoll() const { return roll; }
    const Vec<3>& GetTarget() const { return target; }
    bool GetLockon() const { return lockon; }

    // 1: Y is up; any other value: Z is up.
    void SetUpAxis(int32_t axis) { upAxis = axis; }
    void LockonTarget(bool on) { lockon = on; }
    // Turns lock-on on.
    void SetTarget(const Vec<3>& point);
    void SetCameraPosition(const Vec<3>& position);
    // Sets the rotation and moves the camera onto its orbit around the target.
    void SetCameraRotation(const Quat& rotation);
    void SetPan(float radian);
    void SetTilt(float radian);
    void SetRoll(float radian);

    Mat<4, 4>& GetProjectionMatrix(Mat<4, 4>& out);
    Mat<4, 4>& GetScreenMatrix(Mat<4, 4>& out);
    Mat<4, 4>& GetViewInverseMatrix(Mat<4, 4>& out);

    zorvoFigure* GetOwnerFigure() const { return figure; }
    const FigureCamera* GetParameters() const { return parameters; }

private:
    void update();
    // Applies the pan/tilt/roll rotation; `orbit` moves a locked-on camera onto its orbit.
    void ApplyAngles(bool orbit);
    // Moves the camera to target + |position - target| x (first column of `rotation`).
    void MoveOntoOrbit(const Quat& rotation);
    float AspectNow() const;

    zorvoFigure* figure = nullptr;
    FigureCamera* parameters = nullptr;
    bool lockon = false;
    float pan = 0.0f;
    float tilt = 0.0f;
    float roll = 0.0f;
    Vec<3> target;
    Vec<2> screenScale{1.0f, 1.0f};
    Vec<2> screenOffset;
    float screenRadian = 0.0f;
    int32_t upAxis = 1;
    bool ownsParameters = false;
    bool widthBase = false;
    bool updated = false;
    // A named camera's record, shared with its clones; empty for a figure's camera.
    SharedPayload<FigureCamera> ownRecord;
};

} // namespace zorvo
