/*
 * Checks the render context's static tables of shader parameters and render states, and the values
 * that its construction binds to them. The fixture creates a context before a test and deletes it
 * afterwards, and the lookups by key, name and hash are then compared with literal expectations.
 * Table entries are reached through static functions, but the value pointers of bound entries lead
 * into the live context object, so they are good only until that context is deleted. Keys are
 * table indices, so inserting or reordering a parameter shifts the numbers used throughout.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include <zorvo/core/Mat.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/render/ShaderParameterInfo.h>
#include <zorvo/render/zorvoRenderContext.h>

namespace {

using namespace zorvo;

constexpr const char* Placeholder = "_________";

// Two inclusive ranges of unused keys, 6 and 46 entries, which leaves 187 of the 239 with a name
// of their own. Giving one of these keys a real parameter means narrowing the range here as well.
bool IsPlaceholderKey(uint32_t key) {
    return (key >= 123 && key <= 128) || (key >= 174 && key <= 219);
}

// The table and its name map are set up by the render context's construction; no GL context is
// current in this test binary, which the render context tolerates.
class ShaderParameterInfoTest : public testing::Test {
protected:
    // New must come first: it creates the instance that InstancePtr returns. A failed ASSERT in
    // SetUp makes googletest skip the test body, so the tests can use rc without checking it.
    void SetUp() override {
        zorvoRenderContext::New(nullptr);
        rc = zorvoRenderContext::InstancePtr();
        ASSERT_NE(rc, nullptr);
    }
    // Deleting the instance lets the next test start with a newly constructed one, so values
    // changed by one test cannot reach another.
    void TearDown() override { zorvoRenderContext::Delete(); }

    // Gives null for an unknown name; tests that dereference the result directly rely on the name
    // being in the table.
    static ShaderParameterInfo* Entry(const char* name) {
        return zorvoRenderContext::GetShaderParameterInfoByName(name);
    }

    zorvoRenderContext* rc = nullptr;
};

TEST_F(ShaderParameterInfoTest, TableHas239EntriesIndexedByKey) {
    ASSERT_EQ(zorvoRenderContext::GetNumShaderParameterInfo(), 239u);
    for (uint32_t key = 0; key < 239; ++key) {
        const ShaderParameterInfo* e = zorvoRenderContext::GetShaderParameterInfoByKey(key);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->key, key);
        // The name is an array inside the entry, so its length has to stay below the array size to
        // leave room for the terminator.
        EXPECT_LT(std::strlen(e->name), sizeof(e->name)) << key;
        EXPECT_EQ(e->updateFrame, 1u) << e->name;
        if (IsPlaceholderKey(key)) {
            EXPECT_STREQ(e->name, Placeholder) << key;
            EXPECT_EQ(e->dataType, SPDT_Float) << key;
            EXPECT_EQ(e->flags, 0) << key;
        } else {
            EXPECT_STRNE(e->name, Placeholder) << key;
        }
    }
    // 239 is the first key past the table. It and the largest 32-bit value must give null instead
    // of reading beyond the end.
    EXPECT_EQ(zorvoRenderContext::GetShaderParameterInfoByKey(239), nullptr);
    EXPECT_EQ(zorvoRenderContext::GetShaderParameterInfoByKey(0xFFFFFFFFu), nullptr);
}

TEST_F(ShaderParameterInfoTest, LookupsByNameAndHash) {
    EXPECT_EQ(Entry("Unknown"), zorvoRenderContext::GetShaderParameterInfoByKey(0));
    // Equal names end on the highest key.
    EXPECT_EQ(Entry(Placeholder), zorvoRenderContext::GetShaderParameterInfoByKey(219));
    EXPECT_EQ(Entry("NoSuchParameter"), nullptr);
    EXPECT_EQ(Entry(""), nullptr);
    EXPECT_EQ(Entry("viewproj"), nullptr); // names are case-sensitive
    // The hash lookup expects a value from GenerateNameHash, and has to reach the same entry as
    // the key does.
    EXPECT_EQ(zorvoRenderContext::GetShaderParameterInfoByHash(GenerateNameHash("ViewProj")),
              zorvoRenderContext::GetShaderParameterInfoByKey(SPK_ViewProj));
    // Every other name is unique and finds its own entry.
    for (uint32_t key = 0; key < 239; ++key) {
        // Placeholders share one name, so a lookup can find only one of them. For the rest, a
        // duplicate name would make the lower key's lookup return the higher entry and fail the
        // key comparison below.
        if (IsPlaceholderKey(key)) continue;
        const char* name = zorvoRenderContext::GetShaderParameterInfoByKey(key)->name;
        const ShaderParameterInfo* found = Entry(name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(found->key, key) << name;
    }
}

// Samples entries of different kinds, then checks rules that hold over the whole table. A
// component entry names one float of a vector parameter: CoverOffsetY has parent 138 and component
// 1, so it is the second float of entry 138. Its flags value 7 includes 4, the component bit.
TEST_F(ShaderParameterInfoTest, TypesFlagsAndParents) {
    struct Case {
        uint32_t key;
        const char* name;
        ShaderParameterDataType type;
        uint8_t flags;
        uint8_t parent;
        uint8_t component;
    };
    const Case cases[] = {
        {1, "ViewProj", SPDT_Mat4, 3, 0, 0},
        {6, "MatrixPalette", SPDT_Mat4, 2, 0, 0},
        {7, "SystemAlpha", SPDT_Float, 0, 0, 0},
        {8, "ViewportPixelSize", SPDT_Vec2, 3, 0, 0},
        {9, "DirLamp01Color", SPDT_Vec4, 1, 0, 0},
        {17, "DirLamp03Dir", SPDT_Vec3, 1, 0, 0},
        {44, "PointLight07Range", SPDT_Float, 1, 0, 0},
        {45, "PointLamp07Pos", SPDT_Vec4, 1, 0, 0},
        {48, "SkyColor", SPDT_Vec4, 1, 0, 0},
        {49, "GroundColor", SPDT_Vec4, 1, 0, 0},
        {50, "ColorSampler", SPDT_Sampler2D, 0, 0, 0},
        {52, "DiffuseAlpha", SPDT_Float, 4, 51, 3},
        {83, "CameraPosition", SPDT_Vec3, 1, 0, 0},
        {93, "ScrollSpeedSet3V", SPDT_Float, 6, 91, 1},
        {109, "CoverScaleH", SPDT_Float, 7, 108, 0},
        {140, "CoverOffsetY", SPDT_Float, 7, 138, 1},
        {142, "EnvsSampler", SPDT_Sampler2D, 0, 0, 0},
        {151, "InnerGrowBLimit", SPDT_Float, 4, 148, 2},
        {158, "ShadowColor", SPDT_Vec3, 1, 0, 0},
        {163, "ShadowDensity", SPDT_Float, 0, 0, 0},
        {172, "ScreenVertexSize", SPDT_Vec4, 2, 0, 0},
        {173, "ColorTextureSize", SPDT_Vec4, 0, 0, 0},
        {220, "alpha_func", SPDT_RenderState, 1, 0, 0},
        {238, "scissor", SPDT_RenderState, 1, 0, 0},
    };
    for (const Case& c : cases) {
        const ShaderParameterInfo* e = zorvoRenderContext::GetShaderParameterInfoByKey(c.key);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, c.name);
        EXPECT_EQ(e->dataType, c.type) << c.name;
        EXPECT_EQ(e->flags, c.flags) << c.name;
        EXPECT_EQ(e->parentKey, c.parent) << c.name;
        EXPECT_EQ(e->component, c.component) << c.name;
    }
    // Component entries: flag bit 2 exactly on them; each is a float inside an earlier vector.
    int components = 0;
    for (uint32_t key = 0; key < 239; ++key) {
        const ShaderParameterInfo* e = zorvoRenderContext::GetShaderParameterInfoByKey(key);
        // A parentKey of 0 means no parent, so entry 0 can never serve as one. The flag and the
        // parent must agree, in both directions.
        EXPECT_EQ((e->flags & SPF_Component) != 0, e->parentKey != 0) << e->name;
        if (e->parentKey == 0) continue;
        ++components;
        const ShaderParameterInfo* parent =
            zorvoRenderContext::GetShaderParameterInfoByKey(e->parentKey);
        // The parent has to come first in the table. This also keeps the parent key in range,
        // which matters for the next check but one: the value count for an unknown key is
        // 0xFFFFFFFF, and any component would pass against that.
        EXPECT_LT(e->parentKey, key) << e->name;
        EXPECT_EQ(e->dataType, SPDT_Float) << e->name;
        EXPECT_LT(e->component, zorvoRenderContext::GetMaterialParamValueCount(parent->key))
            << e->name;
    }
    EXPECT_EQ(components, 29);
    // The render-state entries carry the names of the render-state table.
    for (uint32_t key = 220; key <= 238; ++key) {
        const RenderStateInfo* rs =
            zorvoRenderContext::GetRenderStateInfo(static_cast<ShaderParameterKey>(key));
        ASSERT_NE(rs, nullptr);
        EXPECT_EQ(rs->key, key);
        EXPECT_STREQ(rs->name, zorvoRenderContext::GetShaderParameterInfoByKey(key)->name);
    }
}

// A bound entry's value points at storage inside the render context object itself. The test checks
// that the address lies within the object, that no two entries share one, and that entries outside
// the list stay null.
TEST_F(ShaderParameterInfoTest, FortyGlobalsAreBoundIntoTheRenderContext) {
    const char* bound[] = {
        "ViewProj",
        "World",
        "View",
        "ViewInverse",
        "WorldInverse",
        "DirLamp01Color",
        "DirLamp02Color",
        "DirLamp03Color",
        "DirLamp01Dir",
        "DirLamp02Dir",
        "DirLamp03Dir",
        "PointLamp01Color",
        "PointLamp02Color",
        "PointLamp03Color",
        "PointLamp04Color",
        "PointLamp05Color",
        "PointLamp06Color",
        "PointLamp07Color",
        "PointLamp01Pos",
        "PointLamp02Pos",
        "PointLamp03Pos",
        "PointLamp04Pos",
        "PointLamp05Pos",
        "PointLamp06Pos",
        "PointLamp07Pos",
        "AmbientColor",
        "SkyDir",
        "GroundColor",
        "BackBufferSampler",
        "ShadowSampler",
        "CoverSampler",
        "LightViewProj",
        "CameraPosition",
        "FogParams",
        "FogColor",
        "CoverScale",
        "CoverOffset",
        "MipBias",
        "ShadowColor",
        "ShadowDensity",
    };
    ASSERT_EQ(std::size(bound), 40u);
    const auto begin = reinterpret_cast<uintptr_t>(rc);
    const auto end = begin + sizeof(zorvoRenderContext);
    std::set<std::string> names(std::begin(bound), std::end(bound));
    std::set<uintptr_t> addresses;
    for (uint32_t key = 0; key < 239; ++key) {
        const ShaderParameterInfo* e = zorvoRenderContext::GetShaderParameterInfoByKey(key);
        if (names.count(e->name)) {
            const auto value = reinterpret_cast<uintptr_t>(e->value);
            EXPECT_GE(value, begin) << e->name;
            EXPECT_LT(value, end) << e->name;
            // insert() reports false when the address is already in the set, which means that two
            // parameters would overwrite each other.
            EXPECT_TRUE(addresses.insert(value).second) << e->name << " shares its value";
        } else {
            // Globals without a member (intensities, ranges, fog near/far/alpha, the cover
            // components, render states) and every material parameter stay unbound.
            EXPECT_EQ(e->value, nullptr) << e->name;
        }
    }
    // Also catches a misspelt name in the list above: it would match no entry and leave fewer than
    // 40 addresses.
    EXPECT_EQ(addresses.size(), 40u);

    // A new render context rebinds; the old one's addresses are not left behind.
    zorvoRenderContext::Delete();
    for (uint32_t key = 0; key < 239; ++key) {
        EXPECT_EQ(zorvoRenderContext::GetShaderParameterInfoByKey(key)->value, nullptr);
    }
    zorvoRenderContext::New(nullptr);
    // The old rc died with the Delete above. TearDown deletes the new instance.
    rc = zorvoRenderContext::InstancePtr();
    EXPECT_NE(Entry("MipBias")->value, nullptr);
}

// Compares the first n floats behind an entry's value; for a scalar n must be 1, so that nothing
// past it is read. A failed ASSERT leaves only this helper, and the calling test goes on with its
// next check.
void ExpectVec(const ShaderParameterInfo* e, int n, float x, float y, float z, float w) {
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->value, nullptr) << e->name;
    const float* v = static_cast<const float*>(e->value);
    const float expected[4] = {x, y, z, w};
    for (int i = 0; i < n; ++i) EXPECT_FLOAT_EQ(v[i], expected[i]) << e->name << "[" << i << "]";
}

// The defaults are read back through the table's pointers, so a value bound to the wrong member
// fails here too. Four floats are read even for entries typed as three-component vectors, such as
// DirLamp03Dir and CameraPosition, so their storage must hold four.
TEST_F(ShaderParameterInfoTest, ConstructionWritesSceneDefaults) {
    for (const char* name : {"DirLamp01Dir", "DirLamp02Dir", "DirLamp03Dir"}) {
        // This is (1, 2, 1) divided by its length, the square root of 6: 1 / 2.4495 = 0.40825 and
        // 2 / 2.4495 = 0.81650. The direction is therefore of unit length.
        ExpectVec(Entry(name), 4, 0.40824829f, 0.81649658f, 0.40824829f, 0.0f);
    }
    for (const char* name : {"DirLamp01Color", "DirLamp02Color", "DirLamp03Color"}) {
        ExpectVec(Entry(name), 4, 0.5f, 0.5f, 0.5f, 0.0f);
    }
    for (int i = 1; i <= 7; ++i) {
        // The "0" is part of the literal, so the names come out right only for one-digit lamp
        // numbers.
        const std::string pos = "PointLamp0" + std::to_string(i) + "Pos";
        const std::string color = "PointLamp0" + std::to_string(i) + "Color";
        ExpectVec(Entry(pos.c_str()), 4, 0.5f, -0.5f, 0.5f, 0.5f);
        ExpectVec(Entry(color.c_str()), 4, 0.3f, 0.3f, 0.3f, 1.0f);
    }
    ExpectVec(Entry("AmbientColor"), 4, 0.5f, 0.5f, 0.5f, 0.0f);
    ExpectVec(Entry("SkyDir"), 4, 0.0f, -1.0f, 0.0f, 0.0f);
    ExpectVec(Entry("GroundColor"), 4, 0.3f, 0.3f, 0.3f, 0.0f);
    ExpectVec(Entry("FogParams"), 4, 1.5f, -0.005f, 1.0f, 0.0f);
    ExpectVec(Entry("FogColor"), 4, 1.0f, 1.0f, 1.0f, 0.0f);
    ExpectVec(Entry("ShadowColor"), 4, 0.0f, 0.0f, 0.0f, 0.0f);
    ExpectVec(Entry("CoverScale"), 4, 1.0f, 1.0f, 0.0f, 0.0f);
    ExpectVec(Entry("CoverOffset"), 4, 0.0f, 0.0f, 0.0f, 0.0f);
    ExpectVec(Entry("CameraPosition"), 4, 0.0f, 0.0f, 0.0f, 0.0f);
    ExpectVec(Entry("ShadowDensity"), 1, 0.8f, 0, 0, 0);
    ExpectVec(Entry("MipBias"), 1, -1.5f, 0, 0, 0);
    for (const char* name : {"World", "WorldInverse", "LightViewProj"}) {
        const auto* m = static_cast<const Mat<4, 4>*>(Entry(name)->value);
        // The inner parentheses are needed: without them the preprocessor would take the comma in
        // Mat<4, 4> as separating two macro arguments.
        EXPECT_FALSE((*m != Mat<4, 4>::IdentityMat())) << name;
    }
    for (const char* name : {"BackBufferSampler", "ShadowSampler", "CoverSampler"}) {
        EXPECT_EQ(static_cast<const Sampler*>(Entry(name)->value)->texture, nullptr) << name;
    }
    // The counter starts at 1, the same value that the table test expects in updateFrame of each
    // entry.
    EXPECT_EQ(rc->GetFrameCounter(), 1u);
    EXPECT_EQ(rc->GetCurrentPassFilter(), 0u);
    EXPECT_EQ(rc->GetCurrentRenderTarget(), nullptr);
}

// The count follows from the data type for ordinary parameters, for example 16 for a matrix and 2
// for a sampler, and differs by state for render states, from 1 for blend_enable to 4 for scissor.
// Keys from 239 up give 0xFFFFFFFF rather than 0, so a caller must test for it before using the
// count as a loop bound.
TEST_F(ShaderParameterInfoTest, MaterialParamValueCounts) {
    const struct {
        uint32_t key;
        uint32_t count;
    } cases[] = {
        {SPK_ColorSampler, 2},      {SPK_ViewProj, 16},
        {SPK_color_mask, 4},        {SPK_Unknown, 1},
        {SPK_SpecularParams, 2},    {SPK_SkyDir, 3},
        {SPK_DiffuseColor, 4},      {219, 1},
        {SPK_alpha_func, 2},        {SPK_blend_enable, 1},
        {SPK_stencil_op, 3},        {SPK_scissor, 4},
        {239, 0xFFFFFFFFu},         {240, 0xFFFFFFFFu},
        {0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zorvoRenderContext::GetMaterialParamValueCount(c.key), c.count) << c.key;
    }
}

// Lists all the render states with their defaults. Values are kept as four 32-bit words whatever
// their type, and valueCount tells how many of them are in use. The states updated on the shadow
// pass are those for culling, depth, polygon offset and colour mask; alpha, blending, stencil and
// scissor are not.
TEST_F(ShaderParameterInfoTest, RenderStateTable) {
    // Float defaults are stored as their bit patterns, so the expected words are built the same
    // way instead of by a numeric conversion.
    const uint32_t f0 = std::bit_cast<uint32_t>(0.0f);
    const struct {
        ShaderParameterKey key;
        uint32_t defaults[4];
        uint8_t count;
        uint8_t shadow;
        const char* firstValueName;
    } cases[] = {
        {SPK_alpha_func, {0x0204, f0, 0, 0}, 2, 0, "_func"},
        {SPK_alpha_test_enable, {0, 0, 0, 0}, 1, 0, "_enabled"},
        {SPK_blend_func, {0x0302, 0x0303, 0, 0}, 2, 0, "_sRGBA"},
        {SPK_blend_equation, {0x8006, 0, 0, 0}, 2, 0, "_mode"},
        {SPK_blend_enable, {0, 0, 0, 0}, 1, 0, "_enabled"},
        {SPK_cull_face, {0x0405, 0, 0, 0}, 1, 1, "_mode"},
        {SPK_cull_face_enable, {1, 0, 0, 0}, 1, 1, "_enabled"},
        {SPK_depth_func, {0x0203, 0, 0, 0}, 1, 1, "_mode"},
        {SPK_depth_mask, {1, 0, 0, 0}, 1, 1, "_enabled"},
        {SPK_depth_test_enable, {1, 0, 0, 0}, 1, 1, "_enabled"},
        {SPK_polygon_offset, {f0, f0, 0, 0}, 2, 1, "_factor"},
        {SPK_polygon_offset_fill_enable, {0, 0, 0, 0}, 1, 1, "_enabled"},
        {SPK_color_mask, {1, 1, 1, 1}, 4, 1, "_red"},
        {SPK_stencil_func, {0x0207, 0, 0xFF, 0}, 3, 0, "_func"},
        {SPK_stencil_mask, {0xFF, 0, 0, 0}, 1, 0, "_mask"},
        {SPK_stencil_op, {0x1E00, 0x1E00, 0x1E00, 0}, 3, 0, "_fail"},
        {SPK_stencil_test_enable, {0, 0, 0, 0}, 1, 0, "_enabled"},
        {SPK_scissor_test_enable, {0, 0, 0, 0}, 1, 0, "_enabled"},
        {SPK_scissor, {f0, f0, f0, f0}, 4, 0, "_x"},
    };
    // One case for each key from 220 to 238, so a state added to the table needs a row here.
    ASSERT_EQ(std::size(cases), 19u);
    for (const auto& c : cases) {
        const RenderStateInfo* rs = zorvoRenderContext::GetRenderStateInfo(c.key);
        ASSERT_NE(rs, nullptr);
        SCOPED_TRACE(rs->name);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(rs->builtInDefault[i], c.defaults[i]) << i;
        EXPECT_EQ(rs->valueCount, c.count);
        EXPECT_EQ(rs->updateOnShadowPass, c.shadow);
        // The query function must agree with the flag stored in the table.
        EXPECT_EQ(zorvoRenderContext::IsUpdateRenderStateOnShadowPass(c.key), c.shadow != 0);
        EXPECT_STREQ(rs->valueNames[0], c.firstValueName);
    }
    // 219 and 239 are the keys just outside the render-state range, and 0 and 0xFFFFFFFF the
    // extremes. They give a null entry, and the shadow-pass query answers false for them, so it
    // can be called with any parameter key.
    for (uint32_t key : {0u, 219u, 239u, 0xFFFFFFFFu}) {
        EXPECT_EQ(zorvoRenderContext::GetRenderStateInfo(static_cast<ShaderParameterKey>(key)),
                  nullptr);
        EXPECT_FALSE(zorvoRenderContext::IsUpdateRenderStateOnShadowPass(
            static_cast<ShaderParameterKey>(key)));
    }
}

} // namespace
