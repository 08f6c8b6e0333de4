/*
 * Measures how fast figure files and animation blobs are validated, in bytes per second, and how
 * fast joint poses become world matrices, in joints per second. The inputs are generated in
 * memory: parent lists become hierarchy quads, these go into a skeleton blob, and the blob goes
 * into a figure of about 20 MB. Validation input is copied into a 16-byte aligned buffer and
 * checked once before the timed loop. The crafted-input benchmark also times the ordinary figure,
 * so its result can be read as a ratio. The matrix benchmarks reuse the same tree, pose and quads
 * without building a file.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <zorvo/core/Joint.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/anim/AnimationBlobValidator.h>
#include <zorvo/scene/FigureValidator.h>
#include <zorvo/scene/anim/JointMatrices.h>

#include "support/CostlyFigures.h"
#include "support/SkeletonBlobBuilder.h"

namespace {

using namespace zorvo;

// Rounds v up to a multiple of a, which must be nonzero but need not be a power of two: Align(65,
// 16) is 80, and Align(80, 16) stays 80.
size_t Align(size_t v, size_t a) { return (v + a - 1) / a * a; }

// Writes the raw bytes of v at any offset, aligned or not, growing the string with zeros when the
// value would run past the end. Passing out.size() as the offset therefore appends. Callers name T
// where the stored width matters, since it would otherwise follow the argument's type.
template <class T>
void Put(std::string& out, size_t at, const T& v) {
    if (out.size() < at + sizeof(T)) out.resize(at + sizeof(T), '\0');
    std::memcpy(&out[at], &v, sizeof(T));
}

// Hierarchy quads built as the skeleton export builds them: up to four joints per quad, in
// ascending index, whose parents are already placed; a short quad repeats its last pair.
std::vector<uint16_t> Hierarchy(const std::vector<int>& parents) {
    std::vector<uint16_t> entries;
    std::set<int> remaining;
    for (int i = 0; i < int(parents.size()); ++i) remaining.insert(i);
    // Each pass emits one quad and must find at least one ready joint, so the parents must form a
    // tree without cycles. For parents {-1, 0, 0, 0, 1, 1} the quads hold joints 0 0 0 0, then 1 2
    // 3 3, then 4 5 5 5, giving 24 entries.
    while (!remaining.empty()) {
        std::vector<int> taken;
        for (int j : remaining) {
            // A parent counts as placed only once it has left the set, and that happens after the
            // quad is complete. A joint and its parent therefore never share a quad.
            if (parents[j] < 0 || !remaining.count(parents[j])) taken.push_back(j);
            if (taken.size() == 4) break;
        }
        for (size_t k = 0; k < 4; ++k) {
            const int j = taken[k < taken.size() ? k : taken.size() - 1];
            entries.push_back(uint16_t(j));
            // 0xFFFF marks a root, so it cannot also serve as a joint index.
            entries.push_back(parents[j] < 0 ? 0xFFFF : uint16_t(parents[j]));
        }
        for (int j : taken) remaining.erase(j);
    }
    return entries;
}

// Joint i under joint (i - 1) / 3.
std::vector<int> TreeParents(int joints) {
    // The root is present even when joints is below 1. Every later parent index is smaller than
    // its child's, so Hierarchy can always make progress.
    std::vector<int> parents{-1};
    for (int i = 1; i < joints; ++i) parents.push_back((i - 1) / 3);
    return parents;
}

// Gives each joint a unit quaternion that turns a little further with the index, and a y scale
// cycling through 1.000 to 1.004, so that neither rotation nor scale is the same for all joints.
std::vector<Joint> TreePose(int joints) {
    std::vector<Joint> pose(static_cast<size_t>(joints));
    for (int i = 0; i < joints; ++i) {
        const float a = 0.01f * float(i);
        pose[i].rotation = Quat(std::sin(a), 0.0f, 0.0f, std::cos(a));
        pose[i].position = Vec<3>(0.1f, 1.0f, 0.0f);
        pose[i].scale = Vec<4>(1.0f, 1.0f + 0.001f * float(i % 5), 1.0f, 1.0f);
    }
    return pose;
}

// Lays out a 64-byte header, the quads, 48 bytes of base pose per joint, 16-bit parents and 32-bit
// hashes, with each section after the quads starting on a 16-byte boundary. One joint gives base
// 80, parents 128, hashes 144 and total 160.
std::string SkeletonBlob(int joints) {
    const std::vector<uint16_t> quads = Hierarchy(TreeParents(joints));
    const size_t base = Align(64 + 2 * quads.size(), 16);
    const size_t parents = Align(base + 48 * size_t(joints), 16);
    const size_t hashes = Align(parents + 2 * size_t(joints), 16);
    const size_t total = Align(hashes + 4 * size_t(joints), 16);
    std::string b(total, '\0');
    Put<uint32_t>(b, 0, AnimSkeleton::Tag);
    Put<uint32_t>(b, 4, uint32_t(total));
    Put<uint32_t>(b, 12, uint32_t(total - hashes));
    Put<uint16_t>(b, 16, uint16_t(joints));
    Put<uint16_t>(b, 20, uint16_t(quads.size() / 8));
    // Offsets here are relative to the field that holds them, not to the start of the blob. With
    // base at 80, the field at 24 stores 56. Moving a field means changing the number subtracted
    // as well.
    Put<uint32_t>(b, 24, uint32_t(base - 24));
    Put<uint32_t>(b, 28, uint32_t(parents - 28));
    Put<uint32_t>(b, 32, uint32_t(hashes - 32));
    // The next two fields point just past the last hash, and the one after them just past the last
    // parent, before any alignment padding.
    Put<uint32_t>(b, 36, uint32_t(hashes + 4 * joints - 36));
    Put<uint32_t>(b, 40, uint32_t(hashes + 4 * joints - 40));
    Put<uint32_t>(b, 44, uint32_t(parents + 2 * joints - 44));
    std::memcpy(&b[64], quads.data(), 2 * quads.size());
    const std::vector<int> tree = TreeParents(joints);
    const std::vector<Joint> pose = TreePose(joints);
    for (int i = 0; i < joints; ++i) {
        const Joint& p = pose[i];
        // Twelve floats fill the 48-byte slot: rotation, position and scale, with the fourth
        // component of position and scale written as 1 whatever the pose holds.
        const float v[12] = {p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w,
                             p.position.x, p.position.y, p.position.z, 1.0f,
                             p.scale.x,    p.scale.y,    p.scale.z,    1.0f};
        std::memcpy(&b[base + 48 * size_t(i)], v, 48);
        Put<uint16_t>(b, parents + 2 * size_t(i), tree[i] < 0 ? 0xFFFF : uint16_t(tree[i]));
        Put<uint32_t>(b, hashes + 4 * size_t(i), 0x1000u + uint32_t(i));
    }
    return b;
}

// About 20 MB: a 256-joint skeleton, 512 skinned meshes of 1000 vertices (32 bytes each) and
// 3000 16-bit indices, one material, no names.
std::string LargeFigure() {
    const int joints = 256;
    const uint32_t meshes = 512, vertices = 1000, indices = 3000;
    const uint16_t stride = 32;
    // Reserves room for the header, which is written last because its offsets are known only once
    // the sections are placed. As 96 is a multiple of 16, the skeleton blob appended next keeps
    // its internal alignment.
    std::string out(96, '\0');
    FigureHeader h{};
    h.ver = FigureHeader::Version;
    h.skeleton = out.size();
    out += SkeletonBlob(joints);
    h.numMeshes = uint16_t(meshes);
    h.meshes = out.size();
    // The mesh table is reserved as one block of 64-byte slots before any mesh data, so each
    // record can be filled in after its own data has been appended. Offsets in the header and mesh
    // records count from the start of the file.
    out.resize(out.size() + 64 * size_t(meshes), '\0');
    for (uint32_t i = 0; i < meshes; ++i) {
        FigureMesh m{};
        out.resize(Align(out.size(), 4), '\0');
        m.vertexAttributes = out.size();
        const VertexAttribute attributes[3] = {{AttributePosition, 0, 3, 0x1406, 0},
                                               {AttributeIndices, 0, 4, 0x1401, 12},
                                               {AttributeWeights, 1, 4, 0x1401, 16}};
        for (const VertexAttribute& a : attributes) Put(out, out.size(), a);
        m.vertices = out.size();
        out.resize(out.size() + size_t(vertices) * stride, '\0');
        out.resize(Align(out.size(), 4), '\0');
        m.indices = out.size();
        // Indices run 0 to 999 three times over, so each stays below the vertex count.
        for (uint32_t k = 0; k < indices; ++k)
            Put<uint16_t>(out, out.size(), uint16_t(k % vertices));
        m.bonePaletteIndeces = out.size();
        // The palette wraps at the joint count to keep every entry a real joint: mesh 255 gets
        // 255, 0, 1, 2.
        for (uint32_t k = 0; k < 4; ++k) Put<uint32_t>(out, out.size(), (i + k) % joints);
        m.numVerticies = vertices;
        m.numIndices = indices;
        // Equals the nameHash of the single material appended at the end, which is how the mesh
        // refers to it.
        m.material = 1;
        m.numSkinTransforms = 4;
        m.vertexFormatSize = stride;
        m.numVertexAttributes = 3;
        m.numWeightsPerVertex = 4;
        Put(out, h.meshes + 64 * size_t(i), m);
    }
    out.resize(Align(out.size(), 16), '\0');
    h.numInbindPoses = joints;
    h.inbindPoses = out.size();
    for (int j = 0; j < joints; ++j) {
        const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        // The array is passed by reference, so all 48 bytes are copied, not a pointer.
        Put(out, out.size(), identity);
    }
    FigureMaterial material{};
    material.nameHash = 1;
    h.numMaterials = 1;
    h.mates = out.size();
    Put(out, out.size(), material);
    Put(out, 0, h);
    return out;
}

// Owns a copy of the bytes at a 16-byte aligned address, which a std::string's buffer does not
// promise. The destructor frees the pointer, so an instance must stay where it was built and not
// be copied.
struct AlignedImage {
    explicit AlignedImage(const std::string& bytes) : size(bytes.size()) {
        if (posix_memalign(reinterpret_cast<void**>(&data), 16, size) != 0) std::abort();
        std::memcpy(data, bytes.data(), size);
    }
    ~AlignedImage() { std::free(data); }
    uint8_t* data = nullptr;
    size_t size;
};

// One pass over the file; the target is at least 1 GB/s.
void BM_ValidateFigureImage(benchmark::State& state) {
    const AlignedImage image(LargeFigure());
    // Checked before timing, because a rejected file could end validation early and report a
    // meaningless rate.
    if (ValidateFigureImage(image.data, image.size) != ErrNone) {
        state.SkipWithError("the generated figure does not validate");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ValidateFigureImage(image.data, image.size));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(image.size));
}
BENCHMARK(BM_ValidateFigureImage)->Unit(benchmark::kMillisecond);

// Bytes per second of `validate` over `size` bytes, timed over at least 0.2 s.
template <class Validate>
double ValidationRate(uint64_t size, Validate validate) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    uint64_t bytes = 0;
    double seconds = 0.0;
    // The clock is read after each call, so a validation slower than 0.2 s still runs once and is
    // counted whole.
    do {
        benchmark::DoNotOptimize(validate());
        bytes += size;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < 0.2);
    return double(bytes) / seconds;
}

// A figure of `blobs` copies of `blob` whose copies before the last read their frame sets from the
// last copy's (distinct blobs sharing one region of sets).
std::string FigureSharingFrameSets(const zorvo::test::StackedFrameSetBlob& blob, uint32_t channels,
                                   uint32_t numSets, uint32_t blobs) {
    std::vector<uint64_t> at;
    std::string bytes =
        zorvo::test::FigureOfBlobs(std::vector<std::string>(blobs, blob.bytes), channels, &at);
    // Needs at least one blob; with exactly one, there is no earlier copy to redirect and the
    // figure is returned unchanged.
    const uint64_t shared = at[blobs - 1];
    for (uint32_t k = 0; k + 1 < blobs; ++k) {
        // Rewrites the first numSets - 1 entries of each earlier copy and leaves the last alone.
        // Entries are 8 bytes, with the offset in the second half.
        for (uint32_t j = 0; j + 1 < numSets; ++j) {
            const uint64_t entry = at[k] + blob.dmaPos + 8ull * j + 4;
            const uint32_t offset = zorvo::test::GetU32(bytes, entry);
            // Adding the distance between the copies moves the target from this copy to the same
            // place in the last one. With copies at 1000 and 5000, offset 200 becomes 4200, and
            // both 1000 + 4200 and 5000 + 200 give 5200.
            zorvo::test::PutU32(bytes, entry, uint32_t(shared - at[k] + offset));
        }
    }
    return bytes;
}

// The crafted worst cases of validation cost: 0, an animation table of 65535 entries naming one
// blob whose 1199 searchable frame-set DMA entries name one copy; 1, that blob alone; 2, 65535
// meshes naming 65535 materials by hash (3: the same meshes naming one material, its peer without
// the look-up cost); 4, a bit-packed blob of 800 channels and 900 frame sets 16 bytes apart
// (refused: the sets overlap); 5, the same sets one after another, each of one intra frame (the
// most channels per byte a sound set holds); 6, 64 distinct blobs reading one blob's frame sets
// (refused: the blobs overlap). "valid" is the verdict; "vs_ordinary" the rate over the rate of
// the ordinary 20 MB figure, measured in the same run (target: >= 1 GB/s, like ordinary files).
void BM_ValidateCraftedFigure(benchmark::State& state) {
    const zorvo::test::RepeatedFrameSetBlob blob = zorvo::test::MakeRepeatedFrameSetBlob();
    constexpr uint32_t StackedChannels = 800, StackedSets = 900;
    // The last argument is the spacing of the sets: 128 here puts them one after another, while
    // case 4 passes 16 and makes them overlap.
    const zorvo::test::StackedFrameSetBlob adjacent =
        zorvo::test::MakeStackedFrameSetBlob(StackedChannels, StackedSets, 1, 128);
    std::string bytes;
    bool expectValid = true;
    bool blobOnly = false;
    switch (state.range(0)) {
    case 0: bytes = zorvo::test::FigureNamingOneBlob(blob.bytes, 800, 65535); break;
    case 1:
        bytes = blob.bytes;
        blobOnly = true;
        break;
    case 2: bytes = zorvo::test::ManyMaterialsFigure(65535, 65535).Build(); break;
    case 3: bytes = zorvo::test::ManyMaterialsFigure(65535, 1).Build(); break;
    case 4:
        bytes = zorvo::test::MakeStackedFrameSetBlob(StackedChannels, StackedSets, 1, 16).bytes;
        blobOnly = true;
        expectValid = false;
        break;
    case 5:
        bytes = adjacent.bytes;
        blobOnly = true;
        break;
    default:
        bytes = FigureSharingFrameSets(adjacent, StackedChannels, StackedSets, 64);
        expectValid = false;
        break;
    }
    const AlignedImage image(bytes);
    // Captures by reference and hides which validator applies: a bare blob passes when its
    // validator returns 0, a whole figure when the result is ErrNone.
    auto validate = [&] {
        return blobOnly ? ValidateAnimationBlob(image.data, image.size) == 0
                        : ValidateFigureImage(image.data, image.size) == ErrNone;
    };
    const bool valid = validate();
    // Only the cases meant to pass can stop the run here. For cases 4 and 6 the verdict is
    // reported through the "valid" counter.
    if (expectValid && !valid) {
        state.SkipWithError("the crafted file does not validate");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(validate());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(image.size));
    state.counters["MB"] = double(image.size) / 1e6;
    state.counters["valid"] = valid ? 1.0 : 0.0;
    // Built and timed after the measured loop, so this work does not count towards the crafted
    // file's own time.
    const AlignedImage ordinary(LargeFigure());
    const double ordinaryRate = ValidationRate(ordinary.size, [&] {
        return ValidateFigureImage(ordinary.data, ordinary.size) == ErrNone;
    });
    // Both rates come from the same timer, so 1 means equal speed per byte; 2 GB/s against an
    // ordinary 4 GB/s gives 0.5.
    state.counters["vs_ordinary"] = ValidationRate(image.size, validate) / ordinaryRate;
}
BENCHMARK(BM_ValidateCraftedFigure)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// World matrices per second, with and without scale compensation.
void BM_CalcWorldJointMatrices(benchmark::State& state) {
    const int joints = int(state.range(0));
    const std::vector<uint16_t> entries = Hierarchy(TreeParents(joints));
    const std::vector<Joint> pose = TreePose(joints);
    std::vector<float> world(12 * size_t(joints));
    for (auto _ : state) {
        // The count passed is of joint and parent pairs, two entries each, and includes the
        // repeats that pad short quads. The items reported below count each joint once.
        CalcWorldJointMatrices(world.data(), pose.data(), Joint(), entries.data(),
                               uint32_t(entries.size() / 2));
        // Makes the compiler treat the matrices as read, so the writes are not optimised away.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * joints);
}
BENCHMARK(BM_CalcWorldJointMatrices)->Arg(64)->Arg(256)->Arg(1024);

// Uses the same tree, pose, joint counts and item counting as the benchmark above, so the two
// rates can be compared directly. This function also takes the number of joints.
void BM_LocalJointsToWorldMatrices(benchmark::State& state) {
    const int joints = int(state.range(0));
    const std::vector<uint16_t> entries = Hierarchy(TreeParents(joints));
    const std::vector<Joint> pose = TreePose(joints);
    std::vector<float> world(12 * size_t(joints));
    for (auto _ : state) {
        LocalJointsToWorldMatrices(pose.data(), Joint(), entries.data(),
                                   uint32_t(entries.size() / 2), world.data(), uint32_t(joints));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * joints);
}
BENCHMARK(BM_LocalJointsToWorldMatrices)->Arg(64)->Arg(256)->Arg(1024);

} // namespace
