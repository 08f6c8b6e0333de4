/*
 * Builds binary animation blobs in memory from key lists and records, for each channel, the values
 * that a correct decoder should return. EncodeAnimationBlob sorts the channels into lists, writes
 * tables, constants and frame sets in sequence, and patches sizes and offsets once the positions
 * are known. Values pass through PutValue, which encodes them and at once decodes them with the
 * reference routines, so the recorded keys include the loss of precision.
 * EncodedAnimation::Expected interpolates between those recorded keys. The remaining functions
 * make keys, packing words and ready-made inputs for tests.
 */
#include "AnimationBlobEncoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

namespace zorvo::test {

namespace {

// A growing byte buffer. Numbers are copied in the byte order of the host, and the Patch methods
// overwrite bytes that must already exist.
class ByteWriter {
public:
    size_t Pos() const { return bytes.size(); }
    void Align(size_t n) {
        while (bytes.size() % n) bytes.push_back(0);
    }
    void U16(uint16_t v) { Raw(&v, 2); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void F32(float v) { Raw(&v, 4); }
    void Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    // Keeps only the low 16 bits of v, so callers must pass values below 65536.
    void PatchU16(size_t at, uint32_t v) {
        const uint16_t x = static_cast<uint16_t>(v);
        std::memcpy(bytes.data() + at, &x, 2);
    }
    void PatchU32(size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

    std::vector<uint8_t> bytes;
};

class BitWriter {
public:
    // Appends the low bits of value, highest first, filling each byte from its top bit. Writing 5
    // in 3 bits to an empty writer gives the byte 0xA0. Unused low bits of the last byte stay
    // zero.
    void Write(uint64_t value, uint32_t bits) {
        for (uint32_t i = bits; i-- > 0;) {
            if (count_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (count_ % 8));
            ++count_;
        }
    }
    void CopyTo(ByteWriter& out) const { out.Raw(bytes_.data(), bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
    uint64_t count_ = 0;
};

// Splits a packing word into three groups of 10 bits, from the top down: 1 bit for s, 4 for e and
// 5 for m. The lowest two bits hold the index of the quaternion component that is left out.
struct PackingFields {
    uint32_t s[3], e[3], m[3], omitted;
    explicit PackingFields(uint32_t w) {
        for (uint32_t c = 0; c < 3; ++c) {
            s[c] = (w >> (31 - 10 * c)) & 1u;
            e[c] = (w >> (27 - 10 * c)) & 0xFu;
            m[c] = (w >> (22 - 10 * c)) & 0x1Fu;
        }
        omitted = w & 3u;
    }
    uint32_t Bits(uint32_t c) const { return s[c] + e[c] + m[c]; }
};

using Value = std::array<float, 4>;

// Writes one value in the class's encoding and returns it as the decoder reads it back.
Value PutValue(AnimClass cls, const float in[4], bool packed, uint32_t specWord, ByteWriter* raw,
               BitWriter* bits) {
    Value out = {0.0f, 0.0f, 0.0f, 0.0f};
    if (!packed) {
        if (cls == AnimClass::R) {
            uint8_t code[6];
            EncodeSmallest3(in, code);
            raw->Raw(code, 6);
            DecodeSmallest3Reference(code, out.data());
        } else if (cls == AnimClass::U) {
            raw->F32(in[0]);
            out[0] = in[0];
        } else {
            for (int k = 0; k < 3; ++k) {
                raw->F32(in[k]);
                out[k] = in[k];
            }
        }
        return out;
    }
    const PackingFields packing(specWord);
    if (cls == AnimClass::R) {
        float q[4] = {in[0], in[1], in[2], in[3]};
        // q and -q are the same rotation. The decoder rebuilds the omitted component as a positive
        // root, so the whole quaternion is negated when that component is negative.
        if (q[packing.omitted] < 0.0f)
            for (float& c : q) c = -c;
        float stored[3];
        uint32_t n = 0;
        for (uint32_t k = 0; k < 4; ++k)
            if (k != packing.omitted) stored[n++] = q[k];
        float decoded[3];
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t field =
                EncodePackedComponent(stored[c], packing.s[c], packing.e[c], packing.m[c]);
            bits->Write(field, packing.Bits(c));
            decoded[c] =
                DecodePackedComponentReference(field, packing.s[c], packing.e[c], packing.m[c]);
        }
        // Rounding can push the sum of squares slightly above 1; without the limit the root below
        // would be NaN.
        const float sum = std::min(1.0f, decoded[0] * decoded[0] + decoded[1] * decoded[1] +
                                             decoded[2] * decoded[2]);
        n = 0;
        for (uint32_t k = 0; k < 4; ++k)
            out[k] = k == packing.omitted ? std::sqrt(1.0f - sum) : decoded[n++];
        return out;
    }
    // A class U value has one component, but all three fields are still written, the other two
    // from zero. The bits in the stream therefore depend only on the packing word.
    const uint32_t components = cls == AnimClass::U ? 1 : 3;
    for (uint32_t c = 0; c < 3; ++c) {
        const float v = c < components ? in[c] : 0.0f;
        const uint32_t field = EncodePackedComponent(v, packing.s[c], packing.e[c], packing.m[c]);
        bits->Write(field, packing.Bits(c));
        if (c < components)
            out[c] =
                DecodePackedComponentReference(field, packing.s[c], packing.e[c], packing.m[c]);
    }
    return out;
}

// Samples the input keys at a whole frame, holding the first and last values outside their range.
// The keys must be non-empty and ascending by frame.
Value ValueAt(const AnimChannel& ch, uint32_t frame) {
    const auto& keys = ch.keys;
    auto toValue = [](const AnimKey& k) {
        return Value{k.value[0], k.value[1], k.value[2], k.value[3]};
    };
    if (frame <= keys.front().frame) return toValue(keys.front());
    if (frame >= keys.back().frame) return toValue(keys.back());
    // The search needs no bounds check, because frame is known to lie before the last key. A frame
    // exactly on a key gives u = 0 and so that key's value.
    size_t i = 1;
    while (keys[i].frame <= frame) ++i;
    const AnimKey& k0 = keys[i - 1];
    const AnimKey& k1 = keys[i];
    // With keys at frames 3 and 7, frame 4 gives u = 1 / 4.
    const double u = double(frame - k0.frame) / double(k1.frame - k0.frame);
    Value out{};
    if (ch.cls == AnimClass::R) {
        SlerpReference(k0.value, k1.value, u, out.data());
    } else {
        for (int c = 0; c < 4; ++c)
            out[c] = static_cast<float>(k0.value[c] + (k1.value[c] - k0.value[c]) * u);
    }
    return out;
}

bool HasKeyAt(const AnimChannel& ch, uint32_t frame) {
    for (const AnimKey& k : ch.keys)
        if (k.frame == frame) return true;
    return false;
}

} // namespace

// The inverse of PackingFields. Only omitted is masked, so s must fit 1 bit, e 4 bits and m 5
// bits, or they spill into the neighbouring field. For example, three groups of (1, 0, 15) with
// omitted 3 give 0x83E0F83F.
uint32_t MakePackingSpec(uint32_t s0, uint32_t e0, uint32_t m0, uint32_t s1, uint32_t e1,
                         uint32_t m1, uint32_t s2, uint32_t e2, uint32_t m2, uint32_t omitted) {
    return s0 << 31 | e0 << 27 | m0 << 22 | s1 << 21 | e1 << 17 | m1 << 12 | s2 << 11 | e2 << 7 |
           m2 << 2 | (omitted & 3u);
}

// Stores a unit quaternion in 48 bits by dropping its largest component and keeping the index. On
// a tie the lowest index wins, as the comparison is strict.
void EncodeSmallest3(const float qin[4], uint8_t out[6]) {
    float q[4] = {qin[0], qin[1], qin[2], qin[3]};
    uint32_t idx = 0;
    for (uint32_t i = 1; i < 4; ++i)
        if (std::fabs(q[i]) > std::fabs(q[idx])) idx = i;
    if (q[idx] < 0.0f)
        for (float& c : q) c = -c;
    uint64_t raw[3];
    uint32_t n = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        if (i == idx) continue;
        // The three smaller components lie within ±0.7071, which this maps to 0..32767. It
        // truncates: 0 becomes 16383, which decodes to about -0.00002, so even a zero doesn't
        // survive exactly.
        const float r = std::trunc(q[i] * 23169.768f + 16383.5f);
        raw[n++] = static_cast<uint64_t>(std::clamp(r, 0.0f, 32767.0f));
    }
    // From the top: an unused zero bit, three 15-bit values and the 2-bit index. The bytes go out
    // highest first, whatever the host's byte order.
    const uint64_t b = raw[0] << 32 | raw[1] << 17 | raw[2] << 2 | idx;
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(b >> (40 - 8 * i));
}

void DecodeSmallest3Reference(const uint8_t code[6], float q[4]) {
    uint64_t b = 0;
    for (int i = 0; i < 6; ++i) b = b << 8 | code[i];
    const uint32_t idx = b & 3u;
    const float c[3] = {(float((b >> 32) & 0x7FFF) - 16383.5f) / 23169.768f,
                        (float((b >> 17) & 0x7FFF) - 16383.5f) / 23169.768f,
                        (float((b >> 2) & 0x7FFF) - 16383.5f) / 23169.768f};
    // The max keeps the root real when rounding has made the three squares add up to more than 1.
    const float omitted = std::sqrt(std::max(0.0f, 1.0f - c[0] * c[0] - c[1] * c[1] - c[2] * c[2]));
    uint32_t n = 0;
    for (uint32_t i = 0; i < 4; ++i) q[i] = i == idx ? omitted : c[n++];
}

// Encodes one component as a small float when e is not 0, as a fixed-point number when only m is
// set, and as 0 when both are 0. The result fits 32 bits only if s + e + m is at most 32.
uint32_t EncodePackedComponent(float value, uint32_t s, uint32_t e, uint32_t m) {
    if (e != 0) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        const uint32_t sign = s ? bits >> 31 : 0;
        // Moves the exponent from the bias of a 32-bit float to that of an e-bit field. With e = 5
        // the difference is 128 - 16 = 112, so the 127 of 1.0f becomes 15; with e = 8 it is 0 and
        // the exponent is unchanged.
        const int64_t biased = int64_t((bits >> 23) & 0xFF) - (128 - (int64_t{1} << (e - 1)));
        // Exponents out of range are held at the lowest or highest field value, while the mantissa
        // is kept as it is.
        const uint64_t fe = uint64_t(std::clamp<int64_t>(biased, 0, (int64_t{1} << e) - 1));
        const uint64_t mant = bits & 0x7FFFFF;
        // A short mantissa is cut, not rounded; one longer than 23 bits is filled with zeros at
        // the low end.
        const uint64_t fm = m <= 23 ? mant >> (23 - m) : mant << (m - 23);
        return static_cast<uint32_t>(uint64_t{sign} << (e + m) | fe << m | fm);
    }
    if (m == 0) return 0;
    const double scale = double((uint64_t{1} << m) - 1);
    // The lower limit is one step beyond -scale when there is a sign bit: with m = 15 the range is
    // -32768..32767, and 1.0 maps to 32767. Without a sign bit negative values become 0.
    const double lo = s ? -double(uint64_t{1} << m) : 0.0;
    const double v = std::clamp(std::nearbyint(double(value) * scale), lo, scale);
    const int64_t iv = static_cast<int64_t>(v);
    // Keeps the two's complement form in s + m bits: for m = 15 with a sign, -1.0 is -32767,
    // stored as 0x8001.
    return static_cast<uint32_t>(uint64_t(iv) & ((uint64_t{1} << (s + m)) - 1));
}

float DecodePackedComponentReference(uint32_t field, uint32_t s, uint32_t e, uint32_t m) {
    const uint64_t f = field;
    const bool negative = s && ((f >> (e + m)) & 1u);
    if (e != 0) {
        const int64_t fe = int64_t((f >> m) & ((uint64_t{1} << e) - 1));
        // Returns to the exponent of a 32-bit float: with e = 5 a field of 15 gives 15 + 128 - 16
        // = 127, the exponent of 1.0.
        const int64_t exponent = fe + 128 - (int64_t{1} << (e - 1));
        const uint64_t fm = f & ((uint64_t{1} << m) - 1);
        // Reached only when e is above 8, where the field can express exponents smaller than a
        // float has. The result is plain zero, even with the sign bit set.
        if (exponent < 0) return 0.0f;
        uint32_t bits;
        // Exponent 255 is infinity or NaN, depending on the mantissa. Anything higher gets a
        // mantissa of all ones, and so is NaN.
        if (exponent >= 255) {
            const uint64_t mant =
                exponent >= 256 ? 0x7FFFFF : (m <= 23 ? fm << (23 - m) : fm >> (m - 23));
            bits = uint32_t(negative) << 31 | 255u << 23 | uint32_t(mant);
            float out;
            std::memcpy(&out, &bits, 4);
            return out;
        }
        const uint64_t mant = m <= 23 ? fm << (23 - m) : fm >> (m - 23);
        // Exponent 0 means a subnormal number without the implicit leading bit; other exponents
        // add that bit as 2^23. The arithmetic is done in double, so the scaling itself loses
        // nothing.
        const double magnitude =
            exponent == 0 ? std::ldexp(double(mant), -149)
                          : std::ldexp(double(mant + (uint64_t{1} << 23)), int(exponent) - 150);
        return static_cast<float>(negative ? -magnitude : magnitude) == 0.0f && negative
                   ? -0.0f
                   : static_cast<float>(negative ? -magnitude : magnitude);
    }
    if (m == 0) return 0.0f;
    const uint32_t width = s + m;
    int64_t v = int64_t(f & ((uint64_t{1} << width) - 1));
    // Extends the sign: the 16-bit field 0x8001 is 32769, minus 65536 gives -32767, and the
    // division below yields -1.0.
    if (negative) v -= int64_t{1} << width;
    return static_cast<float>(double(v) / double((uint64_t{1} << m) - 1));
}

void SlerpReference(const float pin[4], const float q[4], double u, float out[4]) {
    double p[4] = {pin[0], pin[1], pin[2], pin[3]};
    double dot = p[0] * q[0] + p[1] * q[1] + p[2] * q[2] + p[3] * q[3];
    // Flipping one end keeps the rotation but takes the shorter arc.
    if (dot < 0) {
        for (double& c : p) c = -c;
        dot = -dot;
    }
    double w0 = 1.0 - u, w1 = u;
    // For nearly equal rotations sin(theta) approaches zero, so the linear weights are kept
    // instead of dividing by it. The result is not normalised afterwards.
    if (dot < 0.999) {
        const double theta = std::acos(std::min(1.0, dot));
        w0 = std::sin((1.0 - u) * theta) / std::sin(theta);
        w1 = std::sin(u * theta) / std::sin(theta);
    }
    for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(p[c] * w0 + q[c] * w1);
}

// Gives the value for a possibly fractional frame x. It works from the decoded keys in stored, not
// from the input, and holds the end values outside the range. The channel needs at least one
// stored key, so one given without keys must not be asked for.
void EncodedAnimation::Expected(size_t channel, double x, float out[4]) const {
    const auto& keys = stored[channel];
    auto copy = [&](const StoredKey& k) { std::memcpy(out, k.value, sizeof k.value); };
    if (keys.size() == 1 || x <= keys.front().frame) return copy(keys.front());
    if (x >= keys.back().frame) return copy(keys.back());
    size_t i = 1;
    while (keys[i].frame <= x) ++i;
    const StoredKey& k0 = keys[i - 1];
    const StoredKey& k1 = keys[i];
    const double u = (x - k0.frame) / double(k1.frame - k0.frame);
    if (classes[channel] == AnimClass::R) {
        SlerpReference(k0.value, k1.value, u, out);
        return;
    }
    for (int c = 0; c < 4; ++c)
        out[c] = static_cast<float>(k0.value[c] + (k1.value[c] - k0.value[c]) * u);
}

// Channel order in result.stored and result.classes follows the input, whereas the blob is written
// in list order; the lists hold input positions to link the two.
EncodedAnimation EncodeAnimationBlob(const AnimationBlobInput& in) {
    EncodedAnimation result;
    result.stored.resize(in.channels.size());
    for (const AnimChannel& ch : in.channels) result.classes.push_back(ch.cls);

    // Lists: per class, constant then animated channels in ascending index.
    std::vector<size_t> lists[8];
    for (size_t c = 0; c < in.channels.size(); ++c) {
        const AnimChannel& ch = in.channels[c];
        // A channel without keys is left out of the blob, and its stored list stays empty.
        if (ch.keys.empty()) continue;
        const uint32_t k = static_cast<uint32_t>(ch.cls);
        lists[(ch.keys.size() == 1 ? 0 : 4) + k].push_back(c);
    }
    // Channels of one class that share an index keep their input order.
    for (auto& list : lists)
        std::stable_sort(list.begin(), list.end(), [&](size_t a, size_t b) {
            return in.channels[a].index < in.channels[b].index;
        });

    // Frame sets, cut as the compiler does: at most maxIntraFrames intra frames, the last frame
    // never an intra frame.
    struct Set {
        uint32_t start, n;
    };
    std::vector<Set> sets;
    for (uint32_t start = 0; start < in.numFrames;) {
        // Leaves room for the next set's start, and the condition avoids unsigned wrap-around near
        // the end. With 20 frames and a maximum of 8, the sets start at 0, 9, 18 and 19, with 8,
        // 8, 0 and 0 intra frames.
        const uint32_t room = in.numFrames >= start + 2 ? in.numFrames - start - 2 : 0;
        const uint32_t n = std::min(in.maxIntraFrames, room);
        sets.push_back({start, n});
        start += n + 1;
    }

    ByteWriter w;
    // Reserves the header as zeros; it is patched at the end, and bytes not set there stay zero.
    w.bytes.resize(96, 0);
    // Index tables.
    for (uint32_t list = 0; list < 8; ++list) {
        // The filler equals the number of user channels or joints, so it is one past the last
        // index in range.
        const uint16_t filler = (list & 3u) == 3u ? in.numUserChannels : in.numJoints;
        for (size_t c : lists[list]) w.U16(in.channels[c].index);
        const size_t count = lists[list].size();
        // The first table is padded to a multiple of 8 entries and the others to 4: nine entries
        // become 16 in the first, 12 in another.
        const size_t padded = list == 0 ? (count + 7) & ~size_t{7} : (count + 3) & ~size_t{3};
        for (size_t i = count; i < padded; ++i) w.U16(filler);
    }
    // Constant sections.
    uint32_t constPos[4];
    for (uint32_t k = 0; k < 4; ++k) {
        const AnimClass cls = static_cast<AnimClass>(k);
        // Raw sections need alignment for their values. Packed ones are bit streams that simply
        // start on the next byte.
        if (!in.packed) w.Align(k == 3 ? 4 : 16);
        constPos[k] = static_cast<uint32_t>(w.Pos());
        BitWriter bits;
        for (size_t c : lists[k]) {
            const Value v =
                PutValue(cls, in.channels[c].keys[0].value, in.packed, in.constSpec[k], &w, &bits);
            result.stored[c].push_back({0, {v[0], v[1], v[2], v[3]}});
        }
        if (in.packed) bits.CopyTo(w);
    }
    uint32_t specsPos = 0;
    if (in.packed) {
        w.Align(4);
        specsPos = static_cast<uint32_t>(w.Pos());
        // For each class, one word shared by its constants comes first, followed by one word per
        // animated channel in the order of its list.
        for (uint32_t k = 0; k < 4; ++k) {
            w.U32(in.constSpec[k]);
            for (size_t c : lists[4 + k]) w.U32(in.channels[c].packingSpec);
        }
    }
    w.Align(16);
    const uint32_t dmaPos = static_cast<uint32_t>(w.Pos());
    // Only space is taken here, 8 bytes per set, because an entry depends on where its set and the
    // following one end up.
    w.bytes.resize(w.Pos() + 8 * sets.size(), 0);
    w.Align(4);
    const uint32_t infoPos = static_cast<uint32_t>(w.Pos());
    for (const Set& s : sets) {
        w.U16(static_cast<uint16_t>(s.start));
        w.U16(static_cast<uint16_t>(s.n));
    }
    w.Align(16);
    const uint32_t sizeHeader = static_cast<uint32_t>(w.Pos());

    uint32_t weightsPos = 0, weightsSize = 0;
    // The user weights are written only together with joint weights; without the latter both
    // position and size stay 0.
    if (!in.jointWeights.empty()) {
        w.Align(16);
        weightsPos = static_cast<uint32_t>(w.Pos());
        w.Raw(in.jointWeights.data(), in.jointWeights.size());
        w.Align(4);
        w.Raw(in.userWeights.data(), in.userWeights.size());
        w.Align(16);
        weightsSize = static_cast<uint32_t>(w.Pos()) - weightsPos;
    }

    // Frame sets.
    std::vector<uint32_t> setStart(sets.size()), poseEnd(sets.size());
    const size_t numAnimated =
        lists[4].size() + lists[5].size() + lists[6].size() + lists[7].size();
    for (size_t j = 0; j < sets.size(); ++j) {
        const Set& s = sets[j];
        w.Align(16);
        setStart[j] = static_cast<uint32_t>(w.Pos());
        const size_t sizesAt = w.Pos();
        // Room for eight 16-bit section sizes, patched once the sections of this set are written.
        w.bytes.resize(w.Pos() + 16, 0);
        size_t marks[10];
        for (uint32_t k = 0; k < 4; ++k) {
            // Aligning before the mark is taken counts the padding as part of the preceding
            // section.
            if (k == 3) w.Align(4);
            marks[k] = w.Pos();
            BitWriter bits;
            for (size_t c : lists[4 + k]) {
                const AnimChannel& ch = in.channels[c];
                // A set opens with a complete pose of the animated channels, so a channel without
                // a key on this frame gets an interpolated value. That value is recorded as a key
                // too, since a decoder starts from it.
                const Value v0 = ValueAt(ch, s.start);
                const Value v = PutValue(ch.cls, v0.data(), in.packed, ch.packingSpec, &w, &bits);
                result.stored[c].push_back({s.start, {v[0], v[1], v[2], v[3]}});
            }
            if (in.packed) bits.CopyTo(w);
        }
        poseEnd[j] = static_cast<uint32_t>(w.Pos());
        marks[4] = w.Pos();
        // One bit per channel and intra frame tells whether a key follows, with all frames of one
        // channel together. Keys at 0, 3, 7, 12 and 19 in a set starting at 0 with 8 intra frames
        // give 00100010.
        BitWriter stream;
        for (uint32_t k = 0; k < 4; ++k)
            for (size_t c : lists[4 + k])
                for (uint32_t i = 1; i <= s.n; ++i)
                    stream.Write(HasKeyAt(in.channels[c], s.start + i), 1);
        if (numAnimated && s.n) stream.CopyTo(w);
        // Key values follow the same channel and frame order as the bits above, which is what lets
        // the two be matched.
        for (uint32_t k = 0; k < 4; ++k) {
            if (k == 3) w.Align(4);
            marks[5 + k] = w.Pos();
            BitWriter bits;
            for (size_t c : lists[4 + k]) {
                const AnimChannel& ch = in.channels[c];
                for (uint32_t i = 1; i <= s.n; ++i) {
                    if (!HasKeyAt(ch, s.start + i)) continue;
                    const Value v0 = ValueAt(ch, s.start + i);
                    const Value v =
                        PutValue(ch.cls, v0.data(), in.packed, ch.packingSpec, &w, &bits);
                    result.stored[c].push_back({s.start + i, {v[0], v[1], v[2], v[3]}});
                }
            }
            if (in.packed) bits.CopyTo(w);
        }
        w.Align(16);
        marks[9] = w.Pos();
        // Sizes: InitialR..InitialU, then IntraR..IntraU (each to the next section's start).
        const size_t initialEnds[4] = {marks[1], marks[2], marks[3], marks[4]};
        const size_t intraEnds[4] = {marks[6], marks[7], marks[8], marks[9]};
        for (uint32_t k = 0; k < 4; ++k) {
            w.PatchU16(sizesAt + 2 * k, static_cast<uint32_t>(initialEnds[k] - marks[k]));
            w.PatchU16(sizesAt + 8 + 2 * k, static_cast<uint32_t>(intraEnds[k] - marks[5 + k]));
        }
    }
    w.Align(16);
    for (size_t j = 0; j < sets.size(); ++j) {
        // The size runs past this set to the end of the next set's opening pose, rounded up to 16,
        // because interpolating after the last intra frame needs that pose. The last set has no
        // successor and gets 0.
        const uint32_t size =
            j + 1 < sets.size() ? ((poseEnd[j + 1] + 15u) & ~15u) - setStart[j] : 0;
        w.PatchU16(dmaPos + 8 * j + 2, size);
        w.PatchU32(dmaPos + 8 * j + 4, setStart[j]);
        result.sets.push_back({sets[j].start, sets[j].n, setStart[j], size});
    }
    // Animated channels end on the final pose; duplicates of a frame keep the first value.
    for (auto& keys : result.stored)
        keys.erase(
            std::unique(keys.begin(), keys.end(),
                        [](const StoredKey& a, const StoredKey& b) { return a.frame == b.frame; }),
            keys.end());

    // Header.
    auto& b = w.bytes;
    auto put16 = [&](size_t at, uint32_t v) { w.PatchU16(at, v); };
    auto put32 = [&](size_t at, uint32_t v) { w.PatchU32(at, v); };
    put32(0, 0x45413034u);
    // The duration counts intervals, not frames: 20 frames at 30 per second last 19 / 30 seconds.
    // A single frame gives 0.
    const float duration = in.numFrames > 1 ? float(in.numFrames - 1) / in.sampleFrequency : 0.0f;
    std::memcpy(b.data() + 4, &duration, 4);
    std::memcpy(b.data() + 8, &in.sampleFrequency, 4);
    put16(12, sizeHeader);
    put16(14, in.numJoints);
    put16(16, in.numFrames);
    put16(18, static_cast<uint32_t>(sets.size()));
    put16(20, 0x4000);
    // These are the real channel counts, without the filler entries of the index tables.
    for (uint32_t k = 0; k < 8; ++k) put16(22 + 2 * k, static_cast<uint32_t>(lists[k].size()));
    put16(38, in.packed ? 0xF : 0);
    put32(40, weightsSize);
    put32(44, weightsPos);
    // From here on, except for the name hash, offsets are relative to the header field that holds
    // them, whereas the weights position above counts from the start of the blob.
    put32(48, dmaPos - 48);
    put32(52, infoPos - 52);
    for (uint32_t k = 0; k < 4; ++k) put32(56 + 4 * k, constPos[k] - (56 + 4 * k));
    put32(72, in.packed ? specsPos - 72 : 0);
    put32(92, in.nameHash);

    result.dmaArrayPos = dmaPos;
    result.infoArrayPos = infoPos;
    result.weightsPos = weightsPos;
    // b refers to the writer's own buffer, so this empties w; nothing may be written after it.
    result.bytes = std::move(b);
    return result;
}

// Makes a unit quaternion from an axis and an angle in radians. The axis may have any length
// except zero, as sn divides by it. Axis (0, 0, 1) with angle 0 gives (0, 0, 0, 1).
AnimKey RotationKey(uint32_t frame, float ax, float ay, float az, float angle) {
    const float len = std::sqrt(ax * ax + ay * ay + az * az);
    const float sn = std::sin(angle * 0.5f) / len;
    return {frame, {ax * sn, ay * sn, az * sn, std::cos(angle * 0.5f)}};
}

AnimKey VectorKey(uint32_t frame, float x, float y, float z) { return {frame, {x, y, z, 0.0f}}; }

AnimKey ScalarKey(uint32_t frame, float v) { return {frame, {v, 0.0f, 0.0f, 0.0f}}; }

AnimKey RandomKey(AnimClass k, uint32_t frame, std::mt19937& rng, float axisZ, float angleScale) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    if (k == AnimClass::R)
        return RotationKey(frame, unit(rng), unit(rng), unit(rng) + axisZ, angleScale * unit(rng));
    if (k == AnimClass::U) return ScalarKey(frame, unit(rng));
    return VectorKey(frame, unit(rng), 2.0f * unit(rng), unit(rng));
}

// Picks random packings whose components each fit 32 bits. Of eight forms, one has neither
// exponent nor mantissa, three are fixed-point and four are floating-point.
uint32_t RandomAcceptedPacking(std::mt19937& rng, bool omitted) {
    uint32_t f[9];
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t s = rng() % 2, form = rng() % 8;
        uint32_t e = 0, m = 0;
        if (form >= 1 && form <= 3) {
            // Gives s + m of at most 31.
            m = 1 + rng() % (31 - s);
        } else if (form >= 4) {
            e = 1 + rng() % 10;
            // Limits the mantissa to what is left of 32 bits, and to 31, the largest value its
            // 5-bit field can hold. With s = 1 and e = 10 that is 21.
            m = rng() % (std::min(31u, 32 - s - e) + 1);
        }
        f[3 * c] = s, f[3 * c + 1] = e, f[3 * c + 2] = m;
    }
    return MakePackingSpec(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8],
                           omitted ? rng() % 4 : 0);
}

// Only joint 0 moves, by one unit along x per frame, so the expected position at a frame equals
// its number. Use at least 2 frames, so that its two keys fall on different frames.
std::string MovingAnimation(uint16_t joints, uint32_t nameHash, uint32_t frames) {
    AnimationBlobInput in;
    in.numJoints = joints;
    in.numFrames = frames;
    in.nameHash = nameHash;
    for (uint16_t j = 0; j < joints; ++j) {
        in.channels.push_back({AnimClass::R, j, {RotationKey(0, 0, 0, 1, 0)}});
        std::vector<AnimKey> t{VectorKey(0, 0, 0, 0)};
        if (j == 0) t.push_back(VectorKey(frames - 1, float(frames - 1), 0, 0));
        in.channels.push_back({AnimClass::T, j, t});
        in.channels.push_back({AnimClass::S, j, {VectorKey(0, 1, 1, 1)}});
    }
    const std::vector<uint8_t> bytes = EncodeAnimationBlob(in).bytes;
    // The length is passed explicitly because the blob contains zero bytes.
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Mixes constant and animated channels, with keys both on and between set starts; the last key of
// each animated channel is on the final frame, 19.
AnimationBlobInput SampleAnimationInput(bool packed) {
    AnimationBlobInput in;
    in.sampleFrequency = 30.0f;
    in.numFrames = 20;
    in.numJoints = 4;
    in.numUserChannels = 2;
    in.maxIntraFrames = 8;
    in.packed = packed;
    // Three signed 15-bit fixed-point fields make 48 bits per rotation, with component 3 omitted.
    const uint32_t rotSpec = MakePackingSpec(1, 0, 15, 1, 0, 15, 1, 0, 15, 3);
    // With 1 + 8 + 23 bits these fields hold a whole 32-bit float, so packing loses nothing.
    const uint32_t vecSpec = MakePackingSpec(1, 8, 23, 1, 8, 23, 1, 8, 23);
    // There is no sign bit here, so the scales in the sample must not be negative.
    const uint32_t sclSpec = MakePackingSpec(0, 8, 23, 0, 8, 23, 0, 8, 23);
    // The second and third fields have zero width, so a user value takes 32 bits in total.
    const uint32_t usrSpec = MakePackingSpec(1, 8, 23, 0, 0, 0, 0, 0, 0);
    in.constSpec[0] = rotSpec;
    in.constSpec[1] = vecSpec;
    in.constSpec[2] = sclSpec;
    in.constSpec[3] = usrSpec;
    in.channels = {
        {AnimClass::R, 0, {RotationKey(0, 0, 0, 1, 0.3f)}, rotSpec},
        {AnimClass::R,
         1,
         {RotationKey(0, 1, 0, 0, 0.1f), RotationKey(3, 1, 1, 0, 0.9f),
          RotationKey(7, 0, 1, 0, 1.7f), RotationKey(12, 0, 1, 1, 0.4f),
          RotationKey(19, 1, 0, 1, 1.2f)},
         rotSpec},
        {AnimClass::R,
         2,
         {RotationKey(0, 0, 0, 1, -0.5f), RotationKey(19, 0, 0, 1, 0.7f)},
         rotSpec},
        {AnimClass::T,
         1,
         {VectorKey(0, 0, 1, 0), VectorKey(5, 1, 2, 0.5f), VectorKey(10, -1, 0.5f, 2),
          VectorKey(19, 0.25f, 0, -3)},
         vecSpec},
        {AnimClass::T, 3, {VectorKey(0, 0.5f, -0.5f, 2)}, vecSpec},
        {AnimClass::S,
         2,
         {VectorKey(0, 1, 1, 1), VectorKey(9, 2, 0.5f, 1.5f), VectorKey(19, 1, 1, 3)},
         sclSpec},
        {AnimClass::U, 0, {ScalarKey(0, 0.0f), ScalarKey(4, 0.8f), ScalarKey(19, 0.3f)}, usrSpec},
        {AnimClass::U, 1, {ScalarKey(0, 0.6f)}, usrSpec},
    };
    in.jointWeights = {255, 128, 64, 255};
    in.userWeights = {255, 200};
    return in;
}

} // namespace zorvo::test
