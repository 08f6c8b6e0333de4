/*
 * Rewrites a mesh's index list so that byte-identical vertices share one index, and turns -1
 * terminated polygon lists into triangles. Merging validates the buffers, sorts the distinct
 * indices, looks each one's vertex up in a hash table and only then writes the indices, so every
 * early return leaves the mesh untouched. Triangulation walks the list twice, once to size the
 * output and once to fill it. The two functions share no state.
 */
#include <zorvo/authoring/MeshGeometry.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <zorvo/core/zorvoLog.h>

namespace zorvo {

namespace {

// Each step mixes in the running value, so word order matters: words 1, 2 give 259, words 2, 1
// give 515. Equal hashes prove nothing; the caller still compares the bytes.
uint32_t HashVertex(const uint8_t* vertex, uint32_t words) {
    uint32_t h = 0;
    for (uint32_t i = 0; i < words; ++i) {
        uint32_t x;
        std::memcpy(&x, vertex + 4 * size_t(i), 4);
        h = h + ((h >> 16) ^ (h << 8) ^ x);
    }
    return h;
}

} // namespace

uint32_t geomMergeIdenticalVertexes(EditableMesh& mesh) {
    if (mesh.indexSize != 4) {
        if (mesh.indexSize != 0)
            zorvo_printf("geomMergeIdenticalVertexes: indices of %u bytes are not merged\n",
                         mesh.indexSize);
        return 0;
    }
    const uint64_t n = 3ull * mesh.numTriangles;
    if (n == 0) return 0;
    const uint64_t vertexBytes = 4ull * mesh.stride;
    if (!mesh.indices || 4 * n > mesh.indexCapacity || !mesh.vertices ||
        vertexBytes * mesh.numVertices > mesh.vertexCapacity) {
        zorvo_printf("geomMergeIdenticalVertexes: buffers shorter than %u vertices and %u "
                     "triangles\n",
                     mesh.numVertices, mesh.numTriangles);
        return 0;
    }

    uint32_t* indices = reinterpret_cast<uint32_t*>(mesh.indices);
    uint32_t* distinct = static_cast<uint32_t*>(std::malloc(n * sizeof(uint32_t)));
    if (!distinct) {
        zorvo_printf("geomMergeIdenticalVertexes: out of memory\n");
        return 0;
    }
    std::memcpy(distinct, indices, n * sizeof(uint32_t));
    std::sort(distinct, distinct + n);
    const uint64_t u = uint64_t(std::unique(distinct, distinct + n) - distinct);
    const uint32_t largest = distinct[u - 1];
    // The list is sorted, so checking its last entry bounds every index before any vertex is read.
    if (largest >= mesh.numVertices) {
        zorvo_printf("geomMergeIdenticalVertexes: index %u of a mesh of %u vertices\n", largest,
                     mesh.numVertices);
        std::free(distinct);
        return 0;
    }

    // At most a third of the slots fill (4 distinct indices get 13 slots), so a probe always
    // reaches a match or an empty slot.
    const uint64_t tableSize = 3 * u + 1;
    uint32_t* remap = static_cast<uint32_t*>(std::malloc((uint64_t(largest) + 1) * 4));
    uint32_t* table = static_cast<uint32_t*>(std::malloc(tableSize * 4));
    if (!remap || !table) {
        zorvo_printf("geomMergeIdenticalVertexes: out of memory\n");
        std::free(remap);
        std::free(table);
        std::free(distinct);
        return 0;
    }
    std::memset(remap, 0xFF, (uint64_t(largest) + 1) * 4);
    // All ones marks an empty slot; no vertex index can equal it, being below a 32-bit count.
    std::memset(table, 0xFF, tableSize * 4);

    uint32_t merges = 0;
    const uint8_t* vertices = mesh.vertices;
    // Ascending order makes the lowest referenced index the survivor: if 2 and 7 match, remap[7]
    // becomes 2.
    for (uint64_t i = 0; i < u; ++i) {
        const uint32_t v = distinct[i];
        const uint8_t* data = vertices + vertexBytes * v;
        uint64_t slot = HashVertex(data, mesh.stride) % tableSize;
        for (uint64_t k = 0; k < tableSize; ++k) {
            const uint32_t w = table[slot];
            if (w == 0xFFFFFFFFu) {
                table[slot] = v;
                remap[v] = v;
                break;
            }
            // Bytes are compared, not values, so 0.0 and -0.0 stay separate.
            if (std::memcmp(vertices + vertexBytes * w, data, vertexBytes) == 0) {
                remap[v] = w;
                ++merges;
                break;
            }
            if (++slot == tableSize) slot = 0;
        }
    }
    // Every index occurs in distinct, so its remap entry has been set.
    for (uint64_t i = 0; i < n; ++i) indices[i] = remap[indices[i]];

    std::free(table);
    std::free(remap);
    std::free(distinct);
    return merges;
}

void geomTriangulatePolygons(const int32_t* polygons, uint32_t** triangles,
                             uint32_t* numTriangles) {
    // Cleared first, so each later early return reports no triangles.
    if (triangles) *triangles = nullptr;
    if (numTriangles) *numTriangles = 0;
    if (!polygons || !triangles || !numTriangles) return;

    const int32_t* first = polygons[0] == -1 ? polygons + 1 : polygons;
    uint64_t count = 0;
    for (const int32_t* p = first; *p != -1;) {
        uint64_t m = 0;
        while (p[m] != -1) ++m;
        if (m >= 3) count += m - 2;
        p += m + 1;
    }
    if (count == 0) return;
    // Keeps the index total, three per triangle, within 32 bits.
    if (count > UINT32_MAX / 3) {
        zorvo_printf("geomTriangulatePolygons: %llu triangles are too many\n",
                     static_cast<unsigned long long>(count));
        return;
    }
    uint32_t* out = static_cast<uint32_t*>(std::malloc(3 * count * sizeof(uint32_t)));
    if (!out) {
        zorvo_printf("geomTriangulatePolygons: out of memory\n");
        return;
    }
    uint32_t* t = out;
    for (const int32_t* p = first; *p != -1;) {
        uint64_t m = 0;
        while (p[m] != -1) ++m;
        // The run 4 5 6 7 gives (4,5,6) and (4,6,7); runs under three vertices write nothing,
        // matching the count above.
        for (uint64_t k = 2; k < m; ++k) {
            *t++ = uint32_t(p[0]);
            *t++ = uint32_t(p[k - 1]);
            *t++ = uint32_t(p[k]);
        }
        p += m + 1;
    }
    *triangles = out;
    *numTriangles = uint32_t(count);
}

} // namespace zorvo
