#include <zorvo/authoring/detail/MeshTools.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <string>
#include <type_traits>
#include <vector>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/render/detail/VertexComponentType.h>

namespace zorvo {

namespace {

// Joints the merge lets one draw use together (the shader's palette budget).
constexpr size_t kMergeJointBudget = 85;
constexpr float kBoxStart = 3.402823e38f;

// The first record of `id`, or null.
const VertexAttribute* FindAttribute(const EditableMesh& mesh, uint8_t id) {
    if (!mesh.attributes) return nullptr;
    for (uint32_t i = 0; i < mesh.numAttributes; ++i) {
        if (mesh.attributes[i].id == id) return &mesh.attributes[i];
    }
    return nullptr;
}

// The vertex buffer holds numVertices x stride words.
bool VerticesInRange(const EditableMesh& mesh) {
    if (mesh.numVertices == 0) return true;
    return mesh.vertices && 4ull * mesh.stride * mesh.numVertices <= mesh.vertexCapacity;
}

// The index buffer holds 3 x numTriangles indices of indexSize bytes.
bool IndicesInRange(const EditableMesh& mesh) {
    if (mesh.indexSize == 0) return mesh.numTriangles == 0;
    if (mesh.indexSize != 2 && mesh.indexSize != 4) return false;
    const uint64_t bytes = 3ull * mesh.numTriangles * mesh.indexSize;
    return bytes == 0 || (mesh.indices && bytes <= mesh.indexCapacity);
}

// Reads and writes the components of one attribute of the integer or float GL types.
struct ComponentAccess {
    uint32_t type = 0;
    uint32_t bytes = 0;  // per component
    uint32_t count = 0;  // components, at most 4
    uint32_t offset = 0; // bytes into the vertex
    bool normalize = false;

    // Usable when the type is readable and the attribute lies inside the vertex.
    bool Init(const VertexAttribute& a, uint32_t strideWords) {
        type = a.type;
        // Only the integer types and FLOAT are read and written; the others are skipped.
        if (type < VertexComponentType::Byte || type > VertexComponentType::Float) return false;
        bytes = VertexComponentBytes(type);
        count = std::min<uint32_t>(a.size, 4);
        offset = 4u * a.offset;
        normalize = a.normalize != 0;
        return uint64_t(offset) + uint64_t(bytes) * count <= 4ull * strideWords;
    }

    int64_t Int(const uint8_t* vertex, uint32_t k) const {
        const uint8_t* p = vertex + offset + bytes * k;
        switch (type) {
        case 0x1400: return LoadUnaligned<int8_t>(p);
        case 0x1401: return *p;
        case 0x1402: return LoadUnaligned<int16_t>(p);
        case 0x1403: return LoadUnaligned<uint16_t>(p);
        case 0x1404: return LoadUnaligned<int32_t>(p);
        case 0x1405: return LoadUnaligned<uint32_t>(p);
        default: {
            const float v = LoadUnaligned<float>(p);
            return v >= -2147483648.0f && v < 2147483648.0f ? int64_t(v) : -1;
        }
        }
    }

    float Float(const uint8_t* vertex, uint32_t k) const {
        if (type == 0x1406) {
            float v;
            std::memcpy(&v, vertex + offset + 4 * k, 4);
            return v;
        }
        const double v = double(Int(vertex, k));
        if (!normalize) return float(v);
        switch (type) {
        case 0x1400: return float(v / 127.0);
        case 0x1401: return float(v / 255.0);
        case 0x1402: return float(v / 32767.0);
        case 0x1403: return float(v / 65535.0);
        case 0x1404: return float(v / 2147483647.0);
        default: return float(v / 4294967295.0);
        }
    }

    // Writes a value that the type holds (palette positions and kept negative indices).
    void SetInt(uint8_t* vertex, uint32_t k, int64_t value) const {
        uint8_t* p = vertex + offset + bytes * k;
        if (type == 0x1406) {
            const float v = float(value);
            std::memcpy(p, &v, 4);
            return;
        }
        const uint32_t v = uint32_t(value);
        std::memcpy(p, &v, bytes); // little-endian: the low bytes
    }

    // Moves the raw component bytes into the order `from` gives (slot k takes old slot from[k]).
    void Permute(uint8_t* vertex, const uint32_t* from, uint32_t slots) const {
        uint8_t old[16];
        std::memcpy(old, vertex + offset, bytes * slots);
        for (uint32_t k = 0; k < slots; ++k)
            std::memcpy(vertex + offset + bytes * k, old + bytes * from[k], bytes);
    }
};

// The skinning attributes of a mesh as the tools read them.
struct SkinLayout {
    bool hasIndices = false, hasWeights = false;
    ComponentAccess indices, weights;
    bool readable = true; // false: a record of a type the tools cannot read
    bool fastIndices = false, fastWeights = false; // four INT indices, four FLOAT weights
};

SkinLayout GetSkinLayout(const EditableMesh& mesh) {
    SkinLayout s;
    if (const VertexAttribute* a = FindAttribute(mesh, AttributeIndices)) {
        s.hasIndices = true;
        s.readable = s.indices.Init(*a, mesh.stride) && s.readable;
        s.fastIndices = s.indices.type == 0x1404 && s.indices.count == 4;
    }
    if (const VertexAttribute* a = FindAttribute(mesh, AttributeWeights)) {
        s.hasWeights = true;
        s.readable = s.weights.Init(*a, mesh.stride) && s.readable;
        s.fastWeights = s.weights.type == 0x1406 && s.weights.count == 4;
    }
    return s;
}

// The skinning slots of one vertex: the index components, and the weights (0 past the weight
// components or without a Weights record).
struct VertexSkin {
    int64_t index[4] = {-1, -1, -1, -1};
    float weight[4] = {0, 0, 0, 0};
};

__attribute__((always_inline)) inline void LoadSkin(const SkinLayout& s, const uint8_t* vertex,
                                                    VertexSkin& out) {
    if (s.fastIndices) {
        int32_t i[4];
        std::memcpy(i, vertex + s.indices.offset, sizeof i);
        for (int k = 0; k < 4; ++k) out.index[k] = i[k];
    } else {
        for (uint32_t k = 0; k < s.indices.count && k < 4; ++k)
            out.index[k] = s.indices.Int(vertex, k);
    }
    if (s.fastWeights) {
        std::memcpy(out.weight, vertex + s.weights.offset, sizeof out.weight);
    } else if (s.hasWeights) {
        for (uint32_t k = 0; k < s.weights.count && k < 4; ++k)
            out.weight[k] = s.weights.Float(vertex, k);
    }
}

// Slots that influence the vertex: weight > 0 (without Weights: the first slot) and an index
// that is not negative. Bit k for slot k.
inline uint32_t InfluenceMask(const SkinLayout& s, const VertexSkin& v) {
    uint32_t mask = 0;
    if (!s.hasIndices) return 0;
    if (!s.hasWeights) return v.index[0] >= 0 ? 1u : 0u;
    const uint32_t slots = std::min(s.indices.count, s.weights.count);
    for (uint32_t k = 0; k < 4; ++k)
        mask |= uint32_t((k < slots) & (v.weight[k] > 0.0f) & (v.index[k] >= 0)) << k;
    return mask;
}

constexpr uint8_t kBitCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// Joints a mesh's vertices weight (slots with weight > 0 and an index >= 0), ascending, unique.
// A mesh without Weights or Indices uses none.
std::vector<int64_t> UsedJoints(const EditableMesh& mesh) {
    std::vector<int64_t> joints;
    const SkinLayout s = GetSkinLayout(mesh);
    if (!s.hasIndices || !s.hasWeights || !s.readable || !VerticesInRange(mesh)) return joints;
    // Joints of a skeleton are below 0x4000; larger values are collected as they come.
    std::vector<uint8_t> seen(0x4000, 0);
    const size_t vertexBytes = 4 * size_t(mesh.stride);
    for (uint32_t v = 0; v < mesh.numVertices; ++v) {
        VertexSkin skin;
        LoadSkin(s, mesh.vertices + vertexBytes * v, skin);
        const uint32_t mask = InfluenceMask(s, skin);
        for (uint32_t k = 0; k < 4; ++k) {
            if (!(mask & (1u << k))) continue;
            const int64_t j = skin.index[k];
            if (j < 0x4000) {
                if (seen[size_t(j)]) continue;
                seen[size_t(j)] = 1;
            }
            joints.push_back(j);
        }
    }
    std::sort(joints.begin(), joints.end());
    joints.erase(std::unique(joints.begin(), joints.end()), joints.end());
    return joints;
}

bool HasDrawSets(const EditableMesh& mesh) { return mesh.drawSets && !mesh.drawSets->empty(); }

// m can be appended to t: the same material, layout and index width, both plain triangle lists
// without draw sets or palette, drawn alike.
bool Joinable(const EditableMesh& t, uint32_t targetIndexSize, const EditableMesh& m) {
    if (m.materialNameHash != t.materialNameHash || m.numAttributes != t.numAttributes ||
        m.stride != t.stride || m.indexSize != targetIndexSize || m.primitiveType != 4 ||
        t.primitiveType != 4 || HasDrawSets(t) || HasDrawSets(m) || t.palette || m.palette ||
        t.paletteCount || m.paletteCount || m.alpha != t.alpha || m.wireFrame != t.wireFrame)
        return false;
    if (m.numAttributes &&
        (!m.attributes || !t.attributes ||
         std::memcmp(m.attributes, t.attributes, sizeof(VertexAttribute) * m.numAttributes) != 0))
        return false;
    return VerticesInRange(m) && IndicesInRange(m);
}

// The first pass over four INT indices and four FLOAT weights per vertex: marks every joint
// an influence names in `table` (entries set to 0; `numJoints` entries plus one spare), finds
// the largest influence count and the first joint outside the skeleton. Joints of skeletons of
// up to 256 joints are collected in registers first: a store whose address depends on the data
// holds up the loads behind it (one word up to 64 joints, four up to 256).
struct ScanResult {
    uint32_t influences = 0;
    bool faulty = false;
    int64_t badJoint = 0;
};

// Lanes whose slot influences the vertex (weight > 0, not NaN, and index >= 0): all ones.
inline __m128i InfluenceLanes(__m128i index, __m128 weight) {
    return _mm_and_si128(_mm_castps_si128(_mm_cmpgt_ps(weight, _mm_setzero_ps())),
                         _mm_cmpgt_epi32(index, _mm_set1_epi32(-1)));
}

template <int Words> // 0: mark the table directly
ScanResult ScanFourSlots(const uint8_t* vertices, uint32_t numVertices, size_t vertexBytes,
                         uint32_t indexOffset, uint32_t weightOffset, int64_t numJoints,
                         int32_t* table) {
    ScanResult r;
    const size_t none = size_t(numJoints);
    const __m128i last = _mm_set1_epi32(int32_t(std::min<int64_t>(numJoints - 1, INT32_MAX)));
    uint64_t w0 = 0, w1 = 0, w2 = 0, w3 = 0;
    uint32_t influences = 0;
    for (uint32_t v = 0; v < numVertices; ++v) {
        const uint8_t* vertex = vertices + vertexBytes * v;
        const __m128i indexLanes =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(vertex + indexOffset));
        const __m128 weightLanes =
            _mm_loadu_ps(reinterpret_cast<const float*>(vertex + weightOffset));
        const __m128i used = InfluenceLanes(indexLanes, weightLanes);
        const uint32_t mask = uint32_t(_mm_movemask_ps(_mm_castsi128_ps(used)));
        const uint32_t bad = uint32_t(_mm_movemask_ps(
            _mm_castsi128_ps(_mm_and_si128(used, _mm_cmpgt_epi32(indexLanes, last)))));
        influences = std::max<uint32_t>(influences, kBitCount[mask]);
        int32_t index[4];
        std::memcpy(index, vertex + indexOffset, sizeof index);
        if (bad) {
            r.faulty = true;
            for (uint32_t k = 0; k < 4; ++k)
                if ((bad >> k) & 1) r.badJoint = index[k];
            return r;
        }
        // Every influence names a joint below numJoints here.
        for (uint32_t k = 0; k < 4; ++k) {
            const uint64_t on = (mask >> k) & 1;
            const uint32_t j = uint32_t(index[k]);
            if constexpr (Words == 1) {
                w0 |= on << (j & 63);
            } else if constexpr (Words == 4) {
                const uint64_t bit = on << (j & 63);
                const uint32_t at = (j >> 6) & 3;
                w0 |= bit * uint64_t(at == 0);
                w1 |= bit * uint64_t(at == 1);
                w2 |= bit * uint64_t(at == 2);
                w3 |= bit * uint64_t(at == 3);
            } else {
                table[on ? size_t(j) : none] = 0;
            }
        }
    }
    if constexpr (Words != 0) {
        const uint64_t word[4] = {w0, w1, w2, w3};
        for (int64_t j = 0; j < numJoints; ++j)
            if ((word[j >> 6] >> (j & 63)) & 1) table[size_t(j)] = 0;
    }
    r.influences = influences;
    return r;
}

// The second pass over four INT indices and four FLOAT weights: the influences move to the
// front, heaviest first (ties keep their slot order, the other slots follow in theirs), and
// each index becomes its palette position through `table` (a negative index stays; another
// index outside the palette reads the spare entry, -1, and becomes 0). True when a byte
// changed.
bool ReorderFourSlots(uint8_t* vertices, uint32_t numVertices, size_t vertexBytes,
                      uint32_t indexOffset, uint32_t weightOffset, int64_t numJoints,
                      const int32_t* table) {
    const size_t none = size_t(numJoints);
    const __m128i slot = _mm_setr_epi32(0, 1, 2, 3);
    // Lane k of rotation r compares slot k with slot (k + r) % 4; where that slot comes first
    // it wins a tie.
    const __m128i tie1 = _mm_setr_epi32(0, 0, 0, -1);
    const __m128i tie2 = _mm_setr_epi32(0, 0, -1, -1);
    const __m128i tie3 = _mm_setr_epi32(0, -1, -1, -1);
    __m128i unchanged = _mm_set1_epi32(-1);
    for (uint32_t v = 0; v < numVertices; ++v) {
        uint8_t* vertex = vertices + vertexBytes * v;
        __m128i* ip = reinterpret_cast<__m128i*>(vertex + indexOffset);
        __m128i* wp = reinterpret_cast<__m128i*>(vertex + weightOffset);
        const __m128i indexLanes = _mm_loadu_si128(ip);
        const __m128i weightBits = _mm_loadu_si128(wp);
        // Keys: a counting weight's bits (positive floats order as their bits), else 0.
        const __m128i key =
            _mm_and_si128(weightBits, InfluenceLanes(indexLanes, _mm_castsi128_ps(weightBits)));
        // Each slot's place: the number of slots that beat it.
        __m128i place = _mm_setzero_si128();
        auto beaten = [&](__m128i other, __m128i tie) {
            const __m128i wins = _mm_or_si128(_mm_cmpgt_epi32(other, key),
                                              _mm_and_si128(_mm_cmpeq_epi32(other, key), tie));
            place = _mm_sub_epi32(place, wins);
        };
        beaten(_mm_shuffle_epi32(key, _MM_SHUFFLE(0, 3, 2, 1)), tie1);
        beaten(_mm_shuffle_epi32(key, _MM_SHUFFLE(1, 0, 3, 2)), tie2);
        beaten(_mm_shuffle_epi32(key, _MM_SHUFFLE(2, 1, 0, 3)), tie3);

        // Palette positions: four table reads, gathered in registers (a round trip through
        // memory stalls on the narrow stores).
        int32_t index[4];
        std::memcpy(index, vertex + indexOffset, sizeof index);
        auto position = [&](int32_t j) {
            const size_t inRange = uint32_t(j) < uint32_t(numJoints);
            return _mm_cvtsi32_si128(table[inRange * size_t(uint32_t(j)) + (1 - inRange) * none]);
        };
        const __m128i positions =
            _mm_unpacklo_epi64(_mm_unpacklo_epi32(position(index[0]), position(index[1])),
                               _mm_unpacklo_epi32(position(index[2]), position(index[3])));
        const __m128i negative = _mm_cmpgt_epi32(_mm_setzero_si128(), indexLanes);
        const __m128i inPalette =
            _mm_and_si128(positions, _mm_cmpgt_epi32(positions, _mm_set1_epi32(-1)));
        const __m128i mapped = _mm_or_si128(_mm_and_si128(negative, indexLanes),
                                            _mm_andnot_si128(negative, inPalette));

        // Slot m takes the lane whose place is m.
        __m128i newIndex = _mm_setzero_si128(), newWeight = _mm_setzero_si128();
        auto move = [&](__m128i placeOfK, __m128i indexOfK, __m128i weightOfK) {
            const __m128i here = _mm_cmpeq_epi32(placeOfK, slot);
            newIndex = _mm_or_si128(newIndex, _mm_and_si128(here, indexOfK));
            newWeight = _mm_or_si128(newWeight, _mm_and_si128(here, weightOfK));
        };
        move(_mm_shuffle_epi32(place, 0x00), _mm_shuffle_epi32(mapped, 0x00),
             _mm_shuffle_epi32(weightBits, 0x00));
        move(_mm_shuffle_epi32(place, 0x55), _mm_shuffle_epi32(mapped, 0x55),
             _mm_shuffle_epi32(weightBits, 0x55));
        move(_mm_shuffle_epi32(place, 0xAA), _mm_shuffle_epi32(mapped, 0xAA),
             _mm_shuffle_epi32(weightBits, 0xAA));
        move(_mm_shuffle_epi32(place, 0xFF), _mm_shuffle_epi32(mapped, 0xFF),
             _mm_shuffle_epi32(weightBits, 0xFF));
        _mm_storeu_si128(ip, newIndex);
        _mm_storeu_si128(wp, newWeight);
        unchanged = _mm_and_si128(unchanged, _mm_and_si128(_mm_cmpeq_epi32(newIndex, indexLanes),
                                                           _mm_cmpeq_epi32(newWeight, weightBits)));
    }
    return _mm_movemask_epi8(unchanged) != 0xFFFF;
}

uint32_t IndexAt(const uint8_t* indices, uint32_t size, uint64_t i) {
    if (size == 2) {
        uint16_t v;
        std::memcpy(&v, indices + 2 * i, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, indices + 4 * i, 4);
    return v;
}

// Appends the meshes `joined` to t in order, each one's indices shifted by the vertices before
// it, in buffers sized once for the result; t widens to 32-bit indices once its vertices no
// longer fit 16 bits. False, with t unchanged, when a size passes 32 bits or memory runs out.
bool AppendAll(EditableMesh& t, const std::vector<EditableMesh*>& joined) {
    uint64_t numVertices = t.numVertices, numTriangles = t.numTriangles;
    for (const EditableMesh* m : joined) {
        numVertices += m->numVertices;
        numTriangles += m->numTriangles;
    }
    const uint64_t vertexBytes = 4ull * t.stride;
    const bool widen = t.indexSize == 2 && numVertices > 0xFFFF;
    const uint32_t indexSize = widen ? 4 : t.indexSize;
    const uint64_t vertexTotal = vertexBytes * numVertices;
    const uint64_t indexTotal = 3 * numTriangles * indexSize;
    if (numVertices > UINT32_MAX || numTriangles > UINT32_MAX || vertexTotal > UINT32_MAX ||
        indexTotal > UINT32_MAX)
        return false;

    // New buffers first, so that a failure leaves t as it was.
    uint8_t* vertices = nullptr;
    uint8_t* indices = nullptr;
    if (vertexTotal) vertices = static_cast<uint8_t*>(std::malloc(vertexTotal));
    if (indexTotal) indices = static_cast<uint8_t*>(std::malloc(indexTotal));
    if ((vertexTotal && !vertices) || (indexTotal && !indices)) {
        std::free(vertices);
        std::free(indices);
        return false;
    }

    uint64_t vertexAt = 0, indexAt = 0, base = 0;
    auto add = [&](const EditableMesh& m) {
        const uint64_t bytes = vertexBytes * m.numVertices;
        if (bytes) std::memcpy(vertices + vertexAt, m.vertices, bytes);
        vertexAt += bytes;
        const uint64_t count = 3ull * m.numTriangles;
        if (indexSize == m.indexSize && base == 0) {
            if (count) std::memcpy(indices + indexAt * indexSize, m.indices, count * indexSize);
        } else if (indexSize == 2) {
            for (uint64_t i = 0; i < count; ++i) {
                const uint16_t v = uint16_t(IndexAt(m.indices, 2, i) + base);
                std::memcpy(indices + 2 * (indexAt + i), &v, 2);
            }
        } else {
            for (uint64_t i = 0; i < count; ++i) {
                const uint32_t v = IndexAt(m.indices, m.indexSize, i) + uint32_t(base);
                std::memcpy(indices + 4 * (indexAt + i), &v, 4);
            }
        }
        indexAt += count;
        base += m.numVertices;
    };
    add(t);
    for (const EditableMesh* m : joined) add(*m);

    std::free(t.vertices);
    std::free(t.indices);
    t.vertices = vertices;
    t.vertexCapacity = uint32_t(vertexTotal);
    t.indices = indices;
    t.indexCapacity = uint32_t(indexTotal);
    t.indexSize = indexSize;
    t.numVertices = uint32_t(numVertices);
    t.numTriangles = uint32_t(numTriangles);
    return true;
}

} // namespace

bool MeshTools::MergeMesh(zorvoEditableFigure& figure) {
    std::vector<EditableMesh*>& meshes = figure.meshes;
    const size_t n = meshes.size();
    if (n < 2) return true;

    enum : uint8_t { Open, Target, Merged };
    std::vector<uint8_t> status(n, Open);
    std::vector<std::vector<int64_t>> used(n);
    std::vector<uint8_t> usedKnown(n, 0);
    auto joints = [&](size_t i) -> const std::vector<int64_t>& {
        if (!usedKnown[i]) {
            used[i] = UsedJoints(*meshes[i]);
            usedKnown[i] = 1;
        }
        return used[i];
    };

    for (size_t t = 0; t < n; ++t) {
        if (status[t] != Open) continue;
        status[t] = Target;
        EditableMesh* target = meshes[t];
        if (!target || !VerticesInRange(*target) || !IndicesInRange(*target)) continue;
        // Which meshes join this target: the walk ends at the first candidate that would take
        // the joints past the budget.
        std::vector<int64_t> set = joints(t);
        std::vector<int64_t> grown;
        std::vector<size_t> picked;
        std::vector<EditableMesh*> joined;
        for (size_t m = t + 1; m < n; ++m) {
            if (status[m] != Open || !meshes[m] ||
                !Joinable(*target, target->indexSize, *meshes[m]))
                continue;
            const std::vector<int64_t>& add = joints(m);
            grown.clear();
            std::set_union(set.begin(), set.end(), add.begin(), add.end(),
                           std::back_inserter(grown));
            if (grown.size() > kMergeJointBudget) break;
            set.swap(grown);
            picked.push_back(m);
            joined.push_back(meshes[m]);
        }
        if (joined.empty()) continue;
        if (!AppendAll(*target, joined)) {
            zorvo_printf("MergeMesh: mesh %zu cannot take %zu meshes (size or memory)\n", t,
                         joined.size());
            continue;
        }
        for (const size_t m : picked) status[m] = Merged;
        figure.MarkForUpload(target);
    }

    std::vector<EditableMesh*> kept;
    std::vector<std::string> keptNames;
    kept.reserve(n);
    keptNames.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (status[i] == Merged) {
            figure.ClearMesh(meshes[i]);
            continue;
        }
        kept.push_back(meshes[i]);
        keptNames.push_back(i < figure.meshNames.size() ? figure.meshNames[i] : std::string());
    }
    meshes.swap(kept);
    figure.meshNames.swap(keptNames);
    return true;
}

void MeshTools::ConvertGPUSkinningScene(zorvoEditableFigure& figure, uint32_t) {
    const int64_t numJoints = figure.editSkeleton ? int64_t(figure.editSkeleton->numJoints) : 0;
    for (size_t mi = 0; mi < figure.meshes.size(); ++mi) {
        EditableMesh* mesh = figure.meshes[mi];
        if (!mesh || mesh->palette) continue;
        const char* name = mi < figure.meshNames.size() ? figure.meshNames[mi].c_str() : "";

        bool skinned = false;
        for (const FigureMaterial* material : figure.materials) {
            if (material && material->nameHash == mesh->materialNameHash) {
                skinned = (material->flags & 1) != 0;
                break;
            }
        }
        const SkinLayout s = GetSkinLayout(*mesh);
        if (!VerticesInRange(*mesh)) {
            zorvo_printf("ConvertGPUSkinningScene: mesh %s holds fewer bytes than %u vertices; "
                         "left unconverted\n",
                         name, mesh->numVertices);
            continue;
        }
        if ((s.hasIndices || s.hasWeights) && !s.readable) {
            zorvo_printf("ConvertGPUSkinningScene: mesh %s has Indices or Weights of a type the "
                         "conversion does not read; left unconverted\n",
                         name);
            continue;
        }

        // Every influence must name a joint of the skeleton.
        const size_t vertexBytes = 4 * size_t(mesh->stride);
        // One entry past the joints takes the writes of slots that name none.
        std::vector<int32_t> remap(size_t(numJoints) + 1, -1);
        const size_t none = size_t(numJoints);
        uint32_t influences = 0;
        bool faulty = false;
        int64_t badJoint = 0;
        if (s.hasIndices && s.fastIndices && s.fastWeights) {
            const uint8_t* v = mesh->vertices;
            const uint32_t n = mesh->numVertices;
            const uint32_t io = s.indices.offset, wo = s.weights.offset;
            int32_t* marks = remap.data();
            const ScanResult scan =
                numJoints <= 64    ? ScanFourSlots<1>(v, n, vertexBytes, io, wo, numJoints, marks)
                : numJoints <= 256 ? ScanFourSlots<4>(v, n, vertexBytes, io, wo, numJoints, marks)
                                   : ScanFourSlots<0>(v, n, vertexBytes, io, wo, numJoints, marks);
            influences = scan.influences;
            faulty = scan.faulty;
            badJoint = scan.badJoint;
        } else if (s.hasIndices) {
            for (uint32_t v = 0; v < mesh->numVertices && !faulty; ++v) {
                VertexSkin skin;
                LoadSkin(s, mesh->vertices + vertexBytes * v, skin);
                const uint32_t mask = InfluenceMask(s, skin);
                for (uint32_t k = 0; k < 4; ++k) {
                    if (!(mask & (1u << k))) continue;
                    if (skin.index[k] >= numJoints) {
                        faulty = true;
                        badJoint = skin.index[k];
                        break;
                    }
                    remap[size_t(skin.index[k])] = 0;
                }
                influences = std::max<uint32_t>(influences, kBitCount[mask & 0xF]);
            }
        }
        if (faulty) {
            zorvo_printf("ConvertGPUSkinningScene: mesh %s weights joint %lld of %lld; left "
                         "unconverted\n",
                         name, static_cast<long long>(badJoint), static_cast<long long>(numJoints));
            continue;
        }

        std::vector<uint32_t> palette;
        if (s.hasIndices) {
            for (int64_t j = 0; j < numJoints; ++j) {
                if (remap[size_t(j)] < 0) continue;
                remap[size_t(j)] = int32_t(palette.size());
                palette.push_back(uint32_t(j));
            }
            remap[none] = -1;
        } else if (skinned && !s.hasWeights) {
            palette.push_back(0);
        }

        uint32_t* stored = nullptr;
        if (!palette.empty()) {
            stored = static_cast<uint32_t*>(std::malloc(palette.size() * sizeof(uint32_t)));
            if (!stored) {
                zorvo_printf("ConvertGPUSkinningScene: out of memory for the palette of mesh "
                             "%s\n",
                             name);
                continue;
            }
            std::memcpy(stored, palette.data(), palette.size() * sizeof(uint32_t));
        }
        std::free(mesh->palette);
        mesh->palette = stored;
        mesh->paletteCount = uint32_t(palette.size());
        mesh->weightsPerVertex = influences;
        mesh->paletteContiguous = 1;
        for (size_t i = 1; i < palette.size(); ++i) {
            if (palette[i] != palette[i - 1] + 1) mesh->paletteContiguous = 0;
        }
        if (!s.hasIndices) continue;

        // Indices become palette positions; with Weights the influences move to the front, the
        // heaviest first (ties keep their slot order), so the shader's first weightsPerVertex
        // slots hold all of them. A negative index stays; a non-negative index outside the
        // palette (an unweighted slot) becomes position 0. Nothing to upload again when the
        // pass changes no byte (a mesh without influences keeps an empty palette and is
        // converted again on later calls).
        bool changed = !palette.empty();
        // Locals, not the mesh's fields: the byte stores below could alias them.
        uint8_t* const vertices = mesh->vertices;
        const uint32_t numVertices = mesh->numVertices;
        if (s.fastIndices && s.fastWeights) {
            changed = ReorderFourSlots(vertices, numVertices, vertexBytes, s.indices.offset,
                                       s.weights.offset, numJoints, remap.data()) ||
                      changed;
            if (changed) figure.MarkForUpload(mesh);
            continue;
        }
        const uint32_t slots = std::min(s.indices.count, 4u);
        const uint32_t weighted = s.hasWeights ? std::min(slots, s.weights.count) : 0;
        for (uint32_t v = 0; v < numVertices; ++v) {
            uint8_t* vertex = vertices + vertexBytes * v;
            VertexSkin skin;
            LoadSkin(s, vertex, skin);
            if (weighted > 1) {
                const uint32_t mask = InfluenceMask(s, skin);
                uint32_t order[4];
                uint32_t front = 0;
                for (uint32_t k = 0; k < weighted; ++k)
                    if (mask & (1u << k)) order[front++] = k;
                for (uint32_t i = 1; i < front; ++i) { // insertion sort: stable, heaviest first
                    const uint32_t k = order[i];
                    uint32_t at = i;
                    while (at > 0 && skin.weight[order[at - 1]] < skin.weight[k]) {
                        order[at] = order[at - 1];
                        --at;
                    }
                    order[at] = k;
                }
                uint32_t rest = front;
                for (uint32_t k = 0; k < weighted; ++k)
                    if (!(mask & (1u << k))) order[rest++] = k;
                bool moved = false;
                for (uint32_t k = 0; k < weighted; ++k) moved = moved || order[k] != k;
                if (moved) {
                    changed = true;
                    s.weights.Permute(vertex, order, weighted);
                    VertexSkin old = skin;
                    for (uint32_t k = 0; k < weighted; ++k) skin.index[k] = old.index[order[k]];
                }
            }
            int32_t out[4];
            for (uint32_t k = 0; k < slots; ++k) {
                const int64_t j = skin.index[k];
                const int32_t position = j < 0 ? -1 : j < numJoints ? remap[size_t(j)] : -1;
                out[k] = j < 0 ? int32_t(j) : (position >= 0 ? position : 0);
                changed = changed || out[k] != j;
            }
            if (s.fastIndices) {
                std::memcpy(vertex + s.indices.offset, out, sizeof out);
            } else {
                for (uint32_t k = 0; k < slots; ++k) s.indices.SetInt(vertex, k, out[k]);
            }
        }
        if (changed) figure.MarkForUpload(mesh);
    }
}

void MeshTools::CalcAABBox(zorvoEditableFigure& figure, int32_t mesh, float* min, float* max) {
    if (!min || !max) return;
    float lo[3] = {kBoxStart, kBoxStart, kBoxStart};
    float hi[3] = {-kBoxStart, -kBoxStart, -kBoxStart};
    const size_t count = figure.meshes.size();
    size_t first = 0, last = count;
    if (mesh >= 0 && size_t(mesh) < count) {
        first = size_t(mesh);
        last = first + 1;
    }
    for (size_t i = first; i < last; ++i) {
        const EditableMesh* m = figure.meshes[i];
        if (!m) continue;
        const VertexAttribute* position = FindAttribute(*m, AttributePosition);
        ComponentAccess access;
        if (!position || position->type != 0x1406 || position->size < 3 ||
            !access.Init(*position, m->stride) || !VerticesInRange(*m))
            continue;
        const size_t vertexBytes = 4 * size_t(m->stride);
        for (uint32_t v = 0; v < m->numVertices; ++v) {
            float p[3];
            std::memcpy(p, m->vertices + vertexBytes * v + access.offset, sizeof p);
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
    }
    std::memcpy(min, lo, sizeof lo);
    std::memcpy(max, hi, sizeof hi);
}

} // namespace zorvo
