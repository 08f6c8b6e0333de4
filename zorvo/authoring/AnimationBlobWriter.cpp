#include <zorvo/authoring/detail/AnimationBlobWriter.h>

#include <string>

#include <zorvo/authoring/detail/BitStreamWriter.h>
#include <zorvo/authoring/detail/SaturatingConvert.h>

namespace zorvo {

namespace {

enum Kind { KindR, KindT, KindS, KindU };

struct ChannelLists {
    std::vector<uint32_t> constant[4];
    std::vector<uint32_t> animated[4];
};

ChannelLists ClassifyChannels(const Animation& animation) {
    ChannelLists lists;
    auto add = [&](size_t keys, int kind, uint32_t index) {
        if (keys == 1) lists.constant[kind].push_back(index);
        if (keys >= 2) lists.animated[kind].push_back(index);
    };
    for (size_t j = 0; j < animation.jointAnimations.size(); ++j) {
        const JointAnimation& joint = animation.jointAnimations[j];
        add(joint.rotationKeys.size(), KindR, uint32_t(j));
        add(joint.translationKeys.size(), KindT, uint32_t(j));
        add(joint.scaleKeys.size(), KindS, uint32_t(j));
    }
    for (size_t u = 0; u < animation.userChannelAnimations.size(); ++u)
        add(animation.userChannelAnimations[u].keys.size(), KindU, uint32_t(u));
    return lists;
}

class BlobWriter {
public:
    BlobWriter(zorvoMemostream& stream, const Animation& animation,
               const std::vector<AnimFrameSet>& sets, const AnimCompressionConfig& config,
               const AnimChannelSpecs& specs)
        : stream(stream), writer(&stream), animation(animation), sets(sets), specs(specs),
          lists(ClassifyChannels(animation)) {
        packed[KindR] = config.compressionTypeR == COMPRESSION_TYPE_BITPACKED;
        packed[KindT] = config.compressionTypeT == COMPRESSION_TYPE_BITPACKED;
        packed[KindS] = config.compressionTypeS == COMPRESSION_TYPE_BITPACKED;
        packed[KindU] = config.compressionTypeUser == COMPRESSION_TYPE_BITPACKED;
    }

    bool Write(AnimCustomDataCallback callback, void* context, AnimBlobLayout* layout);

private:
    void U16(uint32_t v) {
        const uint16_t x = uint16_t(v);
        stream.Write(&x, 2);
    }
    void U32(uint32_t v) { stream.Write(&v, 4); }
    void F32(float v) { stream.Write(&v, 4); }
    static std::string Name(const char* label, size_t set) { return label + std::to_string(set); }

    void Header();
    void IndexTables();
    void ConstantData();
    void PackingSpecs();
    void FrameSetTables();
    void Weights();
    void FrameSet(size_t j);

    // One value of a kind: coded/packed into bits, or raw floats.
    void RotationValue(BitStreamWriter& bits, const Vec<4>& q, uint32_t joint, bool constant) {
        if (!packed[KindR])
            bits.WriteBits(EncodeSmallest3(q), 48);
        else
            PackRotation(bits, q, constant ? specs.constantR : specs.jointR[joint]);
    }
    const AnimPackingLayout& VectorSpec(int kind, uint32_t index, bool constant) const {
        if (kind == KindT) return constant ? specs.constantT : specs.jointT[index];
        return constant ? specs.constantS : specs.jointS[index];
    }
    // Writes the vectors of kind T or S, raw or packed in one bit stream.
    template <class Values>
    void VectorSection(int kind, bool constant, Values values);
    template <class Values>
    void ScalarSection(bool constant, Values values);

    zorvoMemostream& stream;
    zorvoMemoryWriter writer;
    const Animation& animation;
    const std::vector<AnimFrameSet>& sets;
    const AnimChannelSpecs& specs;
    ChannelLists lists;
    bool packed[4] = {};
};

void BlobWriter::Header() {
    writer.Label("StartHeader");
    U32(0x45413034u);
    F32(animation.endTime - animation.startTime);
    F32(1.0f / animation.framePeriod);
    writer.WritePatch16("EndHeader", "StartHeader");
    U16(uint32_t(animation.jointAnimations.size()));
    U16(animation.frameCount);
    U16(uint32_t(sets.size()));
    U16(0x4000);
    for (int k = 0; k < 4; ++k) U16(uint32_t(lists.constant[k].size()));
    for (int k = 0; k < 4; ++k) U16(uint32_t(lists.animated[k].size()));
    U16((packed[KindR] ? 1u : 0u) | (packed[KindT] ? 2u : 0u) | (packed[KindS] ? 4u : 0u) |
        (packed[KindU] ? 8u : 0u));
    writer.Align(4);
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
    const uint32_t joints = uint32_t(animation.jointAnimations.size());
    const uint32_t users = uint32_t(animation.userChannelAnimations.size());
    auto list = [&](const std::vector<uint32_t>& indices, uint32_t multiple, uint32_t filler) {
        for (uint32_t i : indices) U16(i);
        const size_t n = indices.size();
        if (n == 0) return;
        const size_t fill = (multiple - 1) - ((n - 1) & (multiple - 1));
        for (size_t i = 0; i < fill; ++i) U16(filler);
    };
    list(lists.constant[KindR], 8, joints);
    list(lists.constant[KindT], 4, joints);
    list(lists.constant[KindS], 4, joints);
    list(lists.constant[KindU], 4, users);
    list(lists.animated[KindR], 4, joints);
    list(lists.animated[KindT], 4, joints);
    list(lists.animated[KindS], 4, joints);
    list(lists.animated[KindU], 4, users);
}

template <class Values>
void BlobWriter::VectorSection(int kind, bool constant, Values values) {
    // values(i) gives the i-th value of the section and the channel's joint.
    const size_t n = constant ? lists.constant[kind].size() : lists.animated[kind].size();
    if (!packed[kind]) {
        for (size_t i = 0; i < n; ++i) {
            uint32_t joint;
            const Vec<4> v = values(i, joint);
            F32(v.x);
            F32(v.y);
            F32(v.z);
        }
        return;
    }
    BitStreamWriter bits;
    for (size_t i = 0; i < n; ++i) {
        uint32_t joint;
        const Vec<4> v = values(i, joint);
        PackVector(bits, v, VectorSpec(kind, joint, constant));
    }
    bits.CopyTo(writer);
}

template <class Values>
void BlobWriter::ScalarSection(bool constant, Values values) {
    const size_t n = constant ? lists.constant[KindU].size() : lists.animated[KindU].size();
    if (!packed[KindU]) {
        for (size_t i = 0; i < n; ++i) {
            uint32_t channel;
            F32(values(i, channel));
        }
        return;
    }
    BitStreamWriter bits;
    for (size_t i = 0; i < n; ++i) {
        uint32_t channel;
        const float x = values(i, channel);
        PackScalar(bits, x, constant ? specs.constantU : specs.user[channel]);
    }
    bits.CopyTo(writer);
}

void BlobWriter::ConstantData() {
    const auto& joints = animation.jointAnimations;
    if (!packed[KindR]) writer.Align(16);
    writer.Label("ConstantRData");
    {
        BitStreamWriter bits;
        for (uint32_t j : lists.constant[KindR])
            RotationValue(bits, joints[j].rotationKeys[0].value, j, true);
        bits.CopyTo(writer);
    }
    for (int kind : {int(KindT), int(KindS)}) {
        if (!packed[kind]) writer.Align(16);
        writer.Label(kind == KindT ? "ConstantTData" : "ConstantSData");
        VectorSection(kind, true, [&](size_t i, uint32_t& joint) {
            joint = lists.constant[kind][i];
            const JointAnimation& ja = joints[joint];
            return (kind == KindT ? ja.translationKeys : ja.scaleKeys)[0].value;
        });
    }
    if (!packed[KindU]) writer.Align(4);
    writer.Label("ConstantUserData");
    ScalarSection(true, [&](size_t i, uint32_t& channel) {
        channel = lists.constant[KindU][i];
        return animation.userChannelAnimations[channel].keys[0].value.x;
    });
}

void BlobWriter::PackingSpecs() {
    if (!packed[KindR] && !packed[KindT] && !packed[KindS] && !packed[KindU]) return;
    writer.Align(4);
    writer.Label("PackingSpecs");
    const AnimPackingLayout* constants[4] = {&specs.constantR, &specs.constantT, &specs.constantS,
                                             &specs.constantU};
    const std::vector<AnimPackingLayout>* channels[4] = {&specs.jointR, &specs.jointT,
                                                         &specs.jointS, &specs.user};
    for (int kind = 0; kind < 4; ++kind) {
        if (!packed[kind]) continue;
        U32(PackingSpecToU32(*constants[kind]));
        for (uint32_t index : lists.animated[kind]) U32(PackingSpecToU32((*channels[kind])[index]));
    }
}

void BlobWriter::FrameSetTables() {
    writer.Align(16);
    writer.Label("FrameSetDmaEntries");
    for (size_t j = 0; j < sets.size(); ++j) {
        U16(0);
        writer.WritePatch16(Name("FrameSetInitialPoseEnd", j + 1), Name("FrameSetStart", j));
        writer.WritePatch32(Name("FrameSetStart", j), "StartHeader");
    }
    writer.Align(4);
    writer.Label("FrameSetInfo");
    for (const AnimFrameSet& set : sets) {
        U16(set.startFrame);
        U16(set.numIntraFrames);
    }
    writer.Align(16);
    writer.Label("EndHeader");
}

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
        return uint8_t(SaturatingTruncate(weight * 255.0f, 0, 255));
    };
    writer.Align(16);
    writer.Label("WeightsStart");
    for (const JointAnimation& joint : animation.jointAnimations) {
        const uint8_t b = byte(joint.weight);
        stream.Write(&b, 1);
    }
    writer.Align(4);
    for (const UserChannelAnimation& channel : animation.userChannelAnimations) {
        const uint8_t b = byte(channel.weight);
        stream.Write(&b, 1);
    }
    writer.Align(16);
    writer.Label("WeightsEnd");
}

void BlobWriter::FrameSet(size_t j) {
    const AnimFrameSet& set = sets[j];
    const auto& joints = animation.jointAnimations;
    writer.Align(16);
    writer.Label(Name("FrameSetStart", j));
    const char* pairs[8][2] = {{"InitialTData", "InitialRData"}, {"InitialSData", "InitialTData"},
                               {"InitialUData", "InitialSData"}, {"IntraBitStream", "InitialUData"},
                               {"IntraTData", "IntraRData"},     {"IntraSData", "IntraTData"},
                               {"IntraUData", "IntraSData"},     {"FrameSetEnd", "IntraUData"}};
    for (const auto& pair : pairs) writer.WritePatch16(Name(pair[0], j), Name(pair[1], j));

    // Initial pose.
    writer.Label(Name("InitialRData", j));
    {
        BitStreamWriter bits;
        for (uint32_t joint : lists.animated[KindR])
            RotationValue(bits, set.jointData[joint].initialR, joint, false);
        bits.CopyTo(writer);
    }
    writer.Label(Name("InitialTData", j));
    VectorSection(KindT, false, [&](size_t i, uint32_t& joint) {
        joint = lists.animated[KindT][i];
        return set.jointData[joint].initialT;
    });
    writer.Label(Name("InitialSData", j));
    VectorSection(KindS, false, [&](size_t i, uint32_t& joint) {
        joint = lists.animated[KindS][i];
        return set.jointData[joint].initialS;
    });
    writer.Align(4);
    writer.Label(Name("InitialUData", j));
    ScalarSection(false, [&](size_t i, uint32_t& channel) {
        channel = lists.animated[KindU][i];
        return set.userData[channel].initialValue;
    });
    writer.Label(Name("FrameSetInitialPoseEnd", j), 16);

    // Key flags, one bit per intra frame and animated channel.
    {
        BitStreamWriter bits;
        auto flags = [&](const std::vector<uint8_t>& channelFlags) {
            for (uint32_t f = 0; f < set.numIntraFrames; ++f)
                bits.WriteBits(f < channelFlags.size() && channelFlags[f] ? 1 : 0, 1);
        };
        for (uint32_t joint : lists.animated[KindR]) flags(set.jointData[joint].keyFlagsR);
        for (uint32_t joint : lists.animated[KindT]) flags(set.jointData[joint].keyFlagsT);
        for (uint32_t joint : lists.animated[KindS]) flags(set.jointData[joint].keyFlagsS);
        for (uint32_t channel : lists.animated[KindU]) flags(set.userData[channel].keyFlags);
        writer.Label(Name("IntraBitStream", j));
        bits.CopyTo(writer);
    }

    // Stored keys, per channel in frame order from the channel's first key of the set.
    writer.Label(Name("IntraRData", j));
    {
        BitStreamWriter bits;
        for (uint32_t joint : lists.animated[KindR]) {
            const JointFrameSetData& data = set.jointData[joint];
            for (uint32_t k = 0; k < data.numKeysR; ++k)
                RotationValue(bits, joints[joint].rotationKeys[data.firstKeyR + k].value, joint,
                              false);
        }
        bits.CopyTo(writer);
    }
    for (int kind : {int(KindT), int(KindS)}) {
        writer.Label(Name(kind == KindT ? "IntraTData" : "IntraSData", j));
        // Flatten (channel, key) pairs into one running index.
        std::vector<std::pair<uint32_t, uint32_t>> keys;
        for (uint32_t joint : lists.animated[kind]) {
            const JointFrameSetData& data = set.jointData[joint];
            const uint32_t first = kind == KindT ? data.firstKeyT : data.firstKeyS;
            const uint32_t count = kind == KindT ? data.numKeysT : data.numKeysS;
            for (uint32_t k = 0; k < count; ++k) keys.emplace_back(joint, first + k);
        }
        const size_t n = keys.size();
        const auto value = [&](size_t i) {
            const JointAnimation& ja = joints[keys[i].first];
            return (kind == KindT ? ja.translationKeys : ja.scaleKeys)[keys[i].second].value;
        };
        if (!packed[kind]) {
            for (size_t i = 0; i < n; ++i) {
                const Vec<4> v = value(i);
                F32(v.x);
                F32(v.y);
                F32(v.z);
            }
        } else {
            BitStreamWriter bits;
            for (size_t i = 0; i < n; ++i)
                PackVector(bits, value(i), VectorSpec(kind, keys[i].first, false));
            bits.CopyTo(writer);
        }
    }
    writer.Align(4);
    writer.Label(Name("IntraUData", j));
    {
        BitStreamWriter bits;
        for (uint32_t channel : lists.animated[KindU]) {
            const UserFrameSetData& data = set.userData[channel];
            const auto& keys = animation.userChannelAnimations[channel].keys;
            for (uint32_t k = 0; k < data.numKeys; ++k) {
                const float x = keys[data.firstKey + k].value.x;
                if (packed[KindU])
                    PackScalar(bits, x, specs.user[channel]);
                else
                    F32(x);
            }
        }
        if (packed[KindU]) bits.CopyTo(writer);
    }
    writer.Align(16);
    writer.Label(Name("FrameSetEnd", j));
}

bool BlobWriter::Write(AnimCustomDataCallback callback, void* context, AnimBlobLayout* layout) {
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
        callback(writer, context);
        writer.Align(16);
        writer.Label("EndCustomData");
    }
    writer.ResolvePatches();

    if (layout) {
        const int64_t start = writer.LabelOffset("StartHeader");
        *layout = AnimBlobLayout();
        layout->patchOverflow = writer.PatchOverflow();
        layout->size = stream.highWater - uint64_t(start);
        layout->sizeHeader = uint64_t(writer.LabelOffset("EndHeader") - start);
        layout->frameSetDmaEntries = uint64_t(writer.LabelOffset("FrameSetDmaEntries") - start);
        for (size_t j = 0; j + 1 < sets.size(); ++j) {
            const uint64_t copy =
                uint64_t(writer.LabelOffset(Name("FrameSetInitialPoseEnd", j + 1)) -
                         writer.LabelOffset(Name("FrameSetStart", j)));
            if (copy > layout->largestCopy) {
                layout->largestCopy = copy;
                layout->largestCopySet = uint32_t(j);
            }
        }
    }
    return !writer.Failed();
}

} // namespace

bool WriteAnimationBlob(zorvoMemostream& stream, const Animation& animation,
                        const std::vector<AnimFrameSet>& sets, const AnimCompressionConfig& config,
                        const AnimChannelSpecs& specs, AnimCustomDataCallback customDataCallback,
                        void* customDataContext, AnimBlobLayout* layout) {
    BlobWriter blob(stream, animation, sets, config, specs);
    return blob.Write(customDataCallback, customDataContext, layout);
}

} // namespace zorvo
