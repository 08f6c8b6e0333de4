// Mesh tools: GPU-skinning conversion, merging, bounding boxes, identical-vertex merging and
// polygon triangulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <zorvo/authoring/MeshGeometry.h>
#include <zorvo/authoring/detail/MeshTools.h>
#include <zorvo/authoring/zorvoEditableFigure.h>

#include "authoring/MeshFixture.h"

using namespace zorvo;
using namespace zorvo::test;

namespace {

// Builds editable figures from hand-made mesh, material and skeleton records, runs a mesh tool on
// them and compares the records afterwards with tables of expected values or with a reference
// computed in the test. The Figure wrapper owns a heap-allocated zorvoEditableFigure for one
// scope, while the tests keep raw mesh pointers to look at the records once the tool has run.
// Conversion tests go through Convert, which hands back the printed log, so an empty string stands
// for a run without complaints; Palette, SkinAt and Influences then read the result. Random cases
// use fixed seeds, so a failure can be repeated.
class Figure {
public:
    Figure() : figure(new zorvoEditableFigure("mesh_tools")) {}
    ~Figure() { delete figure; }
    zorvoEditableFigure& operator*() { return *figure; }
    zorvoEditableFigure* operator->() { return figure; }

private:
    zorvoEditableFigure* figure;
};

// The four influence slots of a vertex, in the form the skinned layout stores them. SetAttr and
// GetAttr copy the size of the array they are given, so both arrays must stay at four 4-byte
// values.
struct Skin {
    int32_t index[4];
    float weight[4];
};

// A skinned mesh (Position, Normal, Indices, Weights) with one vertex per entry.
EditableMesh* SkinnedMesh(const std::vector<Skin>& vertices, uint32_t materialHash) {
    EditableMesh* mesh = NewMesh(SkinnedLayout(), uint32_t(vertices.size()), {}, 4, materialHash);
    for (uint32_t v = 0; v < vertices.size(); ++v) {
        // The x coordinate is the vertex number, which keeps vertices apart even where their
        // influences are equal. Normals are not set and stay zero.
        const float position[3] = {float(v), 1.0f, 2.0f};
        SetAttr(*mesh, AttributePosition, v, position);
        SetAttr(*mesh, AttributeIndices, v, vertices[v].index);
        SetAttr(*mesh, AttributeWeights, v, vertices[v].weight);
    }
    return mesh;
}

// Copies the palette, so it can be compared with a plain vector. A null palette also gives an
// empty vector, which is why tests for an unconverted mesh check the pointer itself.
std::vector<uint32_t> Palette(const EditableMesh& m) {
    return m.palette ? std::vector<uint32_t>(m.palette, m.palette + m.paletteCount)
                     : std::vector<uint32_t>();
}

// Fits layouts whose Indices are four 32-bit integers. The byte and float index layouts are read
// with GetAttr into arrays of their own type instead.
Skin SkinAt(EditableMesh& m, uint32_t v) {
    Skin s;
    GetAttr(m, AttributeIndices, v, s.index);
    GetAttr(m, AttributeWeights, v, s.weight);
    return s;
}

std::string Convert(zorvoEditableFigure& figure) {
    // The tools report problems on stdout. GoogleTest allows one stdout capture at a time, so the
    // capture must be closed here before another can start.
    testing::internal::CaptureStdout();
    MeshTools::ConvertGPUSkinningScene(figure, 85);
    return testing::internal::GetCapturedStdout();
}

// The joint -> weight map a vertex's influences describe: through the palette after the
// conversion (only the first `slots` slots), directly before it.
std::map<int64_t, float> Influences(const Skin& s, const std::vector<uint32_t>* palette,
                                    uint32_t slots = 4) {
    std::map<int64_t, float> out;
    for (uint32_t k = 0; k < slots; ++k) {
        // Written as a negated comparison so that a NaN weight is dropped along with zero and
        // negative ones. A negative index drops the slot even when it carries weight.
        if (!(s.weight[k] > 0.0f) || s.index[k] < 0) continue;
        // The checked access throws if a converted index lies past the palette, so a bad remap
        // fails the test instead of reading foreign memory.
        const int64_t joint = palette ? int64_t(palette->at(size_t(s.index[k]))) : s.index[k];
        // Two slots may name the same joint. Summing them makes the map independent of slot order
        // and of how the weight is split.
        out[joint] += s.weight[k];
    }
    return out;
}

} // namespace

// ---- GPU-skinning conversion --------------------------------------------------------------

TEST(ConvertGPUSkinning, PalettesIndicesAndSlotOrder) {
    // The palette holds the source joints in ascending order, and the indices in "after" are
    // positions in it. weightsPerVertex is the largest number of counting influences on one
    // vertex. The contiguous flag is 1 if the joints follow one another without a gap: {5, 6, 7}
    // gives 1, {3, 4, 7} gives 0, and a single joint gives 1.
    struct Row {
        const char* name;
        std::vector<Skin> vertices;
        std::vector<uint32_t> palette;
        uint32_t weightsPerVertex;
        uint8_t contiguous;
        std::vector<Skin> after;
    };
    // Tracing the tie row: joints 1 to 4 get positions 0 to 3, and weights (0.1, 0.3, 0.3, 0.3)
    // sort to slots 1, 2, 3, 0. In the row with index -1, the weight 0.3 is kept but moves behind
    // joint 6, and weightsPerVertex is 1 because that slot does not count.
    const Row rows[] = {
        {"joints 3, 4, 7: a gapped palette, -1 stays",
         {{{3, 4, -1, -1}, {0.5f, 0.5f, 0, 0}}, {{7, -1, -1, -1}, {1, 0, 0, 0}}},
         {3, 4, 7},
         2,
         0,
         {{{0, 1, -1, -1}, {0.5f, 0.5f, 0, 0}}, {{2, -1, -1, -1}, {1, 0, 0, 0}}}},
        {"joints 5, 6, 7: contiguous",
         {{{5, 6, 7, -1}, {0.2f, 0.3f, 0.5f, 0}}},
         {5, 6, 7},
         3,
         1,
         {{{2, 1, 0, -1}, {0.5f, 0.3f, 0.2f, 0}}}},
        {"weights (0.5, 0, 0, 0.5): both influences move to the front",
         {{{2, 9, 9, 5}, {0.5f, 0, 0, 0.5f}}},
         {2, 5},
         2,
         0,
         {{{0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}}}},
        {"heaviest first, ties keep their slot order",
         {{{1, 2, 3, 4}, {0.1f, 0.3f, 0.3f, 0.3f}}},
         {1, 2, 3, 4},
         4,
         1,
         {{{1, 2, 3, 0}, {0.3f, 0.3f, 0.3f, 0.1f}}}},
        {"index -1 with weight 0.3 is ignored",
         {{{-1, 6, -1, -1}, {0.3f, 0.7f, 0, 0}}},
         {6},
         1,
         1,
         {{{0, -1, -1, -1}, {0.7f, 0.3f, 0, 0}}}},
        {"an unweighted joint outside the palette becomes position 0",
         {{{8, 1, -1, -1}, {0, 1, 0, 0}}},
         {1},
         1,
         1,
         {{{0, 0, -1, -1}, {1, 0, 0, 0}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Figure figure;
        figure->editSkeleton = NewFlatSkeleton(10);
        const uint32_t material = AddMaterialRecord(*figure, "skin", true);
        EditableMesh* mesh = SkinnedMesh(row.vertices, material);
        // Set beforehand so that the check for 0 below shows the conversion clearing the flag
        // after it rewrites the vertices.
        mesh->uploaded = 1;
        AddMeshRecord(*figure, mesh, "m");
        const std::string log = Convert(*figure);
        EXPECT_EQ(log, "");
        EXPECT_EQ(Palette(*mesh), row.palette);
        EXPECT_EQ(mesh->weightsPerVertex, row.weightsPerVertex);
        EXPECT_EQ(mesh->paletteContiguous, row.contiguous);
        EXPECT_EQ(mesh->uploaded, 0);
        for (uint32_t v = 0; v < row.after.size(); ++v) {
            const Skin s = SkinAt(*mesh, v);
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(s.index[k], row.after[v].index[k]) << "vertex " << v << " slot " << k;
                // Exact equality works because weights are moved between slots, not rescaled: 0.7
                // stays 0.7 although the 0.3 beside it is ignored.
                EXPECT_EQ(s.weight[k], row.after[v].weight[k]) << "vertex " << v << " slot " << k;
            }
        }
    }
}

TEST(ConvertGPUSkinning, MeshesLeftUnconverted) {
    struct Row {
        const char* name;
        uint32_t joints;
        Skin vertex;
        const char* log;
    };
    // A joint index must be below the joint count, so 10 of 10 already fails. In the rows with
    // 9000 and 300 the first slot is valid, which shows that one bad influence keeps the whole
    // mesh from being converted.
    const Row rows[] = {
        {"index 9000 past the remap table",
         10,
         {{1, 9000, -1, -1}, {0.5f, 0.5f, 0, 0}},
         "weights joint 9000 of 10"},
        {"index 10 of 10 joints", 10, {{10, -1, -1, -1}, {1, 0, 0, 0}}, "weights joint 10 of 10"},
        {"no skeleton", 0, {{0, -1, -1, -1}, {1, 0, 0, 0}}, "weights joint 0 of 0"},
        {"index 300 of 300 joints",
         300,
         {{299, 300, -1, -1}, {0.5f, 0.5f, 0, 0}},
         "weights joint 300 of 300"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Figure figure;
        // With a count of zero no skeleton is attached at all, and the tool is expected to report
        // that as 0 joints.
        if (row.joints) figure->editSkeleton = NewFlatSkeleton(row.joints);
        const uint32_t material = AddMaterialRecord(*figure, "skin", true);
        // The vertex is stored twice, so a message written per vertex would show up twice in the
        // log.
        EditableMesh* mesh = SkinnedMesh({row.vertex, row.vertex}, material);
        AddMeshRecord(*figure, mesh, "bad");
        const std::string log = Convert(*figure);
        EXPECT_NE(log.find(row.log), std::string::npos) << log;
        EXPECT_NE(log.find("mesh bad"), std::string::npos) << log;
        // Logged once for the mesh, not per vertex.
        EXPECT_EQ(log.find("ConvertGPUSkinningScene", log.find("ConvertGPUSkinningScene") + 1),
                  std::string::npos)
            << log;
        EXPECT_EQ(mesh->palette, nullptr);
        EXPECT_EQ(mesh->paletteCount, 0u);
        // Looks at the second vertex and compares raw bytes: a refused mesh must keep its original
        // indices, weights and slot order.
        const Skin s = SkinAt(*mesh, 1);
        EXPECT_EQ(0, std::memcmp(s.index, row.vertex.index, sizeof s.index));
        EXPECT_EQ(0, std::memcmp(s.weight, row.vertex.weight, sizeof s.weight));
    }
}

TEST(ConvertGPUSkinning, LayoutsWithoutWeightsOrIndices) {
    Figure figure;
    figure->editSkeleton = NewFlatSkeleton(10);
    const uint32_t skinned = AddMaterialRecord(*figure, "skin", true);
    const uint32_t plain = AddMaterialRecord(*figure, "plain", false);

    // A skinned material on a mesh without Indices and Weights: palette {0}, no influences.
    EditableMesh* bare = NewMesh({Attr(AttributePosition, 3)}, 2, {}, 4, skinned);
    AddMeshRecord(*figure, bare, "bare");
    // Indices without Weights: the first index is the one influence.
    EditableMesh* rigid =
        NewMesh({Attr(AttributePosition, 3), Attr(AttributeIndices, 4, kInt)}, 2, {}, 4, plain);
    // Slot 0 alone counts here, so the palette is built from 4 and 6. The 7 and 2 in later slots
    // must not enter it. This mesh is converted although its material is not skinned, because it
    // has Indices.
    const int32_t i0[4] = {4, 7, -1, 2}, i1[4] = {6, 4, 4, 4};
    SetAttr(*rigid, AttributeIndices, 0, i0);
    SetAttr(*rigid, AttributeIndices, 1, i1);
    AddMeshRecord(*figure, rigid, "rigid");
    // Byte indices (one word) read at their record offset, Weights behind them.
    EditableMesh* bytes =
        NewMesh({Attr(AttributePosition, 3), Attr(AttributeIndices, 4, kUnsignedByte),
                 Attr(AttributeWeights, 4)},
                1, {}, 4, skinned);
    // The stride counts 4-byte words: 3 for the position, 1 for four packed byte indices and 4 for
    // the weights.
    ASSERT_EQ(bytes->stride, 8u);
    // Joint 9 has weight 0.25 and joint 3 has 0.75. The palette becomes {3, 9}, and sorting by
    // weight puts joint 3, now position 0, into the first slot.
    const uint8_t b0[4] = {9, 3, 0, 0};
    const float w0[4] = {0.25f, 0.75f, 0, 0};
    SetAttr(*bytes, AttributeIndices, 0, b0);
    SetAttr(*bytes, AttributeWeights, 0, w0);
    AddMeshRecord(*figure, bytes, "bytes");
    // No skinning data on a plain material: nothing.
    EditableMesh* none = NewMesh({Attr(AttributePosition, 3)}, 1, {}, 4, plain);
    AddMeshRecord(*figure, none, "none");

    EXPECT_EQ(Convert(*figure), "");
    EXPECT_EQ(Palette(*bare), std::vector<uint32_t>{0});
    // The palette has one entry here although no vertex has an influence, so palette size and
    // weightsPerVertex are checked separately.
    EXPECT_EQ(bare->weightsPerVertex, 0u);
    EXPECT_EQ(Palette(*rigid), (std::vector<uint32_t>{4, 6}));
    EXPECT_EQ(rigid->weightsPerVertex, 1u);
    int32_t r[4];
    GetAttr(*rigid, AttributeIndices, 0, r);
    // Joint 4 is the first palette entry, hence 0. The negative index in slot 2 is kept as it was.
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[2], -1);
    GetAttr(*rigid, AttributeIndices, 1, r);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(Palette(*bytes), (std::vector<uint32_t>{3, 9}));
    uint8_t b[4];
    float w[4];
    GetAttr(*bytes, AttributeIndices, 0, b);
    GetAttr(*bytes, AttributeWeights, 0, w);
    EXPECT_EQ(b[0], 0); // joint 3, weight 0.75, moved to the front
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(w[0], 0.75f);
    EXPECT_EQ(w[1], 0.25f);
    EXPECT_EQ(none->palette, nullptr);
    EXPECT_EQ(none->paletteCount, 0u);
}

TEST(ConvertGPUSkinning, ConvertedMeshesAreLeftAlone) {
    Figure figure;
    figure->editSkeleton = NewFlatSkeleton(10);
    const uint32_t plain = AddMaterialRecord(*figure, "plain", false);
    const uint32_t skin = AddMaterialRecord(*figure, "skin", true);
    // This mesh stays without a palette and comes first, so a test for "already converted" that
    // looked at the first mesh alone would convert the skinned one again.
    AddMeshRecord(*figure, NewMesh({Attr(AttributePosition, 3)}, 1, {}, 4, plain), "static");
    EditableMesh* mesh = SkinnedMesh({{{3, 4, 7, -1}, {0.2f, 0.3f, 0.5f, 0}}}, skin);
    AddMeshRecord(*figure, mesh, "skinned");
    Convert(*figure);
    Convert(*figure); // the first mesh still has no palette: callers convert again
    // The first pass leaves slot indices 2, 1, 0. A second pass would take these for joints and
    // build the palette {0, 1, 2} with the same slot indices, so the palette comparison is the one
    // that would notice.
    EXPECT_EQ(Palette(*mesh), (std::vector<uint32_t>{3, 4, 7}));
    const Skin s = SkinAt(*mesh, 0);
    EXPECT_EQ(s.index[0], 2);
    EXPECT_EQ(s.index[1], 1);
    EXPECT_EQ(s.index[2], 0);
}

// Skinning through the palette equals skinning the source: catches remap and slot order.
TEST(ConvertGPUSkinning, RandomMeshesKeepEveryInfluenceInTheFirstSlots) {
    std::mt19937 rng(106);
    for (int trial = 0; trial < 50; ++trial) {
        Figure figure;
        // Skeletons past 256 joints take the conversion's table path.
        const uint32_t joints = trial % 5 == 0 ? 257 + rng() % 400 : 1 + rng() % 120;
        figure->editSkeleton = NewFlatSkeleton(joints);
        const uint32_t material = AddMaterialRecord(*figure, "skin", true);
        std::vector<Skin> source(200);
        // The test's own count of the largest number of counting influences on one vertex,
        // compared with weightsPerVertex after the conversion.
        uint32_t most = 0;
        for (Skin& s : source) {
            uint32_t used = 0;
            for (int k = 0; k < 4; ++k) {
                const uint32_t r = rng() % 4;
                // About a quarter of the slots are empty and at least a third have no weight.
                // Valid joints may repeat within a vertex, and indexed slots without weight must
                // not bring their joint into the palette.
                s.index[k] = r == 0 ? -1 : int32_t(rng() % joints);
                s.weight[k] = rng() % 3 == 0 ? 0.0f : float(rng() % 1000) / 1000.0f;
                if (s.weight[k] > 0 && s.index[k] >= 0) ++used;
            }
            most = std::max(most, used);
        }
        EditableMesh* mesh = SkinnedMesh(source, material);
        AddMeshRecord(*figure, mesh, "m");
        // The large skeletons give palettes well beyond the 85 that Convert passes, since 200
        // vertices offer 800 slots. The log must be empty for those too.
        ASSERT_EQ(Convert(*figure), "");
        const std::vector<uint32_t> palette = Palette(*mesh);
        ASSERT_TRUE(std::is_sorted(palette.begin(), palette.end()));
        EXPECT_EQ(mesh->weightsPerVertex, most);
        for (uint32_t v = 0; v < source.size(); ++v) {
            const Skin s = SkinAt(*mesh, v);
            // Negative indices pass this bound. The minimum limit of 1 allows index 0 even if the
            // palette is empty.
            for (int k = 0; k < 4; ++k)
                ASSERT_LT(s.index[k], int32_t(std::max<size_t>(palette.size(), 1))) << v;
            // Reads just the first weightsPerVertex slots, so an influence left in a later slot
            // would be missing here and fail the comparison.
            const auto got = Influences(s, &palette, mesh->weightsPerVertex);
            const auto want = Influences(source[v], nullptr);
            ASSERT_EQ(got.size(), want.size()) << "trial " << trial << " vertex " << v;
            for (const auto& [joint, weight] : want) {
                ASSERT_EQ(got.count(joint), 1u) << "trial " << trial << " vertex " << v;
                // A tolerance is needed where a joint fills several slots: sorting the slots can
                // change the order of the additions, and with it the rounding.
                EXPECT_NEAR(got.at(joint), weight, 1e-6f) << "trial " << trial << " vertex " << v;
            }
        }
    }
}

// Four INT indices with four FLOAT weights take a vectorised path; FLOAT indices take the
// general one. Both must give the same palette and the same slots, bit for bit: ties, NaN,
// negative and infinite weights, negative indices and unweighted slots naming no palette joint.
TEST(ConvertGPUSkinning, TheFourSlotPathMatchesTheGeneralPath) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // 1e-40f is a denormal but still greater than zero, so it counts as an influence, as infinity
    // does. Negative zero, -0.5 and NaN do not. The repeated 0.5 makes ties more frequent.
    const float weights[] = {0.0f, -0.0f, 0.25f, 0.5f, 0.5f, 1.0f, -0.5f, nan, inf, 1e-40f};
    std::mt19937 rng(515);
    // 256 and 300 lie on either side of the limit beyond which the table path is taken.
    for (const uint32_t joints : {1u, 40u, 64u, 65u, 200u, 256u, 300u}) {
        std::vector<Skin> source(500);
        for (Skin& s : source) {
            for (int k = 0; k < 4; ++k) {
                s.weight[k] = weights[rng() % std::size(weights)];
                const uint32_t r = rng() % 8;
                // Two different negative values, so that treating -1 alone as an empty slot would
                // show as a difference.
                s.index[k] = r == 0 ? -1 : r == 1 ? -7 : int32_t(rng() % joints);
                // Past the skeleton only where the slot does not count.
                if (r == 2 && !(s.weight[k] > 0.0f)) s.index[k] = int32_t(joints + rng() % 5);
            }
        }
        // The same source goes into two separate figures, so neither conversion sees the other's
        // mesh. The second mesh has no Normal, which does not matter because just palettes,
        // indices and weights are compared.
        Figure fast, general;
        fast->editSkeleton = NewFlatSkeleton(joints);
        general->editSkeleton = NewFlatSkeleton(joints);
        EditableMesh* a = SkinnedMesh(source, AddMaterialRecord(*fast, "skin", true));
        EditableMesh* b =
            NewMesh({Attr(AttributePosition, 3), Attr(AttributeIndices, 4, kFloat),
                     Attr(AttributeWeights, 4)},
                    uint32_t(source.size()), {}, 4, AddMaterialRecord(*general, "skin", true));
        for (uint32_t v = 0; v < source.size(); ++v) {
            float index[4];
            // The indices stay far below 2^24, so the conversion to float and back is exact.
            for (int k = 0; k < 4; ++k) index[k] = float(source[v].index[k]);
            SetAttr(*b, AttributeIndices, v, index);
            SetAttr(*b, AttributeWeights, v, source[v].weight);
        }
        AddMeshRecord(*fast, a, "m");
        AddMeshRecord(*general, b, "m");
        ASSERT_EQ(Convert(*fast), "");
        ASSERT_EQ(Convert(*general), "");
        ASSERT_EQ(Palette(*a), Palette(*b)) << joints << " joints";
        EXPECT_EQ(a->weightsPerVertex, b->weightsPerVertex);
        EXPECT_EQ(a->paletteContiguous, b->paletteContiguous);
        for (uint32_t v = 0; v < source.size(); ++v) {
            const Skin got = SkinAt(*a, v);
            float index[4];
            // Weights are compared as bit patterns: as floats, two equal NaNs would count as
            // different, and 0.0 and -0.0 would count as equal.
            uint32_t wa[4], wb[4];
            GetAttr(*b, AttributeIndices, v, index);
            GetAttr(*a, AttributeWeights, v, wa);
            GetAttr(*b, AttributeWeights, v, wb);
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(got.index[k], int32_t(index[k])) << joints << " joints, vertex " << v;
                ASSERT_EQ(wa[k], wb[k]) << joints << " joints, vertex " << v;
            }
        }
    }
}

// ---- MergeMesh ----------------------------------------------------------------------------

namespace {

// A triangle-list mesh of `n` vertices weighted to joints first .. first + count - 1.
EditableMesh* JointMesh(uint32_t material, uint32_t first, uint32_t count, uint32_t n = 0,
                        uint32_t indexSize = 4) {
    // Zero stands for one vertex per joint. A larger n goes round the joints again, which adds
    // vertices without adding joints.
    if (n == 0) n = count;
    std::vector<uint32_t> indices;
    // Overlapping triples give n - 2 triangles, so 5 vertices make (0 1 2), (1 2 3) and (2 3 4).
    // Writing the test as v + 2 < n avoids the unsigned wrap-around that n - 2 would have for n
    // below 2.
    for (uint32_t v = 0; v + 2 < n; ++v) indices.insert(indices.end(), {v, v + 1, v + 2});
    EditableMesh* mesh = NewMesh(SkinnedLayout(), n, indices, indexSize, material);
    for (uint32_t v = 0; v < n; ++v) {
        const int32_t index[4] = {int32_t(first + v % count), -1, -1, -1};
        const float weight[4] = {1, 0, 0, 0};
        // The first joint and the vertex number go into the position, so swapped or lost vertices
        // show up in a byte comparison.
        const float position[3] = {float(first), float(v), 0};
        SetAttr(*mesh, AttributeIndices, v, index);
        SetAttr(*mesh, AttributeWeights, v, weight);
        SetAttr(*mesh, AttributePosition, v, position);
    }
    return mesh;
}

std::vector<uint8_t> VertexBytes(const EditableMesh& m) {
    // The stride is in words, hence the factor 4. The length comes from the vertex count, so spare
    // capacity behind the last vertex is left out.
    return std::vector<uint8_t>(m.vertices, m.vertices + 4 * size_t(m.stride) * m.numVertices);
}

} // namespace

TEST(MergeMesh, JoinsWithinThePaletteBudget) {
    struct Row {
        const char* name;
        uint32_t countA, firstB, countB;
        size_t meshes;
    };
    // What counts is the union of the joints. Two sets of 45 starting at 0 and 40 cover joints 0
    // to 84, which is 85, and are joined. Starting the second at 41 reaches joint 85, which makes
    // 86 and keeps them apart.
    const Row rows[] = {
        {"40 + 40 distinct joints", 40, 40, 40, 1}, {"the same 40 joints twice", 40, 0, 40, 1},
        {"50 + 50 distinct joints", 50, 50, 50, 2}, {"85 joints together", 45, 40, 45, 1},
        {"86 joints together", 45, 41, 45, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Figure figure;
        const uint32_t material = AddMaterialRecord(*figure, "m", true);
        AddMeshRecord(*figure, JointMesh(material, 0, row.countA), "a");
        AddMeshRecord(*figure, JointMesh(material, row.firstB, row.countB), "b");
        // The result is true even in the rows where nothing is joined, so the mesh count is what
        // shows a merge.
        EXPECT_TRUE(figure->MergeMesh());
        EXPECT_EQ(figure->meshes.size(), row.meshes);
        EXPECT_EQ(figure->meshNames.size(), row.meshes);
        EXPECT_EQ(figure->meshNames[0], "a");
    }
}

TEST(MergeMesh, AppendsVerticesAndShiftedIndicesInOrder) {
    Figure figure;
    const uint32_t ma = AddMaterialRecord(*figure, "ma", true);
    const uint32_t mb = AddMaterialRecord(*figure, "mb", true);
    EditableMesh* a = JointMesh(ma, 0, 5, 5, 2);
    EditableMesh* b = JointMesh(mb, 0, 4, 4, 2);
    EditableMesh* a2 = JointMesh(ma, 2, 6, 6, 2);
    // Vertices and indices are copied before the merge, because a's buffers change and a2 is no
    // longer in the figure afterwards.
    const std::vector<uint8_t> va = VertexBytes(*a), va2 = VertexBytes(*a2);
    std::vector<uint32_t> ia, ia2;
    for (uint32_t i = 0; i < 3 * a->numTriangles; ++i) ia.push_back(IndexOf(*a, i));
    for (uint32_t i = 0; i < 3 * a2->numTriangles; ++i) ia2.push_back(IndexOf(*a2, i));
    a->uploaded = 1;
    AddMeshRecord(*figure, a, "A");
    AddMeshRecord(*figure, b, "B");
    AddMeshRecord(*figure, a2, "A2");
    EXPECT_TRUE(figure->MergeMesh());
    ASSERT_EQ(figure->meshes.size(), 2u);
    // The earlier mesh is the target and keeps its record, its name and its place. B, with another
    // material, lies between the two and does not stop the merge.
    EXPECT_EQ(figure->meshes[0], a);
    EXPECT_EQ(figure->meshes[1], b);
    EXPECT_EQ(figure->meshNames, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(a->numVertices, 11u);
    EXPECT_EQ(a->numTriangles, 3u + 4u);
    EXPECT_EQ(a->indexSize, 2u);
    EXPECT_EQ(a->uploaded, 0);
    std::vector<uint8_t> joined = va;
    joined.insert(joined.end(), va2.begin(), va2.end());
    EXPECT_EQ(VertexBytes(*a), joined);
    for (size_t i = 0; i < ia.size(); ++i) EXPECT_EQ(IndexOf(*a, i), ia[i]);
    // The appended indices are shifted by the 5 vertices a had before, so the triangle (0 1 2) of
    // a2 becomes (5 6 7).
    for (size_t i = 0; i < ia2.size(); ++i) EXPECT_EQ(IndexOf(*a, ia.size() + i), ia2[i] + 5);
}

TEST(MergeMesh, OnlyMeshesDrawnAlikeAreJoined) {
    struct Row {
        const char* name;
        void (*spoil)(EditableMesh& second);
    };
    // Each entry changes one property of a second mesh that would otherwise be joined, so a row
    // that ends with one mesh points at the comparison that is missing.
    const Row rows[] = {
        {"other component type", [](EditableMesh& m) { m.attributes[1].type = 0x1402; }},
        {"other stride", [](EditableMesh& m) { m.stride += 1; }},
        {"other index size",
         [](EditableMesh& m) {
             // The capacity is in bytes. Halving it together with the index size keeps the same
             // number of indices, so this is not also a case of a short buffer.
             m.indexSize = 2;
             m.indexCapacity /= 2;
         }},
        {"triangle strip", [](EditableMesh& m) { m.primitiveType = 5; }},
        {"a draw set", [](EditableMesh& m) { m.drawSets = new std::vector<MeshDrawSet>(1); }},
        {"a palette",
         [](EditableMesh& m) {
             // With a palette the vertex indices mean palette positions, not joints, so they
             // cannot be appended to a mesh that still stores joints.
             m.palette = static_cast<uint32_t*>(std::calloc(1, 4));
             m.paletteCount = 1;
         }},
        {"other alpha", [](EditableMesh& m) { m.alpha = 0.5f; }},
        {"wire frame", [](EditableMesh& m) { m.wireFrame = 1; }},
        {"other material", [](EditableMesh& m) { m.materialNameHash ^= 1; }},
        {"vertex buffer shorter than its count", [](EditableMesh& m) { m.vertexCapacity -= 4; }},
        {"index buffer shorter than its count", [](EditableMesh& m) { m.indexCapacity -= 4; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Figure figure;
        const uint32_t material = AddMaterialRecord(*figure, "m", true);
        EditableMesh* first = JointMesh(material, 0, 4);
        EditableMesh* second = JointMesh(material, 0, 4);
        row.spoil(*second);
        AddMeshRecord(*figure, first, "first");
        AddMeshRecord(*figure, second, "second");
        EXPECT_TRUE(figure->MergeMesh());
        EXPECT_EQ(figure->meshes.size(), 2u);
        EXPECT_EQ(first->numVertices, 4u);
    }
    // The target itself with a draw set takes nobody.
    Figure figure;
    const uint32_t material = AddMaterialRecord(*figure, "m", true);
    EditableMesh* first = JointMesh(material, 0, 4);
    first->drawSets = new std::vector<MeshDrawSet>(1);
    AddMeshRecord(*figure, first, "first");
    AddMeshRecord(*figure, JointMesh(material, 0, 4), "second");
    figure->MergeMesh();
    EXPECT_EQ(figure->meshes.size(), 2u);
}

TEST(MergeMesh, WidensToThirtyTwoBitIndicesPast65535Vertices) {
    Figure figure;
    const uint32_t material = AddMaterialRecord(*figure, "m", false);
    // Each mesh fits 16-bit indices by itself, but the sum of 80000 vertices does not. Both use
    // joint 0 alone, so the joint budget plays no part.
    EditableMesh* a = JointMesh(material, 0, 1, 40000, 2);
    EditableMesh* b = JointMesh(material, 0, 1, 40000, 2);
    AddMeshRecord(*figure, a, "a");
    AddMeshRecord(*figure, b, "b");
    figure->MergeMesh();
    ASSERT_EQ(figure->meshes.size(), 1u);
    EXPECT_EQ(a->indexSize, 4u);
    EXPECT_EQ(a->numVertices, 80000u);
    // 40000 vertices give 39998 triangles, so each mesh has 119994 indices. The checks below look
    // at both sides of the seam: the first mesh ends with 39999, the second starts with 0 + 40000
    // and ends with 39999 + 40000.
    const uint32_t per = 3 * 39998;
    EXPECT_EQ(a->numTriangles, 2 * 39998u);
    EXPECT_GE(a->indexCapacity, 4u * 3 * a->numTriangles);
    EXPECT_EQ(IndexOf(*a, per - 1), 39999u);
    EXPECT_EQ(IndexOf(*a, per), 40000u);
    EXPECT_EQ(IndexOf(*a, 2 * per - 1), 79999u);
}

TEST(MergeMesh, ManyMeshesGrowOneBuffer) {
    Figure figure;
    const uint32_t material = AddMaterialRecord(*figure, "m", true);
    std::vector<uint8_t> joined;
    for (int i = 0; i < 100; ++i) {
        // 100 vertices spread over the same 80 joints in each mesh, so the union stays at 80
        // however many are joined.
        EditableMesh* m = JointMesh(material, 0, 80, 100);
        const std::vector<uint8_t> bytes = VertexBytes(*m);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
        AddMeshRecord(*figure, m, "m" + std::to_string(i));
    }
    figure->MergeMesh();
    ASSERT_EQ(figure->meshes.size(), 1u);
    EXPECT_EQ(figure->meshes[0]->numVertices, 10000u);
    EXPECT_EQ(VertexBytes(*figure->meshes[0]), joined);
    // Every mesh has 98 triangles, so this is the third index of the last mesh: 2, shifted by the
    // 9900 vertices before it.
    EXPECT_EQ(IndexOf(*figure->meshes[0], 3 * 98 * 99 + 2), 99u * 100 + 2);
}

// ---- CalcAABBox ---------------------------------------------------------------------------

TEST(CalcAABBox, MeasuresPositionsAtTheirRecordOffset) {
    Figure figure;
    float lo[3], hi[3];
    // Without meshes the box comes back inverted, with a huge lower bound and its negation as the
    // upper one. Callers can tell it from a real box by lo being greater than hi.
    figure->CalcAABBox(-1, lo, hi);
    for (int k = 0; k < 3; ++k) {
        uint32_t bits;
        std::memcpy(&bits, &lo[k], 4);
        EXPECT_EQ(bits, 0x7F7FFFFDu);
        EXPECT_EQ(hi[k], -lo[k]);
    }

    // Normal first, Position behind it (offset 3 words).
    EditableMesh* a = NewMesh({Attr(AttributeNormal, 3, kFloat, 1), Attr(AttributePosition, 3)}, 2);
    // Larger than every position, so reading the normal in place of the position would push the
    // upper bound to 100.
    const float n[3] = {100, 100, 100};
    const float p0[3] = {1, -2, 3}, p1[3] = {-1, 5, 0};
    SetAttr(*a, AttributeNormal, 0, n);
    SetAttr(*a, AttributeNormal, 1, n);
    SetAttr(*a, AttributePosition, 0, p0);
    SetAttr(*a, AttributePosition, 1, p1);
    EditableMesh* b = NewMesh({Attr(AttributePosition, 3)}, 1);
    const float q[3] = {10, 0, -7};
    SetAttr(*b, AttributePosition, 0, q);
    AddMeshRecord(*figure, a, "a");
    AddMeshRecord(*figure, b, "b");

    struct Row {
        int32_t mesh;
        float lo[3], hi[3];
    };
    // Mesh -1 measures the whole figure, and so does index 2, which lies past the two meshes. In
    // z, for instance, the ranges 0 to 3 and -7 to -7 join to -7 to 3.
    const Row rows[] = {
        {0, {-1, -2, 0}, {1, 5, 3}},
        {1, {10, 0, -7}, {10, 0, -7}},
        {-1, {-1, -2, -7}, {10, 5, 3}},
        {2, {-1, -2, -7}, {10, 5, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mesh);
        figure->CalcAABBox(row.mesh, lo, hi);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(lo[k], row.lo[k]);
            EXPECT_EQ(hi[k], row.hi[k]);
        }
    }
}

// ---- geomMergeIdenticalVertexes -----------------------------------------------------------

TEST(MergeIdenticalVertexes, SharedEdgeStoredTwice) {
    // Triangles (0 1 2) and (3 4 5); 3 equals 2 and 4 equals 1.
    EditableMesh* mesh = NewMesh({Attr(AttributePosition, 3)}, 6, {0, 1, 2, 3, 4, 5});
    const float p[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
    for (uint32_t v = 0; v < 6; ++v) SetAttr(*mesh, AttributePosition, v, p[v]);
    const std::vector<uint8_t> before = VertexBytes(*mesh);
    EXPECT_EQ(geomMergeIdenticalVertexes(*mesh), 2u);
    // Indices move to the duplicate that was referenced first: 3 becomes 2 and 4 becomes 1.
    const uint32_t expected[6] = {0, 1, 2, 2, 1, 5};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(IndexOf(*mesh, i), expected[i]) << i;
    // Just the indices are rewritten. Vertices 3 and 4 stay in the buffer although no triangle
    // uses them any more.
    EXPECT_EQ(mesh->numVertices, 6u);
    EXPECT_EQ(VertexBytes(*mesh), before);
    Figure figure;
    AddMeshRecord(*figure, mesh, "m");
}

TEST(MergeIdenticalVertexes, RefusedMeshesStayUnchanged) {
    struct Row {
        const char* name;
        std::vector<uint32_t> indices;
        uint32_t indexSize;
        const char* log;
    };
    // The vertices are left zeroed and therefore identical, so even a partial merge would change
    // the indices. In the second row one index too large is enough to refuse the mesh.
    const Row rows[] = {
        {"16-bit indices", {0, 1, 2, 3, 4, 5}, 2, "indices of 2 bytes"},
        {"an index past the vertices", {0, 1, 2, 3, 4, 6}, 4, "index 6 of a mesh of 6"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EditableMesh* mesh = NewMesh({Attr(AttributePosition, 3)}, 6, row.indices, row.indexSize);
        const std::vector<uint8_t> indices(mesh->indices, mesh->indices + mesh->indexCapacity);
        testing::internal::CaptureStdout();
        EXPECT_EQ(geomMergeIdenticalVertexes(*mesh), 0u);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(row.log), std::string::npos) << log;
        EXPECT_EQ(std::vector<uint8_t>(mesh->indices, mesh->indices + mesh->indexCapacity),
                  indices);
        Figure figure;
        AddMeshRecord(*figure, mesh, "m");
    }
}

TEST(MergeIdenticalVertexes, RandomMeshesReferenceOneVertexPerDistinctValue) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20; ++trial) {
        const uint32_t n = 50 + rng() % 400;
        std::vector<uint32_t> indices;
        // Indices are drawn at random, so some vertices are not referenced. Those must not count
        // as merged.
        for (uint32_t t = 0; t < 3 * (n / 2); ++t) indices.push_back(rng() % n);
        EditableMesh* mesh = NewMesh(
            {Attr(AttributePosition, 3), Attr(AttributeColor, 4, kUnsignedByte)}, n, indices);
        for (uint32_t v = 0; v < n; ++v) {
            // Four x values, two y values and two colours give at most 16 distinct vertices among
            // at least 50, so duplicates are certain.
            const float p[3] = {float(rng() % 4), float(rng() % 2), 0};
            const uint8_t c[4] = {uint8_t(rng() % 2), 0, 0, 255};
            SetAttr(*mesh, AttributePosition, v, p);
            SetAttr(*mesh, AttributeColor, v, c);
        }
        const size_t bytes = 4 * size_t(mesh->stride);
        // Returns the raw bytes of a vertex, padding and colour included, so two vertices are
        // equal here just when their whole records match.
        auto data = [&](uint32_t v) {
            return std::string(reinterpret_cast<char*>(mesh->vertices) + bytes * v, bytes);
        };
        std::set<uint32_t> referenced(indices.begin(), indices.end());
        std::set<std::string> values;
        for (uint32_t v : referenced) values.insert(data(v));

        const uint32_t merges = geomMergeIdenticalVertexes(*mesh);
        // One referenced vertex remains per distinct value. With 40 referenced vertices sharing 16
        // values, 24 are merged away.
        EXPECT_EQ(merges, referenced.size() - values.size());
        std::map<std::string, uint32_t> owner;
        for (size_t i = 0; i < indices.size(); ++i) {
            const uint32_t now = IndexOf(*mesh, i);
            ASSERT_EQ(data(now), data(indices[i])) << i;
            // One index per value.
            auto [it, fresh] = owner.emplace(data(now), now);
            // emplace keeps the first index stored for a value, so a second index with the same
            // bytes fails here.
            EXPECT_EQ(it->second, now);
            (void)fresh;
        }
        EXPECT_EQ(owner.size(), values.size());
        Figure figure;
        AddMeshRecord(*figure, mesh, "m");
    }
}

// ---- geomTriangulatePolygons --------------------------------------------------------------

TEST(TriangulatePolygons, FansPerRun) {
    struct Row {
        const char* name;
        std::vector<int32_t> polygons;
        std::vector<uint32_t> triangles;
    };
    // A run of n indices becomes n - 2 triangles that share its first index: the pentagon 3 to 7
    // gives (3 4 5), (3 5 6) and (3 6 7). Runs of one or two indices are dropped without affecting
    // the runs behind them.
    const Row rows[] = {
        {"quad", {0, 1, 2, 3, -1, -1}, {0, 1, 2, 0, 2, 3}},
        {"leading -1 skipped", {-1, 4, 5, 6, -1, -1}, {4, 5, 6}},
        {"triangle and pentagon",
         {0, 1, 2, -1, 3, 4, 5, 6, 7, -1, -1},
         {0, 1, 2, 3, 4, 5, 3, 5, 6, 3, 6, 7}},
        {"short runs give nothing", {1, -1, 2, 3, -1, 4, 5, 6, -1, -1}, {4, 5, 6}},
        {"empty list", {-1, -1}, {}},
        {"only the end", {-1}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both outputs start with junk, so the tool has to write them even if it finds no
        // triangles. A pointer left at 1 would be read and freed below.
        uint32_t* triangles = reinterpret_cast<uint32_t*>(uintptr_t(1));
        uint32_t count = 99;
        std::vector<int32_t> input = row.polygons;
        input.push_back(-1); // "only the end" needs a second terminator to read
        geomTriangulatePolygons(input.data(), &triangles, &count);
        EXPECT_EQ(count, row.triangles.size() / 3);
        std::vector<uint32_t> got;
        // An input without triangles may give a null array, and freeing null does nothing. A real
        // array belongs to the caller and is released with free.
        if (triangles) got.assign(triangles, triangles + 3 * count);
        EXPECT_EQ(got, row.triangles);
        std::free(triangles);
    }
    // With null for the input and both outputs, the call has to return without touching them.
    geomTriangulatePolygons(nullptr, nullptr, nullptr);
}
