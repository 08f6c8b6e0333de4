/*
 * Checks how a shader descriptor packs its features into 32-bit words and what it works out from
 * them. Setters, raw writes, hexadecimal names and old-style names fill words 0 to 7; a derivation
 * step then computes words 8 to 15, such as samplers, UV sets and interpolators, and may also
 * switch on further feature bits. SetValue, SetName and a successful SetOldStyleName derive by
 * themselves, whereas setters and raw writes need a call of InterpolationDesc afterwards. The
 * expected values are bit patterns, so moving a field means changing the tables here too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zorvo/render/zorvoShaderDescriptor.h>

namespace {

using zorvo::zorvoShaderDescriptor;
using Ch = zorvoShaderDescriptor::ReferenceMapChannel;

using Words = std::vector<uint32_t>;

// Words 0 to 7 hold the features and make up the name and the comparison; words 8 to 15 are
// derived from them. AllWords covers both halves, FeatureWords only the first.
Words AllWords(const zorvoShaderDescriptor& d) { return Words(d.m_value, d.m_value + 16); }
Words FeatureWords(const zorvoShaderDescriptor& d) { return Words(d.m_value, d.m_value + 8); }

std::vector<uint32_t> Attributes(const zorvoShaderDescriptor& d) {
    std::vector<uint32_t> ids;
    d.GetAttributeID(ids);
    return ids;
}

// Missing words count as 0 and extra ones are dropped, so SetValue is always given eight. It also
// derives, which means that the returned feature words can differ from w, as with the glass bit
// below.
zorvoShaderDescriptor FromFeatureWords(const Words& w) {
    uint32_t words[8] = {};
    for (size_t i = 0; i < w.size() && i < 8; ++i) words[i] = w[i];
    zorvoShaderDescriptor d;
    d.SetValue(words);
    return d;
}

// Bits 10 to 30 are seven 3-bit fields, each at 7, which stands for no UV set. A map that is read
// replaces 7 by its set number: the colour map on set 0 clears bits 10 to 12 and gives 0x7FFFE000.
constexpr uint32_t InitialWord9 = 0x7FFFFC00u;
// Bits 0 to 23 are eight more UV fields at 7. Above them are two 3-bit widths, 3 at bit 24 for the
// normal and 2 at bit 27 for UV set 0. Fog riding in one of them raises its width by one:
// 0x14FFFFFF for the normal, 0x1BFFFFFF for UV set 0.
constexpr uint32_t InitialWord10 = 0x13FFFFFFu;

// ---------------------------------------------------------------------------------------------
// Value semantics

TEST(ShaderDescriptorValue, NewDescriptorIsZeroAndComparesFeatureWordsOnly) {
    // The 32 bytes of GetValueSize are the eight feature words. Differences in words 8 and 15
    // therefore leave two descriptors equal, while the top bit of word 7, the last one compared,
    // does not. Assignment, unlike comparison, carries over the full sixteen words.
    zorvoShaderDescriptor d;
    EXPECT_EQ(AllWords(d), Words(16, 0u));
    EXPECT_EQ(d.GetValueSize(), 32u);
    EXPECT_EQ(d.GetValue(), &d.m_value[0]);
    EXPECT_FALSE(d.IsSkiningEnable());

    zorvoShaderDescriptor e;
    e.m_value[8] = 0x1234;
    e.m_value[15] = 1;
    EXPECT_TRUE(zorvoShaderDescriptor::CompareShaderValue(d.GetValue(), e.GetValue()));
    e.m_value[7] = 0x80000000u;
    EXPECT_FALSE(zorvoShaderDescriptor::CompareShaderValue(d.GetValue(), e.GetValue()));

    zorvoShaderDescriptor copy;
    copy = e;
    EXPECT_EQ(AllWords(copy), AllWords(e));
    zorvoShaderDescriptor moved;
    moved = std::move(copy);
    EXPECT_EQ(AllWords(moved), AllWords(e));
}

// ---------------------------------------------------------------------------------------------
// Setters: each writes exactly its field, from a clear and from an all-ones descriptor.

struct SetterCase {
    const char* name;
    std::function<void(zorvoShaderDescriptor&)> apply;
    uint32_t word;
    uint32_t mask;  // bits of the field
    uint32_t value; // field bits after the call (within mask)
};

class ShaderDescriptorSetter : public testing::TestWithParam<SetterCase> {};

// The clear background reveals bits set outside the field, the all-ones background bits cleared
// outside it or not cleared inside it. SetNumDirLamp(5) on all ones must give 0xFFFFFFBF: the
// field 0x60 becomes 0x20 and the rest stays. As words 8 to 15 are checked too, a setter must not
// derive anything.
TEST_P(ShaderDescriptorSetter, WritesItsFieldAndNothingElse) {
    const SetterCase& c = GetParam();
    for (uint32_t background : {0u, ~0u}) {
        zorvoShaderDescriptor d;
        for (uint32_t& w : d.m_value) w = background;
        c.apply(d);
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t expected =
                i == c.word ? ((background & ~c.mask) | (c.value & c.mask)) : background;
            EXPECT_EQ(d.m_value[i], expected)
                << c.name << " word " << i << " background " << std::hex << background;
        }
    }
}

// Lamp counts are cut to their field: 5 directional lamps become 5 & 3 = 1, and -1 point lamps
// become 7. Bone conditions put the skinning switch in bit 0 and the influences in bits 1 to 3, so
// four influences give 9; a palette of one matrix drops the influences, and only 0, 0 switches
// skinning off. A UV code is the first argument plus three times the second, cut to four bits: 1,
// 2 gives 7, and 3, 5 gives 18, kept as 2.
INSTANTIATE_TEST_SUITE_P(
    Fields, ShaderDescriptorSetter,
    testing::Values(
        SetterCase{"DirLamp5", [](auto& d) { d.SetNumDirLamp(5); }, 0, 0x60, 1u << 5},
        SetterCase{"DirLamp3", [](auto& d) { d.SetNumDirLamp(3); }, 0, 0x60, 3u << 5},
        SetterCase{"PointLamp9", [](auto& d) { d.SetNumPointLamp(9); }, 0, 0x380, 1u << 7},
        SetterCase{"PointLampNeg", [](auto& d) { d.SetNumPointLamp(-1); }, 0, 0x380, 7u << 7},
        SetterCase{"Ambient2", [](auto& d) { d.SetAmbientType(2); }, 0, 0xC00, 2u << 10},
        SetterCase{"ClutOff", [](auto& d) { d.SetClutLamp(false); }, 0, 1u << 12, 0},
        SetterCase{"Specular", [](auto& d) { d.SetSpecular(true, Ch::VertexColorAlphaChanel); }, 0,
                   0x3E000, (1u << 13) | (8u << 14)},
        SetterCase{"SpecularOff", [](auto& d) { d.SetSpecular(false, Ch::NoMapChannel); }, 0,
                   0x3E000, 0},
        SetterCase{"AO", [](auto& d) { d.SetAmbientOcclusion(Ch::LightMapRedChannel); }, 0,
                   0x3C0000, 6u << 18},
        SetterCase{"VertexColor", [](auto& d) { d.SetVertexColor(true); }, 0, 1u << 22, 1u << 22},
        SetterCase{"ColorTex", [](auto& d) { d.SetColorTexture(false); }, 0, 1u << 23, 0},
        SetterCase{"NormalTex", [](auto& d) { d.SetNormalTexture(true); }, 0, 1u << 24, 1u << 24},
        SetterCase{"LightTex", [](auto& d) { d.SetLightTexture(false); }, 0, 1u << 25, 0},
        SetterCase{"OvColor", [](auto& d) { d.SetOverlayColorTexture(false); }, 0, 1u << 26, 0},
        SetterCase{"OvNormal", [](auto& d) { d.SetOverlayNormalTexture(false); }, 0, 1u << 27, 0},
        SetterCase{"OvSpec", [](auto& d) { d.SetOverlaySpecularTexture(false); }, 0, 1u << 28, 0},
        SetterCase{"OvVtxAlpha", [](auto& d) { d.SetOverlayVertexAlpha(false); }, 0, 1u << 29, 0},
        SetterCase{"CalcBinormal", [](auto& d) { d.SetCalcBinormalInShader(false); }, 0, 1u << 4,
                   0},
        SetterCase{"BoneOff", [](auto& d) { d.SetBoneCondition(0, 0); }, 0, 0xF, 0},
        SetterCase{"BoneOneMatrix", [](auto& d) { d.SetBoneCondition(4, 1); }, 0, 0xF, 0x1},
        SetterCase{"BoneFour", [](auto& d) { d.SetBoneCondition(4, 30); }, 0, 0xF, 0x9},
        SetterCase{"BoneOne", [](auto& d) { d.SetBoneCondition(1, 10); }, 0, 0xF, 0x3},
        SetterCase{"BoneNoPalette", [](auto& d) { d.SetBoneCondition(2, 0); }, 0, 0xF, 0x5},
        SetterCase{"BoneZeroInfluences", [](auto& d) { d.SetBoneCondition(0, 5); }, 0, 0xF, 0x1},
        SetterCase{"BoneSeven", [](auto& d) { d.SetBoneCondition(7, 5); }, 0, 0xF, 0xF},
        SetterCase{"ColorUV", [](auto& d) { d.SetColorTextureUVChannel(1, 2); }, 1, 0xF, 7},
        SetterCase{"NormalUV", [](auto& d) { d.SetNormalTextureUVChannel(2, 2); }, 1, 0xF0,
                   8u << 4},
        SetterCase{"LightUV", [](auto& d) { d.SetLightTextureUVChannel(0, 1); }, 1, 0xF00, 3u << 8},
        SetterCase{"OvColorUV", [](auto& d) { d.SetOverlayColorTextureUVChannel(1, 0); }, 1, 0xF000,
                   1u << 12},
        SetterCase{"OvNormalUV", [](auto& d) { d.SetOverlayNormalColorTextureUVChannel(3, 5); }, 1,
                   0xF0000, (18u & 15u) << 16},
        SetterCase{"VertexAlpha", [](auto& d) { d.SetVertexAlpha(false); }, 1, 1u << 25, 0},
        SetterCase{"Discard", [](auto& d) { d.DiscardColorMapRGB(true); }, 5, 1u << 9, 1u << 9}),
    [](const testing::TestParamInfo<SetterCase>& info) { return std::string(info.param.name); });

// Since each setter touches its own field alone, the order of calls must not show in the name. The
// name alone is then enough to rebuild the sixteen words of a.
TEST(ShaderDescriptorSetter, SameFeatureWordsWhateverTheOrderOfSetters) {
    zorvoShaderDescriptor a;
    a.SetNumDirLamp(2);
    a.SetColorTexture(true);
    a.SetSpecular(true, Ch::DiffuseMapRedChannel);
    a.SetBoneCondition(3, 12);
    // The setters leave the derived words as they were, so this call has to come after the last of
    // them.
    a.InterpolationDesc();

    zorvoShaderDescriptor b;
    b.SetBoneCondition(3, 12);
    b.SetSpecular(true, Ch::DiffuseMapRedChannel);
    b.SetColorTexture(true);
    b.SetNumDirLamp(2);
    b.InterpolationDesc();

    EXPECT_EQ(a.GetName(), b.GetName());
    zorvoShaderDescriptor c;
    c.SetName(a.GetName().c_str());
    EXPECT_EQ(AllWords(c), AllWords(a));
}

// ---------------------------------------------------------------------------------------------
// Names

TEST(ShaderDescriptorName, LeadingZeroWordsAreLeftOut) {
    // A name has eight lower-case hex digits per word, highest word first, and starts at the
    // highest word that is not zero. Word 0 is always written, so an empty descriptor still has
    // eight digits.
    zorvoShaderDescriptor d;
    EXPECT_EQ(d.GetName(), "00000000");

    d.m_value[1] = 5;
    d.m_value[0] = 0x61;
    EXPECT_EQ(d.GetName(), "0000000500000061");

    zorvoShaderDescriptor top;
    // Word 7 is the highest, so the name has its full length of 64 digits, and the seven zero
    // words below it are written out.
    top.m_value[7] = 0xABCDEF01u;
    EXPECT_EQ(top.GetName(), "abcdef01" + std::string(56, '0'));

    zorvoShaderDescriptor inner;
    // Zero words below the first non-zero one keep their place. Without them the 1 would be read
    // back into word 0 instead of word 3.
    inner.m_value[3] = 1;
    EXPECT_EQ(inner.GetName(), "00000001"
                               "00000000"
                               "00000000"
                               "00000000");

    zorvoShaderDescriptor low;
    low.m_value[0] = 0xFFFFFFFFu;
    low.m_value[9] = 0x1234; // derived words play no part
    EXPECT_EQ(low.GetName(), "ffffffff");
}

TEST(ShaderDescriptorName, SetNameReadsGroupsFromTheEnd) {
    // The last eight characters go to word 0, the group before them to word 1, and so on. Digits
    // are accepted in either case.
    zorvoShaderDescriptor d;
    d.SetName("80000000"
              "0000000A"
              "deadBEEF");
    EXPECT_EQ(d.m_value[0], 0xDEADBEEFu);
    EXPECT_EQ(d.m_value[1], 0x0000000Au);
    EXPECT_EQ(d.m_value[2], 0x80000000u);
    for (int i = 3; i < 8; ++i) EXPECT_EQ(d.m_value[i], 0u);

    // Clears what was there before.
    d.SetName("00000001");
    EXPECT_EQ(FeatureWords(d), Words({1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ShaderDescriptorName, ZeroNameGivesInitialDerivedWordsWithNoLight) {
    zorvoShaderDescriptor d;
    d.SetName("00000000");
    EXPECT_EQ(FeatureWords(d), Words(8, 0u));
    // Bit 27 of word 8 marks a descriptor without lamps. Attribute 1 is required even when no
    // feature is on.
    EXPECT_EQ(d.m_value[8], 1u << 27);
    EXPECT_EQ(d.m_value[9], InitialWord9);
    EXPECT_EQ(d.m_value[10], InitialWord10);
    for (int i = 11; i < 16; ++i) EXPECT_EQ(d.m_value[i], 0u);
    EXPECT_EQ(Attributes(d), std::vector<uint32_t>({1}));
}

TEST(ShaderDescriptorName, UnusualNamesDoNotCrash) {
    // A missing or empty name counts as zero, a group shorter than eight digits is read as a plain
    // number, and the two z characters add nothing to the value.
    zorvoShaderDescriptor d;
    d.SetName(nullptr);
    EXPECT_EQ(FeatureWords(d), Words(8, 0u));
    d.SetName("");
    EXPECT_EQ(FeatureWords(d), Words(8, 0u));
    d.SetName("1f");
    EXPECT_EQ(d.m_value[0], 0x1Fu);
    d.SetName("zz000001");
    EXPECT_EQ(d.m_value[0], 1u);
    // Groups beyond word 7 are ignored.
    d.SetName(("00000002" + std::string(64, '1')).c_str());
    EXPECT_EQ(FeatureWords(d), Words(8, 0x11111111u));
}

// Random feature words: the name round-trips the feature words as derived by SetValue, and
// naming is stable from then on (derivation is idempotent on the feature words).
TEST(ShaderDescriptorName, RoundTripOfRandomFeatureWords) {
    // The constant seed makes each run use the same words, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (int i = 0; i < 2000; ++i) {
        Words w(8);
        for (auto& x : w) {
            const uint32_t r = rng();
            // About a third of the words become 0, which lets some names start below word 7 and
            // puts zero groups inside others.
            x = (rng() % 3 == 0) ? 0u : r; // some zero words, some with bit 31
        }
        zorvoShaderDescriptor a = FromFeatureWords(w);
        const std::string name = a.GetName();
        ASSERT_GE(name.size(), 8u);
        ASSERT_LE(name.size(), 64u);
        ASSERT_EQ(name.size() % 8, 0u);

        zorvoShaderDescriptor b;
        b.SetName(name.c_str());
        // The comparison is with the words of a and not with w, because SetValue may have switched
        // on further features before the name was made.
        ASSERT_EQ(FeatureWords(b), FeatureWords(a)) << name;
        ASSERT_EQ(b.GetName(), name);

        // The derived words are compared only between b and c. In a they can still lack something
        // that depends on a bit switched on during its first derivation, as the glass test shows;
        // b starts from a name that already contains that bit.
        zorvoShaderDescriptor c;
        c.SetName(b.GetName().c_str());
        ASSERT_EQ(AllWords(c), AllWords(b)) << name;
    }
}

// ---------------------------------------------------------------------------------------------
// Derivation: known answers worked out from the word layout.

struct DerivedCase {
    const char* name;
    std::function<void(zorvoShaderDescriptor&)> build; // setters or raw feature words
    std::string expectedName;
    uint32_t w8, w9, w10, w11;
    std::vector<uint32_t> attributes;
};

class ShaderDescriptorDerived : public testing::TestWithParam<DerivedCase> {};

TEST_P(ShaderDescriptorDerived, KnownAnswer) {
    const DerivedCase& c = GetParam();
    zorvoShaderDescriptor d;
    c.build(d);
    // The recipes only write feature bits, so nothing is derived before this call. The name has to
    // be read after it, because the derivation can add feature bits that belong in the name.
    d.InterpolationDesc();
    EXPECT_EQ(d.GetName(), c.expectedName);
    EXPECT_EQ(d.m_value[8], c.w8) << std::hex << d.m_value[8];
    EXPECT_EQ(d.m_value[9], c.w9) << std::hex << d.m_value[9];
    EXPECT_EQ(d.m_value[10], c.w10) << std::hex << d.m_value[10];
    EXPECT_EQ(d.m_value[11], c.w11) << std::hex << d.m_value[11];
    for (int i = 12; i < 16; ++i) EXPECT_EQ(d.m_value[i], 0u);
    EXPECT_EQ(Attributes(d), c.attributes);
}

INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, ShaderDescriptorDerived,
    testing::Values(
        DerivedCase{
            "Zero", [](auto&) {}, "00000000", 0x08000000u, InitialWord9, InitialWord10, 0, {1}},
        // Colour map read from UV set 0, one directional lamp.
        DerivedCase{"ColorMapOneLamp",
                    [](auto& d) {
                        // The name is bit 23 for the map plus 1 << 5 for the lamp. In word 8, bits
                        // 1 and 2 are the samplers, the 1 at bit 9 is the default transparency
                        // channel, bit 29 is UV set 0, and the lamp keeps bit 27 clear. The lamp
                        // also needs the normal, which is bit 2 of word 9 and attribute 2;
                        // attribute 5 is the input for UV set 0.
                        d.SetColorTexture(true);
                        d.SetNumDirLamp(1);
                    },
                    "00800020",
                    0x20000206u,
                    0x7FFFE004u,
                    InitialWord10,
                    0,
                    {1, 2, 5}},
        // Ambient occlusion from the normal map's alpha switches the normal map on.
        DerivedCase{"AmbientOcclusionChannel3",
                    [](auto& d) { d.SetAmbientOcclusion(Ch::NormalMapAlphaChannel); },
                    "010c0000",
                    0x2800000Au,
                    0x7FC7FC1Cu,
                    InitialWord10,
                    0,
                    {1, 2, 3, 4, 5}},
        // Ambient occlusion from the colour map's alpha switches the colour map on but leaves
        // the transparency channel at 0.
        DerivedCase{"AmbientOcclusionChannel1",
                    [](auto& d) { d.SetAmbientOcclusion(Ch::DiffuseMapAlphaChannel); },
                    "00840000",
                    0x28000006u,
                    0x7FFFE000u,
                    InitialWord10,
                    0,
                    {1, 5}},
        // Skinned with two influences, lamps, specular, colour and normal maps (normal map
        // colour from set 0, alpha from set 1), fog riding in the normal.
        DerivedCase{"RichSkinned",
                    [](auto& d) {
                        // Word 0 adds up from the setters: 0x20 for the directional lamp, 0x100
                        // for two point lamps, 0x800 for the ambient type, 0x2000 for specular,
                        // 0x01800000 for the two maps and 5 for two influences, together
                        // 0x01802925.
                        d.SetNumDirLamp(1);
                        d.SetNumPointLamp(2);
                        d.SetAmbientType(2);
                        d.SetSpecular(true, Ch::NoMapChannel);
                        d.SetColorTexture(true);
                        d.SetNormalTexture(true);
                        // The first argument is the set for alpha and the second the set for
                        // colour, so this is code 1. Word 9 then holds 0 at bit 22 for colour and
                        // 1 at bit 25 for alpha, while the shared field at bit 19 stays at 7.
                        d.SetNormalTextureUVChannel(1, 0);
                        d.SetBoneCondition(2, 20);
                        d.m_value[1] |= (1u << 29) | (1u << 30);
                        // This is the fog bit. As the lamps already need a normal, the fog travels
                        // with it, and the normal's width in word 10 goes from 3 to 4.
                        d.m_value[2] |= 1u << 27;
                        d.m_value[3] = 0xD0;
                    },
                    "000000d0080000006000001001802925",
                    0x6000020Eu,
                    0x723FE05Cu,
                    0x14FFFFFFu,
                    0x9u,
                    {1, 2, 3, 4, 5, 6, 10, 11}},
        // Computed binormal: no Binormal input; projected UV set 0: no Texcoord0 input.
        DerivedCase{"CalcBinormalProjected",
                    [](auto& d) {
                        // Compared with the ambient occlusion row that uses the normal map,
                        // attributes 4 and 5 are missing: the binormal is computed in the shader
                        // and UV set 0 is projected. Set 0 nevertheless counts as used in bit 29
                        // of word 8.
                        d.SetNormalTexture(true);
                        d.SetCalcBinormalInShader(true);
                        d.m_value[4] |= 1u << 13;
                    },
                    "00002000"
                    "00000000"
                    "00000000"
                    "00000000"
                    "01000010",
                    0x2800000Au,
                    0x7FC7FC1Cu,
                    InitialWord10,
                    0,
                    {1, 2, 3}},
        // Fog without normal or UV set 0 gets its own interpolator.
        DerivedCase{"FogAlone",
                    [](auto& d) { d.m_value[2] = 1u << 27; },
                    "080000000000000000000000",
                    0x08000000u,
                    InitialWord9 | (1u << 9),
                    InitialWord10,
                    0,
                    {1}},
        // Fog with a colour map and no lamps rides in UV set 0 (width 3).
        DerivedCase{"FogInTexcoord0",
                    [](auto& d) {
                        // Without lamps there is no normal to carry the fog, so it joins UV set 0,
                        // whose width in word 10 goes from 2 to 3, and word 11 becomes 2. The
                        // FogAlone row has neither carrier and sets bit 9 of word 9 instead.
                        d.m_value[2] = 1u << 27;
                        d.SetColorTexture(true);
                    },
                    "080000000000000000800000",
                    0x28000206u,
                    0x7FFFE000u,
                    0x1BFFFFFFu,
                    2,
                    {1, 5}},
        // Vertex colour and fat paint need the colour attribute; fat needs the normal.
        DerivedCase{"FatPaint",
                    [](auto& d) {
                        // Word 5 is the highest non-zero word, so the name has six groups, with
                        // words 0 to 3 written as 32 zeros. Attribute 9 is the vertex colour and 2
                        // the normal.
                        d.m_value[4] = 1u << 5;
                        d.m_value[5] = 1u << 5;
                    },
                    "00000020"
                    "00000020" +
                        std::string(32, '0'),
                    0x08000000u,
                    InitialWord9,
                    InitialWord10,
                    0x10u,
                    {1, 2, 9}},
        DerivedCase{"VertexAlpha",
                    [](auto& d) { d.SetVertexAlpha(true); },
                    "0200000000000000",
                    0x08400000u,
                    InitialWord9,
                    InitialWord10,
                    0x10u,
                    {1, 9}},
        // Skinning rows: influences decide Indices / Weights.
        DerivedCase{"SkinnedZeroInfluences",
                    [](auto& d) { d.SetBoneCondition(4, 1); },
                    "00000001",
                    0x08000000u,
                    InitialWord9,
                    InitialWord10,
                    0,
                    {1}},
        DerivedCase{"SkinnedOneInfluence",
                    [](auto& d) { d.SetBoneCondition(1, 8); },
                    "00000003",
                    0x08000000u,
                    InitialWord9,
                    InitialWord10,
                    0,
                    {1, 10}},
        DerivedCase{"SkinnedFourInfluences",
                    [](auto& d) { d.SetBoneCondition(4, 8); },
                    "00000009",
                    0x08000000u,
                    InitialWord9,
                    InitialWord10,
                    0,
                    {1, 10, 11}},
        DerivedCase{"SkinnedSevenInfluences",
                    [](auto& d) { d.SetBoneCondition(7, 8); },
                    "0000000f",
                    0x08000000u,
                    InitialWord9,
                    InitialWord10,
                    0,
                    {1, 10, 11}}),
    [](const testing::TestParamInfo<DerivedCase>& info) { return std::string(info.param.name); });

// Glass is bit 23 of word 1, and deriving it switches on blending, bit 24. The blending state in
// word 8 reflects the flag as it stood before that, so it appears only when the result is derived
// once more. Two descriptors with the same name can therefore differ in word 8.
TEST(ShaderDescriptorDerivation, GlassGetsBlendingStateOnlyWhenDerivedAgain) {
    zorvoShaderDescriptor d = FromFeatureWords({0, 1u << 23});
    EXPECT_EQ(d.m_value[1], (1u << 23) | (1u << 24)); // glass switched blending on
    EXPECT_EQ(d.GetName(), "0180000000000000");
    EXPECT_EQ(d.m_value[8], 1u << 27); // but not the blending state yet
    EXPECT_EQ(d.m_value[9], InitialWord9 | 0x4u | 0x20u | 0x40u);
    EXPECT_EQ(d.m_value[11], 0u);
    EXPECT_EQ(Attributes(d), std::vector<uint32_t>({1, 2}));

    // Goes through the name, which already includes the blending bit, and so performs the second
    // derivation.
    zorvoShaderDescriptor again;
    again.SetName(d.GetName().c_str());
    EXPECT_EQ(again.m_value[8], (1u << 27) | (1u << 23));
    EXPECT_EQ(again.m_value[9], d.m_value[9]);
}

// A UV code is the alpha set plus three times the colour set. If both are equal, as in codes 0, 4
// and 8, one shared field holds the set and the separate ones stay at 7. Code 5 has colour set 1
// and alpha set 2, so the shared field is 7 and the separate ones are 1 and 2.
TEST(ShaderDescriptorDerivation, ColorMapUvCodes) {
    struct Case {
        uint32_t code;
        bool discard;
        uint32_t useTex; // word 8 bits 29-31
        uint32_t all, colour, alpha;
    };
    const Case cases[] = {
        {0, false, 0b001, 0, 7, 7}, {4, false, 0b010, 1, 7, 7}, {8, false, 0b100, 2, 7, 7},
        {1, false, 0b011, 7, 0, 1}, {5, false, 0b110, 7, 1, 2}, {4, true, 0b010, 7, 7, 1},
        {0, true, 0b001, 7, 7, 0},  {7, true, 0b110, 7, 7, 1},
    };
    for (const Case& c : cases) {
        zorvoShaderDescriptor d;
        d.SetColorTexture(true);
        // The raw write replaces the whole of word 1, so the code is the only thing in it. The
        // discard flag lives in word 5 and is not affected.
        d.m_value[1] = c.code;
        d.DiscardColorMapRGB(c.discard);
        d.InterpolationDesc();
        SCOPED_TRACE(testing::Message() << "code " << c.code << " discard " << c.discard);
        // With the colour discarded, the colour set is still counted as used: code 7 has alpha set
        // 1 and colour set 2, and both bits are expected although only the alpha field is filled.
        EXPECT_EQ(d.m_value[8] >> 29, c.useTex);
        EXPECT_EQ((d.m_value[9] >> 10) & 7u, c.all);
        EXPECT_EQ((d.m_value[9] >> 13) & 7u, c.colour);
        EXPECT_EQ((d.m_value[9] >> 16) & 7u, c.alpha);
    }

    // Alpha-only reading concerns the colour map alone.
    zorvoShaderDescriptor n;
    // The normal map on code 4 keeps its shared field at set 1 and its alpha field at 7, so the
    // discard flag has not split it.
    n.SetNormalTexture(true);
    n.SetNormalTextureUVChannel(1, 1);
    n.DiscardColorMapRGB(true);
    n.InterpolationDesc();
    EXPECT_EQ((n.m_value[9] >> 19) & 7u, 1u);
    EXPECT_EQ((n.m_value[9] >> 25) & 7u, 7u);
}

TEST(ShaderDescriptorDerivation, OtherMapsFillTheirOwnUvFields) {
    // Each map has a shared, a colour and an alpha field of its own. Those of the light map are
    // split over two words: the shared one is at the top of word 9, the other two at the bottom of
    // word 10.
    zorvoShaderDescriptor d;
    d.SetLightTexture(true);
    d.SetLightTextureUVChannel(0, 1); // code 3: colour set 1, alpha set 0
    d.SetOverlayColorTexture(true);
    d.SetOverlayColorTextureUVChannel(2, 2); // code 8
    d.SetOverlayNormalTexture(true);
    d.SetOverlayNormalColorTextureUVChannel(1, 0); // code 1
    d.InterpolationDesc();
    EXPECT_EQ((d.m_value[9] >> 28) & 7u, 7u); // LMAP
    EXPECT_EQ(d.m_value[10] & 7u, 1u);        // LMAPC
    EXPECT_EQ((d.m_value[10] >> 3) & 7u, 0u); // LMAPA
    EXPECT_EQ((d.m_value[10] >> 6) & 7u, 2u); // OCMAP
    EXPECT_EQ((d.m_value[10] >> 9) & 7u, 7u);
    EXPECT_EQ((d.m_value[10] >> 15) & 7u, 7u); // ONMAP
    EXPECT_EQ((d.m_value[10] >> 18) & 7u, 0u); // ONMAPC
    EXPECT_EQ((d.m_value[10] >> 21) & 7u, 1u); // ONMAPA
    // The maps together read sets 0, 1 and 2: the light map 1 and 0, the overlay colour map 2, the
    // overlay normal map 0 and 1.
    EXPECT_EQ(d.m_value[8] >> 29, 0b111u);
    EXPECT_EQ((d.m_value[8] >> 4) & 7u, 0b111u); // light, overlay colour, overlay normal samplers
    EXPECT_TRUE(d.m_value[8] & (1u << 21));      // overlay strength
    EXPECT_EQ((d.m_value[8] >> 17) & 15u, 1u);   // overlay transparency channel
}

TEST(ShaderDescriptorDerivation, ChannelsSelectSamplers) {
    // Specular from normal alpha, height from colour alpha: samplers without their maps.
    zorvoShaderDescriptor d;
    // Specular reads channel 3 and height channel 1, which makes 0x0E: the general sampler bit
    // plus colour and normal. Unlike ambient occlusion, these channels do not switch on the map
    // bits in word 0.
    d.SetSpecular(true, Ch::NormalMapAlphaChannel);
    d.m_value[2] = 1u << 2; // height channel 1
    d.InterpolationDesc();
    EXPECT_EQ(d.m_value[8] & 0x1Eu, 0x0Eu);   // SAMPLER, COLOR, NORMAL
    EXPECT_EQ(d.m_value[0] & (3u << 23), 0u); // maps not switched on

    // Diffuse-light channel always counts, diffuse-strength only with its enable bit.
    zorvoShaderDescriptor e;
    // The mask 0x1C covers the colour, normal and light samplers. At first only channel 4 counts
    // and gives the normal sampler, 0x08; once bit 30 of word 3 enables the strength, channel 5
    // adds the light sampler, 0x10.
    e.m_value[4] = 5; // diffuse-strength channel: light alpha, not enabled
    e.m_value[5] = 4; // diffuse-light channel: normal red
    e.InterpolationDesc();
    EXPECT_EQ(e.m_value[8] & 0x1Cu, 0x08u);
    e.m_value[3] = 1u << 30;
    e.InterpolationDesc();
    EXPECT_EQ(e.m_value[8] & 0x1Cu, 0x18u);

    // An explicit transparency channel replaces the colour map's default.
    zorvoShaderDescriptor t;
    t.SetColorTexture(true);
    // Bit 24 enables the explicit channel, and the channel itself is at bit 25. Channel 6 takes
    // the place of the default 1 and brings in the light sampler, although the light map is not
    // switched on.
    t.m_value[3] = (1u << 24) | (6u << 25);
    t.InterpolationDesc();
    EXPECT_EQ((t.m_value[8] >> 9) & 15u, 6u);
    EXPECT_TRUE(t.m_value[8] & (1u << 4)); // light sampler for channel 6
}

TEST(ShaderDescriptorDerivation, DistortionAndGlowOffset) {
    zorvoShaderDescriptor d;
    // None of the maps is switched on in word 0, so the sampler and interpolators below come from
    // these bits alone. The mask 0xC4 picks bits 2, 6 and 7 of word 9.
    d.m_value[4] = (1u << 26) | (1u << 27) | (1u << 20);
    d.m_value[5] = 1u << 7;
    d.InterpolationDesc();
    EXPECT_TRUE(d.m_value[8] & (1u << 6)); // overlay normal sampler from the distortion
    EXPECT_FALSE(d.m_value[8] & (1u << 3));
    EXPECT_EQ(d.m_value[8] & (3u << 24), 3u << 24); // view matrix and offset
    EXPECT_EQ(d.m_value[9] & 0xC4u, 0xC4u);         // normal, view, view2
    EXPECT_EQ(d.m_value[11], 0x8u);

    // Normal distortion needs the normal sampler.
    zorvoShaderDescriptor n;
    n.m_value[4] = 1u << 28;
    n.InterpolationDesc();
    EXPECT_FALSE(n.m_value[8] & (1u << 6));
    // Deriving again on the same descriptor must pick up the added map, so the overlay sampler
    // appears although the first derivation left it out.
    n.SetNormalTexture(true);
    n.InterpolationDesc();
    EXPECT_TRUE(n.m_value[8] & (1u << 6));
}

TEST(ShaderDescriptorDerivation, ResetStateInfoClearsExactlyTheRenderStates) {
    // Starting from all ones, the zeros in the result show exactly what is reset: bits 26 to 31 of
    // word 1, bits 0 and 13 of word 2, bits 4 to 23 of word 3 and bit 6 of word 4.
    zorvoShaderDescriptor d;
    for (uint32_t& w : d.m_value) w = ~0u;
    d.ResetStateInfo();
    EXPECT_EQ(FeatureWords(d), Words({0xFFFFFFFFu, 0x03FFFFFFu, 0xFFFFDFFEu, 0xFF00000Fu,
                                      0xFFFFFFBFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}));
    // Word 12 held all ones before the call, so the 0 shows that the derived words were written
    // anew.
    EXPECT_EQ(d.m_value[12], 0u); // derived again
}

// Codes outside the vocabulary (UV codes 9-15, channels 9-15, influences 5-7, ambient type 3)
// and arbitrary bit patterns: derivation, naming, attributes and the definition text stay
// well formed.
TEST(ShaderDescriptorDerivation, ArbitraryWordsStayWellFormed) {
    std::mt19937 rng(77);
    const char* targets[] = {"GL3VP", "GL3FP", "GLES2VP", "GLES3FP", "MAYA", "other"};
    for (int i = 0; i < 3000; ++i) {
        uint32_t words[8];
        for (uint32_t& w : words) w = rng();
        if (i % 2) words[1] |= 0xFFFFFu; // every UV code 15
        zorvoShaderDescriptor d;
        d.SetValue(words);
        // These bits lie above the topmost fields of words 9 and 10. If they stay clear, no
        // oversized code has spilled out of the last field.
        EXPECT_EQ((d.m_value[9] >> 31), 0u);
        EXPECT_EQ(d.m_value[10] >> 30, 0u);
        std::vector<uint32_t> ids;
        d.GetAttributeID(ids);
        ASSERT_FALSE(ids.empty());
        // The attribute list starts with 1, rises strictly and so has no duplicates, and ends at
        // 11 at the latest, whatever bits are set.
        EXPECT_EQ(ids[0], 1u);
        for (size_t k = 1; k < ids.size(); ++k) EXPECT_LT(ids[k - 1], ids[k]);
        for (uint32_t id : ids) EXPECT_LE(id, 11u);
        std::ostringstream os;
        d.WriteShaderDefinition(targets[i % 6], os);
        const std::string text = os.str();
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text.back(), '\n');
        size_t start = 0;
        // Walks through the text line by line. Each line must begin with #define and a space,
        // eight characters, and have at least one more after them. The text is known to end in a
        // newline, so find succeeds for each line and the loop ends exactly at the end of the
        // text.
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            ASSERT_NE(end, std::string::npos);
            ASSERT_EQ(text.compare(start, 8, "#define "), 0) << text.substr(start, end - start);
            ASSERT_GT(end - start, 8u);
            start = end + 1;
        }
    }
}

TEST(ShaderDescriptorDerivation, ColorUvCode15KeepsTheComputedSets) {
    zorvoShaderDescriptor d;
    d.SetColorTexture(true);
    // Code 15 splits into colour 15 / 3 = 5 and alpha 15 % 3 = 0. The 5 is stored unclipped in its
    // field, but word 8 marks only set 0 as used, as there is no bit for a set 5.
    d.m_value[1] = 15; // colour set 5, alpha set 0
    d.InterpolationDesc();
    EXPECT_EQ(d.m_value[8] >> 29, 0b001u);
    EXPECT_EQ((d.m_value[9] >> 13) & 7u, 5u);
    EXPECT_EQ((d.m_value[9] >> 16) & 7u, 0u);
}

// ---------------------------------------------------------------------------------------------
// Legacy names

// 98 positions that switch nothing on except depth test and write ('_' at 30 and 31).
std::string NeutralLegacyName(size_t length = 98) {
    std::string s(length, '_');
    s[0] = '0';
    s[1] = '0';
    for (int i = 17; i <= 21; ++i) s[i] = '1';
    for (int i = 55; i <= 59; ++i) s[i] = '1';
    return s;
}

TEST(ShaderDescriptorLegacy, NeutralNameEnablesDepthOnly) {
    zorvoShaderDescriptor d;
    ASSERT_TRUE(d.SetOldStyleName(NeutralLegacyName().c_str()));
    // An underscore at 30 and 31 leaves the two depth bits on, 0x60000000 in word 1; Z and W are
    // what turn them off. Because word 1 is not zero, the new name has two groups.
    EXPECT_EQ(FeatureWords(d), Words({0, 0x60000000u, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d.m_value[8], 1u << 27); // derived
    EXPECT_EQ(d.GetName(), "6000000000000000");
}

// Characters to put into the neutral name, as pairs of position and character. Trailing zero words
// may be left out of expected, since the loop pads it to eight.
struct LegacyCase {
    std::vector<std::pair<int, char>> chars;
    Words expected; // feature words after parsing and derivation
};

TEST(ShaderDescriptorLegacy, PositionsDecodeToFields) {
    const uint32_t b1 = 0x60000000u; // depth test and write of the neutral name
    // Digits are shifted into place: '3' at position 0 gives 3 << 5 = 0x60. From position 17 on
    // they count from '1', so '5' gives 4 and '0' wraps to -1, of which four bits leave 15.
    // Positions 55 to 57 pack two modes as d = 3 * S + T: '9' is d 8, so S 2 and T 2, which makes
    // 0xA0. Rows with an extra bit, such as ambient occlusion from the normal map, also show what
    // the derivation adds.
    const LegacyCase cases[] = {
        {{{0, '3'}}, {0x60, b1}},
        {{{1, '5'}}, {0x280, b1}},
        {{{2, 'H'}}, {0x800, b1}},
        {{{2, 'A'}}, {0x400, b1}},
        {{{3, 'C'}}, {1u << 12, b1}},
        {{{4, 'S'}, {5, 'm'}, {6, 'n'}}, {0xE000, b1}},
        {{{4, 'S'}, {5, 'x'}, {6, 'n'}}, {0x2000, b1}},
        {{{5, 'm'}, {6, 'n'}}, {0, b1}}, // channel only with specular
        {{{7, 'A'}, {8, 'c'}}, {7u << 18, b1}},
        {{{7, 'A'}, {8, 'a'}}, {8u << 18, b1}},
        {{{7, 'A'}, {8, 'n'}}, {(3u << 18) | (1u << 24), b1}},
        {{{7, 'A'}, {8, 'd'}}, {(1u << 18) | (1u << 23), b1}},
        {{{9, 'C'}, {10, 'D'}, {11, 'N'}, {12, 'L'}}, {0x03C00000u, b1}},
        {{{13, 'd'}, {14, 'n'}, {15, 'a'}, {16, 'v'}}, {0x3C000000u, b1}},
        {{{17, '5'}}, {0, b1 | 4u}},
        {{{21, '2'}}, {0, b1 | (1u << 16)}},
        {{{20, '0'}}, {0, b1 | (15u << 12)}},
        {{{22, 'R'}, {23, 'f'}, {24, 'V'}}, {0, b1 | (7u << 20)}},
        {{{25, 'G'}}, {0, b1 | (3u << 23)}}, // glass switches blending on
        {{{26, 'B'}, {27, 'A'}}, {0, b1 | (3u << 24)}},
        {{{28, 'a'}}, {0, b1 | (1u << 26)}},
        {{{28, 's'}}, {0, b1 | (2u << 26)}},
        {{{28, 'm'}}, {0, b1 | (3u << 26)}},
        {{{28, 'c'}, {29, 'D'}}, {0, b1 | (1u << 28)}},
        {{{30, 'Z'}}, {0, 1u << 30}},
        {{{31, 'W'}}, {0, 1u << 29}},
        {{{62, 'M'}}, {0, b1 | (1u << 31)}},
        {{{32, 'P'}, {33, 'n'}}, {0, b1, (1u << 1) | (3u << 2)}},
        {{{33, 'd'}}, {0, b1, 1u << 2}},
        {{{34, 'S'}, {35, 'S'}, {36, 'P'}}, {0, b1, 7u << 6}},
        {{{37, 'C'}}, {0, b1, 1u << 9}},
        {{{37, 'D'}}, {0, b1, (1u << 9) | (1u << 10)}},
        {{{38, 'T'}, {39, 'p'}}, {0, b1, 3u << 12}},
        {{{40, '1'}, {41, '2'}, {42, '3'}, {43, '4'}}, {0, b1, 15u << 14}},
        {{{40, '2'}, {43, '5'}}, {0, b1}},
        {{{44, 'D'}}, {0, b1, 0, 0, 1u << 26}},
        {{{45, 'P'}, {46, 'n'}}, {0, b1, (1u << 18) | (3u << 19)}},
        {{{46, 'd'}, {47, '5'}, {48, '6'}}, {0, b1, (1u << 19) | (3u << 23)}},
        {{{49, 'B'}, {50, 'Y'}, {51, 'F'}, {52, 'h'}}, {0, b1, 15u << 25}},
        {{{53, 'm'}, {54, 'n'}}, {0, b1, 1u << 29, 3}},
        {{{53, 'm'}, {54, 'x'}}, {0, b1, 1u << 29, 1}},
        {{{55, '9'}}, {0, b1, 0, 0xA0}},     // d 8: S 2, T 2
        {{{56, '0'}}, {0, b1, 0, 0x100}},    // d wraps: S 1, T 0
        {{{57, '<'}}, {0, b1, 0, 2u << 14}}, // d 11: S 3 read as 0, T 2
        {{{55, 'G'}}, {0, b1, 0, 1u << 6}},  // d 22: S 7 & 3 = 3 read as 0, T 1
        {{{58, '3'}, {59, '7'}}, {0, b1, 0, (2u << 18) | (2u << 20)}},
        {{{60, 'C'}, {61, 'r'}}, {0, b1, 0, (1u << 24) | (4u << 25)}},
        {{{60, 'C'}, {61, 'x'}}, {0, b1, 0, (1u << 24) | (6u << 25)}},
        {{{61, 'd'}}, {0, b1}},
        {{{63, 'S'}, {64, 'B'}}, {0, b1, 1, 1u << 29}},
        {{{65, 'D'}, {66, 'l'}}, {0, b1, 0, 1u << 30, 5}},
        {{{65, 'D'}, {66, 'n'}}, {0, b1, 0, 1u << 30, 3}},
        {{{66, 'd'}}, {0, b1}},
        {{{67, 'S'}, {68, 'F'}, {69, 'O'}}, {0, b1, 0, 0, 7u << 4}},
        {{{70, '1'}, {71, '2'}, {72, '3'}, {73, '1'}, {74, '2'}, {75, '3'}},
         {0, b1, 0, 0, 63u << 7}},
        {{{76, '0'}, {77, '1'}, {78, '2'}, {79, 'Z'}}, {0, b1, 0, 0, 15u << 13}},
        {{{76, '1'}}, {0, b1}},
        {{{80, 'a'}}, {0, b1, 0, 0, 1u << 17}},
        {{{80, 's'}}, {0, b1, 0, 0, 2u << 17}},
        {{{81, 'S'}, {82, 'A'}, {83, 's'}, {84, 't'}}, {0, b1, 0, 0, 15u << 19}},
        {{{85, 'B'}, {86, 's'}, {87, 't'}}, {0, b1, 0, 0, 7u << 23}},
        {{{88, 'd'}, {89, 'D'}, {90, 'I'}}, {0, b1, 0, 0, 7u << 27}},
        {{{91, 'D'}, {92, 'r'}}, {0, b1, 0, 0, 0, 4}},
        {{{91, 'D'}, {92, '?'}}, {0, b1, 0, 0, 0, 6}},
        {{{93, 'R'}, {94, 'F'}, {95, 'S'}, {96, 'o'}, {97, 'a'}}, {0, b1, 0, 0, 0, 31u << 4}},
    };
    for (const LegacyCase& c : cases) {
        std::string name = NeutralLegacyName();
        // Collects the changed positions, so that a failing row can be found from its message.
        std::string desc;
        for (auto [pos, ch] : c.chars) {
            name[pos] = ch;
            desc += std::to_string(pos) + "='" + ch + "' ";
        }
        Words expected = c.expected;
        expected.resize(8, 0);
        zorvoShaderDescriptor d;
        ASSERT_TRUE(d.SetOldStyleName(name.c_str()));
        EXPECT_EQ(FeatureWords(d), expected) << desc;
    }
}

// Position 121 gives the number of influences and 122 the computed binormal, and each counts only
// if the name is long enough to contain it. '3' with 'B' gives 1 + (3 << 1) + 0x10 = 0x17, '0'
// still switches skinning on without influences, and an underscore leaves it off.
TEST(ShaderDescriptorLegacy, SkinningAndBinormalOnlyInLongNames) {
    struct Case {
        size_t length;
        char at121, at122;
        uint32_t low5; // word 0 bits 0-4
    };
    const Case cases[] = {
        {123, '3', 'B', 0x17}, {123, '_', 'B', 0x10}, {123, '4', 'x', 0x09},
        {122, '2', 0, 0x05},   {121, 0, 0, 0x00},     {140, '0', 'B', 0x11},
    };
    for (const Case& c : cases) {
        std::string name = NeutralLegacyName(c.length);
        // The shorter cases do not have these positions, so writing to them unconditionally would
        // go past the end of the string.
        if (c.length > 121) name[121] = c.at121;
        if (c.length > 122) name[122] = c.at122;
        zorvoShaderDescriptor d;
        ASSERT_TRUE(d.SetOldStyleName(name.c_str()));
        EXPECT_EQ(d.m_value[0] & 0x1Fu, c.low5) << "length " << c.length;
    }

    // A 98-character name ignores whatever follows its end.
    char buffer[130];
    // The buffer goes on after the terminator at 98 and has a '3' at 121, where a longer name
    // keeps its influences. Skinning must stay off, so the length has to come from the terminator.
    std::memset(buffer, 'B', sizeof(buffer));
    std::memcpy(buffer, NeutralLegacyName().data(), 98);
    buffer[98] = '\0';
    buffer[121] = '3';
    buffer[129] = '\0';
    zorvoShaderDescriptor d;
    ASSERT_TRUE(d.SetOldStyleName(buffer));
    EXPECT_FALSE(d.IsSkiningEnable());
    EXPECT_EQ(d.m_value[0], 0u);

    // Positions 98-120 are ignored.
    std::string noisy = NeutralLegacyName(121);
    // At 121 characters the last index is 120, so the name ends just before the influences, and
    // the stretch filled here must have no effect on the feature words.
    for (int i = 98; i <= 120; ++i) noisy[i] = 'D';
    ASSERT_TRUE(d.SetOldStyleName(noisy.c_str()));
    EXPECT_EQ(FeatureWords(d), Words({0, 0x60000000u, 0, 0, 0, 0, 0, 0}));
}

TEST(ShaderDescriptorLegacy, ShortOrMissingNameFailsAndClears) {
    zorvoShaderDescriptor d;
    // Filling with ones makes the clearing visible. 97 characters is one short of the minimum. The
    // derived words are expected to be 0 as well, and not their initial values, so a rejected name
    // is cleared without being derived.
    for (uint32_t& w : d.m_value) w = ~0u;
    EXPECT_FALSE(d.SetOldStyleName(NeutralLegacyName(97).c_str()));
    EXPECT_EQ(AllWords(d), Words(16, 0u));

    d.m_value[3] = 5;
    EXPECT_FALSE(d.SetOldStyleName(nullptr));
    EXPECT_EQ(AllWords(d), Words(16, 0u));
    EXPECT_FALSE(d.SetOldStyleName(""));
}

TEST(ShaderDescriptorLegacy, NeverSetsReservedBits) {
    // Every position holds a character that switches its feature on (or an extreme value).
    std::string name(123, '\x7F');
    const char* on = "33HCSmnAcCDNLdnav00000RfVGBAmD__"
                     "PnSSPDTp1234DPn56BYFhmn99CnMSBDnSFO123123012ZsSAstBstdDIDnRFSoa";
    // Copies the characters without the terminator, which would otherwise end the name early. The
    // rest keeps its filler, apart from positions 121 and 122, which are set next.
    std::memcpy(name.data(), on, std::strlen(on));
    name[121] = '7';
    name[122] = 'B';
    zorvoShaderDescriptor d;
    ASSERT_TRUE(d.SetOldStyleName(name.c_str()));
    // Each shift leaves just the bits above the highest one in use, and words 6 and 7 must be
    // empty altogether. Word 1 is not in the list because its top bit is taken, by the 'M' at
    // position 62.
    EXPECT_EQ(d.m_value[0] >> 30, 0u);
    EXPECT_EQ(d.m_value[2] >> 30, 0u);
    EXPECT_EQ(d.m_value[3] >> 31, 0u);
    EXPECT_EQ(d.m_value[4] >> 30, 0u);
    EXPECT_EQ(d.m_value[5] >> 9, 0u);
    EXPECT_EQ(d.m_value[6], 0u);
    EXPECT_EQ(d.m_value[7], 0u);
    // '7' gives the skinning bit and 7 << 1, together 0xF, and 'B' adds 0x10.
    EXPECT_EQ(d.m_value[0] & 0x1Fu, 0x1Fu);
}

} // namespace
