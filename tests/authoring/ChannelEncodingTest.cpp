// Bit writer, smallest-3 codes, packed components and packing layout searches, checked against
// independent references and the runtime's decoders.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <zorvo/authoring/detail/AnimPackingLayout.h>
#include <zorvo/authoring/detail/BitStreamWriter.h>
#include <zorvo/authoring/detail/ChannelEncoding.h>
#include <zorvo/authoring/detail/KeyReduction.h>
#include <zorvo/authoring/detail/zorvoMemoryWriter.h>
#include <zorvo/scene/anim/detail/FrameSetDecoder.h>

using namespace zorvo;

namespace {

constexpr float kS3 = 1.0f / 23169.768f;

// Copies the writer's whole bytes. Callers Flush first, so that bits of an unfinished last byte
// are included.
std::vector<uint8_t> Bytes(const BitStreamWriter& w) {
    return std::vector<uint8_t>(w.Data(), w.Data() + w.Size());
}

// Four independent normal samples have no preferred direction, so the normalised result is spread
// evenly over the unit sphere and each component gets its turn as the largest.
Vec<4> RandomUnitQuat(std::mt19937& rng) {
    std::normal_distribution<float> n(0.0f, 1.0f);
    Vec<4> q(n(rng), n(rng), n(rng), n(rng));
    return q.Normalize();
}

// Lays the 48-bit code out most significant byte first, the order DecodeSmallest3 is given: byte 0
// takes bits 47..40 (shift 40) and byte 5 takes bits 7..0 (shift 0).
std::vector<uint8_t> Code48(uint64_t code) {
    std::vector<uint8_t> b(6);
    for (int i = 0; i < 6; ++i) b[i] = uint8_t(code >> (40 - 8 * i));
    return b;
}

AnimationKey Key(float t, float x, float y, float z, float w) {
    AnimationKey k;
    k.time = t;
    k.value = Vec<4>(x, y, z, w);
    return k;
}

// The runtime's reading of one packed value written at bitOffset.
Vec<4> DecodeValue(const std::vector<uint8_t>& padded, uint64_t bitOffset,
                   const AnimPackingLayout& packing, bool rotation, float w) {
    float c[3];
    uint64_t at = bitOffset;
    for (int i = 0; i < 3; ++i) {
        const PackingComponent& pc = packing.component[i];
        // Fields lie back to back with no alignment, so each one starts where the previous width
        // ended. A component of width 0 leaves the offset where it is.
        const uint32_t field = ReadBitField(padded.data(), at, pc.Total());
        c[i] = DecodePackedComponent(field, pc.signBits, pc.exponentBits, pc.mantissaBits);
        at += pc.Total();
    }
    // A vector's w is not in the bit stream; the caller supplies it and it passes through
    // unchanged.
    if (!rotation) return Vec<4>(c[0], c[1], c[2], w);
    // The sum of squares is capped at 1 because quantised components can overshoot it slightly,
    // and the square root of a negative number would be NaN. The root is never negative, so the
    // result may be the negated form of the stored quaternion.
    const float omitted = std::sqrt(1.0f - std::min(1.0f, c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));
    Vec<4> q;
    int n = 0;
    // The three stored values fill the slots in x, y, z, w order, skipping the omitted one. With
    // omittedIndex 1 the result is (c[0], omitted, c[1], c[2]).
    for (int i = 0; i < 4; ++i) q[i] = uint32_t(i) == packing.omittedIndex ? omitted : c[n++];
    return q;
}

} // namespace

// Compares the writer with a plain list of bits over random widths 0 to 48, so fields straddle
// byte boundaries at many offsets.
TEST(BitStreamWriter, MatchesABitVectorReference) {
    std::mt19937_64 rng(1234);
    for (int round = 0; round < 200; ++round) {
        BitStreamWriter writer;
        std::vector<bool> reference;
        const int writes = int(rng() % 300);
        for (int i = 0; i < writes; ++i) {
            const uint32_t n = uint32_t(rng() % 49);
            const uint64_t value = rng(); // bits above n must be ignored
            writer.WriteBits(value, n);
            // The highest of the n bits goes first; this fixes the bit order the readers depend
            // on.
            for (int b = int(n) - 1; b >= 0; --b) reference.push_back((value >> b) & 1u);
        }
        writer.Flush();
        // Rounded up to whole bytes and zero-filled, so the comparison also requires Flush to pad
        // the last byte with zeros.
        std::vector<uint8_t> expected((reference.size() + 7) / 8, 0);
        for (size_t b = 0; b < reference.size(); ++b)
            if (reference[b]) expected[b / 8] |= uint8_t(0x80u >> (b % 8));
        ASSERT_EQ(Bytes(writer), expected) << "round " << round;
    }
}

TEST(BitStreamWriter, SmallCasesAndCopy) {
    BitStreamWriter three;
    three.WriteBits(0b101, 3);
    three.WriteBits(0xFFFF, 0); // writes nothing
    // Three bits 101 are padded on the right to 10100000, which is 0xA0.
    three.Flush();
    EXPECT_EQ(Bytes(three), std::vector<uint8_t>{0xA0});

    zorvoMemostream stream(64);
    zorvoMemoryWriter writer(&stream);
    BitStreamWriter bits;
    for (int i = 0; i < 1000; ++i) bits.WriteBits(uint64_t(i), 10); // past the first 256 bytes
    bits.CopyTo(writer);
    // 1000 values of 10 bits make 10000 bits, exactly 1250 bytes, so no partial byte is left over.
    EXPECT_EQ(stream.Size(), 1250u);
    EXPECT_EQ(stream.start[0], 0x00);
    EXPECT_EQ(stream.start[1], 0x00); // 0000000000 0000000001 ...
    // The value 1 occupies bits 10 to 19 and only its last bit is set. Bit 19 is the fourth bit of
    // byte 2, hence 0x10.
    EXPECT_EQ(stream.start[2], 0x10);
    EXPECT_FALSE(bits.Failed());
}

// Pins exact codes. Scaling truncates: 0 gives 16383.5 and is stored as 16383, while 0.5 gives
// 11584.88 + 16383.5 = 27968.38 and is stored as 27968. When magnitudes tie, the expected index is
// the first of the equal components.
TEST(Smallest3, KnownCodes) {
    struct Case {
        Vec<4> q;
        uint32_t index;
        uint32_t raw[3];
    };
    const float h = 0.70710677f;
    const Case cases[] = {
        {Vec<4>(0, 0, 0, 1), 3, {16383, 16383, 16383}},
        {Vec<4>(0.5f, 0.5f, 0.5f, 0.5f), 0, {27968, 27968, 27968}},
        {Vec<4>(0, -1, 0, 0), 1, {16383, 16383, 16383}},
        {Vec<4>(0, 0, h, h), 2, {16383, 16383, 32767}},
        // Off the unit sphere: +-0.8 * 23169.768 + 16383.5 saturates at 32767 and at 0.
        {Vec<4>(0.8f, 0.9f, 0.1f, 0.1f), 1, {32767, 18700, 18700}},
        {Vec<4>(-0.8f, 0.9f, 0.1f, 0.1f), 1, {0, 18700, 18700}},
    };
    for (const Case& c : cases) {
        const uint64_t code = EncodeSmallest3(c.q);
        // Layout from the top: bit 47 is zero, then three 15-bit values at bits 32, 17 and 2, then
        // the omitted index in the low two bits.
        EXPECT_EQ(code >> 47, 0u);
        EXPECT_EQ(code & 3u, c.index) << c.q.x << " " << c.q.y;
        EXPECT_EQ((code >> 32) & 0x7FFF, c.raw[0]);
        EXPECT_EQ((code >> 17) & 0x7FFF, c.raw[1]);
        EXPECT_EQ((code >> 2) & 0x7FFF, c.raw[2]);
    }
}

TEST(Smallest3, RandomQuaternionsThroughTheRuntimeDecoder) {
    std::mt19937 rng(99);
    for (int i = 0; i < 100000; ++i) {
        const Vec<4> q = RandomUnitQuat(rng);
        const uint64_t code = EncodeSmallest3(q);
        const std::vector<uint8_t> bytes = Code48(code);
        const Quat d = DecodeSmallest3(bytes.data());
        const Vec<4> r(d.x, d.y, d.z, d.w);
        const uint32_t omitted = uint32_t(code & 3);
        // Same hemisphere as the stored quaternion.
        const Vec<4> s = q[int(omitted)] < 0 ? Vec<4>(-q.x, -q.y, -q.z, -q.w) : q;
        for (int c = 0; c < 4; ++c) {
            // A stored component is off by at most one step. The omitted one is rebuilt from the
            // other three, and since none of them exceeds it in magnitude, their errors can at
            // worst add up to about three steps.
            const float bound = uint32_t(c) == omitted ? 3.0f * kS3 : kS3;
            ASSERT_LE(std::fabs(r[c] - s[c]), bound) << i << " component " << c;
        }
        // This takes q, not the flipped s, so it also requires RotationError to treat q and -q as
        // the same rotation.
        ASSERT_LE(RotationError(q, r), 3.0f * kS3) << i;
    }
}

// Sweeps the sign, exponent and mantissa widths that fit 32 bits, up to 10 exponent and 31
// mantissa bits, so the authoring decoder used while judging packings cannot drift from the
// runtime's.
TEST(PackedComponent, UnpackMatchesTheRuntimeBitForBit) {
    std::mt19937 rng(7);
    for (uint32_t s = 0; s <= 1; ++s)
        for (uint32_t e = 0; e <= 10; ++e)
            for (uint32_t m = 0; s + e + m <= 32 && m <= 31; ++m) {
                const PackingComponent w{s, e, m};
                const uint32_t total = s + e + m;
                for (int i = 0; i < 200; ++i) {
                    uint32_t code = rng();
                    // A 32-bit value must not be shifted by 32, so the full-width case skips the
                    // mask.
                    if (total < 32) code &= (uint32_t(1) << total) - 1;
                    // The first two rounds force the all-zeros and all-ones codes, which random
                    // draws would rarely hit in wide fields.
                    if (i == 0) code = 0;
                    if (i == 1) code = total < 32 ? (uint32_t(1) << total) - 1 : ~0u;
                    const float mine = UnpackComponent(w, code);
                    const float runtime = DecodePackedComponent(code, s, e, m);
                    uint32_t a, b;
                    // Comparing bit patterns tells -0 from +0 and lets equal NaNs match, which a
                    // float comparison would not.
                    std::memcpy(&a, &mine, 4);
                    std::memcpy(&b, &runtime, 4);
                    ASSERT_EQ(a, b) << "s " << s << " e " << e << " m " << m << " code " << code;
                }
            }
}

TEST(PackedComponent, FloatAndFixedForms) {
    // e = 8, m = 23 with a sign reproduces a single exactly.
    const PackingComponent full{1, 8, 23};
    for (float x : {0.0f, -0.0f, 1.0f, -3.25f, 1e-30f, 123456.78f, -7e20f})
        EXPECT_EQ(UnpackComponent(full, PackComponent(full, x)), x) << x;
    // Fixed point with 15 bits and a sign: 1 -> 0x7FFF, 0x8000 decodes to -32768 / 32767.
    const PackingComponent fixed{1, 0, 15};
    EXPECT_EQ(PackComponent(fixed, 1.0f), 0x7FFFu);
    EXPECT_EQ(PackComponent(fixed, 2.0f), 0x7FFFu);
    // Negative fixed-point codes are two's complement in the field's width: -32767 in 16 bits is
    // 0x8001.
    EXPECT_EQ(PackComponent(fixed, -1.0f), 0x8001u);
    EXPECT_FLOAT_EQ(UnpackComponent(fixed, 0x8000), -32768.0f / 32767.0f);
    EXPECT_EQ(PackComponent(fixed, std::nanf("")), 0u);
    // Without a sign bit, negatives clamp to 0.
    EXPECT_EQ(PackComponent(PackingComponent{0, 0, 8}, -0.5f), 0u);
    // 0.5 * 255 = 127.5, truncated to 127.
    EXPECT_EQ(PackComponent(PackingComponent{0, 0, 8}, 0.5f), 127u);
    // 31 mantissa bits: the code is formed in 64 bits and keeps its low 32.
    const PackingComponent wide{1, 0, 31};
    EXPECT_NEAR(UnpackComponent(wide, PackComponent(wide, 0.75f)), 0.75f, 1e-7f);
    EXPECT_NEAR(UnpackComponent(wide, PackComponent(wide, -0.999f)), -0.999f, 1e-7f);
    EXPECT_EQ(PackComponent(wide, 1.0f), 0x80000000u); // 2^31 wraps; a search rejects this packing
    // Float form: an exponent below the bias gives code 0, one above saturates.
    const PackingComponent small{1, 4, 10};
    EXPECT_EQ(PackComponent(small, 1e-6f), 0u);
    EXPECT_EQ(PackComponent(small, -1e9f), (1u << 14) | (15u << 10) | 1023u);
    EXPECT_EQ(PackComponent(PackingComponent{0, 0, 0}, 0.7f), 0u);
}

TEST(PackingSpec, U32FormAndStartSpecs) {
    AnimPackingLayout start = AnimPackingLayout::Start(false);
    EXPECT_EQ(start.Total(), 96u);
    // Read from the top, the word is three equal 10-bit groups, 1 1000 10111 (1 sign, 8 exponent
    // and 23 mantissa bits), followed by the 2-bit omitted index. Setting the index to 3 therefore
    // changes only the last digit, C to F.
    EXPECT_EQ(PackingSpecToU32(start), 0xC5F17C5Cu);
    start.omittedIndex = 3;
    EXPECT_EQ(PackingSpecToU32(start), 0xC5F17C5Fu);
    EXPECT_EQ(AnimPackingLayout::Start(true).Total(), 32u);
    // The values follow 128 - 2^(e-1): e = 5 gives 128 - 16 = 112, and e = 8 gives 0, a single's
    // own exponent range.
    const int32_t biases[] = {127, 126, 124, 120, 112, 96, 64, 0, -128, -384};
    for (uint32_t e = 1; e <= 10; ++e) EXPECT_EQ(ExponentBias(e), biases[e - 1]) << e;
}

TEST(PackingSpec, SpecialChannels) {
    // Capture has to start before the searches that are meant to fail, because their message is
    // read back from stdout below.
    testing::internal::CaptureStdout();
    // No keys: every width 0; omitted 0 for rotations, 3 otherwise.
    AnimPackingLayout r = AnimPackingLayout::Start(false), t = AnimPackingLayout::Start(false);
    ASSERT_TRUE(SearchPackingSpec({}, r, 0.001f, true));
    ASSERT_TRUE(SearchPackingSpec({}, t, 0.001f, false));
    EXPECT_EQ(r.Total(), 0u);
    EXPECT_EQ(r.omittedIndex, 0u);
    EXPECT_EQ(t.Total(), 0u);
    EXPECT_EQ(t.omittedIndex, 3u);

    // The start packing reproduces translations exactly: tolerance 0 fits.
    std::vector<AnimationKey> keys = {Key(0, 1.5f, 0.25f, 3e5f, 1), Key(1, -2.0f, 7.0f, 0.1f, 1)};
    AnimPackingLayout exact = AnimPackingLayout::Start(false);
    EXPECT_TRUE(SearchPackingSpec(keys, exact, 0.0f, false));
    // A negative tolerance fails every search over a key, with the message.
    AnimPackingLayout negative = AnimPackingLayout::Start(false);
    // An error is never below zero, so not even an exact packing can meet this tolerance.
    EXPECT_FALSE(SearchPackingSpec(keys, negative, -1e-6f, false));
    // A user value with y != 0 cannot fit: components 1 and 2 have no bits.
    AnimPackingLayout user = AnimPackingLayout::Start(true);
    EXPECT_FALSE(SearchPackingSpec({Key(0, 0.5f, 0.01f, 0, 0)}, user, 0.001f, false));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: unable to compress channel, tolerance is too low\n"),
              std::string::npos);

    // Never negative: no sign bits.
    std::vector<AnimationKey> positive;
    for (int i = 0; i < 20; ++i)
        positive.push_back(Key(float(i), 0.1f * float(i), 2.0f + float(i), 0.5f, 1));
    AnimPackingLayout unsignedSpec = AnimPackingLayout::Start(false);
    ASSERT_TRUE(SearchPackingSpec(positive, unsignedSpec, 0.0003f, false));
    for (const PackingComponent& c : unsignedSpec.component) EXPECT_EQ(c.signBits, 0u);

    // Zeros in the float form need 5 exponent bits at 0.0003 (code 0 decodes to 2^(bias - 127)).
    const std::vector<AnimationKey> zeros = {Key(0, 0, 0, 0, 0), Key(1, 1.5f, 0, 0, 0)};
    AnimPackingLayout four = AnimPackingLayout::Start(false),
                      five = AnimPackingLayout::Start(false);
    four.omittedIndex = five.omittedIndex = 3;
    // Only component 0 is narrowed; the others keep the start widths, so the outcome depends on x
    // alone. The zero in x comes back as 2^(120 - 127) = 0.0078 with 4 exponent bits, above
    // 0.0003, and as 2^(112 - 127) = 0.00003 with 5, below it.
    four.component[0] = PackingComponent{0, 4, 23};
    five.component[0] = PackingComponent{0, 5, 23};
    EXPECT_FALSE(SpecFits(zeros, four, 0.0003f, false));
    EXPECT_TRUE(SpecFits(zeros, five, 0.0003f, false));
}

// The start packing omits x. Near 1 a float rounds in steps of about 6e-8, and such an error in 1
// - sum shifts the rebuilt x by about 6e-8 / (2 * 0.0007) = 4e-5, well over the 1e-6 tolerance.
// The search must therefore go on to another omitted index rather than rely on its start being
// valid.
TEST(PackingSpec, AFittingCandidateReplacesAStartSpecThatDoesNot) {
    // x small: rebuilding it from 1 - (y^2 + z^2 + w^2) cancels; storing it does not.
    Vec<4> q(0.0007f, 0.3f, 0.4f, 0.0f);
    q.w = std::sqrt(1.0f - q.x * q.x - q.y * q.y - q.z * q.z);
    q.Normalize();
    const std::vector<AnimationKey> keys = {Key(0, q.x, q.y, q.z, q.w)};
    const float tolerance = 1e-6f;
    ASSERT_FALSE(SpecFits(keys, AnimPackingLayout::Start(false), tolerance, true));
    AnimPackingLayout packing = AnimPackingLayout::Start(false);
    ASSERT_TRUE(SearchPackingSpec(keys, packing, tolerance, true));
    EXPECT_NE(packing.omittedIndex, 0u);
    EXPECT_TRUE(SpecFits(keys, packing, tolerance, true));
}

// End to end: search a packing, write the keys with it, decode them with the runtime's functions
// and hold each key to the tolerance. Rounds cycle through rotation, vector and user channels.
TEST(PackingSpec, SearchedSpecsRoundTripThroughTheRuntimeDecoder) {
    std::mt19937 rng(2024);
    // Drawn evenly in the logarithm, so each decade from 1e-5 to 1e-2 is tried about equally
    // often.
    std::uniform_real_distribution<float> logTol(std::log(1e-5f), std::log(1e-2f));
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int round = 0; round < 60; ++round) {
        const float tolerance = std::exp(logTol(rng));
        const bool rotation = round % 3 == 0;
        const bool user = round % 3 == 2;
        std::vector<AnimationKey> keys;
        const float scale = std::pow(10.0f, float(int(rng() % 5)) - 2.0f);
        const float offset = unit(rng) * 3.0f;
        for (int k = 0; k < 40; ++k) {
            const float t = float(k) / 30.0f;
            if (rotation) {
                Vec<4> q(std::sin(t + float(round)), 0.3f * std::cos(2 * t), unit(rng) * 0.2f,
                         1.0f);
                // Moves the large w into z with its sign flipped, so odd rounds cover a different
                // omitted index and a negative omitted component.
                if (round % 2) q = Vec<4>(-q.x, q.z, -q.w, q.y);
                q.Normalize();
                keys.push_back(Key(t, q.x, q.y, q.z, q.w));
            } else if (user) {
                keys.push_back(Key(t, offset + scale * std::sin(3 * t), 0, 0, 0));
            } else {
                keys.push_back(Key(t, offset + scale * std::sin(t), scale * unit(rng),
                                   k % 7 == 0 ? 0.0f : scale * std::cos(t), 1.0f));
            }
        }
        AnimPackingLayout packing = AnimPackingLayout::Start(user);
        ASSERT_TRUE(SearchPackingSpec(keys, packing, tolerance, rotation)) << round;
        EXPECT_LE(packing.Total(), 96u);
        // Eight exponent bits already span a single's full range, so a wider field would gain
        // nothing.
        for (const PackingComponent& c : packing.component) EXPECT_LE(c.exponentBits, 8u);

        BitStreamWriter writer;
        for (const AnimationKey& key : keys) {
            if (rotation)
                PackRotation(writer, key.value, packing);
            else if (user)
                PackScalar(writer, key.value.x, packing);
            else
                PackVector(writer, key.value, packing);
        }
        writer.Flush();
        std::vector<uint8_t> padded = Bytes(writer);
        // Spare zero bytes keep reads near the last field inside the buffer, and leave it
        // non-empty even if a packing has no bits.
        padded.resize(padded.size() + 8, 0);
        for (size_t k = 0; k < keys.size(); ++k) {
            const Vec<4>& v = keys[k].value;
            // Keys take a fixed Total() bits each, so key k starts at k * Total(). For user
            // channels only x is written, which matches because the other two components have
            // width 0. Passing v.w keeps the unstored w out of the error.
            const Vec<4> d =
                DecodeValue(padded, uint64_t(k) * packing.Total(), packing, rotation, v.w);
            const float error = rotation ? RotationError(v, d) : VectorError(v, d);
            ASSERT_LE(error, tolerance) << "round " << round << " key " << k;
        }
    }
}
