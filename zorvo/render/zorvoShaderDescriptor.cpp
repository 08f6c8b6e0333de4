/*
 * Packs the options of a shader into bit fields of 32-bit words, converts them from and to names,
 * and writes them out as #define lines. Names and SetValue fill the feature words, and
 * InterpolationDesc then derives words 8 to 11, which GetAttributeID and WriteShaderDefinition
 * read. The setters for single options do not derive anything, so InterpolationDesc has to run
 * after them. It also switches on some feature bits that others imply, and the result of GetName
 * can change with it.
 */
#include <zorvo/render/zorvoShaderDescriptor.h>

#include <charconv>
#include <cstring>

namespace zorvo {

namespace {

// Shifting a 32-bit value by 32 is undefined, hence the separate case. Mask(3) is 7.
constexpr uint32_t Mask(uint32_t bits) { return bits >= 32 ? ~0u : ((1u << bits) - 1u); }

inline uint32_t Get(const uint32_t* w, uint32_t word, uint32_t shift, uint32_t bits) {
    return (w[word] >> shift) & Mask(bits);
}

inline bool Bit(const uint32_t* w, uint32_t word, uint32_t bit) {
    return ((w[word] >> bit) & 1u) != 0;
}

// Replaces one field and leaves its neighbours alone. A value too large for the field loses its
// high bits: 5 put into two bits is stored as 1.
inline void Put(uint32_t* w, uint32_t word, uint32_t shift, uint32_t bits, uint32_t value) {
    const uint32_t m = Mask(bits) << shift;
    w[word] = (w[word] & ~m) | ((value << shift) & m);
}

inline void PutBit(uint32_t* w, uint32_t word, uint32_t bit, bool on) {
    if (on)
        w[word] |= 1u << bit;
    else
        w[word] &= ~(1u << bit);
}

inline void SetBit(uint32_t* w, uint32_t word, uint32_t bit) { w[word] |= 1u << bit; }

// Bits 10 to 30 hold seven UV fields of three bits, each set to 7, which means no UV set. The
// interpolator flags in bits 0 to 9 start clear.
constexpr uint32_t InitialWord9 = 0x7FFFFC00u;
// Bits 0 to 23 are eight more UV fields set to 7. Above them, bits 24 to 26 hold 3, the width of
// the normal interpolator, and bits 27 to 29 hold 2, the width of the first texture coordinate.
constexpr uint32_t InitialWord10 = 0x13FFFFFFu;

// UV code of one map: alpha set + 3 * colour set, 4 bits.
inline uint32_t UvCode(int32_t alphaSet, int32_t colorSet) {
    // With sets 0 to 2 the code runs from 0 to 8. Alpha set 1 and colour set 2 give 1 + 3 * 2 = 7;
    // InterpolationDesc gets them back as 7 % 3 = 1 and 7 / 3 = 2.
    return (static_cast<uint32_t>(alphaSet) + 3u * static_cast<uint32_t>(colorSet)) & 15u;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Other characters count as 0 and are not reported, so a caller that needs a valid name must
    // check it beforehand.
    return 0;
}

// Sampler selected by a scalar channel: 1 colour, 3/4 normal, 5/6 light (word 8 bits 2-4).
void SetChannelSampler(uint32_t* w, uint32_t channel) {
    // Channels outside these cases, including 0, 7 and 8, read no map and switch no sampler on.
    switch (channel) {
    case 1: SetBit(w, 8, 2); break;
    case 3:
    case 4: SetBit(w, 8, 3); break;
    case 5:
    case 6: SetBit(w, 8, 4); break;
    default: break;
    }
}

// Legacy channel letter: 'd' 1, 'n' 3, 'l' 5, 'r' 4, anything else 6.
uint32_t LegacyChannel(char c) {
    switch (c) {
    case 'd': return 1;
    case 'n': return 3;
    case 'l': return 5;
    case 'r': return 4;
    default: return 6;
    }
}

// Legacy specular / ambient occlusion channel letter: 'n' 3, 'd' 1, 'c' 7, 'a' 8, else 0.
uint32_t LegacyMapChannel(char c) {
    switch (c) {
    case 'n': return 3;
    case 'd': return 1;
    case 'c': return 7;
    case 'a': return 8;
    default: return 0;
    }
}

// Line-building helpers for the definition block.
void AppendUnsigned(std::string& s, uint32_t v) {
    // A 32-bit number needs at most ten digits and a sign, so sixteen bytes suffice and the error
    // code needs no check.
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof(buf), v);
    s.append(buf, r.ptr);
}

void AppendSigned(std::string& s, int32_t v) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof(buf), v);
    s.append(buf, r.ptr);
}

void Line(std::string& s, const char* literal) { s += literal; }

void ValueLine(std::string& s, const char* literal, uint32_t value) {
    s += literal;
    AppendUnsigned(s, value);
    s += '\n';
}

void WrapLines(std::string& s, const char* sampler, uint32_t code, bool tAxis) {
    static const char* const glModes[3] = {"Repeat", "Clamp", "Mirror"};
    static const char* const fxModes[3] = {"Wrap", "Clamp", "Mirror"};
    // Code 3 is no wrap mode and writes nothing; it would also index past the tables. Code 1 on
    // the S axis of COLOR_SAMPLER writes both COLOR_SAMPLER_WrapS Clamp and COLOR_SAMPLER_AddressU
    // Clamp.
    if (code > 2) return;
    s += "#define ";
    s += sampler;
    s += tAxis ? "_WrapT " : "_WrapS ";
    s += glModes[code];
    s += "\n#define ";
    s += sampler;
    s += tAxis ? "_AddressV " : "_AddressU ";
    s += fxModes[code];
    s += '\n';
}

// Locates one three-bit UV set number and holds the start of its #define line, to which the writer
// adds the number and ".xy".
struct UvField {
    const char* literal;
    uint32_t word;
    uint32_t shift;
};

// Entries come in threes for each map: all channels, colour, alpha. InterpolationDesc reaches the
// second and third by adding 1 and 2, so the order is fixed. The eighth field starts word 10,
// because seven fields fill word 9 up to bit 30.
constexpr UvField UvFields[15] = {
    {"#define CMAP_UV vTexcoord", 9, 10},    {"#define CMAPC_UV vTexcoord", 9, 13},
    {"#define CMAPA_UV vTexcoord", 9, 16},   {"#define NMAP_UV vTexcoord", 9, 19},
    {"#define NMAPC_UV vTexcoord", 9, 22},   {"#define NMAPA_UV vTexcoord", 9, 25},
    {"#define LMAP_UV vTexcoord", 9, 28},    {"#define LMAPC_UV vTexcoord", 10, 0},
    {"#define LMAPA_UV vTexcoord", 10, 3},   {"#define OCMAP_UV vTexcoord", 10, 6},
    {"#define OCMAPC_UV vTexcoord", 10, 9},  {"#define OCMAPA_UV vTexcoord", 10, 12},
    {"#define ONMAP_UV vTexcoord", 10, 15},  {"#define ONMAPC_UV vTexcoord", 10, 18},
    {"#define ONMAPA_UV vTexcoord", 10, 21},
};

// UV fields of one map: all channels, colour, alpha (word, shift of each).
struct MapUvFields {
    uint32_t samplerBit; // word 8
    uint32_t codeShift;  // word 1
    uint32_t allField;   // index into UvFields; colour and alpha follow
};

// One row per map, in the order of the UV codes in word 1. The second row, the normal map, has
// sampler bit 3, its code in bits 4 to 7 and its fields from entry 3 on.
constexpr MapUvFields MapFields[5] = {
    {2, 0, 0}, {3, 4, 3}, {4, 8, 6}, {5, 12, 9}, {6, 16, 12},
};

} // namespace

// All zero is not yet a derived state: a UV field of 0 names set 0, while 7 means none.
// InterpolationDesc must run before a definition is written.
zorvoShaderDescriptor::zorvoShaderDescriptor() { std::memset(m_value, 0, sizeof(m_value)); }

// Derived words are left out, as they follow from the feature words. Words taken before and after
// InterpolationDesc can differ, for instance when glass has switched blending on.
bool zorvoShaderDescriptor::CompareShaderValue(const uint32_t* a, const uint32_t* b) {
    return std::memcmp(a, b, NumFeatureWords * sizeof(uint32_t)) == 0;
}

// Reads NumFeatureWords words from the caller's array, then derives the rest, so the object is
// ready for writing.
void zorvoShaderDescriptor::SetValue(const uint32_t* words) {
    std::memcpy(m_value, words, NumFeatureWords * sizeof(uint32_t));
    InterpolationDesc();
}

// Two bits wide: counts 0 to 3 fit, and 4 would be stored as 0. The point lamp count below has
// three bits and holds 0 to 7.
void zorvoShaderDescriptor::SetNumDirLamp(int32_t n) {
    Put(m_value, 0, 5, 2, static_cast<uint32_t>(n));
}
void zorvoShaderDescriptor::SetNumPointLamp(int32_t n) {
    Put(m_value, 0, 7, 3, static_cast<uint32_t>(n));
}
void zorvoShaderDescriptor::SetAmbientType(int32_t type) {
    Put(m_value, 0, 10, 2, static_cast<uint32_t>(type));
}
void zorvoShaderDescriptor::SetClutLamp(bool on) { PutBit(m_value, 0, 12, on); }

// The channel is stored even when `on` is false, and the writer defines the specular map from the
// channel alone. Pass channel 0 to leave the map out.
void zorvoShaderDescriptor::SetSpecular(bool on, ReferenceMapChannel channel) {
    PutBit(m_value, 0, 13, on);
    Put(m_value, 0, 14, 4, static_cast<uint32_t>(channel));
}

// Channel 1 or 3 also makes InterpolationDesc switch on the colour or normal texture that the
// value is read from.
void zorvoShaderDescriptor::SetAmbientOcclusion(ReferenceMapChannel channel) {
    Put(m_value, 0, 18, 4, static_cast<uint32_t>(channel));
}

void zorvoShaderDescriptor::SetVertexColor(bool on) { PutBit(m_value, 0, 22, on); }
void zorvoShaderDescriptor::SetColorTexture(bool on) { PutBit(m_value, 0, 23, on); }
void zorvoShaderDescriptor::SetNormalTexture(bool on) { PutBit(m_value, 0, 24, on); }
void zorvoShaderDescriptor::SetLightTexture(bool on) { PutBit(m_value, 0, 25, on); }
void zorvoShaderDescriptor::SetOverlayColorTexture(bool on) { PutBit(m_value, 0, 26, on); }
void zorvoShaderDescriptor::SetOverlayNormalTexture(bool on) { PutBit(m_value, 0, 27, on); }
void zorvoShaderDescriptor::SetOverlaySpecularTexture(bool on) { PutBit(m_value, 0, 28, on); }
void zorvoShaderDescriptor::SetOverlayVertexAlpha(bool on) { PutBit(m_value, 0, 29, on); }
void zorvoShaderDescriptor::SetCalcBinormalInShader(bool on) { PutBit(m_value, 0, 4, on); }

// Bit 0 says that there is skinning and bits 1 to 3 hold the influences. Four influences with 20
// matrices give 1 | (4 << 1) = 9. A single matrix is stored as 0 influences with bit 0 set, since
// no index or weight is needed to choose it.
void zorvoShaderDescriptor::SetBoneCondition(int32_t influences, int32_t matrices) {
    if (influences == 0 && matrices == 0) {
        Put(m_value, 0, 0, 4, 0);
        return;
    }
    const uint32_t n = matrices == 1 ? 0u : static_cast<uint32_t>(influences);
    Put(m_value, 0, 0, 4, 1u | ((n & 7u) << 1));
}

// The alpha set comes first in the arguments but is the low part of the code: alpha 0 with colour
// 1 is stored as 3.
void zorvoShaderDescriptor::SetColorTextureUVChannel(int32_t alphaSet, int32_t colorSet) {
    Put(m_value, 1, 0, 4, UvCode(alphaSet, colorSet));
}
void zorvoShaderDescriptor::SetNormalTextureUVChannel(int32_t alphaSet, int32_t colorSet) {
    Put(m_value, 1, 4, 4, UvCode(alphaSet, colorSet));
}
void zorvoShaderDescriptor::SetLightTextureUVChannel(int32_t alphaSet, int32_t colorSet) {
    Put(m_value, 1, 8, 4, UvCode(alphaSet, colorSet));
}
void zorvoShaderDescriptor::SetOverlayColorTextureUVChannel(int32_t alphaSet, int32_t colorSet) {
    Put(m_value, 1, 12, 4, UvCode(alphaSet, colorSet));
}
void zorvoShaderDescriptor::SetOverlayNormalColorTextureUVChannel(int32_t alphaSet,
                                                                  int32_t colorSet) {
    Put(m_value, 1, 16, 4, UvCode(alphaSet, colorSet));
}
void zorvoShaderDescriptor::SetVertexAlpha(bool on) { PutBit(m_value, 1, 25, on); }
// With this bit the colour map gets a UV define for its alpha channel only.
void zorvoShaderDescriptor::DiscardColorMapRGB(bool on) { PutBit(m_value, 5, 9, on); }

std::string zorvoShaderDescriptor::GetName() const {
    static const char digits[] = "0123456789abcdef";
    std::string name;
    name.reserve(64);
    bool leading = true;
    for (int word = NumFeatureWords - 1; word >= 0; --word) {
        const uint32_t v = m_value[word];
        // Only the zero words above the highest used one are skipped; a zero word between others
        // is written in full. Word 0 always appears, so an empty descriptor is named by eight
        // zeros.
        if (leading && v == 0 && word != 0) continue;
        leading = false;
        // The highest digit goes first, so word 1 = 2 with word 0 = 0x11 becomes
        // "0000000200000011", a length that is a multiple of eight.
        for (int shift = 28; shift >= 0; shift -= 4) name += digits[(v >> shift) & 15u];
    }
    return name;
}

void zorvoShaderDescriptor::SetName(const char* name) {
    // Only the feature words need clearing, because InterpolationDesc resets the derived ones at
    // the end.
    std::memset(m_value, 0, NumFeatureWords * sizeof(uint32_t));
    const size_t len = name ? std::strlen(name) : 0;
    // Groups of eight counted from the end; a short first group reads as its digits alone.
    size_t end = len;
    for (uint32_t word = 0; word < NumFeatureWords && end > 0; ++word) {
        // For "0000000200000011" the first pass reads characters 8 to 15 into word 0 as 0x11, the
        // second reads 0 to 7 into word 1 as 2, and `end` is then 0. Characters in front of the
        // last NumFeatureWords groups are ignored.
        const size_t begin = end >= 8 ? end - 8 : 0;
        uint32_t v = 0;
        for (size_t i = begin; i < end; ++i)
            v = (v << 4) | static_cast<uint32_t>(HexDigit(name[i]));
        m_value[word] = v;
        end = begin;
    }
    InterpolationDesc();
}

// Reads the fixed-position form, in which one or two characters stand for each option.
bool zorvoShaderDescriptor::SetOldStyleName(const char* name) {
    std::memset(m_value, 0, sizeof(m_value));
    const size_t len = name ? std::strlen(name) : 0;
    // Position 97 is the last one read without a length check, so a shorter name is refused. The
    // descriptor is then all zero, without derived values.
    if (len < 98) return false;
    const char* c = name;
    uint32_t* w = m_value;

    // Word 0.
    Put(w, 0, 5, 2, static_cast<uint32_t>(static_cast<unsigned char>(c[0])));
    // The character code itself is stored, cut to the field: '5' is 0x35 and its low three bits
    // are 5. The lamp count before it works the same way with two bits, so '3' gives 3.
    Put(w, 0, 7, 3, static_cast<uint32_t>(static_cast<unsigned char>(c[1])));
    if (c[2] == 'H')
        Put(w, 0, 10, 2, 2);
    else if (c[2] == 'A')
        Put(w, 0, 10, 2, 1);
    PutBit(w, 0, 12, c[3] == 'C');
    PutBit(w, 0, 13, c[4] == 'S');
    // The channel letter counts only after both "S" and "m"; without them the field keeps the 0
    // from the clearing above.
    if (c[4] == 'S' && c[5] == 'm') Put(w, 0, 14, 4, LegacyMapChannel(c[6]));
    if (c[7] == 'A') Put(w, 0, 18, 4, LegacyMapChannel(c[8]));
    PutBit(w, 0, 22, c[9] == 'C');
    PutBit(w, 0, 23, c[10] == 'D');
    PutBit(w, 0, 24, c[11] == 'N');
    PutBit(w, 0, 25, c[12] == 'L');
    PutBit(w, 0, 26, c[13] == 'd');
    PutBit(w, 0, 27, c[14] == 'n');
    PutBit(w, 0, 28, c[15] == 'a');
    PutBit(w, 0, 29, c[16] == 'v');

    // Word 1.
    for (uint32_t i = 0; i < 5; ++i)
        Put(w, 1, 4 * i, 4, static_cast<uint32_t>(static_cast<unsigned char>(c[17 + i])) - 1u);
    PutBit(w, 1, 20, c[22] == 'R');
    PutBit(w, 1, 21, c[23] == 'f');
    PutBit(w, 1, 22, c[24] == 'V');
    PutBit(w, 1, 23, c[25] == 'G');
    PutBit(w, 1, 24, c[26] == 'B');
    PutBit(w, 1, 25, c[27] == 'A');
    // These values are the ones written later as ALPHA_BLEND_OP; another letter leaves 0.
    switch (c[28]) {
    case 'a': Put(w, 1, 26, 2, 1); break;
    case 's': Put(w, 1, 26, 2, 2); break;
    case 'm': Put(w, 1, 26, 2, 3); break;
    default: break;
    }
    PutBit(w, 1, 28, c[29] == 'D');
    // Reversed compared with the other letters: depth testing is on unless a 'Z' stands here, and
    // depth writing on the next line is on unless there is a 'W'.
    PutBit(w, 1, 29, c[30] != 'Z');
    PutBit(w, 1, 30, c[31] != 'W');

    // Word 2.
    PutBit(w, 2, 1, c[32] == 'P');
    if (c[33] == 'n')
        Put(w, 2, 2, 4, 3);
    else if (c[33] == 'd')
        Put(w, 2, 2, 4, 1);
    PutBit(w, 2, 6, c[34] == 'S');
    PutBit(w, 2, 7, c[35] == 'S');
    PutBit(w, 2, 8, c[36] == 'P');
    // Both letters switch the cover map on. They differ in its space, 0 for 'C' and 1 for 'D'.
    if (c[37] == 'C') {
        SetBit(w, 2, 9);
    } else if (c[37] == 'D') {
        SetBit(w, 2, 9);
        Put(w, 2, 10, 2, 1);
    }
    PutBit(w, 2, 12, c[38] == 'T');
    PutBit(w, 2, 13, c[39] == 'p');
    PutBit(w, 2, 14, c[40] == '1');
    PutBit(w, 2, 15, c[41] == '2');
    PutBit(w, 2, 16, c[42] == '3');
    PutBit(w, 2, 17, c[43] == '4');
    // This bit lies in word 4 although its letter stands among those of word 2. Positions follow
    // the old name, not the word layout.
    PutBit(w, 4, 26, c[44] == 'D');
    PutBit(w, 2, 18, c[45] == 'P');
    if (c[46] == 'n')
        Put(w, 2, 19, 4, 3);
    else if (c[46] == 'd')
        Put(w, 2, 19, 4, 1);
    PutBit(w, 2, 23, c[47] == '5');
    PutBit(w, 2, 24, c[48] == '6');
    PutBit(w, 2, 25, c[49] == 'B');
    PutBit(w, 2, 26, c[50] == 'Y');
    PutBit(w, 2, 27, c[51] == 'F');
    PutBit(w, 2, 28, c[52] == 'h');
    if (c[53] == 'm') {
        SetBit(w, 2, 29);
        Put(w, 3, 0, 4, c[54] == 'n' ? 3u : 1u);
    }

    // Word 3: wrap codes S, T of the five samplers.
    for (uint32_t i = 0; i < 5; ++i) {
        // One digit holds both axes, counted from '1'. For '6', d is 5, which gives S = 5 / 3 = 1
        // (clamp) and T = 5 % 3 = 2 (mirror).
        const uint32_t d = static_cast<uint32_t>(static_cast<unsigned char>(c[55 + i])) -
                           static_cast<uint32_t>('1');
        uint32_t s = (d / 3u) & 3u;
        // Only 0 to 2 are wrap modes, so an S code of 3 falls back to repeat. T cannot reach 3,
        // being a remainder of 3.
        if (s == 3) s = 0;
        Put(w, 3, 4 + 4 * i, 2, s);
        Put(w, 3, 6 + 4 * i, 2, d % 3u);
    }
    if (c[60] == 'C') {
        SetBit(w, 3, 24);
        Put(w, 3, 25, 4, LegacyChannel(c[61]));
    }
    PutBit(w, 1, 31, c[62] == 'M');
    PutBit(w, 2, 0, c[63] == 'S');
    PutBit(w, 3, 29, c[64] == 'B');
    // The switch is in word 3 but its channel opens word 4, so the two have to be set together.
    if (c[65] == 'D') {
        SetBit(w, 3, 30);
        Put(w, 4, 0, 4, LegacyChannel(c[66]));
    }

    // Word 4.
    PutBit(w, 4, 4, c[67] == 'S');
    PutBit(w, 4, 5, c[68] == 'F');
    PutBit(w, 4, 6, c[69] == 'O');
    // Each position accepts only its own digit. A '2' at 71 sets the second rotation bit, and a
    // '0' at 76 sets the first projection bit, as that group counts from 0.
    for (uint32_t i = 0; i < 3; ++i) {
        PutBit(w, 4, 7 + i, c[70 + i] == static_cast<char>('1' + i));
        PutBit(w, 4, 10 + i, c[73 + i] == static_cast<char>('1' + i));
        PutBit(w, 4, 13 + i, c[76 + i] == static_cast<char>('0' + i));
    }
    PutBit(w, 4, 16, c[79] == 'Z');
    Put(w, 4, 17, 2, c[80] == 'a' ? 1u : (c[80] == 's' ? 2u : 0u));
    PutBit(w, 4, 19, c[81] == 'S');
    PutBit(w, 4, 20, c[82] == 'A');
    PutBit(w, 4, 21, c[83] == 's');
    PutBit(w, 4, 22, c[84] == 't');
    PutBit(w, 4, 23, c[85] == 'B');
    PutBit(w, 4, 24, c[86] == 's');
    PutBit(w, 4, 25, c[87] == 't');
    PutBit(w, 4, 27, c[88] == 'd');
    PutBit(w, 4, 28, c[89] == 'D');
    PutBit(w, 4, 29, c[90] == 'I');

    // Word 5.
    if (c[91] == 'D') Put(w, 5, 0, 4, LegacyChannel(c[92]));
    PutBit(w, 5, 4, c[93] == 'R');
    PutBit(w, 5, 5, c[94] == 'F');
    PutBit(w, 5, 6, c[95] == 'S');
    PutBit(w, 5, 7, c[96] == 'o');
    PutBit(w, 5, 8, c[97] == 'a');

    // Skinning and binormal, present only in names longer than 120 characters.
    const char skin = len > 121 ? c[121] : '_';
    const char binormal = len > 122 ? c[122] : '_';
    // '_' or a name too short for the position means no skinning. A '4' gives 1 | (4 << 1) = 9,
    // the same bits as SetBoneCondition.
    if (skin != '_')
        Put(w, 0, 0, 4, 1u | ((static_cast<uint32_t>(static_cast<unsigned char>(skin)) & 7u) << 1));
    PutBit(w, 0, 4, binormal == 'B');

    InterpolationDesc();
    return true;
}

// Rebuilds the derived words from the feature words. The steps depend on their order, since later
// ones test sampler, UV and interpolator bits that earlier ones have set.
void zorvoShaderDescriptor::InterpolationDesc() {
    uint32_t* w = m_value;
    // Saved because glass may switch the bit on below. When the bit starts clear, glass adds alpha
    // blending but not the blend state of step 10.
    const bool blendingAtStart = Bit(w, 1, 24);

    // 1. Initial derived values.
    w[8] = 0;
    w[9] = InitialWord9;
    w[10] = InitialWord10;
    for (uint32_t i = 11; i < NumWords; ++i) w[i] = 0;

    // 2. UV scroll needs the time value.
    if (Get(w, 2, 14, 3) != 0) SetBit(w, 8, 0);

    // 3. Distortion source.
    if (Bit(w, 4, 26)) SetBit(w, 8, Bit(w, 4, 27) ? 6 : 3);

    // 4-6. Overlay channels and strength.
    if (Bit(w, 0, 28)) Put(w, 8, 13, 4, Bit(w, 0, 27) ? 3u : 1u);
    // The overlay colour map supplies transparency unless overlay specular already uses channel 1.
    // That happens when overlay specular is on without an overlay normal map; with one, specular
    // moves to channel 3 and transparency stays available.
    if (Bit(w, 0, 26) && Get(w, 8, 13, 4) != 1) Put(w, 8, 17, 4, 1);
    if (Bit(w, 0, 26) || Bit(w, 0, 27)) SetBit(w, 8, 21);

    // 7. Specular channel.
    const uint32_t specularChannel = Get(w, 0, 14, 4);
    // Channels 3 and 1 only switch a sampler on, so the map can be read for specular without being
    // enabled as a normal or colour map. Channels 7 and 8 come from the vertex colour.
    if (specularChannel == 3)
        SetBit(w, 8, 3);
    else if (specularChannel == 1)
        SetBit(w, 8, 2);
    else if (specularChannel == 7 || specularChannel == 8)
        SetBit(w, 8, 22);

    // 8. Ambient occlusion channel; may switch its map on.
    const uint32_t aoChannel = Get(w, 0, 18, 4);
    // Unlike specular, channels 3 and 1 set the map's own bit in word 0. This must precede step
    // 14, which turns that bit into a sampler, and the reading of `normalMap` further down.
    if (aoChannel == 7 || aoChannel == 8)
        SetBit(w, 8, 22);
    else if (aoChannel == 3)
        SetBit(w, 0, 24);
    else if (aoChannel == 1)
        SetBit(w, 0, 23);

    // 9. Height map channel.
    const uint32_t heightChannel = Get(w, 2, 2, 4);
    if (heightChannel == 3)
        SetBit(w, 8, 3);
    else if (heightChannel == 1)
        SetBit(w, 8, 2);

    // 10. Blending state, from the blending bit as it was before glass below.
    if (blendingAtStart) SetBit(w, 8, 23);

    // 11. Transparency channel.
    uint32_t transparency = 0;
    // An explicit channel wins. Otherwise the colour texture supplies transparency, but only while
    // specular, ambient occlusion and height all leave channel 1 alone. With specular on channel 1
    // the result is 0.
    if (Bit(w, 3, 24))
        transparency = Get(w, 3, 25, 4);
    else if (Bit(w, 0, 23) && specularChannel != 1 && aoChannel != 1 && heightChannel != 1)
        transparency = 1;
    Put(w, 8, 9, 4, transparency);

    // 12. Glass implies alpha blending.
    const bool glass = Bit(w, 1, 23);
    // Has to follow step 10, which works on the blending bit as it stood at the start.
    if (glass) SetBit(w, 1, 24);

    // 13. Vertex colour reaches the fragment stage.
    if (Bit(w, 0, 22) || Bit(w, 1, 25) || Bit(w, 0, 29)) SetBit(w, 8, 22);

    // 14. Samplers of the maps.
    if (Bit(w, 0, 12)) SetBit(w, 8, 8);
    if (Bit(w, 0, 24)) SetBit(w, 8, 3);
    if (Bit(w, 0, 23)) SetBit(w, 8, 2);
    if (Bit(w, 0, 25)) SetBit(w, 8, 4);
    if (Bit(w, 2, 9)) SetBit(w, 8, 7);
    if (Bit(w, 0, 27)) SetBit(w, 8, 6);
    if (Bit(w, 0, 26)) SetBit(w, 8, 5);

    // 15. Samplers of the scalar channels.
    if (Bit(w, 3, 24)) SetChannelSampler(w, Get(w, 3, 25, 4));
    // The channel counts only when its switch is set. The one in word 5 has no switch and needs
    // none, since 0 selects no sampler.
    if (Bit(w, 3, 30)) SetChannelSampler(w, Get(w, 4, 0, 4));
    SetChannelSampler(w, Get(w, 5, 0, 4));

    // 16. Normal distortion reads the overlay normal sampler.
    if (Bit(w, 4, 28) && Bit(w, 8, 3)) SetBit(w, 8, 6);

    // 17. UV sets and UV fields of every sampled map.
    for (uint32_t m = 0; m < 5; ++m) {
        const MapUvFields& f = MapFields[m];
        // A map without a sampler keeps 7 in its UV fields, and the writer leaves out its defines.
        if (!Bit(w, 8, f.samplerBit)) continue;
        const uint32_t code = Get(w, 1, f.codeShift, 4);
        // k is the colour set and a the alpha set. Normal map code 7 gives k = 2 and a = 1, which
        // sets bits 31 and 30 of word 8, then NMAPC to 2 and NMAPA to 1.
        const uint32_t k = code / 3u;
        const uint32_t a = code % 3u;
        // A four-bit code can reach 15, making k as large as 5, and 29 + 3 would already shift
        // past the word. a is a remainder of 3 and needs no test.
        if (k <= 2) SetBit(w, 8, 29 + k);
        SetBit(w, 8, 29 + a);
        const UvField& all = UvFields[f.allField];
        const UvField& colour = UvFields[f.allField + 1];
        const UvField& alpha = UvFields[f.allField + 2];
        // With the colour discarded only the alpha field is filled, whether or not the two sets
        // agree.
        if (m == 0 && Bit(w, 5, 9)) {
            Put(w, alpha.word, alpha.shift, 3, a);
        } else if (k == a) {
            // When both sets agree one field serves all channels: code 4 gives k = a = 1, and for
            // the normal map only NMAP is set.
            Put(w, all.word, all.shift, 3, k);
        } else {
            Put(w, colour.word, colour.shift, 3, k);
            Put(w, alpha.word, alpha.shift, 3, a);
        }
    }

    // Read at this point so that a normal map switched on by ambient occlusion in step 8 is
    // included.
    const bool dirLamps = Get(w, 0, 5, 2) != 0;
    const bool pointLamps = Get(w, 0, 7, 3) != 0;
    const bool normalMap = Bit(w, 0, 24);
    const bool overlayNormal = Bit(w, 0, 27);
    const bool reflection = Bit(w, 1, 20);
    const bool velvet = Bit(w, 1, 22);
    const bool parallax = Bit(w, 2, 1);
    const bool overlayParallax = Bit(w, 2, 18);
    const bool glowA = Bit(w, 4, 20);
    const bool specular = Bit(w, 0, 13);

    // 18-20. Normal, tangent frame and view vector interpolators.
    if (dirLamps || pointLamps || Get(w, 0, 10, 2) == 2 || normalMap || overlayNormal ||
        reflection || velvet || glass || parallax || overlayParallax || glowA)
        SetBit(w, 9, 2);
    // Normal maps and parallax need the full tangent frame, so tangent and binormal are added to
    // the normal set above.
    if (normalMap || overlayNormal || parallax || overlayParallax) {
        SetBit(w, 9, 3);
        SetBit(w, 9, 4);
    }
    if (specular || reflection || velvet || glass || parallax || overlayParallax || glowA)
        SetBit(w, 9, 6);

    // 21. Offset view vector of the glow.
    if (glowA && Bit(w, 5, 7)) {
        SetBit(w, 9, 7);
        SetBit(w, 8, 24);
        SetBit(w, 8, 25);
    }

    // 22. Parallax works in tangent space.
    if (parallax || overlayParallax) SetBit(w, 8, 26);

    // 23. Shadow, cover and screen position interpolators.
    if (Bit(w, 2, 7)) {
        // Receiving shadows takes two interpolators, written later as USE_WPOS and USE_SHDW.
        SetBit(w, 9, 0);
        SetBit(w, 9, 8);
    }
    if (Bit(w, 2, 9)) SetBit(w, 9, 1);
    if (glass) SetBit(w, 9, 5);

    // 24-25.
    if (!dirLamps && !pointLamps) SetBit(w, 8, 27);
    if (Bit(w, 2, 8) || Bit(w, 2, 25)) SetBit(w, 8, 28);

    // 26. Fog factor placement.
    if (Bit(w, 2, 27)) {
        // The fog factor goes into a spare component where possible: w of the normal, widened to
        // 4, or else z of the first texture coordinate, widened to 3. Only when neither exists
        // does it get an interpolator of its own. This needs the results of steps 17 and 18.
        if (Bit(w, 9, 2)) {
            Put(w, 10, 24, 3, 4);
            Put(w, 11, 0, 3, 1);
        } else if (Bit(w, 8, 29)) {
            Put(w, 10, 27, 3, 3);
            Put(w, 11, 0, 3, 2);
        } else {
            SetBit(w, 9, 9);
        }
    }

    // 27-29.
    if ((w[8] & 0xFCu) != 0) SetBit(w, 8, 1);
    if (specular || reflection || glowA) SetBit(w, 11, 3);
    // Fat paint needs the vertex colour as an input even if nothing else passes it on;
    // GetAttributeID goes by this bit.
    if (Bit(w, 8, 22) || Bit(w, 5, 5)) SetBit(w, 11, 4);
}

// Clears options that describe render state, so descriptors that differ in nothing else end up
// with the same words and the same name.
void zorvoShaderDescriptor::ResetStateInfo() {
    m_value[1] &= ~0xFC000000u;              // blend operation, double side, depth, colour mask
    m_value[2] &= ~((1u << 0) | (1u << 13)); // stencil, point sampling
    // Bits 4 to 23 are the S and T codes of five samplers. The fog map channel below them and the
    // switches above them are kept.
    m_value[3] &= ~0x00FFFFF0u;              // wrap codes
    m_value[4] &= ~(1u << 6);                // opaque path
    InterpolationDesc();
}

void zorvoShaderDescriptor::GetAttributeID(std::vector<uint32_t>& ids) const {
    const uint32_t* w = m_value;
    // Ids are appended without clearing the vector, and they index zorvoShader::attributeNames.
    // Position is always present.
    ids.push_back(1);
    // The FAT option needs the normal as an input even when no interpolator carries it.
    if (Bit(w, 4, 5) || Bit(w, 9, 2)) ids.push_back(2);
    if (Bit(w, 9, 3)) ids.push_back(3);
    // A binormal calculated in the shader is not asked of the vertex data.
    if (Bit(w, 9, 4) && !Bit(w, 0, 4)) ids.push_back(4);
    // A texture coordinate set is left out when its projection bit is set, even though some map
    // uses it.
    for (uint32_t set = 0; set < 3; ++set)
        if (Bit(w, 8, 29 + set) && !Bit(w, 4, 13 + set)) ids.push_back(5 + set);
    if (Bit(w, 11, 4)) ids.push_back(9);
    // One influence needs an index but no weight, and two or more need both. Skinning with a
    // single matrix has 0 influences and asks for neither.
    const uint32_t influences = Get(w, 0, 1, 3);
    if (influences >= 2) {
        ids.push_back(10);
        ids.push_back(11);
    } else if (influences == 1) {
        ids.push_back(10);
    }
}

// Only reads the words, so the derived ones must be current. The text is collected in one string
// and written to the stream once at the end.
void zorvoShaderDescriptor::WriteShaderDefinition(const char* target, std::ostream& out) const {
    const uint32_t* w = m_value;
    std::string s;
    s.reserve(2048);

    // Set for "MAYA" alone; it changes how the interpolator lines end. A null or unknown target
    // gets the definitions without any platform lines in front.
    bool effectFile = false;
    if (target) {
        if (std::strcmp(target, "GL3FP") == 0) {
            s += "#define GLSL\n#define FP\n";
        } else if (std::strcmp(target, "GL3VP") == 0) {
            s += "#define GLSL\n#define VP\n";
        } else if (std::strcmp(target, "GLES2FP") == 0) {
            s += "#define GLSL\n#define FP\n#define ES2\n";
        } else if (std::strcmp(target, "GLES2VP") == 0) {
            s += "#define GLSL\n#define VP\n#define ES2\n";
        } else if (std::strcmp(target, "GLES3FP") == 0) {
            s += "#define GLSL\n#define FP\n#define ES3\n";
        } else if (std::strcmp(target, "GLES3VP") == 0) {
            s += "#define GLSL\n#define VP\n#define ES3\n";
        } else if (std::strcmp(target, "MAYA") == 0) {
            s += "#define CGFX\n";
            effectFile = true;
        }
    }

    auto flag = [&](uint32_t word, uint32_t bit, const char* literal) {
        if (Bit(w, word, bit)) Line(s, literal);
    };

    const uint32_t specularChannel = Get(w, 0, 14, 4);
    const uint32_t aoChannel = Get(w, 0, 18, 4);

    ValueLine(s, "#define NUM_DIR_LAMP ", Get(w, 0, 5, 2));
    ValueLine(s, "#define NUM_POINT_LAMP ", Get(w, 0, 7, 3));
    flag(8, 27, "#define NOLIGHT\n");
    flag(0, 12, "#define CLUT_LIGHT_ENABLE\n");
    flag(0, 13, "#define SPECULAR_ENABLE\n");
    // Depends on the channel and not on the specular switch, so a map channel can be defined
    // without SPECULAR_ENABLE.
    if (specularChannel != 0) {
        Line(s, "#define SPECULAR_MAP_ENABLE\n");
        ValueLine(s, "#define SPECULAR_MAP_CHANNEL ", specularChannel);
    }
    if (aoChannel != 0) {
        Line(s, "#define AMBIENT_OCCLUSION_ENABLE\n");
        ValueLine(s, "#define AMBIENT_OCCLUSION_CHANNEL ", aoChannel);
    }
    flag(0, 22, "#define VERTEX_DIFFUSE_COLOR_ENABLE\n");
    flag(1, 25, "#define VERTEX_ALPHA_ENABLE\n");
    flag(11, 4, "#define VERTEX_COLOR_ENABLE\n");
    flag(8, 22, "#define VERTEX_PAINT_ENABLE\n");
    flag(5, 5, "#define FAT_PAINT\n");
    flag(0, 23, "#define COLOR_MAP_ENABLE\n");
    flag(0, 24, "#define NORMAL_MAP_ENABLE\n");
    flag(0, 25, "#define LIGHT_MAP_ENABLE\n");
    if (Bit(w, 2, 9)) {
        Line(s, "#define COVER_MAP_ENABLE\n");
        ValueLine(s, "#define COVER_MAP_SPACE ", Get(w, 2, 10, 2));
    }
    flag(0, 26, "#define OVERLAY_COLOR_MAP_ENABLE\n");
    flag(5, 8, "#define OVERLAY_COLOR_MAP_ADD\n");
    flag(0, 27, "#define OVERLAY_NORMAL_MAP_ENABLE\n");
    flag(0, 29, "#define OVERLAY_VERTEX_ALPHA_ENABLE\n");
    if (Bit(w, 0, 28)) {
        Line(s, "#define OVERLAY_SPECULAR_MAP_ENABLE\n");
        ValueLine(s, "#define OVERLAY_SPECULAR_MAP_CHANNEL ", Get(w, 8, 13, 4));
    }
    if (Get(w, 8, 17, 4) == 1) ValueLine(s, "#define OVERLAY_TRANSPARENT_MAP_CHANNEL ", 1);
    flag(8, 21, "#define OVERLAY_STRENGTH_ENABLE\n");
    flag(1, 20, "#define REFLECTION_ENABLE\n");
    flag(1, 21, "#define FRESNEL_ENABLE\n");
    flag(1, 22, "#define VELVET_ENABLE\n");
    ValueLine(s, "#define AMBIENT_TYPE ", Get(w, 0, 10, 2));
    flag(1, 24, "#define ALPHA_BLENDING_ENABLE\n");
    ValueLine(s, "#define TRANSPARENT_MAP_CHANNEL ", Get(w, 8, 9, 4));
    ValueLine(s, "#define DIFFUSE_STR_MAP_CHANNEL ", Get(w, 4, 0, 4));
    flag(2, 6, "#define MAKE_SHADOW_ENABLE\n");
    flag(2, 7, "#define RECEIVE_SHADOW_ENABLE\n");
    flag(0, 0, "#define SKINNING_ENABLE\n");
    flag(8, 8, "#define CLUT_MAP_ENABLE\n");
    flag(2, 8, "#define POINT_PARTICLE_SHADER\n");
    flag(1, 28, "#define DOUBLE_SIDE\n");
    // Both depth settings are always written, as true or false, whereas most options appear only
    // when they are on.
    Line(s, Bit(w, 1, 29) ? "#define Z_ENABLE true\n" : "#define Z_ENABLE false\n");
    Line(s, Bit(w, 1, 30) ? "#define Z_WRITE_ENABLE true\n" : "#define Z_WRITE_ENABLE false\n");
    flag(2, 12, "#define ALPHA_TEST_ENABLE\n");
    flag(2, 13, "#define POINT_SAMPLING\n");
    flag(2, 14, "#define SCROLL_SET1\n");
    flag(2, 15, "#define SCROLL_SET2\n");
    flag(2, 16, "#define SCROLL_SET3\n");
    flag(8, 0, "#define TIME_ENABLE\n");
    flag(2, 17, "#define OFFSET_SET1\n");
    flag(2, 23, "#define OFFSET_SET2\n");
    flag(2, 24, "#define OFFSET_SET3\n");
    flag(4, 7, "#define ROTATION_SET1\n");
    flag(4, 8, "#define ROTATION_SET2\n");
    flag(4, 9, "#define ROTATION_SET3\n");
    flag(4, 10, "#define SCALE_SET1\n");
    flag(4, 11, "#define SCALE_SET2\n");
    flag(4, 12, "#define SCALE_SET3\n");
    flag(4, 26, "#define DISTORTION\n");
    flag(2, 25, "#define BILLBOARD\n");
    flag(2, 26, "#define YLOCK\n");
    flag(2, 27, "#define FOG\n");
    flag(2, 28, "#define HEIGHT_FOG\n");
    // The fog map needs height fog as well; its bit alone writes nothing.
    if (Bit(w, 2, 28) && Bit(w, 2, 29)) {
        Line(s, "#define FOG_MAP\n");
        ValueLine(s, "#define FOG_MAP_CHANNEL ", Get(w, 3, 0, 4));
    }
    flag(8, 28, "#define VIEW_INVERSE_MATRIX\n");
    flag(8, 24, "#define VIEW_MATRIX\n");
    flag(1, 23, "#define GLASS_MAP_ENABLE\n");
    if (Bit(w, 8, 23)) {
        Line(s, "#define ALPHA_BLEND_STATE_ENABLE\n");
        ValueLine(s, "#define ALPHA_BLEND_OP ", Get(w, 1, 26, 2));
    }
    flag(2, 1, "#define PARALLAX_MAP_ENABLE\n");
    if (Get(w, 2, 2, 4) != 0) ValueLine(s, "#define HEIGHT_MAP_CHANNEL ", Get(w, 2, 2, 4));
    flag(2, 18, "#define OL_PARALLAX_MAP_ENABLE\n");
    if (Get(w, 2, 19, 4) != 0) ValueLine(s, "#define OL_HEIGHT_MAP_CHANNEL ", Get(w, 2, 19, 4));
    flag(8, 26, "#define LOCAL_SPACE_VIEW\n");
    flag(8, 2, "#define COLOR_SAMPLER_ENABLE\n");
    flag(8, 3, "#define NORMAL_SAMPLER_ENABLE\n");
    flag(8, 4, "#define LIGHT_SAMPLER_ENABLE\n");
    flag(8, 7, "#define COVER_SAMPLER_ENABLE\n");
    flag(8, 5, "#define OVERLAY_COLOR_SAMPLER_ENABLE\n");
    flag(8, 6, "#define OVERLAY_NORMAL_SAMPLER_ENABLE\n");
    flag(1, 31, "#define COLOR_MASK_ENABLE\n");
    flag(2, 0, "#define STENCIL_ENABLE\n");
    flag(4, 4, "#define SATURATION\n");
    flag(5, 6, "#define SEPIA\n");
    flag(4, 5, "#define FAT\n");
    flag(4, 6, "#define OPAQUE_PATH\n");
    flag(0, 4, "#define CALC_BINORMAL\n");
    flag(4, 13, "#define PROJ_MAP0\n");
    flag(4, 14, "#define PROJ_MAP1\n");
    flag(4, 15, "#define PROJ_MAP2\n");
    flag(4, 16, "#define ZBIAS\n");
    flag(4, 27, "#define DISTORTION_SOURCE_OVERRAY\n");
    flag(4, 28, "#define NORMAL_DISTORTION\n");
    flag(4, 29, "#define LOCAL_INTENSITY\n");
    flag(3, 30, "#define DIFFUSE_STR_MAP_ENABLE\n");
    ValueLine(s, "#define DIFFUSE_LIGHT_MAP_CHANNEL ", Get(w, 5, 0, 4));
    Line(s, "#define LATE_DISCARD\n");

    static const char* const samplerNames[5] = {"COLOR_SAMPLER", "NORMAL_SAMPLER", "LIGHT_SAMPLER",
                                                "OVERLAY_COLOR_SAMPLER", "OVERLAY_NORMAL_SAMPLER"};
    // Each sampler takes four bits from bit 4 on, S before T. For the light sampler, i = 2, S is
    // at bit 12 and T at bit 14.
    for (uint32_t i = 0; i < 5; ++i) {
        WrapLines(s, samplerNames[i], Get(w, 3, 4 + 4 * i, 2), false);
        WrapLines(s, samplerNames[i], Get(w, 3, 6 + 4 * i, 2), true);
    }

    flag(8, 1, "#define SAMPLER_ENABLE\n");
    // Always written. A value of 0 next to SKINNING_ENABLE is the single-matrix case from
    // SetBoneCondition.
    ValueLine(s, "#define BONE_INFLUENCE ", Get(w, 0, 1, 3));
    flag(3, 29, "#define HALFTONE\n");
    flag(8, 29, "#define USE_TEX0\n");
    flag(8, 30, "#define USE_TEX1\n");
    flag(8, 31, "#define USE_TEX2\n");
    static const char* const useLines[10] = {
        "#define USE_WPOS\n", "#define USE_COUV\n", "#define USE_NOM\n",  "#define USE_TAN\n",
        "#define USE_BIN\n",  "#define USE_SPOS\n", "#define USE_VIEW\n", "#define USE_VIEW2\n",
        "#define USE_SHDW\n", "#define USE_FOG\n"};
    // The position in the table is the bit number in word 9, so a new interpolator name must go in
    // at its own bit.
    for (uint32_t i = 0; i < 10; ++i) flag(9, i, useLines[i]);
    ValueLine(s, "#define LIGHT_CALC ", Get(w, 4, 17, 2));
    flag(4, 19, "#define ENV_SPHERE\n");
    flag(4, 20, "#define GLOW_A\n");
    flag(4, 21, "#define GLOW_A_SUB\n");
    flag(4, 22, "#define GLOW_A_MAP\n");
    flag(4, 23, "#define GLOW_B\n");
    flag(4, 24, "#define GLOW_B_SUB\n");
    flag(4, 25, "#define GLOW_B_MAP\n");
    flag(5, 7, "#define GLOW_OFFSET\n");
    flag(8, 25, "#define VIEW_OFFSET\n");
    flag(11, 3, "#define SPECCONTRIB\n");
    flag(5, 4, "#define REFLECTION_ALPHA\n");

    // Interpolator declaration endings.
    {
        // Numbers only the interpolators in use, without gaps. In an effect file with TEX0, NOM
        // and VIEW, the second line is "#define TEXCOORD_NOM :TEXCOORD1,". For other targets the
        // line ends in " ;" and the count is not shown.
        int32_t counter = 0;
        auto interpolator = [&](const char* name) {
            s += "#define TEXCOORD_";
            s += name;
            if (effectFile) {
                s += " :TEXCOORD";
                AppendSigned(s, counter);
                s += ",\n";
            } else {
                s += " ;\n";
            }
            ++counter;
        };
        struct Interp {
            uint32_t word, bit;
            const char* name;
        };
        // The order here fixes the numbers, and it is not bit order: SPOS is bit 5 but comes after
        // VIEW and VIEW2.
        static const Interp before[12] = {{8, 29, "TEX0"}, {8, 30, "TEX1"}, {8, 31, "TEX2"},
                                          {9, 0, "WPOS"},  {9, 1, "COUV"},  {9, 2, "NOM"},
                                          {9, 3, "TAN"},   {9, 4, "BIN"},   {9, 6, "VIEW"},
                                          {9, 7, "VIEW2"}, {9, 5, "SPOS"},  {9, 8, "SHDW"}};
        for (const Interp& i : before)
            if (Bit(w, i.word, i.bit)) interpolator(i.name);
        const uint32_t pointLamps = Get(w, 0, 7, 3);
        // One interpolator for each point lamp, counted from 1: two lamps give PL01 and PL02.
        for (uint32_t j = 1; j <= pointLamps; ++j) {
            std::string name = "PL0";
            AppendUnsigned(name, j);
            interpolator(name.c_str());
        }
        // Bit 9 is set only when the fog factor found no spare component, so fog packed into
        // another interpolator adds no line here.
        if (Bit(w, 9, 9)) interpolator("FOG");
    }

    // UV sets of the map channels.
    for (const UvField& f : UvFields) {
        const uint32_t set = Get(w, f.word, f.shift, 3);
        // 7 is the starting value from InterpolationDesc and means that the channel has no set. A
        // colour map field of 1 gives "#define CMAP_UV vTexcoord1.xy".
        if (set == 7) continue;
        s += f.literal;
        AppendUnsigned(s, set);
        s += ".xy\n";
    }

    flag(5, 9, "#define DISCARD_COLOR_MAP_RGB;\n");

    // Texture units, in binding order.
    {
        struct Unit {
            uint32_t word, bit;
            const char* literal;
        };
        static const Unit units[11] = {
            {8, 2, "#define COLOR_TEXUNIT TEXUNIT"},   {8, 3, "#define NORMAL_TEXUNIT TEXUNIT"},
            {1, 20, "#define ENV_TEXUNIT TEXUNIT"},    {8, 4, "#define LIGHT_TEXUNIT TEXUNIT"},
            {8, 5, "#define OLCOLOR_TEXUNIT TEXUNIT"}, {8, 6, "#define OLNORMAL_TEXUNIT TEXUNIT"},
            {8, 8, "#define CLUT_TEXUNIT TEXUNIT"},    {1, 23, "#define BACK_TEXUNIT TEXUNIT"},
            {2, 7, "#define SHADOW_TEXUNIT TEXUNIT"},  {4, 22, "#define GLOWA_TEXUNIT TEXUNIT"},
            {4, 25, "#define GLOWB_TEXUNIT TEXUNIT"}};
        // Counts only the units in use. With just the colour and light samplers, colour gets
        // TEXUNIT0 and light TEXUNIT1, so adding a normal map moves light to TEXUNIT2.
        int32_t counter = 0;
        for (const Unit& u : units) {
            if (!Bit(w, u.word, u.bit)) continue;
            s += u.literal;
            AppendSigned(s, counter++);
            s += '\n';
        }
    }

    // The width is 3 unless the fog factor was placed in w, which made it 4.
    if (Get(w, 10, 24, 3) == 3)
        s += "#define NOM_VEC FLOAT3\n#define nom_vec float3\n";
    else
        s += "#define NOM_VEC FLOAT4\n#define nom_vec float4\n";
    // The same for the first texture coordinate: 2 as it starts, 3 when z carries the fog factor.
    if (Get(w, 10, 27, 3) == 2)
        s += "#define TEX0_VEC FLOAT2\n#define tex0_vec float2\n";
    else
        s += "#define TEX0_VEC FLOAT3\n#define tex0_vec float3\n";
    // The alias lets shader text use vFogFactor wherever it was packed. Code 0 writes no alias.
    if (Get(w, 11, 0, 3) == 1) s += "#define vFogFactor vNormal.w\n";
    if (Get(w, 11, 0, 3) == 2) s += "#define vFogFactor vTexcoord0.z\n";

    // Sampler registers: fixed index k, running register number.
    {
        struct Register {
            uint32_t word, bit;
        };
        // The position k names the macro and stays fixed for a texture, while the register number
        // closes gaps. With only colour and light in use, light is k = 3 and becomes "_T3 t1" and
        // "_S3 s1".
        static const Register registers[12] = {{8, 2}, {8, 3},  {1, 20}, {8, 4}, {8, 5},  {8, 6},
                                               {8, 8}, {1, 23}, {2, 7},  {8, 7}, {4, 22}, {4, 25}};
        int32_t counter = 0;
        for (uint32_t k = 0; k < 12; ++k) {
            if (!Bit(w, registers[k].word, registers[k].bit)) continue;
            s += "#define _T";
            AppendUnsigned(s, k);
            s += " t";
            AppendSigned(s, counter);
            s += "\n#define _S";
            AppendUnsigned(s, k);
            s += " s";
            AppendSigned(s, counter);
            s += '\n';
            ++counter;
        }
    }

    out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

} // namespace zorvo
