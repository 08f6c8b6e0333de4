// labels: gl
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "support/GlContext.h"
#include "support/GlScene.h"
#include "support/TempDir.h"

#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/core/zorvoSystemInfo.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoRenderTarget.h>
#include <zorvo/render/KtxValidator.h>
#include <zorvo/render/zorvoTexture.h>

namespace zorvo {

// Reaches the private parts the tests check directly.
struct zorvoRenderContextTestPeer {
    // Writes four values to `pixels`. A null `target` converts against the device screen;
    // otherwise the target's own size is the scale.
    static void Convert(zorvoRenderContext& rc, const float* rect, int32_t* pixels,
                        zorvoRenderTarget* target) {
        rc.ConvertXYWH01toPixel(rect, pixels, target);
    }
    // Tells whether the current draw block has marked `key` as one that its end must leave alone.
    // A request for the default while the state is already at the default does not mark it.
    static bool IsTouched(uint32_t key) {
        return zorvoRenderContext::ListContains(zorvoRenderContext::touchedList, key);
    }
    // Tells whether `key` is listed as away from its default. Between blocks this list must match
    // the values exactly: a key missing from it would never be restored by a later block.
    static bool IsNonDefault(uint32_t key) {
        return zorvoRenderContext::ListContains(zorvoRenderContext::nonDefaultList, key);
    }
};

} // namespace zorvo

namespace {

using namespace zorvo;
using Peer = zorvoRenderContextTestPeer;
using Words = std::array<uint32_t, 4>;

// Callers share one instance through InstancePtr, and the lists the peer reads are static, so a
// copy would be a second owner of the same state.
static_assert(!std::is_copy_constructible_v<zorvoRenderContext>);
static_assert(!std::is_copy_assignable_v<zorvoRenderContext>);

// Render state values travel as 32-bit words, so a float goes in by its bits: 1.0f becomes
// 0x3F800000, not 1.
uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }

// glGetError hands back one recorded error per call, so it is repeated until none is left.
// Otherwise an error raised during set-up would fail a later check in the test.
void DrainGLErrors() {
    while (glGetError() != GL_NO_ERROR) {}
}

// Lets loops count through the keys as plain numbers and lets tests pass keys that lie outside the
// render states.
ShaderParameterKey Key(uint32_t k) { return static_cast<ShaderParameterKey>(k); }

// The counters are running totals that are not reset between tests, so callers take a value first
// and compare differences.
uint32_t TotalRenderStateCalls() {
    uint32_t total = 0;
    for (uint32_t k = SPK_RenderStateFirst; k <= SPK_RenderStateLast; ++k) {
        total += zorvoRenderContext::GetRenderStateGLCallCount(Key(k));
    }
    return total;
}

// A render context on the shared GL context, with every render state at its built-in default
// and a device of 1000 x 800 pixels over a game area of 500 x 400 units (2 pixels per unit).
class RenderContextTest : public testing::Test {
protected:
    void SetUp() override {
        // Saved before the sizes below are changed, because the system info is one shared object
        // that TearDown has to put back.
        savedInfo = zorvoSystemInfo::Instance();
        zorvoSystemInfo::Instance().SetGemeScreenSize(500.0f);
        zorvoSystemInfo::Instance().SetDeviceScreen(1000, 800);
        // A failed ASSERT inside a called function returns from that function only. The wrapper
        // stops SetUp here too, before `rc` is read.
        ASSERT_NO_FATAL_FAILURE(scene.Begin({.root = dir.Path()}));
        rc = zorvoRenderContext::InstancePtr();
        ASSERT_TRUE(zorvoRenderContext::IsGLReady());
        // A null value selects the built-in default, so no default set by an earlier test carries
        // over into this one.
        for (uint32_t k = SPK_RenderStateFirst; k <= SPK_RenderStateLast; ++k) {
            rc->SetDefaultRenderState(Key(k), nullptr);
        }
        // The tests compare against GL itself, so GL has to be brought to the defaults as well as
        // the records. The random tests start from this assumption.
        rc->ResetRenderStateAll();
        DrainGLErrors();
    }
    void TearDown() override {
        scene.End();
        zorvoSystemInfo::Instance() = savedInfo;
    }

    // One draw block requesting `states`.
    void Draw(std::initializer_list<std::pair<ShaderParameterKey, Words>> states) {
        // Requests count only between Start and End. End then returns every state that is away
        // from its default and was not requested in this block, so an empty list means "restore
        // everything".
        rc->RenderStateUpdateStart();
        for (const auto& [key, value] : states) rc->RenderStateUpdate(key, value.data());
        rc->RenderStateUpdateEnd();
    }

    // Makes the window's framebuffer the device so scenes cover exactly the window.
    void UseWindowAsDevice() {
        zorvoSystemInfo::Instance().SetDeviceScreen(test::GlContext::Width(),
                                                    test::GlContext::Height());
    }

    // Declared before `scene`, so it is destroyed after it: the scene uses this directory as its
    // root.
    test::TempDir dir;
    test::GlScene scene;
    zorvoSystemInfo savedInfo = zorvoSystemInfo::Instance();
    // Not owned. A test that calls Delete and New must assign it again, since the old pointer is
    // dead after Delete.
    zorvoRenderContext* rc = nullptr;
};

GLint GetInt(GLenum name) {
    // Stays 0 if GL rejects `name`, so a failed query reads as 0 and not as garbage.
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

float GetFloat(GLenum name) {
    GLfloat v = 0;
    glGetFloatv(name, &v);
    return v;
}

// Checks that GL holds `w` for render state `key`; the scissor rectangle is in game units at
// 2 pixels per unit.
void ExpectGLState(uint32_t key, const Words& w) {
    // Compares the core-profile result with true or false, so each enable check is one equality
    // against "word is not 0".
    auto enabled = [](GLenum cap) { return glIsEnabled(cap) == GL_TRUE; };
    switch (key) {
    case SPK_alpha_func:
    case SPK_alpha_test_enable: break; // no GL state in the core profile
    case SPK_blend_func:
        // One word feeds both the colour and the alpha factor. Reading all four values back
        // catches a call that sets only one half.
        EXPECT_EQ(GetInt(GL_BLEND_SRC_RGB), static_cast<GLint>(w[0]));
        EXPECT_EQ(GetInt(GL_BLEND_SRC_ALPHA), static_cast<GLint>(w[0]));
        EXPECT_EQ(GetInt(GL_BLEND_DST_RGB), static_cast<GLint>(w[1]));
        EXPECT_EQ(GetInt(GL_BLEND_DST_ALPHA), static_cast<GLint>(w[1]));
        break;
    case SPK_blend_equation:
        EXPECT_EQ(GetInt(GL_BLEND_EQUATION_RGB), static_cast<GLint>(w[0]));
        EXPECT_EQ(GetInt(GL_BLEND_EQUATION_ALPHA), static_cast<GLint>(w[0]));
        break;
    case SPK_blend_enable: EXPECT_EQ(enabled(GL_BLEND), w[0] != 0); break;
    case SPK_cull_face: EXPECT_EQ(GetInt(GL_CULL_FACE_MODE), static_cast<GLint>(w[0])); break;
    case SPK_cull_face_enable: EXPECT_EQ(enabled(GL_CULL_FACE), w[0] != 0); break;
    case SPK_depth_func: EXPECT_EQ(GetInt(GL_DEPTH_FUNC), static_cast<GLint>(w[0])); break;
    case SPK_depth_mask: {
        GLboolean mask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        // Only the low byte of the word counts, as GL takes an 8-bit boolean here: 0x100 means off
        // and 0x101 means on.
        EXPECT_EQ(mask == GL_TRUE, (w[0] & 0xFF) != 0);
        break;
    }
    case SPK_depth_test_enable: EXPECT_EQ(enabled(GL_DEPTH_TEST), w[0] != 0); break;
    case SPK_polygon_offset:
        EXPECT_EQ(GetFloat(GL_POLYGON_OFFSET_FACTOR), std::bit_cast<float>(w[0]));
        EXPECT_EQ(GetFloat(GL_POLYGON_OFFSET_UNITS), std::bit_cast<float>(w[1]));
        break;
    case SPK_polygon_offset_fill_enable:
        EXPECT_EQ(enabled(GL_POLYGON_OFFSET_FILL), w[0] != 0);
        break;
    case SPK_color_mask: {
        GLboolean mask[4] = {};
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        // Each channel has a word of its own, in the order red, green, blue, alpha, with the same
        // low-byte rule as the depth mask.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(mask[i] == GL_TRUE, (w[i] & 0xFF) != 0) << i;
        break;
    }
    case SPK_stencil_func:
        EXPECT_EQ(GetInt(GL_STENCIL_FUNC), static_cast<GLint>(w[0]));
        EXPECT_EQ(GetInt(GL_STENCIL_REF), static_cast<GLint>(w[1]));
        // GL may report more mask bits than the stencil buffer has. An all-ones mask reads as -1,
        // and keeping the low 8 bits makes that 255, which compares equal to 0xFF.
        EXPECT_EQ(GetInt(GL_STENCIL_VALUE_MASK) & 0xFF, static_cast<GLint>(w[2]));
        break;
    case SPK_stencil_mask:
        EXPECT_EQ(GetInt(GL_STENCIL_WRITEMASK) & 0xFF, static_cast<GLint>(w[0]));
        break;
    case SPK_stencil_op:
        EXPECT_EQ(GetInt(GL_STENCIL_FAIL), static_cast<GLint>(w[0]));
        EXPECT_EQ(GetInt(GL_STENCIL_PASS_DEPTH_FAIL), static_cast<GLint>(w[1]));
        EXPECT_EQ(GetInt(GL_STENCIL_PASS_DEPTH_PASS), static_cast<GLint>(w[2]));
        break;
    case SPK_stencil_test_enable: EXPECT_EQ(enabled(GL_STENCIL_TEST), w[0] != 0); break;
    case SPK_scissor_test_enable: EXPECT_EQ(enabled(GL_SCISSOR_TEST), w[0] != 0); break;
    case SPK_scissor: {
        GLint box[4] = {};
        glGetIntegerv(GL_SCISSOR_BOX, box);
        for (int i = 0; i < 4; ++i) {
            // The expected value is doubled and truncated the way the conversion does it: 10 units
            // give 20 pixels. This holds only at the fixture's 1000 x 800 device with a null
            // target.
            EXPECT_EQ(box[i], static_cast<GLint>(2.0f * std::bit_cast<float>(w[i]))) << i;
        }
        break;
    }
    // A render state added to the key range without a case here fails the random tests, so it
    // cannot go unchecked.
    default: ADD_FAILURE() << "not a render state: " << key;
    }
}

// A random valid value for render state `key`.
Words RandomValue(uint32_t key, std::mt19937& rng) {
    // `values` must not be empty: size() - 1 would wrap around to a huge upper bound.
    auto pick = [&rng](std::initializer_list<uint32_t> values) {
        std::uniform_int_distribution<size_t> d(0, values.size() - 1);
        return *(values.begin() + d(rng));
    };
    // Gives 0 to n - 1, so `n` must be at least 1.
    auto below = [&rng](uint32_t n) {
        return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng);
    };
    const std::initializer_list<uint32_t> funcs = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                                   GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    const std::initializer_list<uint32_t> factors = {
        GL_ZERO, GL_ONE, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_COLOR, GL_SRC_COLOR};
    const std::initializer_list<uint32_t> ops = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                                                 GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    // Words that a state does not use stay 0. The tests compare all four words with the cached
    // value and the default, so a stray word there would count as a difference.
    switch (key) {
    // The reference is 0, 0.25, 0.5 or 0.75, all of which a float holds exactly.
    case SPK_alpha_func: return {pick(funcs), F(0.25f * static_cast<float>(below(4))), 0, 0};
    case SPK_blend_func: return {pick(factors), pick(factors), 0, 0};
    case SPK_blend_equation:
        return {pick({GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX}), 0,
                0, 0};
    case SPK_cull_face: return {pick({GL_FRONT, GL_BACK, GL_FRONT_AND_BACK}), 0, 0, 0};
    case SPK_depth_func: return {pick(funcs), 0, 0, 0};
    case SPK_polygon_offset:
        // These floats are exact, so the values read back from GL can be compared with plain
        // equality.
        return {pick({F(0.0f), F(1.0f), F(-1.0f), F(2.5f)}), pick({F(0.0f), F(4.0f)}), 0, 0};
    case SPK_color_mask: return {below(2), below(2), below(2), below(2)};
    // Reference and mask stay within 8 bits. GL clamps the reference to the range of the stencil
    // buffer, and a larger one would not read back as sent.
    case SPK_stencil_func: return {pick(funcs), below(256), below(256), 0};
    case SPK_stencil_mask: return {below(256), 0, 0, 0};
    case SPK_stencil_op: return {pick(ops), pick(ops), pick(ops), 0};
    case SPK_scissor:
        // Whole, non-negative units: doubling them gives exact pixels, and GL rejects a scissor
        // with a negative width or height.
        return {F(static_cast<float>(below(200))), F(static_cast<float>(below(200))),
                F(static_cast<float>(below(300))), F(static_cast<float>(below(300)))};
    default: return {below(2), 0, 0, 0}; // the enables and depth_mask
    }
}

// Reads the default in force now, which SetDefaultRenderState can change. `key` must be a render
// state, because the lookup gives null for other keys.
Words DefaultOf(uint32_t key) {
    const RenderStateInfo* rs = zorvoRenderContext::GetRenderStateInfo(Key(key));
    return {rs->defaultValue[0], rs->defaultValue[1], rs->defaultValue[2], rs->defaultValue[3]};
}

// Random draw blocks against GL itself: after each block GL holds what the block requested and
// the default for everything else, and only the states whose GL value changed were sent.
TEST_F(RenderContextTest, CacheKeepsGLAtRequestedOrDefaultAndSendsOnlyChanges) {
    // The fixed seed makes a failing block come up again at the same number on the next run.
    std::mt19937 rng(20240611u);
    constexpr uint32_t N = SPK_NumRenderStates;
    // The test's own record of what GL should hold after the last block. It is kept apart from the
    // cache under test, so an error in the cache cannot hide itself.
    Words gl[N];
    for (uint32_t i = 0; i < N; ++i) gl[i] = DefaultOf(SPK_RenderStateFirst + i);
    // Confirms the starting point. Without it, a set-up that left GL elsewhere would show up as a
    // confusing failure in block 0.
    for (uint32_t i = 0; i < N; ++i) ExpectGLState(SPK_RenderStateFirst + i, gl[i]);

    for (int block = 0; block < 400; ++block) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        // Not filled here: requested entries are written while the block runs and the rest after
        // it ends, so it must not be read before both loops are done.
        Words expected[N];
        bool requested[N] = {};
        rc->RenderStateUpdateStart();
        // Half the blocks request few states so that restores happen often.
        const double p = block % 2 ? 0.15 : 0.6;
        std::bernoulli_distribution chosen(p);
        std::vector<uint32_t> order;
        for (uint32_t i = 0; i < N; ++i) {
            if (chosen(rng)) order.push_back(i);
        }
        // The order of requests within a block must not affect the result, so it changes from
        // block to block.
        std::shuffle(order.begin(), order.end(), rng);
        for (uint32_t i : order) {
            // Often request exactly what GL holds, to exercise the unchanged path.
            const uint32_t key = SPK_RenderStateFirst + i;
            // With a chance of 0.3 the request repeats the value GL already holds. If that value
            // is not the default, End must still leave it alone although nothing was sent.
            expected[i] = std::bernoulli_distribution(0.3)(rng) ? gl[i] : RandomValue(key, rng);
            requested[i] = true;
            rc->RenderStateUpdate(Key(key), expected[i].data());
        }
        rc->RenderStateUpdateEnd();
        // States left out of the block are expected back at their default, whatever the block
        // before had set.
        for (uint32_t i = 0; i < N; ++i) {
            if (!requested[i]) expected[i] = DefaultOf(SPK_RenderStateFirst + i);
        }
        for (uint32_t i = 0; i < N; ++i) {
            const uint32_t key = SPK_RenderStateFirst + i;
            SCOPED_TRACE(zorvoRenderContext::GetRenderStateInfo(Key(key))->name);
            ExpectGLState(key, expected[i]);
            const RenderStateInfo* rs = zorvoRenderContext::GetRenderStateInfo(Key(key));
            // Checking GL alone is not enough. A cached value that has drifted from GL does no
            // harm in this block, but makes a later one skip a needed call. For the two alpha
            // states, which have no GL state, this is the only check of the value.
            EXPECT_EQ(std::memcmp(rs->currentValue, expected[i].data(), 16), 0);
            // The list must hold a key exactly when its value differs from the default, in both
            // directions.
            EXPECT_EQ(Peer::IsNonDefault(key), expected[i] != DefaultOf(key));
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Stops at the first bad block, since later ones build on the same state and would only
        // repeat the failure.
        if (HasFailure()) return;
        for (uint32_t i = 0; i < N; ++i) gl[i] = expected[i];
    }
}

// The number of GL calls per block is exactly the number of states whose value changed.
TEST_F(RenderContextTest, EachChangedStateCostsOneCall) {
    std::mt19937 rng(7u);
    constexpr uint32_t N = SPK_NumRenderStates;
    Words gl[N];
    for (uint32_t i = 0; i < N; ++i) gl[i] = DefaultOf(SPK_RenderStateFirst + i);
    for (int block = 0; block < 300; ++block) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        // Counters are taken before the block opens, so calls made by requests and calls made by
        // the restore in End are both counted.
        uint32_t before[N];
        for (uint32_t i = 0; i < N; ++i) {
            before[i] =
                zorvoRenderContext::GetRenderStateGLCallCount(Key(SPK_RenderStateFirst + i));
        }
        Words next[N];
        rc->RenderStateUpdateStart();
        for (uint32_t i = 0; i < N; ++i) {
            const uint32_t key = SPK_RenderStateFirst + i;
            // Starts from the default, which is where End puts a state that is not requested. A
            // request below replaces it.
            next[i] = DefaultOf(key);
            if (std::bernoulli_distribution(0.4)(rng)) {
                next[i] = std::bernoulli_distribution(0.3)(rng) ? gl[i] : RandomValue(key, rng);
                rc->RenderStateUpdate(Key(key), next[i].data());
            }
        }
        rc->RenderStateUpdateEnd();
        for (uint32_t i = 0; i < N; ++i) {
            const uint32_t key = SPK_RenderStateFirst + i;
            // The two alpha states have nothing to send in the core profile, so their counters
            // stay still even when their value changes.
            const bool issues = key != SPK_alpha_func && key != SPK_alpha_test_enable;
            const uint32_t calls =
                zorvoRenderContext::GetRenderStateGLCallCount(Key(key)) - before[i];
            // The old and new values decide, not who asked. With blend_enable at 1, an unrequested
            // block costs one call to restore 0, a request for 1 costs none, and a request for 0
            // costs one.
            EXPECT_EQ(calls, issues && next[i] != gl[i] ? 1u : 0u)
                << zorvoRenderContext::GetRenderStateInfo(Key(key))->name;
            gl[i] = next[i];
        }
        if (HasFailure()) return;
    }
}

// The first block sends 1, the second finds 1 already there and sends nothing, and the empty third
// one sends the default 0. That makes one call after two blocks and two after three.
TEST_F(RenderContextTest, RepeatedNonDefaultRequestCostsOneCallAndRestoreOneMore) {
    const uint32_t start = zorvoRenderContext::GetRenderStateGLCallCount(SPK_blend_enable);
    Draw({{SPK_blend_enable, {1, 0, 0, 0}}});
    Draw({{SPK_blend_enable, {1, 0, 0, 0}}});
    EXPECT_EQ(zorvoRenderContext::GetRenderStateGLCallCount(SPK_blend_enable) - start, 1u);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    Draw({});
    EXPECT_EQ(zorvoRenderContext::GetRenderStateGLCallCount(SPK_blend_enable) - start, 2u);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(Peer::IsNonDefault(SPK_blend_enable));
}

TEST_F(RenderContextTest, DefaultRequestAtDefaultIssuesNothingAndIsNotTouched) {
    const uint32_t start = TotalRenderStateCalls();
    rc->RenderStateUpdateStart();
    // GL_LEQUAL is the default depth function, so this request changes nothing and End has nothing
    // to restore. The key can stay off the touched list.
    const Words depthFunc = {GL_LEQUAL, 0, 0, 0};
    rc->RenderStateUpdate(SPK_depth_func, depthFunc.data());
    EXPECT_FALSE(Peer::IsTouched(SPK_depth_func));
    // An unchanged non-default request is touched, so End keeps it.
    const Words cull = {GL_FRONT, 0, 0, 0};
    rc->RenderStateUpdate(SPK_cull_face, cull.data());
    rc->RenderStateUpdateEnd();
    rc->RenderStateUpdateStart();
    // The value is the same as in the block before, so no call is made. If the key were not
    // marked, End would take it for an unrequested state and restore the default face.
    rc->RenderStateUpdate(SPK_cull_face, cull.data());
    EXPECT_TRUE(Peer::IsTouched(SPK_cull_face));
    rc->RenderStateUpdateEnd();
    // The one call is the first GL_FRONT. The depth request and the second cull request add none.
    EXPECT_EQ(TotalRenderStateCalls() - start, 1u);
    EXPECT_EQ(GetInt(GL_CULL_FACE_MODE), GL_FRONT);
}

TEST_F(RenderContextTest, SetDefaultRenderStateReplacesAndRestoresTheDefault) {
    // The pointer stays valid through the calls below, so the same record shows each change.
    RenderStateInfo* rs = zorvoRenderContext::GetRenderStateInfo(SPK_blend_func);
    // Only the state's value count of words is taken.
    const Words additive = {GL_ONE, GL_ONE, 0xDEAD, 0xBEEF};
    rc->SetDefaultRenderState(SPK_blend_func, additive.data());
    EXPECT_EQ(rs->defaultValue[0], static_cast<uint32_t>(GL_ONE));
    EXPECT_EQ(rs->defaultValue[1], static_cast<uint32_t>(GL_ONE));
    EXPECT_EQ(rs->defaultValue[2], 0u);
    EXPECT_EQ(rs->defaultValue[3], 0u);
    // The new default has reached GL although no draw block has run yet.
    EXPECT_EQ(GetInt(GL_BLEND_SRC_RGB), GL_ONE);
    // Draws that do not ask for it now leave it at the new default.
    Draw({{SPK_blend_func, {GL_ZERO, GL_SRC_COLOR, 0, 0}}});
    // The block before moved the factors away. This empty one must bring them back to the replaced
    // default, not to the built-in one.
    Draw({});
    EXPECT_EQ(GetInt(GL_BLEND_SRC_RGB), GL_ONE);
    EXPECT_EQ(GetInt(GL_BLEND_DST_RGB), GL_ONE);

    rc->SetDefaultRenderState(SPK_blend_func, nullptr);
    // Null drops the replacement. The built-in value is kept apart from the current default, which
    // is what makes the way back possible.
    EXPECT_EQ(std::memcmp(rs->defaultValue, rs->builtInDefault, 16), 0);
    // The cached value follows at once, so the next block does not compare against the old
    // default.
    EXPECT_EQ(std::memcmp(rs->currentValue, rs->builtInDefault, 16), 0);
    EXPECT_EQ(GetInt(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(GetInt(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);
}

TEST_F(RenderContextTest, KeysOutsideTheRenderStatesAreIgnored) {
    const uint32_t start = TotalRenderStateCalls();
    const Words value = {1, 2, 3, 4};
    // Each key goes through both the request path and the default path. An index computed from
    // such a key without a range check would land outside the state records.
    for (uint32_t key : {0u, 1u, 219u, 239u, 240u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        rc->RenderStateUpdateStart();
        rc->RenderStateUpdate(Key(key), value.data());
        rc->RenderStateUpdateEnd();
        rc->SetDefaultRenderState(Key(key), value.data());
        rc->SetDefaultRenderState(Key(key), nullptr);
        // Null is the answer for a key that is no render state, and callers must check for it
        // before they use the record.
        EXPECT_EQ(zorvoRenderContext::GetRenderStateInfo(Key(key)), nullptr);
        EXPECT_FALSE(Peer::IsNonDefault(key));
        EXPECT_EQ(zorvoRenderContext::GetRenderStateGLCallCount(Key(key)), 0u);
    }
    EXPECT_EQ(TotalRenderStateCalls(), start);
    // A null value is ignored as well.
    rc->RenderStateUpdateStart();
    // A valid key with no value behind it: neither the cache nor GL may change.
    rc->RenderStateUpdate(SPK_blend_enable, nullptr);
    rc->RenderStateUpdateEnd();
    EXPECT_EQ(TotalRenderStateCalls(), start);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Reads one RGBA pixel of the bound read framebuffer.
std::array<int, 4> ReadPixel(int x, int y) {
    // The coordinates count from the lower left corner, as GL does. The bytes are widened to int
    // on return so that they print as numbers and can be subtracted.
    uint8_t p[4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
}

void ExpectPixelNear(const std::array<int, 4>& got, const std::array<int, 4>& want) {
    // One step of tolerance covers rounding to 8 bits: 0.5 is 127.5 of 255, so 127 and 128 are
    // both right.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1) << "channel " << i;
}

TEST_F(RenderContextTest, BeginSceneClearsTheDefaultFramebuffer) {
    UseWindowAsDevice();
    const int w = test::GlContext::Width();
    const int h = test::GlContext::Height();
    // The first flag clears the colour buffer. Null selects the window's framebuffer.
    rc->BeginScene(nullptr, Vec<4>(0.25f, 0.5f, 0.75f, 1.0f), true, true);
    EXPECT_EQ(rc->GetCurrentRenderTarget(), nullptr);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], w);
    EXPECT_EQ(viewport[3], h);
    ExpectPixelNear(ReadPixel(w / 2, h / 2), {64, 128, 191, 255});
    // Without the colour flag the colour buffer is kept.
    rc->BeginScene(nullptr, Vec<4>(1.0f, 0.0f, 0.0f, 1.0f), false, true);
    // Had the flag been ignored, this pixel would be red. It still has the colour of the first
    // scene.
    ExpectPixelNear(ReadPixel(1, 1), {64, 128, 191, 255});
    rc->EndScene();
    // EndScene leaves GL with the window's framebuffer, texture unit 0 and no program, so code
    // that runs after it does not depend on what the scene bound.
    EXPECT_EQ(GetInt(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    EXPECT_EQ(GetInt(GL_CURRENT_PROGRAM), 0);
}

// A draw that masked colour, depth and stencil writes cannot turn the next clear into nothing.
TEST_F(RenderContextTest, BeginSceneClearsAfterADrawThatMaskedWrites) {
    UseWindowAsDevice();
    const int w = test::GlContext::Width();
    const int h = test::GlContext::Height();
    rc->BeginScene(nullptr, Vec<4>(0.0f, 0.0f, 0.0f, 1.0f), true, true);
    // Fill the stencil buffer with 5 behind the cache's back (the masks are at their defaults).
    glClearStencil(5);
    // glClear obeys the stencil write mask, so this fill works only while the mask is still at its
    // default.
    glClear(GL_STENCIL_BUFFER_BIT);
    // The masks stay off after the block, because End leaves requested states as they are.
    Draw({{SPK_color_mask, {0, 0, 0, 0}},
          {SPK_stencil_mask, {0, 0, 0, 0}},
          {SPK_depth_mask, {0, 0, 0, 0}}});
    GLboolean colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
    // Proves that the masks really are off. Otherwise the clear below would pass without testing
    // anything.
    ASSERT_EQ(colorMask[0], GL_FALSE);

    // glClear also obeys the colour and depth masks, so the scene has to switch the masks on
    // before it clears.
    rc->BeginScene(nullptr, Vec<4>(1.0f, 0.0f, 0.0f, 1.0f), true, true);
    ExpectPixelNear(ReadPixel(w / 2, h / 2), {255, 0, 0, 255});
    // Starts at a value that is neither 5 nor 0, so a read that writes nothing is not taken for a
    // cleared buffer.
    uint8_t stencil = 0xAA;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(w / 2, h / 2, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
    EXPECT_EQ(stencil, 0);
    // The cache knows the masks are on: a draw that does not ask sends nothing for them, and
    // asking for a masked value again sends it again.
    ExpectGLState(SPK_color_mask, {1, 1, 1, 1});
    ExpectGLState(SPK_depth_mask, {1, 0, 0, 0});
    ExpectGLState(SPK_stencil_mask, {0xFF, 0, 0, 0});
    const uint32_t depthCalls = zorvoRenderContext::GetRenderStateGLCallCount(SPK_depth_mask);
    const uint32_t colorCalls = zorvoRenderContext::GetRenderStateGLCallCount(SPK_color_mask);
    // The forced masks equal the defaults here, so an empty block has nothing to send.
    Draw({});
    EXPECT_EQ(zorvoRenderContext::GetRenderStateGLCallCount(SPK_color_mask), colorCalls);
    // The last values the draws asked for were also 0. If the scene forced the masks in GL without
    // updating the cache, these requests would look unchanged and be skipped.
    Draw({{SPK_depth_mask, {0, 0, 0, 0}}, {SPK_color_mask, {0, 0, 0, 0}}});
    EXPECT_EQ(zorvoRenderContext::GetRenderStateGLCallCount(SPK_depth_mask), depthCalls + 1);
    EXPECT_EQ(zorvoRenderContext::GetRenderStateGLCallCount(SPK_color_mask), colorCalls + 1);
    ExpectGLState(SPK_depth_mask, {0, 0, 0, 0});
    Draw({});
    ExpectGLState(SPK_depth_mask, {1, 0, 0, 0});
    ExpectGLState(SPK_color_mask, {1, 1, 1, 1});
}

// A default changed by the host is what a scene's forced mask goes back to.
TEST_F(RenderContextTest, ForcedMaskReturnsToAChangedDefault) {
    const Words noAlpha = {1, 1, 1, 0};
    // Alpha writes are now off by default, so the value the scene forces, {1, 1, 1, 1}, is not the
    // default any more.
    rc->SetDefaultRenderState(SPK_color_mask, noAlpha.data());
    rc->BeginScene(nullptr, Vec<4>(0.0f, 0.0f, 0.0f, 0.0f), true, false);
    ExpectGLState(SPK_color_mask, {1, 1, 1, 1});
    // The forced mask has to be recorded as away from its default. Only then does this empty block
    // turn alpha writes off again.
    Draw({});
    ExpectGLState(SPK_color_mask, noAlpha);
}

TEST_F(RenderContextTest, SceneInvalidatesTheCachedScissor) {
    const Words rect = {F(10.0f), F(20.0f), F(30.0f), F(40.0f)};
    // At 2 pixels per unit the rectangle becomes 20, 40, 60, 80 in GL.
    Draw({{SPK_scissor, rect}});
    ExpectGLState(SPK_scissor, rect);
    rc->BeginScene(nullptr, Vec<4>(0.0f, 0.0f, 0.0f, 0.0f), false, false);
    GLint box[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    // The scene sets the scissor to the whole device even when it clears nothing, so the rectangle
    // of the draw before it is gone from GL.
    EXPECT_EQ(box[2], 1000);
    EXPECT_EQ(box[3], 800);
    // The same rectangle as before. A cache that still held it would skip the call and leave GL at
    // 1000 x 800.
    Draw({{SPK_scissor, rect}});
    ExpectGLState(SPK_scissor, rect);
}

TEST_F(RenderContextTest, FrameCounterAndPassFilter) {
    // The counter stands at 1 before the first scene. Each BeginScene adds one and EndScene adds
    // none, so two scenes give 3.
    EXPECT_EQ(rc->GetFrameCounter(), 1u);
    EXPECT_EQ(rc->GetCurrentPassFilter(), 0u);
    // The filter is set before the scenes and must outlast them. Only another BeginPass replaces
    // it.
    rc->BeginPass(4);
    rc->BeginScene(nullptr, Vec<4>(0.0f, 0.0f, 0.0f, 0.0f), true, true);
    rc->EndScene();
    rc->BeginScene(nullptr, Vec<4>(0.0f, 0.0f, 0.0f, 0.0f), false, false);
    EXPECT_EQ(rc->GetFrameCounter(), 3u);
    EXPECT_EQ(rc->GetCurrentPassFilter(), 4u);
    rc->BeginPass(1);
    EXPECT_EQ(rc->GetCurrentPassFilter(), 1u);
    // Ended draw blocks are counted.
    rc->ResetMeshCounter();
    // A block counts when it ends, even if it requested nothing.
    Draw({});
    Draw({});
    EXPECT_EQ(rc->GetMeshCounter(), 2);
    rc->ResetMeshCounter();
    EXPECT_EQ(rc->GetMeshCounter(), 0);
}

TEST_F(RenderContextTest, SingletonKeepsTheFirstInstance) {
    // With an instance already in place, New must keep it, so pointers held elsewhere stay valid.
    zorvoRenderContext::New(CurrentContextDeviceContext());
    EXPECT_EQ(zorvoRenderContext::InstancePtr(), rc);
    EXPECT_EQ(&zorvoRenderContext::Instance(), rc);
    zorvoRenderContext::Delete();
    EXPECT_EQ(zorvoRenderContext::InstancePtr(), nullptr);
    zorvoRenderContext::Delete(); // nothing to delete
    // A real device-context handle is not supported here; the current context is used.
    zorvoRenderContext::New(reinterpret_cast<HDC>(static_cast<intptr_t>(0x1234)));
    ASSERT_NE(zorvoRenderContext::InstancePtr(), nullptr);
    EXPECT_TRUE(zorvoRenderContext::IsGLReady());
    // The instance from SetUp was destroyed above, so the fixture's pointer has to follow the new
    // one.
    rc = zorvoRenderContext::InstancePtr();
}

TEST_F(RenderContextTest, BackupShaderAndFrameRate) {
    // A made-up address that is never read through: BackupShader may compare and store the pointer
    // but must not follow it.
    auto* a = reinterpret_cast<zorvoShader*>(static_cast<uintptr_t>(0x1000));
    // The result is true when the shader differs from the one stored last and false when it is the
    // same. Going back to null counts as a change too.
    EXPECT_TRUE(rc->BackupShader(a));
    EXPECT_FALSE(rc->BackupShader(a));
    EXPECT_TRUE(rc->BackupShader(nullptr));
    EXPECT_EQ(zorvoRenderContext::GetTargetFPS(), 60);
    EXPECT_FALSE(zorvoRenderContext::IsFixFrameRate());
    zorvoRenderContext::SetTargetFPS(30, true);
    EXPECT_EQ(zorvoRenderContext::GetTargetFPS(), 30);
    EXPECT_TRUE(zorvoRenderContext::IsFixFrameRate());
    // The frame rate settings are static and outlive this test, so they are put back for the tests
    // that follow.
    zorvoRenderContext::SetTargetFPS(60, false);
}

// Without a current GL context nothing is sent to GL, and nothing breaks.
TEST_F(RenderContextTest, WithoutAGLContextNothingIsIssued) {
    // Deleted while its GL context is still current, before that context is taken away.
    zorvoRenderContext::Delete();
    SDL_GLContext context = SDL_GL_GetCurrentContext();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(SDL_GL_MakeCurrent(test::GlContext::Window(), nullptr), 0);
    // Readiness depends on the context current at this moment, so the instance must be created
    // after the context is detached.
    zorvoRenderContext::New(CurrentContextDeviceContext());
    rc = zorvoRenderContext::InstancePtr();
    ASSERT_NE(rc, nullptr);
    EXPECT_FALSE(zorvoRenderContext::IsGLReady());
    const uint32_t calls = TotalRenderStateCalls();
    const uint32_t binds = zorvoRenderContext::GetSamplerBindCount();
    rc->BeginScene(nullptr, Vec<4>(1.0f, 1.0f, 1.0f, 1.0f), true, true);
    Draw({{SPK_blend_enable, {1, 0, 0, 0}}, {SPK_scissor, {F(1.0f), F(1.0f), F(1.0f), F(1.0f)}}});
    Draw({});
    rc->ResetRenderStateAll();
    // Lives until the end of the test, when a GL context is current again, and outlives the
    // sampler call that points to it.
    zorvoTexture texture(4, 4, GL_RGBA, 0, "nogl");
    Sampler sampler;
    sampler.texture = &texture;
    sampler.textureUnit = 2;
    rc->SetActiveSampler(sampler);
    rc->EndScene();
    // The cache may record requests, but the counters stand for calls really made to GL, so they
    // must not move.
    EXPECT_EQ(TotalRenderStateCalls(), calls);
    EXPECT_EQ(zorvoRenderContext::GetSamplerBindCount(), binds);
    // Frames are counted without GL as well: one scene takes the counter from 1 to 2.
    EXPECT_EQ(rc->GetFrameCounter(), 2u);
    // This instance was created without GL, so it is replaced once the context is back. TearDown
    // then finds one that is ready.
    zorvoRenderContext::Delete();
    ASSERT_EQ(SDL_GL_MakeCurrent(test::GlContext::Window(), context), 0);
    DrainGLErrors();
    zorvoRenderContext::New(CurrentContextDeviceContext());
    rc = zorvoRenderContext::InstancePtr();
    EXPECT_TRUE(zorvoRenderContext::IsGLReady());
}

// A host that re-creates its window gets a new GL context with GL's own defaults. The render
// context adopting it must send every state again at its first scene, not skip requests that its
// cache from the old context calls unchanged.
TEST_F(RenderContextTest, ANewGLContextGetsEveryStateAgain) {
    rc->BeginScene(nullptr, Vec<4>(0.0f, 0.0f, 0.0f, 1.0f), true, true);
    // Leaves the cache at 1 for blending. A new GL context starts at 0, and that mismatch is what
    // the test needs.
    Draw({{SPK_blend_enable, {1, 0, 0, 0}}});
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    rc->EndScene();
    zorvoRenderContext::Delete();

    // Has to be read before the next line, because SDL_GL_CreateContext makes the context it
    // creates current.
    SDL_GLContext old = SDL_GL_GetCurrentContext();
    SDL_GLContext fresh = SDL_GL_CreateContext(test::GlContext::Window());
    ASSERT_NE(fresh, nullptr) << SDL_GetError();
    ASSERT_EQ(SDL_GL_MakeCurrent(test::GlContext::Window(), fresh), 0);
    // GL's defaults differ from the engine's for these.
    ASSERT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    ASSERT_FALSE(glIsEnabled(GL_CULL_FACE));
    zorvoRenderContext::New(CurrentContextDeviceContext());
    rc = zorvoRenderContext::InstancePtr();
    ASSERT_TRUE(zorvoRenderContext::IsGLReady());
    // No draw has run in this context yet, so the scene itself must bring GL to the defaults.
    rc->BeginScene(nullptr, Vec<4>(0.0f, 0.0f, 0.0f, 1.0f), true, true);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(GetInt(GL_DEPTH_FUNC), GL_LEQUAL);
    // The same request as in the old context. If the old cache had survived, it would look
    // unchanged and blending would stay off.
    Draw({{SPK_blend_enable, {1, 0, 0, 0}}});
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    rc->EndScene();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // The order matters: drop the render context while its GL context is current, switch back to
    // the old one, and only then delete the fresh one.
    zorvoRenderContext::Delete();
    ASSERT_EQ(SDL_GL_MakeCurrent(test::GlContext::Window(), old), 0);
    SDL_GL_DeleteContext(fresh);
    DrainGLErrors();
    zorvoRenderContext::New(CurrentContextDeviceContext());
    rc = zorvoRenderContext::InstancePtr();
}

// Game units to pixels.
TEST_F(RenderContextTest, ConvertXYWH01toPixel) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float rect[4];
        int32_t pixels[4];
    };
    // At 2 pixels per unit, 0.7 gives 1.4 and so 1, and -3.3 gives -6.6 and so -6. 1.1e9 doubles
    // to 2.2e9, which is over INT32_MAX and is clamped, since casting an out-of-range float to an
    // integer is undefined in C++. Infinities and NaN give 0 and are not clamped.
    const Case cases[] = {
        {{100, 100, 250, 200}, {200, 200, 500, 400}},
        {{0.7f, 0.2f, -0.7f, -3.3f}, {1, 0, -1, -6}}, // truncated toward zero
        {{1e30f, -1e30f, 1.1e9f, -1.1e9f}, {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}},
        {{inf, -inf, nan, -nan}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // -7 is no expected result, so a value the conversion does not write shows up.
        int32_t px[4] = {-7, -7, -7, -7};
        Peer::Convert(*rc, c.rect, px, nullptr);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(px[i], c.pixels[i]) << c.rect[i];
    }
    // A game area of width 0 makes every x and w non-finite.
    zorvoSystemInfo::Instance().SetGemeScreenSize(0.0f);
    int32_t px[4] = {-7, -7, -7, -7};
    const float rect[4] = {1, 1, 1, 1};
    Peer::Convert(*rc, rect, px, nullptr);
    // Dividing by the zero width must end in 0, not in the clamped extremes that large finite
    // values get.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(px[i], 0);
}

TEST_F(RenderContextTest, ConvertXYWH01toPixelUsesTheTargetSize) {
    auto* texture = new zorvoTexture(256, 256, GL_RGBA, 0, "rc_target");
    // The target does not own the texture: the test deletes both, the target first because it was
    // built on the texture.
    auto* target = new zorvoRenderTarget(texture, false, false);
    const float rect[4] = {100, 100, 250, 200};
    int32_t px[4] = {};
    Peer::Convert(*rc, rect, px, target);
    // The 256 x 256 target is spread over the same 500 x 400 units, so x scales by 0.512 and y by
    // 0.64: 100 gives 51.2, cut to 51, and 64, while 250 wide and 200 high both give 128.
    EXPECT_EQ(px[0], 51);
    EXPECT_EQ(px[1], 64);
    EXPECT_EQ(px[2], 128);
    EXPECT_EQ(px[3], 128);

    // A scene into the target binds it, clears it and scissors in its pixels.
    rc->BeginScene(target, Vec<4>(0.0f, 1.0f, 0.0f, 1.0f), true, true);
    EXPECT_EQ(rc->GetCurrentRenderTarget(), target);
    EXPECT_EQ(GetInt(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(target->GetFrameBufferHandle()));
    ExpectPixelNear(ReadPixel(128, 128), {0, 255, 0, 255});
    const Words scissor = {F(100.0f), F(100.0f), F(250.0f), F(200.0f)};
    // The same rectangle through the draw path must give the same pixels, which shows that the
    // scissor uses the current target and not the device.
    Draw({{SPK_scissor, scissor}});
    GLint box[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(box[0], 51);
    EXPECT_EQ(box[1], 64);
    EXPECT_EQ(box[2], 128);
    EXPECT_EQ(box[3], 128);
    rc->EndScene();
    EXPECT_EQ(GetInt(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(rc->GetCurrentRenderTarget(), target); // kept after the scene
    // Restores the scissor while the target still exists. The render context keeps pointing to it
    // after the scene, so this must come before the delete.
    Draw({});
    delete target;
    delete texture;
}

// An 8 x 8 RGBA KTX 1.1 image with four mip levels.
std::string MippedImage() {
    // Zero-filled at header size first. The 12-byte identifier and the 13 words of 4 bytes that
    // follow it are then copied over it.
    std::string image(KtxValidator::HeaderSize, '\0');
    std::memcpy(image.data(), KtxValidator::Identifier, 12);
    // After the format words come width 8, height 8, depth 0, no array elements, 1 face, 4 mip
    // levels and 0 bytes of key data.
    const uint32_t header[13] = {KtxValidator::Endianness,
                                 GL_UNSIGNED_BYTE,
                                 1,
                                 GL_RGBA,
                                 GL_RGBA8,
                                 GL_RGBA,
                                 8,
                                 8,
                                 0,
                                 0,
                                 1,
                                 4,
                                 0};
    std::memcpy(image.data() + 12, header, sizeof header);
    // Sides 8, 4, 2 and 1 give 256, 64, 16 and 4 bytes. The loop ends when 1 / 2 becomes 0. Every
    // size is a multiple of 4, so no padding is needed between levels.
    for (uint32_t side = 8; side >= 1; side /= 2) {
        const uint32_t size = side * side * 4;
        // Each level is preceded by its size, in the byte order of the machine, which the
        // endianness word in the header announces.
        image.append(reinterpret_cast<const char*>(&size), 4);
        image.append(size, '\x80');
    }
    return image;
}

// The wrap and filter arguments are small codes, not GL enums. Binding turns them into GL values:
// wrap 2 is mirrored repeat and 3 is clamp to edge, while filter 0 is linear and 1 is nearest.
Sampler MakeSampler(zorvoTexture* texture, uint16_t unit, uint32_t wrapS, uint32_t wrapT,
                    uint32_t minFilter, uint32_t magFilter) {
    Sampler s;
    s.texture = texture;
    s.textureUnit = unit;
    s.samplerState = SamplerState::Make(wrapS, wrapT, minFilter, magFilter);
    return s;
}

// With no texture bound, the fields other than `binding` stay 0.
struct BoundParams {
    GLint binding, minFilter, magFilter, wrapS, wrapT;
};

BoundParams Bound(uint16_t unit) {
    // Changes the active unit, so a test that checks which unit SetActiveSampler left active must
    // do so before calling this.
    glActiveTexture(GL_TEXTURE0 + unit);
    BoundParams p = {};
    p.binding = GetInt(GL_TEXTURE_BINDING_2D);
    if (p.binding) {
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &p.minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &p.magFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &p.wrapS);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &p.wrapT);
    }
    return p;
}

// Textures of one mip level (an empty texture) and of four (read from a file, the only kind
// whose level count comes from its image).
class SamplerTest : public RenderContextTest {
protected:
    void SetUp() override {
        RenderContextTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from there, so the failure has to be
        // checked before GL objects are made.
        if (HasFatalFailure()) return;
        // The file must exist before the texture that reads it is built. The texture is named
        // without the extension.
        dir.WriteFile("rc_mipped.zori", MippedImage());
        single = new zorvoTexture(4, 4, GL_RGBA, 0, "rc_single");
        mipped = new zorvoTexture("rc_mipped");
        // A texture read from a file needs this call, while the empty one above is complete once
        // constructed.
        mipped->Build();
        ASSERT_TRUE(single->IsBuidSuccess());
        ASSERT_TRUE(mipped->IsBuidSuccess());
        // A scene starts with an empty sampler cache.
        rc->BeginScene(nullptr, Vec<4>(0.0f, 0.0f, 0.0f, 0.0f), false, false);
    }
    void TearDown() override {
        // The textures go before the base class ends the scene. If SetUp stopped early the
        // pointers are null, and deleting null does nothing.
        delete single;
        delete mipped;
        RenderContextTest::TearDown();
    }

    zorvoTexture* single = nullptr;
    zorvoTexture* mipped = nullptr;
};

// The minification code follows the texture's mip levels, in GL and in the caller's record.
TEST_F(SamplerTest, MinificationFollowsTheMipLevels) {
    // A texture made from an in-memory image records no level count: nothing is adjusted.
    const std::string image = MippedImage();
    auto* bytes = static_cast<uint8_t*>(std::malloc(image.size()));
    ASSERT_NE(bytes, nullptr);
    std::memcpy(bytes, image.data(), image.size());
    zorvoTexture inMemory(bytes, image.size(), "rc_in_memory");
    ASSERT_EQ(single->GetNumMips(), 1u);
    ASSERT_EQ(mipped->GetNumMips(), 4u);
    ASSERT_EQ(inMemory.GetNumMips(), 0u);
    // Index 0 has no recorded level count, index 1 has one level and index 2 has four. The choice
    // in the loop relies on this order.
    zorvoTexture* textures[] = {&inMemory, single, mipped};
    struct Case {
        uint32_t mips;
        uint32_t minCode;
        uint32_t rewritten;
        GLint glFilter;
    };
    // With one level, mipmap codes fall back to linear and nearest stays. With four, code 0
    // becomes 5 and code 1 becomes 2, which GL gets as GL_LINEAR; codes 3 and 4 stay. With no
    // count, the code is left as it came.
    const Case cases[] = {
        {1, 5, 0, GL_LINEAR},
        {1, 2, 0, GL_LINEAR},
        {1, 1, 1, GL_NEAREST},
        {1, 0, 0, GL_LINEAR},
        {1, 7, 0, GL_LINEAR}, // an invalid code counts as 0
        {4, 0, 5, GL_LINEAR_MIPMAP_LINEAR},
        {4, 1, 2, GL_LINEAR},
        {4, 3, 3, GL_NEAREST_MIPMAP_NEAREST},
        {4, 4, 4, GL_LINEAR_MIPMAP_NEAREST},
        {4, 7, 5, GL_LINEAR_MIPMAP_LINEAR},
        {0, 0, 0, GL_LINEAR},
        {0, 1, 1, GL_NEAREST},
        {0, 5, 5, GL_LINEAR_MIPMAP_LINEAR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mips << " mips, code " << c.minCode);
        zorvoTexture* texture = textures[c.mips == 0 ? 0 : c.mips == 1 ? 1 : 2];
        Sampler s = MakeSampler(texture, 1, 3, 2, c.minCode, 1);
        rc->SetActiveSampler(s);
        // The call changes the caller's sampler, not just the GL parameter, so `s` is built anew
        // for each case.
        EXPECT_EQ(s.samplerState.MinFilter(), c.rewritten);
        // Read before Bound, which would select unit 1 itself and hide a wrong unit.
        EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE1);
        const BoundParams p = Bound(1);
        EXPECT_EQ(p.binding, static_cast<GLint>(texture->GetTextureHandle()));
        EXPECT_EQ(p.minFilter, c.glFilter);
        EXPECT_EQ(p.magFilter, GL_NEAREST);
        EXPECT_EQ(p.wrapS, GL_CLAMP_TO_EDGE);
        EXPECT_EQ(p.wrapT, GL_MIRRORED_REPEAT);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// Codes from files that the tables do not cover, and mipmap codes for magnification.
TEST_F(SamplerTest, HostileCodesBindValidParameters) {
    struct Case {
        uint32_t wrapS, wrapT, magFilter;
        GLint glWrapS, glWrapT, glMag;
    };
    // Wrap codes outside the table fall back to repeat. Magnification has no mipmap filters in GL,
    // which would reject them with an error, so codes 3 to 6 become linear, and so does the
    // invalid 7.
    const Case cases[] = {
        {5, 6, 7, GL_REPEAT, GL_REPEAT, GL_LINEAR},
        {7, 4, 3, GL_REPEAT, GL_REPEAT, GL_LINEAR},
        {0, 1, 5, GL_REPEAT, GL_REPEAT, GL_LINEAR},
        {2, 3, 6, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_LINEAR},
        {3, 3, 4, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_LINEAR},
        {3, 3, 1, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_NEAREST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "wrap " << c.wrapS << "/" << c.wrapT << " mag " << c.magFilter);
        Sampler s = MakeSampler(mipped, 2, c.wrapS, c.wrapT, 5, c.magFilter);
        // Bits above the four codes must not leak into any of them, so the expected values are the
        // same as without them.
        s.samplerState.bits |= 0xF000; // unused bits
        rc->SetActiveSampler(s);
        const BoundParams p = Bound(2);
        EXPECT_EQ(p.binding, static_cast<GLint>(mipped->GetTextureHandle()));
        EXPECT_EQ(p.wrapS, c.glWrapS);
        EXPECT_EQ(p.wrapT, c.glWrapT);
        EXPECT_EQ(p.magFilter, c.glMag);
        // The minification code is 5 in every case and the texture has four levels, so it must
        // come through unchanged whatever the other codes are.
        EXPECT_EQ(p.minFilter, GL_LINEAR_MIPMAP_LINEAR);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(SamplerTest, SameSamplerTwiceInOneSceneBindsOnce) {
    Sampler s = MakeSampler(single, 3, 0, 0, 0, 0);
    const uint32_t start = zorvoRenderContext::GetSamplerBindCount();
    rc->SetActiveSampler(s);
    rc->SetActiveSampler(s);
    EXPECT_EQ(zorvoRenderContext::GetSamplerBindCount() - start, 1u);
    // Another sampler state on the same unit binds again.
    Sampler other = MakeSampler(single, 3, 1, 1, 0, 0);
    rc->SetActiveSampler(other);
    EXPECT_EQ(zorvoRenderContext::GetSamplerBindCount() - start, 2u);
    // The cache holds one sampler per unit. `other` has replaced `s`, so going back to `s` is a
    // third bind.
    rc->SetActiveSampler(s);
    EXPECT_EQ(zorvoRenderContext::GetSamplerBindCount() - start, 3u);
    // The next scene starts with an empty cache.
    rc->BeginScene(nullptr, Vec<4>(0.0f, 0.0f, 0.0f, 0.0f), false, false);
    rc->SetActiveSampler(s);
    EXPECT_EQ(zorvoRenderContext::GetSamplerBindCount() - start, 4u);
    // A rewritten record matches the cache on its next use.
    Sampler m = MakeSampler(mipped, 4, 0, 0, 0, 0);
    // This first call rewrites code 0 to 5 in `m`, as the texture has four levels. The second call
    // then arrives with 5, so the cache must hold the rewritten state, or it would bind again.
    rc->SetActiveSampler(m);
    rc->SetActiveSampler(m);
    EXPECT_EQ(zorvoRenderContext::GetSamplerBindCount() - start, 5u);
}

TEST_F(SamplerTest, UnitsAboveTheCacheBindEveryTime) {
    Sampler s = MakeSampler(single, 6, 0, 0, 0, 0);
    const uint32_t start = zorvoRenderContext::GetSamplerBindCount();
    // Unit 6 is not remembered, so the same sampler binds on both calls. It costs a call more but
    // still works.
    rc->SetActiveSampler(s);
    rc->SetActiveSampler(s);
    EXPECT_EQ(zorvoRenderContext::GetSamplerBindCount() - start, 2u);
    EXPECT_EQ(Bound(6).binding, static_cast<GLint>(single->GetTextureHandle()));
}

TEST_F(SamplerTest, UnitsTheContextLacksBindNothing) {
    // Valid units run from 0 to this count minus 1, so the count itself is the first one the
    // context lacks.
    const GLint units = GetInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    ASSERT_GT(units, 0);
    // Makes sure the count fits the 16-bit unit field and is not the same as the second value
    // tried below.
    ASSERT_LT(units, 0xFFFF);
    // Unit 5 serves as a marker: if it is still active afterwards, the call returned before it
    // touched GL.
    glActiveTexture(GL_TEXTURE0 + 5);
    const uint32_t start = zorvoRenderContext::GetSamplerBindCount();
    for (uint32_t unit : {static_cast<uint32_t>(units), 0xFFFFu}) {
        Sampler s = MakeSampler(single, static_cast<uint16_t>(unit), 0, 0, 0, 0);
        rc->SetActiveSampler(s);
        EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0 + 5);
    }
    EXPECT_EQ(zorvoRenderContext::GetSamplerBindCount(), start);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SamplerTest, NullOrFailedTextureActivatesTheUnitOnly) {
    zorvoTexture failed(4, 4, 0x1234, 0, "rc_failed"); // unsupported format: the build fails
    ASSERT_TRUE(failed.IsBuidEnd());
    ASSERT_FALSE(failed.IsBuidSuccess());
    const uint32_t start = zorvoRenderContext::GetSamplerBindCount();
    // Tests share the GL context, so unit 4 is emptied first. A texture left there would spoil the
    // check for binding 0 below.
    glActiveTexture(GL_TEXTURE0 + 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Moves away from unit 4, so that its activation by the next call can be seen.
    glActiveTexture(GL_TEXTURE0);
    Sampler none = MakeSampler(nullptr, 4, 0, 0, 5, 0);
    rc->SetActiveSampler(none);
    EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0 + 4);
    Sampler bad = MakeSampler(&failed, 4, 0, 0, 5, 0);
    rc->SetActiveSampler(bad);
    // The second call shows that a failed texture is not remembered as bound and does not start to
    // count on a repeat.
    rc->SetActiveSampler(bad);
    EXPECT_EQ(zorvoRenderContext::GetSamplerBindCount(), start);
    EXPECT_EQ(Bound(4).binding, 0);
    // Without a usable texture there is no level count to go by, so the code in the caller's
    // record is not rewritten.
    EXPECT_EQ(bad.samplerState.MinFilter(), 5u);
    // Nothing was cached: a good texture on the unit binds.
    Sampler good = MakeSampler(single, 4, 0, 0, 0, 0);
    rc->SetActiveSampler(good);
    EXPECT_EQ(zorvoRenderContext::GetSamplerBindCount(), start + 1);
}

} // namespace
