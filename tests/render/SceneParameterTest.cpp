/*
 * Checks how zorvoRenderContext turns its scene setters into entries of the global shader
 * parameter table. A setter derives a value, compares it with the stored one and, on a change,
 * stores it and stamps the entry with the frame counter; some setters never stamp. The fixture
 * makes a new context for each test, runs one scene and clears the stamps, so a later non-zero
 * stamp comes from the test's own calls. Program, near the end, models the reader that uploads a
 * value when its stamp has moved.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <zorvo/core/zorvoSystemInfo.h>
#include <zorvo/render/zorvoRenderContext.h>

namespace {

using namespace zorvo;

// The smallest difference that the vector setters take as a change, about 1.19e-7.
constexpr float Eps = 0x1p-23f;
const float NaN = std::numeric_limits<float>::quiet_NaN();

// Gives write access to the table entry, which is how the stamps are cleared. The key must be in
// the table: the lookup returns null from 239 on, and the result is dereferenced unchecked.
ShaderParameterInfo& Entry(uint32_t key) {
    return *zorvoRenderContext::GetShaderParameterInfoByKey(key);
}

// The entry stores an untyped pointer, so this fits only entries made of floats. Samplers are cast
// to their own type where they are tested.
const float* Value(uint32_t key) { return static_cast<const float*>(Entry(key).value); }

// A tolerance of 0 asks for equal elements.
void ExpectMatNear(const Mat<4, 4>& a, const Mat<4, 4>& b, float tolerance, const char* what) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << what << " [" << i << "]";
}

// Compares as many leading floats as are expected, so three values say nothing about a fourth. NaN
// needs its own branch because it equals nothing, itself included. The ASSERT leaves this helper
// only; the calling test goes on.
void ExpectValue(uint32_t key, const std::vector<float>& expected, const std::string& what) {
    const float* v = Value(key);
    ASSERT_NE(v, nullptr) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(v[i])) << what << " [" << i << "]";
        } else {
            EXPECT_FLOAT_EQ(v[i], expected[i]) << what << " [" << i << "]";
        }
    }
}

// A render context without GL; every update frame cleared, a second scene begun so that a
// stamp (the frame counter, 2) differs from every earlier frame.
class SceneParameterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The system info is one object for the whole process, and the projection tests change its
        // screen size. The copy lets TearDown put it back.
        savedInfo = zorvoSystemInfo::Instance();
        zorvoRenderContext::New(nullptr);
        rc = zorvoRenderContext::InstancePtr();
        ASSERT_NE(rc, nullptr);
        NextScene();
    }
    void TearDown() override {
        zorvoRenderContext::Delete();
        zorvoSystemInfo::Instance() = savedInfo;
    }

    // Starts a new frame and forgets the stamps, but leaves the parameter values as they are.
    // Tests use it to set a base value first and then watch for the next change alone.
    void NextScene() {
        rc->BeginScene(nullptr, Vec<4>(0.0f, 0.0f, 0.0f, 0.0f), false, false);
        rc->EndScene();
        ClearStamps();
    }
    // 0 stands for no change since the last clearing, which works because the frame counter is
    // past 0 once SetUp has run.
    static void ClearStamps() {
        for (uint32_t key = 0; key < SPK_Num; ++key) Entry(key).updateFrame = 0;
    }
    // Stricter than StampedKeys: the stamp must be the current frame, not just any non-zero
    // number.
    bool Stamped(uint32_t key) const { return Entry(key).updateFrame == rc->GetFrameCounter(); }
    // The keys that carry a stamp.
    static std::vector<uint32_t> StampedKeys() {
        std::vector<uint32_t> keys;
        // Keys are collected in ascending order, so the expected lists in the tests must follow
        // the order of the key values, with a lamp's colour before its direction for example.
        for (uint32_t key = 0; key < SPK_Num; ++key) {
            if (Entry(key).updateFrame != 0) keys.push_back(key);
        }
        return keys;
    }

    zorvoRenderContext* rc = nullptr;
    zorvoSystemInfo savedInfo = zorvoSystemInfo::Instance();
};

// Keys run from 0 to 238. The first key past the end and the largest 32-bit value must both give
// null. A name that is not in the table gives null too, which differs from the entry called
// Unknown at key 0.
TEST_F(SceneParameterTest, TableLookups) {
    EXPECT_EQ(zorvoRenderContext::GetNumShaderParameterInfo(), 239u);
    EXPECT_EQ(zorvoRenderContext::GetShaderParameterInfoByKey(238)->key, 238u);
    for (uint32_t key : {239u, 240u, 1000u, UINT32_MAX}) {
        EXPECT_EQ(zorvoRenderContext::GetShaderParameterInfoByKey(key), nullptr) << key;
    }
    EXPECT_EQ(zorvoRenderContext::GetShaderParameterInfoByName("_________")->key, 219u);
    EXPECT_EQ(zorvoRenderContext::GetShaderParameterInfoByName("Unknown")->key, 0u);
    EXPECT_EQ(zorvoRenderContext::GetShaderParameterInfoByName("NoSuchParameter"), nullptr);
}

TEST_F(SceneParameterTest, SettingTheDefaultsChangesNothing) {
    rc->SetFog(100.0f, 300.0f, 1.0f, Vec<3>(1.0f, 1.0f, 1.0f));
    rc->SetAmbientLight(Vec<3>(0.5f, 0.5f, 0.5f));
    // The comparison is made after normalising: (0, -2, 0) becomes (0, -1, 0), which is already
    // stored, so nothing is stamped.
    rc->SetHemisphereLight(Vec<3>(0.0f, -2.0f, 0.0f), Vec<3>(0.5f, 0.5f, 0.5f),
                           Vec<3>(0.3f, 0.3f, 0.3f));
    rc->SetDirectionalLight(2, Vec<3>(1.0f, 2.0f, 1.0f), 1.0f, Vec<3>(0.5f, 0.5f, 0.5f));
    // Lamp indices start at 0, so 6 is the seventh and last point lamp, and 2 above is the last
    // directional one.
    rc->SetPointLight(6, Vec<3>(0.5f, -0.5f, 0.5f), 1.0f, Vec<3>(0.3f, 0.3f, 0.3f), 0.5f);
    rc->SetMipBias(-1.5f);
    rc->SetShadowColor(Vec<3>(0.0f, 0.0f, 0.0f));
    rc->SetShadowDensity(0.8f);
    EXPECT_TRUE(StampedKeys().empty());
}

// One step away from a stored zero, and whether the setter must treat it as a change.
struct ChangeCase {
    const char* name;
    float delta;
    bool changed;
};

// The change test of every vector setter, on each component: a difference of 2^-23 or more,
// or a NaN, is a change; a smaller one is neither stored nor stamped.
TEST_F(SceneParameterTest, ChangeTestAtTwoToTheMinus23) {
    // The negative step shows that the size of the difference counts, not its sign. NaN needs care
    // in the setter: a test of the form "difference >= limit" is false for NaN and would miss it.
    const std::vector<ChangeCase> deltas = {
        {"zero", 0.0f, false},
        {"2^-24", 0x1p-24f, false},
        {"just below 2^-23", std::nextafter(Eps, 0.0f), false},
        {"2^-23", Eps, true},
        {"-2^-23", -Eps, true},
        {"1", 1.0f, true},
        {"NaN", NaN, true},
    };
    // Ties a setter to the entry it writes, so one loop can drive them all.
    struct Setter {
        const char* name;
        uint32_t key;
        int components;
        // Sets the value with `v` (components beyond those of the setter are ignored).
        std::function<void(zorvoRenderContext&, const float*)> set;
    };
    const std::vector<Setter> setters = {
        {"ambient", SPK_AmbientColor, 3,
         [](zorvoRenderContext& r, const float* v) {
             r.SetAmbientLight(Vec<3>(v[0], v[1], v[2]));
         }},
        {"shadow colour", SPK_ShadowColor, 3,
         [](zorvoRenderContext& r, const float* v) { r.SetShadowColor(Vec<3>(v[0], v[1], v[2])); }},
        {"fog colour", SPK_FogColor, 3,
         [](zorvoRenderContext& r, const float* v) {
             // Distances and alpha keep the values already stored, so the colour is the one thing
             // that can change. The other entries hold their remaining arguments fixed in the same
             // way.
             r.SetFog(100.0f, 300.0f, 1.0f, Vec<3>(v[0], v[1], v[2]));
         }},
        {"ground colour", SPK_GroundColor, 3,
         [](zorvoRenderContext& r, const float* v) {
             r.SetHemisphereLight(Vec<3>(0.0f, -1.0f, 0.0f), Vec<3>(0.5f, 0.5f, 0.5f),
                                  Vec<3>(v[0], v[1], v[2]));
         }},
        {"directional colour", SPK_DirLamp02Color, 3,
         [](zorvoRenderContext& r, const float* v) {
             // Index 1 is the lamp that the key calls 02. An intensity of 1 leaves the colour
             // unscaled, so the tiny step reaches the comparison intact.
             r.SetDirectionalLight(1, Vec<3>(1.0f, 2.0f, 1.0f), 1.0f, Vec<3>(v[0], v[1], v[2]));
         }},
        {"point position and range", SPK_PointLamp05Pos, 4,
         [](zorvoRenderContext& r, const float* v) {
             // The range is stored as the fourth component of the position and goes through the
             // same change test.
             r.SetPointLight(4, Vec<3>(v[0], v[1], v[2]), 1.0f, Vec<3>(0.3f, 0.3f, 0.3f), v[3]);
         }},
    };
    // Five setters with 3 components and one with 4 make 19 components, each tried with 7 steps:
    // 133 rounds.
    for (const Setter& s : setters) {
        for (int component = 0; component < s.components; ++component) {
            for (const ChangeCase& d : deltas) {
                const std::string what = std::string(s.name) + " component " +
                                         std::to_string(component) + " by " + d.name;
                // Starting at zero keeps the difference exact; from 1.0 a step of 2^-24 would
                // round away. It also undoes the previous round, since going back from 2^-23, 1 or
                // NaN to zero is itself a change and is stored.
                const float base[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                s.set(*rc, base);
                // Needed between the two calls: setting the base may have stamped the entry.
                NextScene();
                float next[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                next[component] = d.delta;
                s.set(*rc, next);
                EXPECT_EQ(Stamped(s.key), d.changed) << what;
                // For a step that is too small the old zero must still be there. Storing it
                // without a stamp would let small steps add up unseen.
                std::vector<float> expected(base, base + s.components);
                if (d.changed) expected[component] = d.delta;
                ExpectValue(s.key, expected, what);
            }
        }
    }
}

// A NaN never equals the stored value, so it is stored and stamped every time.
TEST_F(SceneParameterTest, ScalarsCompareExactly) {
    struct Scalar {
        const char* name;
        uint32_t key;
        std::function<void(zorvoRenderContext&, float)> set;
        std::function<float(const zorvoRenderContext&)> get;
    };
    const Scalar scalars[] = {
        {"mip bias", SPK_MipBias, [](zorvoRenderContext& r, float v) { r.SetMipBias(v); },
         [](const zorvoRenderContext& r) { return r.GetMipmapBias(); }},
        {"shadow density", SPK_ShadowDensity,
         [](zorvoRenderContext& r, float v) { r.SetShadowDensity(v); },
         [](const zorvoRenderContext& r) { return r.GetShadowDensity(); }},
    };
    for (const Scalar& s : scalars) {
        // Reads the value the context starts with, so the test does not depend on a particular
        // default.
        const float stored = s.get(*rc);
        s.set(*rc, stored);
        EXPECT_FALSE(Stamped(s.key)) << s.name;
        // One representable step toward zero. For the density of 0.8 that is 2^-24, which the
        // vector setters would ignore, so it tells the exact comparison from theirs.
        const float next = std::nextafter(stored, 0.0f);
        s.set(*rc, next);
        EXPECT_TRUE(Stamped(s.key)) << s.name << ": one ulp is a change";
        EXPECT_EQ(s.get(*rc), next);
        // The second round starts with NaN already stored and must still stamp.
        for (int i = 0; i < 2; ++i) {
            ClearStamps();
            s.set(*rc, NaN);
            EXPECT_TRUE(Stamped(s.key)) << s.name << " NaN #" << i;
            EXPECT_TRUE(std::isnan(s.get(*rc)));
        }
    }
}

// These setters write the value but leave the stamp alone, so a reader that watches stamps is not
// told about it.
TEST_F(SceneParameterTest, MipmapBiasAndCoverValuesAreNotStamped) {
    rc->SetMipmapBias(2.0f);
    EXPECT_EQ(rc->GetMipmapBias(), 2.0f);
    EXPECT_EQ(*Value(SPK_MipBias), 2.0f);
    rc->SetCoverScale(2.0f, 4.0f);
    rc->SetCoverOffset(0.25f, -3.0f);
    // The scale is stored as reciprocals, 1/2 and 1/4, while the offset is stored as given. The
    // third component is 0 in both.
    ExpectValue(SPK_CoverScale, {0.5f, 0.25f, 0.0f}, "cover scale");
    ExpectValue(SPK_CoverOffset, {0.25f, -3.0f, 0.0f}, "cover offset");
    EXPECT_TRUE(StampedKeys().empty());
    // The same bias through the stamping setter is no change either.
    rc->SetMipBias(2.0f);
    EXPECT_FALSE(Stamped(SPK_MipBias));
}

TEST_F(SceneParameterTest, DirectionalLightNormalisesAndScales) {
    // Maps the zero-based lamp index to the keys, whose numbering starts at 1.
    const uint32_t dirKeys[] = {SPK_DirLamp01Dir, SPK_DirLamp02Dir, SPK_DirLamp03Dir};
    const uint32_t colorKeys[] = {SPK_DirLamp01Color, SPK_DirLamp02Color, SPK_DirLamp03Color};
    for (int i = 0; i < 3; ++i) {
        ClearStamps();
        // Length 2 is normalised to (0, 1, 0), and the colour is multiplied by the intensity: 0.5
        // x 2 = 1. The getters below return these derived values, not the arguments.
        rc->SetDirectionalLight(i, Vec<3>(0.0f, 2.0f, 0.0f), 2.0f, Vec<3>(0.5f, 0.5f, 0.5f));
        ExpectValue(dirKeys[i], {0.0f, 1.0f, 0.0f}, "direction");
        ExpectValue(colorKeys[i], {1.0f, 1.0f, 1.0f}, "colour");
        EXPECT_EQ(StampedKeys(), (std::vector<uint32_t>{colorKeys[i], dirKeys[i]})) << i;
        EXPECT_EQ(rc->GetDirectionalLightDir(i).y, 1.0f);
        EXPECT_EQ(rc->GetDirectionalLightColor(i).x, 1.0f);
        // Each part on its own: the same direction with another colour stamps the colour only.
        ClearStamps();
        // (0, 5, 0) normalises to the direction already stored. Direction and colour are compared
        // separately, so one can be stamped without the other.
        rc->SetDirectionalLight(i, Vec<3>(0.0f, 5.0f, 0.0f), 1.0f, Vec<3>(0.25f, 0.5f, 1.0f));
        EXPECT_EQ(StampedKeys(), (std::vector<uint32_t>{colorKeys[i]})) << i;
    }
}

// The intensity scales red, green and blue but not alpha: 3 x (0.5, 0.25, 1) gives (1.5, 0.75, 3)
// with alpha still 1. The range goes into w of the position.
TEST_F(SceneParameterTest, PointLightCarriesRangeAndUnitAlpha) {
    rc->SetPointLight(3, Vec<3>(1.0f, 2.0f, 3.0f), 1.0f, Vec<3>(1.0f, 0.0f, 0.0f), 50.0f);
    ExpectValue(SPK_PointLamp04Pos, {1.0f, 2.0f, 3.0f, 50.0f}, "position");
    ExpectValue(SPK_PointLamp04Color, {1.0f, 0.0f, 0.0f, 1.0f}, "colour");
    EXPECT_EQ(StampedKeys(), (std::vector<uint32_t>{SPK_PointLamp04Color, SPK_PointLamp04Pos}));
    const Vec<4>& position = rc->GetPointLightPosition(3);
    EXPECT_EQ(position.w, 50.0f);
    rc->SetPointLight(0, Vec<3>(0.0f, 0.0f, 0.0f), 3.0f, Vec<3>(0.5f, 0.25f, 1.0f), 1.0f);
    const Vec<4>& color = rc->GetPointLightColor(0);
    EXPECT_EQ(color.x, 1.5f);
    EXPECT_EQ(color.y, 0.75f);
    EXPECT_EQ(color.z, 3.0f);
    EXPECT_EQ(color.w, 1.0f);
}

// Directional lamps have indices 0 to 2 and point lamps 0 to 6. A setter called outside its range
// changes nothing, and the getters tried here return a vector of zeros.
TEST_F(SceneParameterTest, LampIndicesOutsideTheLampsAreIgnored) {
    for (int32_t index : {-1, 3, 7, INT32_MIN, INT32_MAX}) {
        ClearStamps();
        rc->SetDirectionalLight(index, Vec<3>(1.0f, 0.0f, 0.0f), 9.0f, Vec<3>(1.0f, 1.0f, 1.0f));
        // The point lamp call would be a real one here, so it passes the values already stored and
        // the stamp check below stays valid.
        if (index == 3) {
            // 3 is a point lamp but no directional lamp.
            rc->SetPointLight(index, Vec<3>(0.5f, -0.5f, 0.5f), 1.0f, Vec<3>(0.3f, 0.3f, 0.3f),
                              0.5f);
        } else {
            rc->SetPointLight(index, Vec<3>(9.0f, 9.0f, 9.0f), 9.0f, Vec<3>(1.0f, 1.0f, 1.0f),
                              9.0f);
        }
        EXPECT_TRUE(StampedKeys().empty()) << index;
        // The directional getters are called for the negative indices only.
        if (index >= 3) continue;
        // Taking the address relies on the getters returning references, so the zero vector has to
        // outlive the call.
        for (const Vec<3>* v :
             {&rc->GetDirectionalLightDir(index), &rc->GetDirectionalLightColor(index)}) {
            EXPECT_EQ(v->x, 0.0f);
            EXPECT_EQ(v->y, 0.0f);
            EXPECT_EQ(v->z, 0.0f);
        }
    }
    for (int32_t index : {-1, 7, INT32_MAX}) {
        for (const Vec<4>* v :
             {&rc->GetPointLightPosition(index), &rc->GetPointLightColor(index)}) {
            EXPECT_EQ(v->x, 0.0f);
            EXPECT_EQ(v->w, 0.0f);
        }
    }
    // Index 3 or 7 is one past the last lamp, so a wrong bound would most likely show in the lamps
    // at the edge. Both still hold their starting values.
    ExpectValue(SPK_DirLamp03Color, {0.5f, 0.5f, 0.5f}, "lamp 3 untouched");
    ExpectValue(SPK_PointLamp07Pos, {0.5f, -0.5f, 0.5f, 0.5f}, "lamp 7 untouched");
}

TEST_F(SceneParameterTest, HemisphereLightWritesAmbientAndNeverSkyColor) {
    // (3, 0, 4) has length 5, which gives the direction (0.6, 0, 0.8). The sky colour goes into
    // the ambient entry, the one SetAmbientLight also writes, so the later of the two calls wins.
    rc->SetHemisphereLight(Vec<3>(3.0f, 0.0f, 4.0f), Vec<3>(0.1f, 0.2f, 0.3f),
                           Vec<3>(0.4f, 0.5f, 0.6f));
    ExpectValue(SPK_SkyDir, {0.6f, 0.0f, 0.8f}, "sky direction");
    ExpectValue(SPK_AmbientColor, {0.1f, 0.2f, 0.3f}, "ambient");
    ExpectValue(SPK_GroundColor, {0.4f, 0.5f, 0.6f}, "ground");
    EXPECT_EQ(StampedKeys(),
              (std::vector<uint32_t>{SPK_AmbientColor, SPK_SkyDir, SPK_GroundColor}));
    EXPECT_EQ(rc->GetHemisphereLightDirection().x, Value(SPK_SkyDir)[0]);
    EXPECT_EQ(rc->GetAmbientLightColor().z, 0.3f);
    EXPECT_EQ(rc->GetHemisphereLightGroundColor().y, 0.5f);
}

// Normalisation and the fog depth have no zero guard: the non-finite results are a change.
TEST_F(SceneParameterTest, DegenerateInputsStoreNonFiniteValues) {
    // A zero vector has length 0, and 0/0 makes each component NaN.
    rc->SetHemisphereLight(Vec<3>(0.0f, 0.0f, 0.0f), Vec<3>(0.5f, 0.5f, 0.5f),
                           Vec<3>(0.3f, 0.3f, 0.3f));
    EXPECT_TRUE(Stamped(SPK_SkyDir));
    EXPECT_TRUE(std::isnan(Value(SPK_SkyDir)[0]));
    // Near equals far, so the depth is 0 and both quotients become infinite. Alpha is not divided
    // and stays 0.5, and the fog colour is the stored one, so it gets no stamp.
    rc->SetFog(50.0f, 50.0f, 0.5f, Vec<3>(1.0f, 1.0f, 1.0f));
    EXPECT_TRUE(Stamped(SPK_FogParams));
    EXPECT_FALSE(std::isfinite(Value(SPK_FogParams)[0]));
    EXPECT_FALSE(std::isfinite(Value(SPK_FogParams)[1]));
    EXPECT_EQ(rc->GetFogAlpha(), 0.5f);
    EXPECT_FALSE(Stamped(SPK_FogColor));
}

// Far / (far - near) = 110 / 100 = 1.1 and -1 / (far - near) = -0.01, followed by alpha. At
// distance d the sum 1.1 - 0.01 d is 1 at the near distance of 10 and 0 at the far distance of
// 110.
TEST_F(SceneParameterTest, FogParameters) {
    rc->SetFog(10.0f, 110.0f, 0.25f, Vec<3>(0.5f, 0.5f, 0.5f));
    ExpectValue(SPK_FogParams, {1.1f, -0.01f, 0.25f}, "fog");
    EXPECT_EQ(rc->GetFogAlpha(), 0.25f);
    EXPECT_EQ(rc->GetFogColor().x, 0.5f);
    EXPECT_EQ(StampedKeys(), (std::vector<uint32_t>{SPK_FogParams, SPK_FogColor}));
}

TEST_F(SceneParameterTest, GlobalSamplerTextures) {
    auto* backBuffer = static_cast<Sampler*>(Entry(SPK_BackBufferSampler).value);
    auto* cover = static_cast<Sampler*>(Entry(SPK_CoverSampler).value);
    auto* shadow = static_cast<Sampler*>(Entry(SPK_ShadowSampler).value);
    // Taken before the setters run, to show later that a change of texture leaves the unit alone.
    const uint16_t units[] = {backBuffer->textureUnit, cover->textureUnit, shadow->textureUnit};
    // A made-up address that must not be dereferenced. It works because the setters only have to
    // store the pointer.
    auto* texture = reinterpret_cast<zorvoTexture*>(0x1000);
    rc->SetBackBufferTexture(texture);
    rc->SetCoverTexture(texture);
    rc->SetShadowTexture(texture);
    EXPECT_EQ(backBuffer->texture, texture);
    EXPECT_EQ(cover->texture, texture);
    // Unlike the other two setters, SetShadowTexture does not write to its sampler entry.
    EXPECT_EQ(shadow->texture, nullptr);
    rc->SetBackBufferTexture(nullptr);
    rc->SetCoverTexture(nullptr);
    EXPECT_EQ(backBuffer->texture, nullptr);
    EXPECT_EQ(cover->texture, nullptr);
    EXPECT_EQ(backBuffer->textureUnit, units[0]);
    EXPECT_EQ(cover->textureUnit, units[1]);
    EXPECT_EQ(shadow->textureUnit, units[2]);
    EXPECT_TRUE(StampedKeys().empty());
}

Mat<4, 4> Camera() {
    // A quarter turn about z, then a move to (1, 2, 3).
    Mat<4, 4> c = Mat<4, 4>::RotationZ(std::numbers::pi_v<float> / 2.0f);
    c.m[12] = 1.0f;
    c.m[13] = 2.0f;
    c.m[14] = 3.0f;
    return c;
}

TEST_F(SceneParameterTest, ViewProjectionFromMatrices) {
    const Mat<4, 4> camera = Camera();
    Mat<4, 4> projection = Mat<4, 4>::Scale(Vec<3>(2.0f, 3.0f, 0.5f));
    // Makes clip w depend on the view depth, so the fourth row of the product is tested too.
    projection.m[11] = -1.0f;
    rc->SetViewProjection(camera, projection);

    const Mat<4, 4>& view = rc->GetRenderViewMatrix();
    // The view matrix is the inverse of the camera matrix, so their product is the identity up to
    // rounding.
    ExpectMatNear(camera * view, Mat<4, 4>::IdentityMat(), 1e-6f, "camera x view");
    ExpectMatNear(rc->GetRenderProjectionMatrix(), projection, 0.0f, "projection");
    // Column vectors: clip = projection x view x world position.
    const Vec<4> world(4.0f, -1.0f, 2.0f, 1.0f);
    // The world point lies at view depth 2 - 3 = -1, so clip z is 0.5 x -1 = -0.5 and clip w is 1
    // + 1 = 2.
    const Vec<4> clip = rc->GetRenderViewProjectionMatrix() * world;
    const Vec<4> expected = projection * (view * world);
    EXPECT_NEAR(clip.x, expected.x, 1e-5f);
    EXPECT_NEAR(clip.y, expected.y, 1e-5f);
    EXPECT_NEAR(clip.z, expected.z, 1e-5f);
    EXPECT_NEAR(clip.w, expected.w, 1e-5f);

    const auto* viewEntry = static_cast<const Mat<4, 4>*>(Entry(SPK_View).value);
    const auto* viewInverse = static_cast<const Mat<4, 4>*>(Entry(SPK_ViewInverse).value);
    const auto* viewProj = static_cast<const Mat<4, 4>*>(Entry(SPK_ViewProj).value);
    // The table holds the transposed matrices, while the getters return them untransposed. Code
    // that reads an entry directly must allow for that.
    ExpectMatNear(*viewEntry, view.Transpose(), 0.0f, "View");
    ExpectMatNear(*viewInverse, camera.Transpose(), 0.0f, "ViewInverse");
    ExpectMatNear(*viewProj, rc->GetRenderViewProjectionMatrix().Transpose(), 0.0f, "ViewProj");
    ExpectValue(SPK_CameraPosition, {1.0f, 2.0f, 3.0f, 1.0f}, "camera position");
    EXPECT_EQ(StampedKeys(),
              (std::vector<uint32_t>{SPK_ViewProj, SPK_View, SPK_ViewInverse, SPK_CameraPosition}));

    // The same camera and projection again: nothing.
    NextScene();
    rc->SetViewProjection(camera, projection);
    EXPECT_TRUE(StampedKeys().empty());

    // Only the projection changes: the view entries stay.
    projection.m[0] = 2.5f;
    rc->SetViewProjection(camera, projection);
    EXPECT_EQ(StampedKeys(), (std::vector<uint32_t>{SPK_ViewProj}));

    // The camera's corner element counts for the camera position.
    ClearStamps();
    Mat<4, 4> corner = camera;
    // 1e-6 is about eight times the limit of 2^-23. The position entry takes its w from this
    // element, so it is stamped although x, y and z are the same.
    corner.m[15] = 1.0f + 1e-6f;
    rc->SetViewProjection(corner, projection);
    EXPECT_TRUE(Stamped(SPK_CameraPosition));
    EXPECT_TRUE(Stamped(SPK_ViewInverse));
}

// A negative aspect asks for the one of the screen.
struct OrthoCase {
    const char* name;
    int32_t deviceW, deviceH;
    float aspect;
    float halfWidth, halfHeight; // in units of fov
};

TEST_F(SceneParameterTest, OrthographicBox) {
    // The longer side of an 800 x 500 screen is 1 and the shorter 500 / 800 = 0.625. An aspect
    // below one shrinks the height instead. Above one the height is 1 and the width is screen
    // width over height, 800 / 500 = 1.6.
    const std::vector<OrthoCase> cases = {
        {"landscape from the screen", 800, 500, -1.0f, 1.0f, 0.625f},
        {"portrait from the screen", 500, 800, -1.0f, 0.625f, 1.0f},
        {"aspect below one", 800, 500, 0.5f, 1.0f, 0.5f},
        {"aspect one", 800, 500, 1.0f, 1.0f, 1.0f},
        // Above one the width comes from the screen record, whatever aspect was passed.
        {"aspect above one, landscape screen", 800, 500, 3.0f, 1.6f, 1.0f},
        {"aspect above one, portrait screen", 500, 800, 3.0f, 0.625f, 1.0f},
    };
    // In the orthographic form this is a half extent, not an angle: a factor of 0.625 gives 1 /
    // (40 x 0.625) = 0.04 on the diagonal.
    const float fov = 40.0f;
    const float zFar = 250.0f;
    for (const OrthoCase& c : cases) {
        zorvoSystemInfo::Instance().SetDeviceScreen(c.deviceW, c.deviceH);
        // 800 is the longer side in every case, and the ASSERT makes sure the game width then
        // equals the device width, so the ratios in the table hold.
        zorvoSystemInfo::Instance().SetGemeScreenSize(800.0f);
        ASSERT_EQ(zorvoSystemInfo::Instance().GetGameW(), static_cast<float>(c.deviceW));
        // The near distance of 7 appears in none of the expected elements: the depth range starts
        // at the camera.
        rc->SetViewProjection(Mat<4, 4>::IdentityMat(), fov, 7.0f, zFar, true,
                              Mat<4, 4>::IdentityMat(), c.aspect);
        const Mat<4, 4>& p = rc->GetRenderProjectionMatrix();
        for (int i = 0; i < 16; ++i) {
            float expected = 0.0f;
            if (i == 0) expected = 1.0f / (fov * c.halfWidth);
            if (i == 5) expected = 1.0f / (fov * c.halfHeight);
            // Depth 0 maps to 0 and depth -250 to 1, with no offset in element 14.
            if (i == 10) expected = -1.0f / zFar;
            if (i == 15) expected = 1.0f;
            EXPECT_FLOAT_EQ(p.m[i], expected) << c.name << " [" << i << "]";
        }
    }
}

struct PerspectiveCase {
    const char* name;
    float fov, zNear, zFar, aspect;
    int32_t deviceW, deviceH;
    float p0, p5, p10, p14;
};

// Here fov is the vertical angle in radians. A quarter turn gives 1 / tan(45 degrees) = 1 in
// element 5, divided by the aspect of 2 in element 0. With near 1 and far 101, element 10 is -102
// / 100 and element 14 is -2 x 101 / 100.
TEST_F(SceneParameterTest, PerspectiveProjection) {
    const float quarter = std::numbers::pi_v<float> / 2.0f;
    const std::vector<PerspectiveCase> cases = {
        {"given aspect", quarter, 1.0f, 101.0f, 2.0f, 100, 100, 0.5f, 1.0f, -1.02f, -2.02f},
        {"aspect from the device", quarter, 1.0f, 101.0f, -1.0f, 800, 400, 0.5f, 1.0f, -1.02f,
         -2.02f},
        {"sixty degrees", std::numbers::pi_v<float> / 3.0f, 0.5f, 10.0f, 1.0f, 100, 100,
         std::sqrt(3.0f), std::sqrt(3.0f), -10.5f / 9.5f, -10.0f / 9.5f},
    };
    for (const PerspectiveCase& c : cases) {
        // This size matters for the row with aspect -1, where 800 / 400 gives 2. The other rows
        // pass their own aspect, which differs from the screen's in the first.
        zorvoSystemInfo::Instance().SetDeviceScreen(c.deviceW, c.deviceH);
        rc->SetViewProjection(Mat<4, 4>::IdentityMat(), c.fov, c.zNear, c.zFar, false,
                              Mat<4, 4>::IdentityMat(), c.aspect);
        const Mat<4, 4>& p = rc->GetRenderProjectionMatrix();
        for (int i = 0; i < 16; ++i) {
            float expected = 0.0f;
            if (i == 0) expected = c.p0;
            if (i == 5) expected = c.p5;
            if (i == 10) expected = c.p10;
            // Copies the negated view depth into w for the perspective divide. At the near
            // distance of 1 the first row then gives (1.02 - 2.02) / 1 = -1.
            if (i == 11) expected = -1.0f;
            if (i == 14) expected = c.p14;
            EXPECT_NEAR(p.m[i], expected, 1e-5f) << c.name << " [" << i << "]";
        }
    }
}

// The render projection is screen x the built projection, and the view half is the first form.
TEST_F(SceneParameterTest, ScreenMatrixIsAppliedBeforeTheProjection) {
    const Mat<4, 4> screen = Mat<4, 4>::RotationZ(std::numbers::pi_v<float> / 2.0f);
    const Mat<4, 4> camera = Camera();
    rc->SetViewProjection(camera, 1.0f, 1.0f, 100.0f, false, Mat<4, 4>::IdentityMat(), 1.5f);
    // Has to be a copy, because the next call overwrites the matrix in the context.
    const Mat<4, 4> bare = rc->GetRenderProjectionMatrix();
    rc->SetViewProjection(camera, 1.0f, 1.0f, 100.0f, false, screen, 1.5f);
    // The screen matrix stands on the left, so with column vectors it acts on the projected
    // position.
    ExpectMatNear(rc->GetRenderProjectionMatrix(), screen * bare, 0.0f, "screen x P");
    const Mat<4, 4> projection = rc->GetRenderProjectionMatrix();
    const Mat<4, 4> viewProj = rc->GetRenderViewProjectionMatrix();
    // The stored projection already contains the screen matrix, so giving it to the two-matrix
    // form must reproduce the product exactly.
    rc->SetViewProjection(camera, projection);
    ExpectMatNear(rc->GetRenderViewProjectionMatrix(), viewProj, 0.0f, "same as the first form");
}

// A program uploads a global when the entry's stamp differs from the one it recorded.
struct Program {
    // 0 means nothing uploaded so far, so any stamped entry is fetched on the first Render.
    uint32_t recorded = 0;
    float value = 0.0f;
    void Render(uint32_t key) {
        const ShaderParameterInfo& e = Entry(key);
        // Tests for a different stamp, not a newer one, and never looks at the value itself. A
        // change that leaves the stamp as it was goes unnoticed.
        if (e.updateFrame != recorded) {
            value = *static_cast<const float*>(e.value);
            recorded = e.updateFrame;
        }
    }
};

TEST_F(SceneParameterTest, SecondChangeInOneSceneWaitsForTheNextScene) {
    Program a;
    Program b;
    rc->SetShadowDensity(0.1f);
    a.Render(SPK_ShadowDensity);
    // Writes 0.2 but stamps the same frame number again. Program a has already recorded that
    // number and keeps 0.1, while b, which has recorded nothing yet, picks up 0.2.
    rc->SetShadowDensity(0.2f);
    a.Render(SPK_ShadowDensity);
    b.Render(SPK_ShadowDensity);
    EXPECT_EQ(a.value, 0.1f);
    EXPECT_EQ(b.value, 0.2f);
    // A new scene without a change uploads nothing more.
    rc->BeginScene(nullptr, Vec<4>(0.0f, 0.0f, 0.0f, 0.0f), false, false);
    a.Render(SPK_ShadowDensity);
    EXPECT_EQ(a.value, 0.1f);
    // A change in a later scene reaches both.
    rc->SetShadowDensity(0.3f);
    a.Render(SPK_ShadowDensity);
    b.Render(SPK_ShadowDensity);
    EXPECT_EQ(a.value, 0.3f);
    EXPECT_EQ(b.value, 0.3f);
    EXPECT_EQ(Entry(SPK_ShadowDensity).updateFrame, rc->GetFrameCounter());
    // Closes the scene opened above, which had to stay open for the change to fall inside it.
    rc->EndScene();
}

} // namespace
