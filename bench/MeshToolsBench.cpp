// Mesh tools: GPU-skinning conversion per vertex, identical-vertex merging per index, and
// merging 100 meshes. Each reports its figure beside its target.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <zorvo/authoring/MeshGeometry.h>
#include <zorvo/authoring/detail/MeshTools.h>
#include <zorvo/authoring/zorvoEditableFigure.h>

#include "authoring/MeshFixture.h"

namespace {

using namespace zorvo;
using namespace zorvo::test;

// Time per one of the `units` processed in an iteration (printed in s with an SI prefix).
benchmark::Counter TimePer(double units) {
    // The library multiplies the units by the iteration count, divides by the elapsed time and
    // inverts the result, giving seconds per unit. For 100,000 units and 1.5 ms per iteration that
    // is 1.5e-3 / 1e5 = 15 ns.
    return benchmark::Counter(units, benchmark::Counter::kIsIterationInvariantRate |
                                         benchmark::Counter::kInvert);
}

// Seven attributes as the figure benchmark's vertices: Position, Normal, Tangent, Texcoord0,
// Color, Indices, Weights; up to four influences over 60 joints.
EditableMesh* SkinnedBenchMesh(uint32_t vertices, uint32_t material, std::mt19937& rng) {
    // The empty index list leaves the mesh without triangles, so a caller that needs them attaches
    // its own buffer. Only positions, joint indices and weights are filled below.
    EditableMesh* mesh = NewMesh({Attr(AttributePosition, 3), Attr(AttributeNormal, 3, kFloat, 1),
                                  Attr(AttributeTangent, 4, kFloat, 1), Attr(AttributeTexcoord0, 2),
                                  Attr(AttributeColor, 4, kUnsignedByte, 1),
                                  Attr(AttributeIndices, 4, kInt), Attr(AttributeWeights, 4)},
                                 vertices, {}, 4, material);
    for (uint32_t v = 0; v < vertices; ++v) {
        const float p[3] = {float(rng() % 1000), float(rng() % 1000), float(rng() % 1000)};
        SetAttr(*mesh, AttributePosition, v, p);
        int32_t index[4];
        float weight[4];
        // One to four influences with equal weights, so the used weights add up to one. With used
        // = 3 the weights are 1/3, 1/3, 1/3, 0 and the last index is -1. Joints are drawn
        // independently and can repeat within a vertex.
        const uint32_t used = 1 + rng() % 4;
        for (uint32_t k = 0; k < 4; ++k) {
            index[k] = k < used ? int32_t(rng() % 60) : -1;
            weight[k] = k < used ? 1.0f / float(used) : 0.0f;
        }
        SetAttr(*mesh, AttributeIndices, v, index);
        SetAttr(*mesh, AttributeWeights, v, weight);
    }
    return mesh;
}

// Each iteration converts the same input: vertex bytes, palette pointer and palette count are put
// back with the timer paused. The fixed seed keeps the mesh the same from run to run.
void BM_ConvertGPUSkinningScene(benchmark::State& state) {
    const uint32_t vertices = 100000;
    std::mt19937 rng(1);
    auto* figure = new zorvoEditableFigure("bench_convert");
    figure->editSkeleton = NewFlatSkeleton(60);
    const uint32_t material = AddMaterialRecord(*figure, "skin", true);
    EditableMesh* mesh = SkinnedBenchMesh(vertices, material, rng);
    AddMeshRecord(*figure, mesh, "m");
    // Taken before the first conversion, since the loop refills the vertex buffer from this copy;
    // that buffer must stay at least this large.
    const std::vector<uint8_t> source(mesh->vertices, mesh->vertices + mesh->vertexCapacity);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(mesh->vertices, source.data(), source.size());
        // Releases the palette left by the previous iteration; std::free accepts null, so a mesh
        // with no palette passes through too.
        std::free(mesh->palette);
        mesh->palette = nullptr;
        mesh->paletteCount = 0;
        state.ResumeTiming();
        MeshTools::ConvertGPUSkinningScene(*figure, 85);
        benchmark::DoNotOptimize(mesh->palette);
    }
    state.counters["time_per_vertex"] = TimePer(vertices);
    state.counters["target_ns_per_vertex"] = 15;
    state.SetLabel("100,000 vertices, 7 attributes; target <= 15 ns/vertex");
    delete figure;
}
BENCHMARK(BM_ConvertGPUSkinningScene)->Unit(benchmark::kMillisecond);

// Only the indices are restored between iterations, so the timings are comparable only while the
// merge leaves the vertex data unchanged.
void BM_MergeIdenticalVertexes(benchmark::State& state) {
    const uint32_t triangles = 200000, vertices = 120000;
    std::mt19937 rng(2);
    std::vector<uint32_t> indices(3 * size_t(triangles));
    for (uint32_t& i : indices) i = rng() % vertices;
    // 44-byte vertices (11 words); every fourth vertex repeats an earlier one.
    EditableMesh* mesh = NewMesh({Attr(AttributePosition, 3), Attr(AttributeNormal, 3),
                                  Attr(AttributeTexcoord0, 2), Attr(AttributeTangent, 3)},
                                 vertices, indices);
    for (uint32_t v = 0; v < vertices; ++v) {
        // The stride counts 4-byte words: 3 + 3 + 2 + 3 = 11, so vertex 2 starts at byte 4 * 11 *
        // 2 = 88.
        uint8_t* dst = mesh->vertices + 4 * size_t(mesh->stride) * v;
        // Picks vertices 3, 7, 11 and so on, 30,000 of the 120,000. The source index rng() % v is
        // below v, so that vertex is already written and cannot overlap the destination; v is at
        // least 3 here, so the modulo has no zero divisor.
        if (v % 4 == 3) {
            std::memcpy(dst, mesh->vertices + 4 * size_t(mesh->stride) * (rng() % v),
                        4 * size_t(mesh->stride));
            continue;
        }
        for (uint32_t w = 0; w < mesh->stride; ++w) {
            const float f = float(rng() % 100000) * 0.001f;
            std::memcpy(dst + 4 * w, &f, 4);
        }
    }
    const std::vector<uint8_t> source(mesh->indices, mesh->indices + mesh->indexCapacity);
    uint32_t merges = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(mesh->indices, source.data(), source.size());
        state.ResumeTiming();
        merges = geomMergeIdenticalVertexes(*mesh);
        benchmark::DoNotOptimize(merges);
    }
    state.counters["time_per_index"] = TimePer(double(indices.size()));
    state.counters["target_ns_per_index"] = 150;
    state.counters["merges"] = merges;
    state.SetLabel("600,000 indices, 44-byte vertices; target <= 150 ns/index");
    auto* figure = new zorvoEditableFigure("bench_merge_vertices");
    AddMeshRecord(*figure, mesh, "m");
    delete figure;
}
BENCHMARK(BM_MergeIdenticalVertexes)->Unit(benchmark::kMillisecond);

// Merging uses up its input, so every iteration builds a new figure of 100 meshes and deletes it,
// both with the timer paused.
void BM_MergeMesh(benchmark::State& state) {
    std::mt19937 rng(3);
    for (auto _ : state) {
        state.PauseTiming();
        auto* figure = new zorvoEditableFigure("bench_merge_meshes");
        const uint32_t material = AddMaterialRecord(*figure, "skin", true);
        for (int i = 0; i < 100; ++i) {
            EditableMesh* m = SkinnedBenchMesh(1000, material, rng);
            std::vector<uint32_t> idx;
            for (uint32_t t = 0; t < 1998; ++t) idx.push_back(t / 2 + t % 3);
            m->indexSize = 4;
            m->numTriangles = uint32_t(idx.size() / 3);
            m->indexCapacity = uint32_t(4 * idx.size());
            m->indices = static_cast<uint8_t*>(std::malloc(m->indexCapacity));
            std::memcpy(m->indices, idx.data(), m->indexCapacity);
            AddMeshRecord(*figure, m, "m" + std::to_string(i));
        }
        state.ResumeTiming();
        figure->MergeMesh();
        state.PauseTiming();
        // All 100 meshes share one material and one vertex layout, so they are expected to end as
        // a single mesh; any other count voids the measurement.
        if (figure->meshes.size() != 1) state.SkipWithError("meshes were not merged");
        delete figure;
        state.ResumeTiming();
    }
    state.counters["target_ms"] = 10;
    state.SetLabel("100 meshes of 1,000 vertices; target <= 10 ms");
}
BENCHMARK(BM_MergeMesh)->Unit(benchmark::kMillisecond);

} // namespace
