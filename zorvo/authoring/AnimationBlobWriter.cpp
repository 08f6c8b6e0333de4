/*
 * Serialises an already reduced animation and its frame sets into one binary blob appended to a
 * memory stream. Channels are first sorted by key count into constant and animated lists, and
 * every later section walks those same lists, so index tables, packing specs and values correspond
 * by position. Sizes and offsets are written as patches between named labels and resolved once
 * everything is in place. The sets and specs must therefore belong to the very animation passed
 * in. Finally the sizes that the caller checks against the runtime's limits are measured from the
 * labels.
 */
#include <zorvo/authoring/detail/AnimationBlobWriter.h>

#include <algorithm>
#include <string>

#include <zorvo/authoring/detail/AnimChannelClass.h>
#include <zorvo/authoring/detail/BitStreamWriter.h>
#include <zorvo/authoring/detail/SaturatingConvert.h>

namespace zorvo {

namespace {

// Section labels of each class: its constant values, a frame set's initial values, its keys.
const char* const kSectionLabels[kNumChannelClasses][3] = {
    {"ConstantRData", "InitialRData", "IntraRData"},
    {"ConstantTData", "InitialTData", "IntraTData"},
    {"ConstantSData", "InitialSData", "IntraSData"},
    {"ConstantUserData", "InitialUData", "IntraUData"}};

// Channel indices per class, ascending. A channel without keys is in neither list and so takes no
// space in the index tables or value sections.
struct ChannelLists {
    std::vector<uint32_t> constant[kNumChannelClasses];
    std::vector<uint32_t> animated[kNumChannelClasses];
};

// One key makes a channel constant, two or more make it animated; key values are not compared
// here, so two equal keys still count as animated.
ChannelLists ClassifyChannels(const Animation& animation) {
    ChannelLists lists;
    for (int k = 0; k < kNumChannelClasses; ++k)
        for (size_t i = 0; i < ChannelCount(animation, k); ++i) {
            const size_t keys = ChannelKeys(animation, k, i).size();
            if (keys == 1) lists.constant[k].push_back(uint32_t(i));
            if (keys >= 2) lists.animated[k].push_back(uint32_t(i));
        }
    return lists;
}

// Holds references to the stream, animation, sets and specs, which must outlive it. The channel
// lists are fixed at construction, so the animation's key counts must not change before Write has
// finished.
class BlobWriter {
public:
    BlobWriter(zorvoMemostream& stream, const Animation& animation,
               const std::vector<AnimFrameSet>& sets, const AnimCompressionConfig& config,
               const AnimChannelSpecs& specs)
        : stream(stream), writer(&stream), animation(animation), sets(sets), specs(specs),
          lists(ClassifyChannels(animation)) {
        for (int k = 0; k < kNumChannelClasses; ++k)
            packed[k] = config.*kChannelClasses[k].compressionType == COMPRESSION_TYPE_BITPACKED;
    }

    bool Write(AnimCustomDataCallback callback, void* context, AnimBlobLayout* layout);

private:
    // Keeps the low 16 bits without a check. CompileAnimation bounds the joint, user channel and
    // frame counts beforehand so that they fit.
    void U16(uint32_t v) {
        const uint16_t x = uint16_t(v);
        stream.Write(&x, 2);
    }
    void U32(uint32_t v) { stream.Write(&v, 4); }
    void F32(float v) { stream.Write(&v, 4); }
    // Gives every frame set its own labels: set 3 starts at "FrameSetStart3".
    static std::string Name(const char* label, size_t set) { return label + std::to_string(set); }

    void Header();
    void IndexTables();
    void ConstantData();
    void PackingSpecs();
    void FrameSetTables();
    void Weights();
    void FrameSet(size_t j);

    // One value of class k: coded or packed into bits, or raw floats to the stream.
    void Value(BitStreamWriter& bits, int k, const Vec<4>& v, uint32_t channel, bool constant) {
        const AnimChannelClass& cls = kChannelClasses[k];
        if (!packed[k]) {
            if (cls.rotation)
                bits.WriteBits(EncodeSmallest3(v), 48);
            else
                for (uint32_t c = 0; c < cls.components; ++c) F32(v[int(c)]);
            return;
        }
        // All constant channels of a class share one layout, while an animated channel has its
        // own, looked up by channel index and not by position in the list.
        const AnimPackingLayout& packing = constant ? specs.constant[k] : specs.channel[k][channel];
        if (cls.rotation)
            PackRotation(bits, v, packing);
        else if (cls.user)
            PackScalar(bits, v.x, packing);
        else
            PackVector(bits, v, packing);
    }
    // One section of class k: each(emit) calls emit(channel, value) for its values in order;
    // coded and packed values make one bit stream.
    template <class Each>
    void Section(int k, bool constant, Each each) {
        // Raw floats bypass this bit stream and go straight to the memory stream, so for a raw
        // class it stays empty. Coded values gather here and reach the blob when the section ends,
        // which is why a section must not mix the two.
        BitStreamWriter bits;
        each([&](uint32_t channel, const Vec<4>& v) { Value(bits, k, v, channel, constant); });
        bits.CopyTo(writer);
    }

    zorvoMemostream& stream;
    zorvoMemoryWriter writer;
    const Animation& animation;
    const std::vector<AnimFrameSet>& sets;
    const AnimChannelSpecs& specs;
    ChannelLists lists;
    bool packed[kNumChannelClasses] = {};
};

// The fields have fixed positions, so their order and widths are the format. Most offsets refer to
// labels placed later; the patches hold their places until ResolvePatches runs.
void BlobWriter::Header() {
    writer.Label("StartHeader");
    U32(0x45413034u);
    F32(animation.endTime - animation.startTime);
    // Stored as frames per second: a period of 0.04 s gives 25. CompileAnimation has already
    // refused periods whose inverse is not finite.
    F32(1.0f / animation.framePeriod);
    writer.WritePatch16("EndHeader", "StartHeader");
    U16(uint32_t(animation.jointAnimations.size()));
    U16(animation.frameCount);
    U16(uint32_t(sets.size()));
    U16(0x4000);
    uint32_t packedFlags = 0;
    for (int k = 0; k < kNumChannelClasses; ++k) {
        U16(uint32_t(lists.constant[k].size()));
        // Bit k stands for class k, in R, T, S, user order: four packed classes give 15, none
        // gives 0.
        if (packed[k]) packedFlags |= 1u << k;
    }
    for (int k = 0; k < kNumChannelClasses; ++k) U16(uint32_t(lists.animated[k].size()));
    U16(packedFlags);
    writer.Align(4);
    // Weights, packing specs and custom data are optional sections. When one is left out its
    // labels are never placed, though its header fields are still written.
    writer.WritePatch32("WeightsEnd", "WeightsStart");
    writer.WritePatch32("WeightsStart", "StartHeader");
    for (const char* label :
         {"FrameSetDmaEntries", "FrameSetInfo", "ConstantRData", "ConstantTData", "ConstantSData",
          "ConstantUserData", "PackingSpecs", "CustomData"})
        writer.WritePatch32(label, "");
    U32(0);
    U32(0);
    writer.WritePatch32("EndCustomData", "StartCustomData");
    writer.Align(16);
}

void BlobWriter::IndexTables() {
    writer.Label("ChannelIndexTables");
    auto list = [&](const std::vector<uint32_t>& indices, uint32_t multiple, uint32_t filler) {
        for (uint32_t i : indices) U16(i);
        const size_t n = indices.size();
        if (n == 0) return;
        // Rounds the list up to a full run: 5 indices with a multiple of 4 give 3 - (4 & 3) = 3
        // fillers, 8 entries in all. The mask needs a power of two. The filler equals the channel
        // count, one past the last valid index, so it cannot be mistaken for a real channel.
        const size_t fill = (multiple - 1) - ((n - 1) & (multiple - 1));
        for (size_t i = 0; i < fill; ++i) U16(filler);
    };
    // The filler is the class's channel count.
    for (int k = 0; k < kNumChannelClasses; ++k)
        list(lists.constant[k], kChannelClasses[k].constantRun,
             uint32_t(ChannelCount(animation, k)));
    for (int k = 0; k < kNumChannelClasses; ++k)
        list(lists.animated[k], 4, uint32_t(ChannelCount(animation, k)));
}

void BlobWriter::ConstantData() {
    for (int k = 0; k < kNumChannelClasses; ++k) {
        // Alignment has to come before the label, or the offset in the header would point at the
        // padding. Packed classes get no alignment here and follow the previous section directly.
        if (!packed[k]) writer.Align(kChannelClasses[k].user ? 4 : 16);
        writer.Label(kSectionLabels[k][0]);
        Section(k, true, [&](auto emit) {
            for (uint32_t i : lists.constant[k]) emit(i, ChannelKeys(animation, k, i)[0].value);
        });
    }
}

void BlobWriter::PackingSpecs() {
    // With no packed class the whole section is missing, its label included.
    if (std::find(packed, packed + kNumChannelClasses, true) == packed + kNumChannelClasses) return;
    writer.Align(4);
    writer.Label("PackingSpecs");
    for (int k = 0; k < kNumChannelClasses; ++k) {
        if (!packed[k]) continue;
        // The shared constant layout comes first, even if the class has no constant channels, then
        // one word per animated channel in the order of the index table.
        U32(PackingSpecToU32(specs.constant[k]));
        for (uint32_t index : lists.animated[k]) U32(PackingSpecToU32(specs.channel[k][index]));
    }
}

void BlobWriter::FrameSetTables() {
    writer.Align(16);
    writer.Label("FrameSetDmaEntries");
    for (size_t j = 0; j < sets.size(); ++j) {
        U16(0);
        // The size of copy j runs from the start of set j to the end of the initial pose of set j
        // + 1, so one copy brings in a set together with the pose that follows it. This works
        // because sets lie back to back and each begins with its initial pose.
        writer.WritePatch16(Name("FrameSetInitialPoseEnd", j + 1), Name("FrameSetStart", j));
        writer.WritePatch32(Name("FrameSetStart", j), "StartHeader");
    }
    writer.Align(4);
    writer.Label("FrameSetInfo");
    // Four bytes per set, next to the eight bytes of its copy entry: each further frame set adds
    // 12 bytes to the header part.
    for (const AnimFrameSet& set : sets) {
        U16(set.startFrame);
        U16(set.numIntraFrames);
    }
    writer.Align(16);
    writer.Label("EndHeader");
}

// Leaves the section out when every weight is above about 254.5 / 255. The negated comparisons
// make a NaN weight count as not full, so the section is then written.
void BlobWriter::Weights() {
    const float full = 0.998039186f;
    bool all = true;
    for (const JointAnimation& joint : animation.jointAnimations)
        if (!(joint.weight > full)) all = false;
    for (const UserChannelAnimation& channel : animation.userChannelAnimations)
        if (!(channel.weight > full)) all = false;
    if (all) return;
    auto byte = [](float weight) -> uint8_t {
        if (weight <= 0.0f) return 0;
        if (weight >= 1.0f) return 255;
        // Truncates, so 0.5 gives 127 and not 128. A weight of 0.999, full enough to omit the
        // section, is stored as 254 when another weight forces the section to exist.
        return uint8_t(SaturatingTruncate(weight * 255.0f, 0, 255));
    };
    writer.Align(16);
    writer.Label("WeightsStart");
    for (const JointAnimation& joint : animation.jointAnimations) {
        const uint8_t b = byte(joint.weight);
        stream.Write(&b, 1);
    }
    // Joint bytes are padded to a multiple of four so that the user channel bytes begin on a word
    // boundary.
    writer.Align(4);
    for (const UserChannelAnimation& channel : animation.userChannelAnimations) {
        const uint8_t b = byte(channel.weight);
        stream.Write(&b, 1);
    }
    writer.Align(16);
    writer.Label("WeightsEnd");
}

// Writes one set in the order its size table promises: initial R, T, S and user values, key flags,
// then stored keys by class. Moving a section means changing the label pairs too.
void BlobWriter::FrameSet(size_t j) {
    const AnimFrameSet& set = sets[j];
    writer.Align(16);
    writer.Label(Name("FrameSetStart", j));
    // Each pair is a section's end and start, the end being the next section's label, so a size
    // includes the padding in between. Eight 16-bit sizes fill 16 bytes, which leaves the initial
    // rotations 16-byte aligned right behind them.
    const char* pairs[8][2] = {{"InitialTData", "InitialRData"}, {"InitialSData", "InitialTData"},
                               {"InitialUData", "InitialSData"}, {"IntraBitStream", "InitialUData"},
                               {"IntraTData", "IntraRData"},     {"IntraSData", "IntraTData"},
                               {"IntraUData", "IntraSData"},     {"FrameSetEnd", "IntraUData"}};
    for (const auto& pair : pairs) writer.WritePatch16(Name(pair[0], j), Name(pair[1], j));

    // Initial pose.
    for (int k = 0; k < kNumChannelClasses; ++k) {
        if (kChannelClasses[k].user) writer.Align(4);
        writer.Label(Name(kSectionLabels[k][1], j));
        Section(k, false, [&](auto emit) {
            for (uint32_t i : lists.animated[k]) emit(i, InitialValue(set, k, i));
        });
    }
    writer.Label(Name("FrameSetInitialPoseEnd", j), 16);

    // Key flags, one bit per intra frame and animated channel.
    {
        // The bits run channel by channel, not frame by frame: with 10 intra frames the second
        // animated channel starts at bit 10.
        BitStreamWriter bits;
        for (int k = 0; k < kNumChannelClasses; ++k)
            for (uint32_t i : lists.animated[k]) {
                const std::vector<uint8_t>& flags = KeyFlags(set, k, i);
                // A flag list shorter than the set reads as "no key" for the remaining frames, so
                // every channel still takes exactly numIntraFrames bits.
                for (uint32_t f = 0; f < set.numIntraFrames; ++f)
                    bits.WriteBits(f < flags.size() && flags[f] ? 1 : 0, 1);
            }
        writer.Label(Name("IntraBitStream", j));
        bits.CopyTo(writer);
    }

    // Stored keys, per channel in frame order from the channel's first key of the set.
    for (int k = 0; k < kNumChannelClasses; ++k) {
        if (kChannelClasses[k].user) writer.Align(4);
        writer.Label(Name(kSectionLabels[k][2], j));
        Section(k, false, [&](auto emit) {
            for (uint32_t i : lists.animated[k]) {
                const std::vector<AnimationKey>& keys = ChannelKeys(animation, k, i);
                const uint32_t first = FirstKey(set, k, i);
                // The range first .. first + NumKeys - 1 indexes the channel's own key list, so
                // the sets must have been built from these same, already reduced keys.
                for (uint32_t n = 0; n < NumKeys(set, k, i); ++n) emit(i, keys[first + n].value);
            }
        });
    }
    writer.Align(16);
    writer.Label(Name("FrameSetEnd", j));
}

// The order of calls is the order of the sections in the blob. It returns false if the writer
// failed, but leaves the bytes written so far in the stream; CompileAnimation truncates them.
bool BlobWriter::Write(AnimCustomDataCallback callback, void* context, AnimBlobLayout* layout) {
    // Appends behind whatever the stream already holds, wherever its cursor was.
    stream.current = stream.highWater;
    Header();
    IndexTables();
    ConstantData();
    PackingSpecs();
    FrameSetTables();
    Weights();
    for (size_t j = 0; j < sets.size(); ++j) FrameSet(j);
    if (callback) {
        writer.Align(16);
        writer.Label("StartCustomData");
        writer.Label("CustomData");
        // The callback gets the same writer and runs before the patches are resolved, so labels
        // and patches it adds are resolved with the rest.
        callback(writer, context);
        writer.Align(16);
        writer.Label("EndCustomData");
    }
    writer.ResolvePatches();

    if (layout) {
        // Offsets are taken relative to the header, since earlier data may precede this blob in
        // the stream.
        const int64_t start = writer.LabelOffset("StartHeader");
        *layout = AnimBlobLayout();
        layout->patchOverflow = writer.PatchOverflow();
        layout->size = stream.highWater - uint64_t(start);
        layout->sizeHeader = uint64_t(writer.LabelOffset("EndHeader") - start);
        layout->frameSetDmaEntries = uint64_t(writer.LabelOffset("FrameSetDmaEntries") - start);
        // The last set has no following initial pose to end its copy, so it is not measured here.
        for (size_t j = 0; j + 1 < sets.size(); ++j) {
            const uint64_t copy =
                uint64_t(writer.LabelOffset(Name("FrameSetInitialPoseEnd", j + 1)) -
                         writer.LabelOffset(Name("FrameSetStart", j)));
            // A strict comparison names the first of several equally large sets.
            if (copy > layout->largestCopy) {
                layout->largestCopy = copy;
                layout->largestCopySet = uint32_t(j);
            }
        }
    }
    return !writer.Failed();
}

} // namespace

// Checks none of its input: counts, key order and finite values are the caller's duty. The layout,
// if given, is filled in even on failure, so that the caller can tell a patch overflow from other
// causes.
bool WriteAnimationBlob(zorvoMemostream& stream, const Animation& animation,
                        const std::vector<AnimFrameSet>& sets, const AnimCompressionConfig& config,
                        const AnimChannelSpecs& specs, AnimCustomDataCallback customDataCallback,
                        void* customDataContext, AnimBlobLayout* layout) {
    BlobWriter blob(stream, animation, sets, config, specs);
    return blob.Write(customDataCallback, customDataContext, layout);
}

} // namespace zorvo
