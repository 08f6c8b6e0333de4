/*
 * Checks the block of #define lines that WriteShaderDefinition produces for a shader descriptor
 * and a target name. A test fills a descriptor through its setters or by writing bits straight
 * into m_value, calls InterpolationDesc once the words were edited by hand, and then compares the
 * output, split into lines, with literal expectations. Whole blocks and filtered parts are
 * compared as ordered lists, so moving a line in the writer fails a test just as changing its text
 * does. Bit positions appear here as literals, so a change to the descriptor's layout has to be
 * repeated in these tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <zorvo/render/zorvoShaderDescriptor.h>

namespace {

using zorvo::zorvoShaderDescriptor;
using Ch = zorvoShaderDescriptor::ReferenceMapChannel;
using Lines = std::vector<std::string>;

// Uses a new stream on each call, so the result is exactly one block in default number formatting.
// Tests that care about line feeds or appending use this raw text; the others go through
// Definition.
std::string Text(const zorvoShaderDescriptor& d, const char* target) {
    std::ostringstream os;
    d.WriteShaderDefinition(target, os);
    return os.str();
}

// Every line of the block without its line feed; the block must end in one.
Lines Split(const std::string& text) {
    // "a\nb\n" becomes {"a", "b"} and an empty text becomes an empty list. A tail without a line
    // feed is reported through ADD_FAILURE, which may be used in a function that returns a value,
    // and is then left out of the result.
    Lines lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated line: " << text.substr(start);
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // Steps over the line feed. After the last one start equals text.size(), so the loop ends
        // without adding an empty line.
        start = end + 1;
    }
    return lines;
}

Lines Definition(const zorvoShaderDescriptor& d, const char* target) {
    return Split(Text(d, target));
}

// Compares whole lines, so "#define FOG" is not satisfied by "#define FOG_MAP". Matching is the
// looser test, by prefix.
bool Has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Lines that start with `prefix`, in order.
Lines Matching(const Lines& lines, const std::string& prefix) {
    // compare() clips its range to the length of the line, so a line shorter than the prefix
    // simply does not match.
    Lines out;
    for (const std::string& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
}

// Builds the expected lines for one sampler in the order S, then T, with the GL spelling before
// the effect-file spelling on each axis. WrapLines("COLOR_SAMPLER", "Repeat", "Wrap", true, false)
// gives "#define COLOR_SAMPLER_WrapS Repeat" and "#define COLOR_SAMPLER_AddressU Wrap". A sampler
// whose axes use different modes needs two calls, one per axis.
Lines WrapLines(const char* sampler, const char* gl, const char* fx, bool s, bool t) {
    Lines out;
    const std::string p = std::string("#define ") + sampler;
    if (s) {
        out.push_back(p + "_WrapS " + gl);
        out.push_back(p + "_AddressU " + fx);
    }
    if (t) {
        out.push_back(p + "_WrapT " + gl);
        out.push_back(p + "_AddressV " + fx);
    }
    return out;
}

// Joins literal lists and helper results into one expected block, keeping their order. An empty
// part adds nothing, which the targets without head lines rely on.
Lines Concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The order is that in which the wrap lines appear in the block; DefaultWrap indexes into it, so
// it must not be sorted or regrouped.
const char* const Samplers[5] = {"COLOR_SAMPLER", "NORMAL_SAMPLER", "LIGHT_SAMPLER",
                                 "OVERLAY_COLOR_SAMPLER", "OVERLAY_NORMAL_SAMPLER"};

// Four lines per sampler from firstSampler to the end: DefaultWrap(0) gives 20 lines,
// DefaultWrap(1) skips the colour sampler and gives 16.
Lines DefaultWrap(int firstSampler) {
    Lines out;
    for (int i = firstSampler; i < 5; ++i) {
        Lines w = WrapLines(Samplers[i], "Repeat", "Wrap", true, true);
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

zorvoShaderDescriptor Zero() {
    zorvoShaderDescriptor d;
    d.SetName("00000000");
    return d;
}

// Fixes the smallest full block, line by line. Lines with a value, such as the lamp counts and
// channels, are written even when the value is 0, while most feature switches appear only when on.
TEST(ShaderDefinition, ZeroDescriptorVertexStage) {
    const Lines expected = Concat({
        {"#define GLSL", "#define VP", "#define NUM_DIR_LAMP 0", "#define NUM_POINT_LAMP 0",
         "#define NOLIGHT", "#define AMBIENT_TYPE 0", "#define TRANSPARENT_MAP_CHANNEL 0",
         "#define DIFFUSE_STR_MAP_CHANNEL 0", "#define Z_ENABLE false",
         "#define Z_WRITE_ENABLE false", "#define DIFFUSE_LIGHT_MAP_CHANNEL 0",
         "#define LATE_DISCARD"},
        DefaultWrap(0),
        {"#define BONE_INFLUENCE 0", "#define LIGHT_CALC 0", "#define NOM_VEC FLOAT3",
         "#define nom_vec float3", "#define TEX0_VEC FLOAT2", "#define tex0_vec float2"},
    });
    // 12 lines before the wrap modes, 5 samplers times 4 wrap lines, and 6 after them make 38.
    // Checking the expectation first catches a slip in the table itself.
    ASSERT_EQ(expected.size(), 38u);
    const std::string text = Text(Zero(), "GL3VP");
    EXPECT_EQ(Split(text), expected);
    // Counts line feeds in the raw text, so that it is certain that each of the 38 lines ends in
    // one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 38);
}

// The target decides only the first lines of the block. Names are matched exactly: a longer name,
// another case, an empty name and a null pointer all give a block without target lines rather than
// an error.
TEST(ShaderDefinition, TargetLines) {
    struct Case {
        const char* target;
        Lines head;
    };
    const Case cases[] = {
        {"GL3FP", {"#define GLSL", "#define FP"}},
        {"GL3VP", {"#define GLSL", "#define VP"}},
        {"GLES2FP", {"#define GLSL", "#define FP", "#define ES2"}},
        {"GLES2VP", {"#define GLSL", "#define VP", "#define ES2"}},
        {"GLES3FP", {"#define GLSL", "#define FP", "#define ES3"}},
        {"GLES3VP", {"#define GLSL", "#define VP", "#define ES3"}},
        {"MAYA", {"#define CGFX"}},
        {"GL3VPX", {}},
        {"gl3vp", {}},
        {"", {}},
        {nullptr, {}},
    };
    // An unrecognised target yields the bare body: the 38 lines of the vertex-stage block less its
    // two target lines, GLSL and VP, leave 36.
    const Lines body = Definition(Zero(), "none");
    ASSERT_EQ(body.size(), 36u);
    EXPECT_EQ(body.front(), "#define NUM_DIR_LAMP 0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target ? c.target : "(null)");
        // Comparing head plus body also proves that, for this descriptor, nothing after the head
        // depends on the target.
        EXPECT_EQ(Definition(Zero(), c.target), Concat({c.head, body}));
    }
}

// Lamps, specular, colour and normal maps (normal map colour from set 0, alpha from set 1),
// two-influence skinning, depth test and write, fog in the normal, colour S clamped, colour T
// without a wrap mode.
zorvoShaderDescriptor Rich() {
    zorvoShaderDescriptor d;
    d.SetNumDirLamp(1);
    d.SetNumPointLamp(2);
    d.SetAmbientType(2);
    d.SetSpecular(true, Ch::NoMapChannel);
    d.SetColorTexture(true);
    d.SetNormalTexture(true);
    // The first argument is the set for the normal map's alpha and the second the set for its
    // colour: the block is expected to hold NMAPA_UV vTexcoord1.xy and NMAPC_UV vTexcoord0.xy.
    d.SetNormalTextureUVChannel(1, 0);
    d.SetBoneCondition(2, 20);
    // Or-ed in, since the setters above may already have stored bits in these words; a plain
    // assignment would drop them.
    d.m_value[1] |= (1u << 29) | (1u << 30);
    d.m_value[2] |= 1u << 27;
    // Wrap codes take two bits per axis, colour S at bit 4 and colour T at bit 6. 0xD0 is binary
    // 1101 0000, so S is 1 (Clamp) and T is 3 (no wrap lines); the remaining samplers stay at 0,
    // which is Repeat.
    d.m_value[3] = 0xD0;
    // Has to come after the last change to m_value, because the interpolator lines are checked
    // against what it works out from those words.
    d.InterpolationDesc();
    return d;
}

// Full block for a descriptor with many features on, which pins the order of the sections: target,
// features, wrap modes, interpolators, UV sources, texture units, vector widths, fog factor and
// registers. With a normal present the fog factor travels in its fourth component, hence NOM_VEC
// FLOAT4 and vFogFactor vNormal.w, while TEX0_VEC stays at FLOAT2.
TEST(ShaderDefinition, RichDescriptorFragmentStage) {
    const Lines expected = Concat({
        {"#define GLSL", "#define FP", "#define NUM_DIR_LAMP 1", "#define NUM_POINT_LAMP 2",
         "#define SPECULAR_ENABLE", "#define COLOR_MAP_ENABLE", "#define NORMAL_MAP_ENABLE",
         "#define AMBIENT_TYPE 2", "#define TRANSPARENT_MAP_CHANNEL 1",
         "#define DIFFUSE_STR_MAP_CHANNEL 0", "#define SKINNING_ENABLE", "#define Z_ENABLE true",
         "#define Z_WRITE_ENABLE true", "#define FOG", "#define COLOR_SAMPLER_ENABLE",
         "#define NORMAL_SAMPLER_ENABLE", "#define DIFFUSE_LIGHT_MAP_CHANNEL 0",
         "#define LATE_DISCARD"},
        WrapLines("COLOR_SAMPLER", "Clamp", "Clamp", true, false),
        DefaultWrap(1),
        {"#define SAMPLER_ENABLE",
         "#define BONE_INFLUENCE 2",
         "#define USE_TEX0",
         "#define USE_TEX1",
         "#define USE_NOM",
         "#define USE_TAN",
         "#define USE_BIN",
         "#define USE_VIEW",
         "#define LIGHT_CALC 0",
         "#define SPECCONTRIB",
         "#define TEXCOORD_TEX0 ;",
         "#define TEXCOORD_TEX1 ;",
         "#define TEXCOORD_NOM ;",
         "#define TEXCOORD_TAN ;",
         "#define TEXCOORD_BIN ;",
         "#define TEXCOORD_VIEW ;",
         "#define TEXCOORD_PL01 ;",
         "#define TEXCOORD_PL02 ;",
         "#define CMAP_UV vTexcoord0.xy",
         "#define NMAPC_UV vTexcoord0.xy",
         "#define NMAPA_UV vTexcoord1.xy",
         "#define COLOR_TEXUNIT TEXUNIT0",
         "#define NORMAL_TEXUNIT TEXUNIT1",
         "#define NOM_VEC FLOAT4",
         "#define nom_vec float4",
         "#define TEX0_VEC FLOAT2",
         "#define tex0_vec float2",
         "#define vFogFactor vNormal.w",
         "#define _T0 t0",
         "#define _S0 s0",
         "#define _T1 t1",
         "#define _S1 s1"},
    });
    EXPECT_EQ(Definition(Rich(), "GL3FP"), expected);
}

// For the MAYA target an interpolator line carries a numbered semantic and a comma, while the GLSL
// targets write a bare semicolon. The numbers run on without gaps over the interpolators in use,
// here 0 to 7, with one per point lamp at the end.
TEST(ShaderDefinition, EffectFileInterpolatorsCountSemantics) {
    const Lines lines = Definition(Rich(), "MAYA");
    EXPECT_EQ(lines.front(), "#define CGFX");
    EXPECT_EQ(Matching(lines, "#define TEXCOORD_"),
              Lines({"#define TEXCOORD_TEX0 :TEXCOORD0,", "#define TEXCOORD_TEX1 :TEXCOORD1,",
                     "#define TEXCOORD_NOM :TEXCOORD2,", "#define TEXCOORD_TAN :TEXCOORD3,",
                     "#define TEXCOORD_BIN :TEXCOORD4,", "#define TEXCOORD_VIEW :TEXCOORD5,",
                     "#define TEXCOORD_PL01 :TEXCOORD6,", "#define TEXCOORD_PL02 :TEXCOORD7,"}));
    // Everything but the target and interpolator lines is the same as for GLSL.
    Lines glsl = Definition(Rich(), "GL3FP");
    // Skips the target lines, of which MAYA has one (CGFX) and GL3FP two (GLSL and FP).
    Lines a(lines.begin() + 1, lines.end()), b(glsl.begin() + 2, glsl.end());
    // rfind with position 0 can match only at the start of the string, so this is a prefix test.
    // The interpolator lines must go from both lists, as their endings differ by target.
    std::erase_if(a, [](const std::string& l) { return l.rfind("#define TEXCOORD_", 0) == 0; });
    std::erase_if(b, [](const std::string& l) { return l.rfind("#define TEXCOORD_", 0) == 0; });
    EXPECT_EQ(a, b);
}

TEST(ShaderDefinition, InterpolatorOrderPutsViewBeforeScreenPosition) {
    // Glass: normal, screen position, view; receive shadow: world position and shadow
    // coordinate; cover map: cover UV; three point lamps; fog in its own interpolator is not
    // possible here (normal present), so add a separate fog-only case below.
    zorvoShaderDescriptor d;
    // Three lamps must give PL01 to PL03 after the eight other interpolators, which puts the last
    // semantic at TEXCOORD10.
    d.SetNumPointLamp(3);
    d.SetColorTexture(true);
    d.m_value[1] |= 1u << 23;
    d.m_value[2] |= (1u << 7) | (1u << 9);
    d.m_value[4] |= (1u << 20) | (1u << 22);
    d.m_value[5] |= 1u << 7;
    d.InterpolationDesc();
    EXPECT_EQ(Matching(Definition(d, "MAYA"), "#define TEXCOORD_"),
              Lines({"#define TEXCOORD_TEX0 :TEXCOORD0,", "#define TEXCOORD_WPOS :TEXCOORD1,",
                     "#define TEXCOORD_COUV :TEXCOORD2,", "#define TEXCOORD_NOM :TEXCOORD3,",
                     "#define TEXCOORD_VIEW :TEXCOORD4,", "#define TEXCOORD_VIEW2 :TEXCOORD5,",
                     "#define TEXCOORD_SPOS :TEXCOORD6,", "#define TEXCOORD_SHDW :TEXCOORD7,",
                     "#define TEXCOORD_PL01 :TEXCOORD8,", "#define TEXCOORD_PL02 :TEXCOORD9,",
                     "#define TEXCOORD_PL03 :TEXCOORD10,"}));
    // The USE_ lines follow an order of their own: here SPOS comes before VIEW and VIEW2, whereas
    // in the TEXCOORD_ lines it comes after them. Lamps have no USE_ line, so eight lines stand
    // against eleven interpolators.
    const Lines glsl = Definition(d, "GL3VP");
    EXPECT_EQ(
        Matching(glsl, "#define USE_"),
        Lines({"#define USE_TEX0", "#define USE_WPOS", "#define USE_COUV", "#define USE_NOM",
               "#define USE_SPOS", "#define USE_VIEW", "#define USE_VIEW2", "#define USE_SHDW"}));
    EXPECT_TRUE(Has(glsl, "#define TEXCOORD_PL03 ;"));

    zorvoShaderDescriptor fog;
    // Fog alone, with neither a normal nor a first texture coordinate to carry the factor, so it
    // gets an interpolator of its own and no vFogFactor alias is written.
    fog.m_value[2] = 1u << 27;
    fog.InterpolationDesc();
    const Lines f = Definition(fog, "MAYA");
    EXPECT_EQ(Matching(f, "#define TEXCOORD_"), Lines({"#define TEXCOORD_FOG :TEXCOORD0,"}));
    EXPECT_TRUE(Has(f, "#define USE_FOG"));
    EXPECT_TRUE(Matching(f, "#define vFogFactor").empty());
}

// With a colour map but no normal, the fog factor rides in the third component of the first
// texture coordinate. That widens TEX0 from two floats to three and leaves the normal at three.
// Rich() shows that the normal is preferred when both are present.
TEST(ShaderDefinition, FogInTexcoord0) {
    zorvoShaderDescriptor d;
    d.SetColorTexture(true);
    d.m_value[2] = 1u << 27;
    d.InterpolationDesc();
    const Lines lines = Definition(d, "GL3VP");
    EXPECT_TRUE(Has(lines, "#define TEX0_VEC FLOAT3"));
    EXPECT_TRUE(Has(lines, "#define tex0_vec float3"));
    EXPECT_TRUE(Has(lines, "#define NOM_VEC FLOAT3"));
    EXPECT_EQ(Matching(lines, "#define vFogFactor"), Lines({"#define vFogFactor vTexcoord0.z"}));
}

TEST(ShaderDefinition, TextureUnitsAndRegistersDifferFromTheCoverSamplerOn) {
    zorvoShaderDescriptor d;
    d.m_value[2] = 1u << 9;                 // cover map
    d.m_value[4] = (1u << 20) | (1u << 22); // glow A from a look-up map
    d.InterpolationDesc();
    // Two samplers are active, cover and glow A. Cover takes a register pair, _T9 and _S9 on t0
    // and s0, but gets no TEXUNIT line. So glow A is texture unit 0 but register t1.
    const Lines lines = Definition(d, "GL3FP");
    EXPECT_EQ(Matching(lines, "#define GLOWA_TEXUNIT"), Lines({"#define GLOWA_TEXUNIT TEXUNIT0"}));
    EXPECT_EQ(Matching(lines, "#define _"),
              Lines({"#define _T9 t0", "#define _S9 s0", "#define _T10 t1", "#define _S10 s1"}));

    // Every sampler at once: unit order and fixed register indices.
    zorvoShaderDescriptor all;
    all.m_value[0] = (1u << 12) | (7u << 23) | (3u << 26);
    all.m_value[1] = (1u << 20) | (1u << 23);
    all.m_value[2] = (1u << 7) | (1u << 9);
    all.m_value[4] = (1u << 22) | (1u << 25);
    all.InterpolationDesc();
    const Lines l = Definition(all, "GL3FP");
    // Each line of the block has to be a #define; a blank line or any other text would make the
    // two sizes differ.
    EXPECT_EQ(Matching(l, "#define").size(), l.size());
    const Lines units = {"#define COLOR_TEXUNIT TEXUNIT0",   "#define NORMAL_TEXUNIT TEXUNIT1",
                         "#define ENV_TEXUNIT TEXUNIT2",     "#define LIGHT_TEXUNIT TEXUNIT3",
                         "#define OLCOLOR_TEXUNIT TEXUNIT4", "#define OLNORMAL_TEXUNIT TEXUNIT5",
                         "#define CLUT_TEXUNIT TEXUNIT6",    "#define BACK_TEXUNIT TEXUNIT7",
                         "#define SHADOW_TEXUNIT TEXUNIT8",  "#define GLOWA_TEXUNIT TEXUNIT9",
                         "#define GLOWB_TEXUNIT TEXUNIT10"};
    // Gathered by substring, because the sampler name stands in front of "_TEXUNIT". The exact
    // comparison also shows that cover gets no unit line: there are 11 units for 12 registers.
    Lines gotUnits;
    for (const std::string& line : l)
        if (line.find("_TEXUNIT TEXUNIT") != std::string::npos) gotUnits.push_back(line);
    EXPECT_EQ(gotUnits, units);
    Lines registers;
    // The number in _Tk and _Sk is fixed per sampler, while the t and s numbers count the active
    // ones. The two agree here only because all twelve are active; a lone back buffer, in the
    // glass test, gives _T7 t0.
    for (int k = 0; k < 12; ++k) {
        registers.push_back("#define _T" + std::to_string(k) + " t" + std::to_string(k));
        registers.push_back("#define _S" + std::to_string(k) + " s" + std::to_string(k));
    }
    EXPECT_EQ(Matching(l, "#define _"), registers);
    // Units and registers close the block, registers after the vector widths.
    EXPECT_EQ(l.back(), "#define _S11 s11");
}

// Five samplers with two 2-bit codes each fill bits 4 to 23 of word 3, S before T. Code 0 is
// Repeat/Wrap, 1 is Clamp, 2 is Mirror, and 3 writes no line for that axis, so the overlay colour
// sampler is missing from the expected list.
TEST(ShaderDefinition, WrapCodes) {
    zorvoShaderDescriptor d;
    // colour S 2, T 1; normal S 3 (none), T 0; light S 0, T 3; overlay colour S 3, T 3;
    // overlay normal S 1, T 2.
    d.m_value[3] = (2u << 4) | (1u << 6) | (3u << 8) | (0u << 10) | (0u << 12) | (3u << 14) |
                   (3u << 16) | (3u << 18) | (1u << 20) | (2u << 22);
    d.InterpolationDesc();
    const Lines expected = Concat({
        WrapLines("COLOR_SAMPLER", "Mirror", "Mirror", true, false),
        WrapLines("COLOR_SAMPLER", "Clamp", "Clamp", false, true),
        WrapLines("NORMAL_SAMPLER", "Repeat", "Wrap", false, true),
        WrapLines("LIGHT_SAMPLER", "Repeat", "Wrap", true, false),
        WrapLines("OVERLAY_NORMAL_SAMPLER", "Clamp", "Clamp", true, false),
        WrapLines("OVERLAY_NORMAL_SAMPLER", "Mirror", "Mirror", false, true),
    });
    // Collects both spellings of an axis, so a mode written for _Wrap but not for _Address would
    // show up as a missing line.
    Lines got;
    for (const std::string& line : Definition(d, "GL3FP"))
        if (line.find("_Wrap") != std::string::npos || line.find("_Address") != std::string::npos)
            got.push_back(line);
    EXPECT_EQ(got, expected);
}

// One small descriptor per feature group. The lambdas capture nothing, so they convert to the
// plain function pointer in Case. The present entries are compared as whole lines and the absent
// ones as prefixes, so "#define FOG_MAP" also rules out "#define FOG_MAP_CHANNEL 3".
TEST(ShaderDefinition, ChannelLinesAndTheirConditions) {
    struct Case {
        const char* name;
        void (*build)(zorvoShaderDescriptor&);
        Lines present;
        Lines absentPrefixes;
    };
    const Case cases[] = {
        {"SpecularMap",
         [](zorvoShaderDescriptor& d) { d.SetSpecular(true, Ch::LightMapRedChannel); },
         {"#define SPECULAR_ENABLE", "#define SPECULAR_MAP_ENABLE",
          "#define SPECULAR_MAP_CHANNEL 6"},
         {"#define LIGHT_SAMPLER_ENABLE"}}, // only channels 1 and 3 select a sampler
        {"AmbientOcclusion",
         [](zorvoShaderDescriptor& d) { d.SetAmbientOcclusion(Ch::VertexColorRedChanel); },
         {"#define AMBIENT_OCCLUSION_ENABLE", "#define AMBIENT_OCCLUSION_CHANNEL 7",
          "#define VERTEX_PAINT_ENABLE", "#define VERTEX_COLOR_ENABLE"},
         {"#define COLOR_MAP_ENABLE"}},
        {"OverlayColourAlone",
         [](zorvoShaderDescriptor& d) { d.SetOverlayColorTexture(true); },
         {"#define OVERLAY_COLOR_MAP_ENABLE", "#define OVERLAY_TRANSPARENT_MAP_CHANNEL 1",
          "#define OVERLAY_STRENGTH_ENABLE", "#define OVERLAY_COLOR_SAMPLER_ENABLE"},
         {"#define OVERLAY_SPECULAR"}},
        {"OverlaySpecularFromColour",
         [](zorvoShaderDescriptor& d) {
             // With colour as the only overlay map, overlay specular is read from channel 1 and
             // the overlay transparent channel line disappears.
             d.SetOverlayColorTexture(true);
             d.SetOverlaySpecularTexture(true);
         },
         {"#define OVERLAY_SPECULAR_MAP_ENABLE", "#define OVERLAY_SPECULAR_MAP_CHANNEL 1"},
         {"#define OVERLAY_TRANSPARENT_MAP_CHANNEL"}},
        {"OverlaySpecularFromNormal",
         [](zorvoShaderDescriptor& d) {
             // An overlay normal map moves specular to channel 3, and the transparent channel line
             // is back with channel 1.
             d.SetOverlayColorTexture(true);
             d.SetOverlayNormalTexture(true);
             d.SetOverlaySpecularTexture(true);
         },
         {"#define OVERLAY_SPECULAR_MAP_CHANNEL 3", "#define OVERLAY_TRANSPARENT_MAP_CHANNEL 1"},
         {}},
        {"Cover",
         [](zorvoShaderDescriptor& d) { d.m_value[2] = (1u << 9) | (1u << 10); },
         {"#define COVER_MAP_ENABLE", "#define COVER_MAP_SPACE 1", "#define COVER_SAMPLER_ENABLE",
          "#define USE_COUV", "#define SAMPLER_ENABLE"},
         {}},
        {"FogMapNeedsHeightFog",
         [](zorvoShaderDescriptor& d) {
             // Bit 27 is fog, and bit 29 asks for the fog map while bit 28, height fog, is off.
             // The map and its channel in word 3 then have no effect on the block.
             d.m_value[2] = (1u << 27) | (1u << 29);
             d.m_value[3] = 3;
         },
         {"#define FOG"},
         {"#define FOG_MAP", "#define HEIGHT_FOG"}},
        {"FogMap",
         [](zorvoShaderDescriptor& d) {
             // The same words plus bit 28. The low bits of word 3 hold the channel, so 3 comes
             // back as FOG_MAP_CHANNEL 3.
             d.m_value[2] = (1u << 27) | (1u << 28) | (1u << 29);
             d.m_value[3] = 3;
         },
         {"#define HEIGHT_FOG", "#define FOG_MAP", "#define FOG_MAP_CHANNEL 3"},
         {}},
        {"BlendState",
         [](zorvoShaderDescriptor& d) { d.m_value[1] = (1u << 24) | (2u << 26) | (1u << 31); },
         {"#define ALPHA_BLENDING_ENABLE", "#define ALPHA_BLEND_STATE_ENABLE",
          "#define ALPHA_BLEND_OP 2", "#define COLOR_MASK_ENABLE"},
         {}},
        {"BlendOpWithoutState",
         [](zorvoShaderDescriptor& d) { d.m_value[1] = 3u << 26; },
         {},
         {"#define ALPHA_BLEND"}},
        {"Parallax",
         [](zorvoShaderDescriptor& d) {
             // An enable bit with its channel field right above it, twice: bit 1 with the value 4
             // from bit 2 up, giving HEIGHT_MAP_CHANNEL 4, and bit 18 with the value 3 from bit 19
             // up, giving OL_HEIGHT_MAP_CHANNEL 3.
             d.m_value[2] = (1u << 1) | (4u << 2) | (1u << 18) | (3u << 19);
         },
         {"#define PARALLAX_MAP_ENABLE", "#define HEIGHT_MAP_CHANNEL 4",
          "#define OL_PARALLAX_MAP_ENABLE", "#define OL_HEIGHT_MAP_CHANNEL 3",
          "#define LOCAL_SPACE_VIEW", "#define USE_TAN", "#define USE_BIN", "#define USE_VIEW"},
         {}},
        {"Billboard",
         [](zorvoShaderDescriptor& d) { d.m_value[2] = (1u << 25) | (1u << 26) | (1u << 8); },
         {"#define BILLBOARD", "#define YLOCK", "#define POINT_PARTICLE_SHADER",
          "#define VIEW_INVERSE_MATRIX"},
         {}},
        {"UvAnimation",
         [](zorvoShaderDescriptor& d) {
             // Fields of ones switch on a run of flags together; 7u << 14, for example, sets bits
             // 14 to 16. The list checks the ends of such runs rather than each set in between.
             d.m_value[2] = (7u << 14) | (1u << 17) | (3u << 23);
             d.m_value[4] = (63u << 7) | (7u << 13) | (1u << 16) | (2u << 17);
         },
         {"#define SCROLL_SET1", "#define SCROLL_SET3", "#define TIME_ENABLE",
          "#define OFFSET_SET1", "#define OFFSET_SET3", "#define ROTATION_SET2",
          "#define SCALE_SET3", "#define PROJ_MAP0", "#define PROJ_MAP2", "#define ZBIAS",
          "#define LIGHT_CALC 2"},
         {}},
        {"Discard",
         [](zorvoShaderDescriptor& d) {
             // With the colour map's RGB discarded only its alpha is sampled, so CMAPA_UV replaces
             // CMAP_UV, which stands for colour and alpha read from the same set.
             d.SetColorTexture(true);
             d.DiscardColorMapRGB(true);
         },
         {"#define DISCARD_COLOR_MAP_RGB;", "#define CMAPA_UV vTexcoord0.xy"},
         {"#define CMAP_UV", "#define CMAPC_UV"}},
        {"Effects",
         [](zorvoShaderDescriptor& d) {
             // Turns on many independent switches at once to show that they do not suppress one
             // another. The values 2 and 5 are expected back as the channels of the diffuse
             // strength and diffuse light maps.
             d.m_value[3] = (1u << 29) | (1u << 30);
             d.m_value[4] = 2u | (7u << 4) | (1u << 19) | (63u << 20) | (7u << 27);
             d.m_value[5] = 5u | (31u << 4);
         },
         {"#define HALFTONE",
          "#define DIFFUSE_STR_MAP_ENABLE",
          "#define DIFFUSE_STR_MAP_CHANNEL 2",
          "#define DIFFUSE_LIGHT_MAP_CHANNEL 5",
          "#define SATURATION",
          "#define FAT",
          "#define OPAQUE_PATH",
          "#define ENV_SPHERE",
          "#define GLOW_A",
          "#define GLOW_A_SUB",
          "#define GLOW_A_MAP",
          "#define GLOW_B",
          "#define GLOW_B_SUB",
          "#define GLOW_B_MAP",
          "#define DISTORTION_SOURCE_OVERRAY",
          "#define NORMAL_DISTORTION",
          "#define LOCAL_INTENSITY",
          "#define REFLECTION_ALPHA",
          "#define FAT_PAINT",
          "#define SEPIA",
          "#define GLOW_OFFSET",
          "#define OVERLAY_COLOR_MAP_ADD",
          "#define VIEW_OFFSET",
          "#define VIEW_MATRIX",
          "#define SPECCONTRIB",
          "#define VERTEX_COLOR_ENABLE"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new descriptor for each case, since most builders assign single words and would
        // otherwise leave bits from an earlier case in the others.
        zorvoShaderDescriptor d;
        c.build(d);
        // Done here once for all builders, after the raw words are set, so a new case need not
        // call it itself.
        d.InterpolationDesc();
        const Lines lines = Definition(d, "GL3FP");
        for (const std::string& line : c.present) EXPECT_TRUE(Has(lines, line)) << line;
        for (const std::string& prefix : c.absentPrefixes)
            EXPECT_TRUE(Matching(lines, prefix).empty()) << prefix;
    }
}

// The output depends on how the descriptor was reached. After one InterpolationDesc a glass
// descriptor has blending enabled but no blend state line; rebuilt from its own name, it has both.
TEST(ShaderDefinition, GlassBlendingStateFollowsTheSecondDerivation) {
    zorvoShaderDescriptor d;
    d.m_value[1] = 1u << 23;
    d.InterpolationDesc();
    Lines first = Definition(d, "GL3FP");
    EXPECT_TRUE(Has(first, "#define GLASS_MAP_ENABLE"));
    EXPECT_TRUE(Has(first, "#define ALPHA_BLENDING_ENABLE"));
    EXPECT_TRUE(Has(first, "#define USE_SPOS"));
    EXPECT_TRUE(Has(first, "#define BACK_TEXUNIT TEXUNIT0"));
    EXPECT_TRUE(Has(first, "#define _T7 t0"));
    EXPECT_FALSE(Has(first, "#define ALPHA_BLEND_STATE_ENABLE"));

    zorvoShaderDescriptor rebuilt;
    // The name carries the values already derived by the first pass, and the rebuilt descriptor
    // starts from those instead of from the glass bit alone.
    rebuilt.SetName(d.GetName().c_str());
    Lines second = Definition(rebuilt, "GL3FP");
    EXPECT_TRUE(Has(second, "#define ALPHA_BLEND_STATE_ENABLE"));
    EXPECT_TRUE(Has(second, "#define ALPHA_BLEND_OP 0"));
}

// Writing must add to whatever the stream already holds, must not change the descriptor, and must
// print numbers in decimal whatever base the caller has set on the stream.
TEST(ShaderDefinition, AppendsAndLeavesTheDescriptorAlone) {
    const zorvoShaderDescriptor d = Rich();
    const zorvoShaderDescriptor before = d;
    std::ostringstream os;
    os << "head\n";
    os << std::hex; // stream formatting plays no part
    d.WriteShaderDefinition("GL3VP", os);
    d.WriteShaderDefinition("GL3FP", os);
    EXPECT_TRUE(d == before);
    // Text() uses a stream with default formatting, so equality here means that the hex flag had
    // no influence on either block.
    EXPECT_EQ(os.str(), "head\n" + Text(d, "GL3VP") + Text(d, "GL3FP"));
    EXPECT_NE(os.str().find("#define NUM_POINT_LAMP 2\n"), std::string::npos);

    // Decimal values above 9 stay decimal.
    zorvoShaderDescriptor e;
    // Puts 12 in the transparent map channel, from bit 25 up. The check needs a value above 9,
    // because 2 looks the same in both bases while 12 would be printed as "c" in hex.
    e.m_value[3] = (1u << 24) | (12u << 25);
    e.InterpolationDesc();
    std::ostringstream hex;
    hex << std::hex;
    e.WriteShaderDefinition("GL3FP", hex);
    EXPECT_NE(hex.str().find("#define TRANSPARENT_MAP_CHANNEL 12\n"), std::string::npos);
}

} // namespace
