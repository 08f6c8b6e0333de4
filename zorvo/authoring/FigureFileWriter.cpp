/*
 * Builds a figure file as one image in memory and then replaces the target file with it or copies
 * it to a byte vector; a separate path stores just the compiled base animation. The front of the
 * buffer is kept for the header, and the skeleton, animations, meshes, in-bind poses, materials,
 * names, lights and cameras are placed behind it in that order. Each section records its offset
 * and count in the header, which is copied to the front last. The order matters, because later
 * sections test the header's skeleton offset and the names block lists the animations that
 * compiled. Section writers get the figure, header and buffer as arguments and find the running
 * save through a thread-local pointer. A refusal is logged where it is found, while running out of
 * memory is passed up as a separate result.
 */
#include <zorvo/authoring/detail/FigureFileWriter.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <unistd.h>

#include <zorvo/authoring/detail/AnimCompressionConfig.h>
#include <zorvo/authoring/detail/AnimationCompiler.h>
#include <zorvo/authoring/detail/zorvoBinaryFileHelper.h>
#include <zorvo/authoring/zorvoFigureExportConfigManager.h>
#include <zorvo/authoring/detail/zorvoMemostream.h>
#include <zorvo/core/AtomicFileWriter.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/PathUtil.h>
#include <zorvo/scene/FigureValidator.h>

namespace zorvo {

namespace {

// First sizes of the file buffer and the blob streams: small figures fit, larger ones grow (the
// buffers double once they are large), so a save allocates on the order of what it writes.
constexpr uint32_t kFirstBuffer = 0x4000; // 16 KiB
constexpr size_t kStreamSize = 0x4000;    // 16 KiB
constexpr uint32_t kHeaderBytes = sizeof(FigureHeader);
// One tolerance for rotation, translation, scale and user channels; it also goes to
// CompileAnimation as a separate argument.
constexpr float kTolerance = 0.0003f;
// Goes to the skinning conversion only. The limit a finished palette is checked against is
// kMaxJointsPerPalette.
constexpr uint32_t kMergeBudget = 85;
constexpr uint32_t kMaxU16 = 0xFFFF;
constexpr uint32_t kMaxJointsPerPalette = 150; // the generated shaders' matrix palette
constexpr uint32_t kMaxWeightsPerVertex = 4;
constexpr size_t kMaxNameBytes = 255; // the loader reads names of at most 255 bytes
// Byte position of the 4-byte name hash inside a compiled animation, so a blob must have at least
// 96 bytes to be accepted.
constexpr uint32_t kBlobNameHashOffset = 92;
// A material parameter of this type carries a texture index at byte 8 of its value; SaveMaterials
// checks it against the registered textures.
constexpr uint32_t kSamplerType = 0;

constexpr uint16_t kGLUnsignedByte = 0x1401;
constexpr uint16_t kGLShort = 0x1402;
constexpr uint16_t kGLFloat = 0x1406;

const char* Shown(const char* path) { return path ? path : "(null)"; }

// Shared by the figure save and the animation-only save, so the base animation is compiled with
// the same settings in both.
AnimCompressionConfig SaveConfig() {
    AnimCompressionConfig config;
    config.compressionTypeR = COMPRESSION_TYPE_SMALLEST_3;
    config.compressionTypeT = COMPRESSION_TYPE_NONE;
    config.compressionTypeS = COMPRESSION_TYPE_NONE;
    config.compressionTypeUser = COMPRESSION_TYPE_NONE;
    config.toleranceR = config.toleranceT = config.toleranceS = config.toleranceUser = kTolerance;
    return config;
}

// One compiled blob, copied out of the compiler's stream.
struct Blob {
    // malloc'd and owned by the BlobList that holds this entry.
    uint8_t* data = nullptr;
    uint32_t size = 0;
    const char* name = ""; // further animations: the name listed for it
};

// The compiled animations of one save, freed with it.
struct BlobList {
    Blob* blobs = nullptr;
    uint32_t count = 0;
    // The capacity is fixed here, so it must cover every blob the save may add. When the
    // allocation fails, blobs stays null and the caller has to test it.
    explicit BlobList(size_t capacity) {
        if (capacity) blobs = static_cast<Blob*>(std::calloc(capacity, sizeof(Blob)));
    }
    ~BlobList() {
        // Frees the counted entries only; an entry is counted after its data has been allocated
        // and filled, so nothing beyond count owns memory.
        for (uint32_t i = 0; i < count; ++i) std::free(blobs[i].data);
        std::free(blobs);
    }
    BlobList(const BlobList&) = delete;
    BlobList& operator=(const BlobList&) = delete;
};

// Kept apart because the two failures are reported differently: a refusal has its own log line,
// while NoMemory travels up unlogged and SaveFigure prints one general message for it.
enum class Build {
    Ok,
    Refused, // logged
    NoMemory,
};

// The name of mesh (material) i for log lines.
const char* NameOr(const std::vector<std::string>& names, size_t i) {
    // Name lists may be shorter than the record lists they describe, hence the empty fallback. The
    // returned pointer belongs to the string in the list.
    return i < names.size() ? names[i].c_str() : "";
}

// ---------------------------------------------------------------------------------------------
// Vertex encodings.

enum class Encoding : uint8_t {
    Position,   // 3 FLOAT
    Direction3, // Normal, Binormal: 3 SHORT normalised + one 0 short
    Direction4, // Tangent: 4 SHORT normalised
    UVShort,    // Texcoord within [-1, 1]: 2 SHORT normalised
    UVFloat,    // Texcoord with a value outside [-1, 1]: 2 FLOAT
    ColorFloat, // FLOAT source: 4 UNSIGNED_BYTE normalised
    ColorBytes, // UNSIGNED_BYTE source: the first 4 bytes
    ColorZero,  // any other source type: 4 zero bytes
    Indices,    // weightsPerVertex UNSIGNED_BYTE
    Weights,    // weightsPerVertex UNSIGNED_BYTE normalised, largest remainder
    PointSize,  // 1 FLOAT
};

struct Source {
    // Already converted from the 4-byte words of the mesh record to bytes.
    uint32_t offset = 0;     // bytes into the source vertex
    uint32_t components = 0; // source component count
    uint16_t type = 0;       // source GL component type
    uint8_t normalize = 0;
};

struct Written {
    // Here the offset counts bytes within the written vertex, unlike the source records, whose
    // offsets count 4-byte words.
    VertexAttribute record{};
    Source source;
    Encoding encoding = Encoding::Position;
    // Space taken in the written vertex, padding included: three shorts are 6 bytes of data but
    // take 8.
    uint32_t bytes = 0;
};

// One source component as a float: floats as they are, integers converted (normalised when the
// record says so), unknown types 0.
// An integer component as a float; normalised ones divided by the type's largest value.
template <class T>
float ScaledComponent(const uint8_t* p, bool normalize) {
    const float v = float(LoadUnaligned<T>(p));
    // The most negative signed value lands slightly below -1: an int8 of -128 gives -128 / 127 =
    // -1.008. Callers that need a strict range clamp the result or test it.
    return normalize ? v / float(std::numeric_limits<T>::max()) : v;
}

float ReadComponent(const uint8_t* at, const Source& s, uint32_t k) {
    // Components the source lacks read as 0, so a two-component normal gets z = 0 and a
    // one-component texcoord gets v = 0.
    if (k >= s.components) return 0.0f;
    const uint32_t size = zorvoEditableFigure::ComponentSize(s.type);
    const uint8_t* p = at + size_t(k) * size;
    switch (s.type) {
    case 0x1406: return LoadUnaligned<float>(p);
    case 0x140A: return float(LoadUnaligned<double>(p));
    case 0x1400: return ScaledComponent<int8_t>(p, s.normalize);
    case 0x1401: return ScaledComponent<uint8_t>(p, s.normalize);
    case 0x1402: return ScaledComponent<int16_t>(p, s.normalize);
    case 0x1403: return ScaledComponent<uint16_t>(p, s.normalize);
    case 0x1404: return ScaledComponent<int32_t>(p, s.normalize);
    case 0x1405: return ScaledComponent<uint32_t>(p, s.normalize);
    default: return 0.0f;
    }
}

// One source component as a joint index; -1 for none or a value that is no index.
int64_t ReadIndex(const uint8_t* at, const Source& s, uint32_t k) {
    if (k >= s.components) return -1;
    const uint32_t size = zorvoEditableFigure::ComponentSize(s.type);
    const uint8_t* p = at + size_t(k) * size;
    switch (s.type) {
    case 0x1404: return LoadUnaligned<int32_t>(p);
    // The 64-bit result keeps large unsigned values positive; in 32 bits 4294967295 would look
    // like -1. Negative signed values are returned unchanged, and callers treat anything below 0
    // as no joint.
    case 0x1405: return LoadUnaligned<uint32_t>(p);
    case 0x1400: return LoadUnaligned<int8_t>(p);
    case 0x1401: return *p;
    case 0x1402: return LoadUnaligned<int16_t>(p);
    case 0x1403: return LoadUnaligned<uint16_t>(p);
    case 0x1406: {
        const float f = LoadUnaligned<float>(p);
        // The range is tested before the cast, since casting NaN, infinity or a huge float to an
        // integer is undefined. Fractions are cut off, so 7.9 becomes joint 7, and -0.5 counts as
        // no index.
        return std::isfinite(f) && f >= 0.0f && f < 2147483648.0f ? int64_t(f) : -1;
    }
    default: return -1;
    }
}

float Clamp(float v, float lo, float hi) {
    // NaN fails every comparison and would otherwise pass through the next line unchanged into an
    // integer cast. 0 lies inside both ranges used here, [-1, 1] and [0, 1].
    if (!(v == v)) return 0.0f; // NaN
    return v < lo ? lo : (v > hi ? hi : v);
}

// Scales by 32767 and cuts toward zero: 0.5 gives 16383 and -1 gives -32767, so -32768 is never
// produced. The clamp keeps the cast in range.
int16_t Snorm16(float v) { return int16_t(Clamp(v, -1.0f, 1.0f) * 32767.0f); }

// Weights of the used slots in bytes that add up to round(255 x sum): each slot takes the floor
// of 255 x w, the slots with the largest remainders (the lower slot first on a tie) one more.
void EncodeWeights(const float* w, uint8_t* out) {
    // Expects four weights already clamped to [0, 1], because a negative or oversized value would
    // break the unsigned casts. Example: 0.5, 0.25, 0.25, 0 scale to 127.5, 63.75, 63.75, 0, whose
    // floors add up to 253. The target is 255, so slots 1 and 2, with remainder 0.75, each gain
    // one, giving 127, 64, 64, 0.
    double sum = 0.0;
    uint32_t base[4];
    double rest[4];
    uint32_t total = 0;
    for (int k = 0; k < 4; ++k) {
        sum += w[k];
        const double scaled = double(w[k]) * 255.0;
        base[k] = uint32_t(scaled);
        rest[k] = scaled - double(base[k]);
        total += base[k];
    }
    // The target follows the actual sum, so weights that do not add up to 1 are not rescaled: a
    // single weight of 0.5 has the target floor(127.5 + 0.5) = 128.
    uint32_t target = uint32_t(std::floor(sum * 255.0 + 0.5));
    while (total < target) {
        int best = -1;
        for (int k = 0; k < 4; ++k)
            if (base[k] < 255 && rest[k] > 0.0 && (best < 0 || rest[k] > rest[best])) best = k;
        // Ends the loop when no slot has a remainder left; without it a target that cannot be
        // reached would loop forever.
        if (best < 0) break;
        ++base[best];
        // A slot that has gained one leaves the contest, so no slot is raised twice.
        rest[best] = 0.0;
        ++total;
    }
    for (int k = 0; k < 4; ++k) out[k] = uint8_t(base[k]);
}

// What one mesh writes: the records in the file's order and the vertex size.
struct MeshPlan {
    Written* attributes = nullptr; // malloc'd, room for the mesh's records + 2
    // The file records alone, without the source data kept beside them in attributes; Write fills
    // this so they can be placed as one block.
    VertexAttribute* records = nullptr;
    uint32_t capacity = 0;
    uint32_t count = 0;
    uint64_t vertexBytes = 0;
    // Set when the written vertex carries joint indices; EncodeVertices reads joints and weights
    // only in that case.
    bool skinIndices = false;
    bool skinWeights = false;
    Source indices;
    Source weights;
    // True when the source has a Weights attribute, even if none is written: with one weight per
    // vertex it still decides whether the slot's joint is kept.
    bool hasWeightsSource = false;

    MeshPlan() = default;
    ~MeshPlan() {
        std::free(attributes);
        std::free(records);
    }
    MeshPlan(const MeshPlan&) = delete;
    MeshPlan& operator=(const MeshPlan&) = delete;
    // Empties the plan with room for `n` records; false when memory runs out.
    bool Reset(uint32_t n) {
        // Clears what the previous mesh left but keeps its arrays when they are large enough, so
        // one plan can serve every mesh of a save.
        count = 0;
        vertexBytes = 0;
        skinIndices = skinWeights = hasWeightsSource = false;
        indices = weights = Source();
        if (n > capacity) {
            std::free(attributes);
            std::free(records);
            attributes = static_cast<Written*>(std::malloc(sizeof(Written) * size_t(n)));
            records =
                static_cast<VertexAttribute*>(std::malloc(sizeof(VertexAttribute) * size_t(n)));
            // Drops to 0 when either allocation fails, so the plan does not claim room it lacks. A
            // half that did succeed is freed by the next Reset or the destructor.
            capacity = attributes && records ? n : 0;
            if (!capacity) return false;
        }
        return true;
    }
};

// Handles a mesh in two steps. Plan checks the source buffers and lays out the written vertex;
// Write then places and encodes the data from that plan. Write does not repeat the bounds checks,
// so it must get the same unchanged mesh that Plan accepted.
class MeshWriter {
public:
    MeshWriter(zorvoEditableFigure& figure, uint32_t numJoints, const char* path)
        : f_(figure), joints_(numJoints), path_(path) {}

    Build Plan(uint32_t index, EditableMesh& mesh, MeshPlan& plan);
    Build Write(uint32_t index, EditableMesh& mesh, const MeshPlan& plan, uint64_t recordAt,
                zorvoBinaryFileHelper& out);

private:
    // Always returns false, so a check can log and fail in one return statement.
    bool Refuse(uint32_t index, const char* what, uint64_t value) {
        zorvo_printf("Error: Cannot save %s: mesh %s: %s (%llu).\n", path_,
                     NameOr(f_.meshNames, index), what, static_cast<unsigned long long>(value));
        return false;
    }
    bool CheckMesh(uint32_t index, const EditableMesh& mesh);
    void EncodeVertices(const EditableMesh& mesh, const MeshPlan& plan, uint8_t* out) const;

    zorvoEditableFigure& f_;
    // Zero when the file has no skeleton, which makes every palette entry fail the range check.
    uint32_t joints_;
    const char* path_;
};

// The source layout and buffers of one mesh, against what its records and counts claim.
bool MeshWriter::CheckMesh(uint32_t index, const EditableMesh& mesh) {
    if (mesh.numAttributes != 0 && !mesh.attributes)
        return Refuse(index, "attribute records missing", mesh.numAttributes);
    // Widened to 64 bits before multiplying, as are the sizes below, so that large counts cannot
    // wrap and slip under the capacity limits.
    const uint64_t strideBytes = uint64_t(mesh.stride) * 4;
    for (uint32_t a = 0; a < mesh.numAttributes; ++a) {
        const VertexAttribute& r = mesh.attributes[a];
        // Example: an offset of 6 words with three floats ends at 24 + 12 = 36 bytes, which needs
        // a stride of at least 9 words.
        const uint64_t end =
            uint64_t(r.offset) * 4 + uint64_t(zorvoEditableFigure::ComponentSize(r.type)) * r.size;
        if (end > strideBytes) return Refuse(index, "attribute outside the vertex", r.id);
    }
    const uint64_t vertexBytes = uint64_t(mesh.numVertices) * strideBytes;
    // A mesh with no vertices needs no buffer, so a null pointer is accepted when the computed
    // size is 0.
    if (vertexBytes != 0 && (!mesh.vertices || vertexBytes > mesh.vertexCapacity))
        return Refuse(index, "vertex data shorter than numVertices", mesh.numVertices);
    const uint64_t numIndices = 3ull * mesh.numTriangles;
    // Lets Write compute 3 x numTriangles in 32 bits; the largest count that passes is 1431655765,
    // which gives exactly 4294967295 indices.
    if (numIndices > UINT32_MAX) return Refuse(index, "numTriangles", mesh.numTriangles);
    // Checked only when there are triangles, because indexSize is still 0 on a mesh that never got
    // indices.
    if (numIndices != 0) {
        if (mesh.indexSize != 2 && mesh.indexSize != 4)
            return Refuse(index, "indexSize", mesh.indexSize);
        if (!mesh.indices || numIndices * mesh.indexSize > mesh.indexCapacity)
            return Refuse(index, "index data shorter than 3 x numTriangles", mesh.numTriangles);
    }
    if (mesh.paletteCount > kMaxJointsPerPalette)
        return Refuse(index, "numSkinTransforms over 150", mesh.paletteCount);
    if (mesh.paletteCount != 0 && !mesh.palette)
        return Refuse(index, "bone palette missing", mesh.paletteCount);
    for (uint32_t k = 0; k < mesh.paletteCount; ++k)
        if (mesh.palette[k] >= joints_) return Refuse(index, "palette joint", mesh.palette[k]);
    // A palette of one joint gets no skinning attributes in the file, so its weight count does not
    // matter here.
    if (mesh.paletteCount > 1 && mesh.weightsPerVertex > kMaxWeightsPerVertex)
        return Refuse(index, "numWeightsPerVertex over 4", mesh.weightsPerVertex);
    // The file links a mesh to its material by name hash and not by position, so a hash without a
    // matching record would leave the mesh pointing at nothing. The material pointers were tested
    // for null in CheckCounts.
    bool found = false;
    for (const FigureMaterial* m : f_.materials)
        found = found || m->nameHash == mesh.materialNameHash;
    if (!found) return Refuse(index, "no material of hash", mesh.materialNameHash);
    return true;
}

Build MeshWriter::Plan(uint32_t index, EditableMesh& mesh, MeshPlan& plan) {
    if (!CheckMesh(index, mesh)) return Build::Refused;
    // The extra two records cover the joint indices and weights, which are added after the loop
    // over the source attributes.
    if (!plan.Reset(mesh.numAttributes + 2)) return Build::NoMemory;
    // With zero or one palette entry the whole mesh follows at most one joint, so no per-vertex
    // joints or weights are written.
    const bool skinned = mesh.paletteCount > 1;
    uint32_t n = 0;
    // Running size of the written vertex in bytes, and so the offset of the next attribute.
    // Position, normal, short texcoord, color, indices and weights start at 0, 12, 20, 24, 28 and
    // 32 and give a 36-byte vertex.
    uint64_t f = 0;
    auto add = [&](const VertexAttribute& r, Encoding e, uint16_t components, uint16_t type,
                   uint8_t normalize, uint32_t bytes) {
        Written& w = plan.attributes[n++];
        w = Written();
        w.record.id = r.id;
        w.record.normalize = normalize;
        w.record.size = components;
        w.record.type = type;
        w.record.offset = uint16_t(f);
        w.source.offset = uint32_t(r.offset) * 4;
        w.source.components = r.size;
        w.source.type = r.type;
        w.source.normalize = r.normalize;
        w.encoding = e;
        w.bytes = bytes;
        // The offset stored above is 16 bits wide and would have wrapped. This tests only where
        // the attribute starts; where the last one ends is tested once the layout is complete.
        if (f > kMaxU16) return false;
        f += bytes;
        return true;
    };
    const VertexAttribute* indices = nullptr;
    const VertexAttribute* weights = nullptr;
    // Records keep the order of the source attributes, except joint indices and weights, which are
    // only remembered here and always go last.
    for (uint32_t a = 0; a < mesh.numAttributes; ++a) {
        const VertexAttribute& r = mesh.attributes[a];
        bool ok = true;
        switch (r.id) {
        case AttributePosition: ok = add(r, Encoding::Position, 3, kGLFloat, 0, 12); break;
        case AttributeNormal:
        case AttributeBinormal: ok = add(r, Encoding::Direction3, 3, kGLShort, 1, 8); break;
        case AttributeTangent: ok = add(r, Encoding::Direction4, 4, kGLShort, 1, 8); break;
        case AttributeTexcoord0:
        case AttributeTexcoord1:
        case AttributeTexcoord2:
        case AttributeTexcoord3: {
            // SHORT only when every u and v fits [-1, 1]; otherwise the floats themselves.
            Source s{uint32_t(r.offset) * 4, r.size, r.type, r.normalize};
            bool fits = true;
            const uint64_t stride = uint64_t(mesh.stride) * 4;
            // Stops at the first value that does not fit, as one is enough to switch the set to
            // floats. A mesh without vertices keeps the short form.
            for (uint32_t v = 0; v < mesh.numVertices && fits; ++v) {
                const uint8_t* at = mesh.vertices + v * stride + s.offset;
                const float u = ReadComponent(at, s, 0);
                const float t = ReadComponent(at, s, 1);
                // NaN fails these comparisons, so a set containing one is stored as floats and
                // keeps the value instead of turning it into 0.
                fits = u >= -1.0f && u <= 1.0f && t >= -1.0f && t <= 1.0f;
            }
            ok = fits ? add(r, Encoding::UVShort, 2, kGLShort, 1, 4)
                      : add(r, Encoding::UVFloat, 2, kGLFloat, 0, 8);
            break;
        }
        case AttributeColor: {
            const Encoding e = r.type == kGLFloat          ? Encoding::ColorFloat
                               : r.type == kGLUnsignedByte ? Encoding::ColorBytes
                                                           : Encoding::ColorZero;
            ok = add(r, e, 4, kGLUnsignedByte, 1, 4);
            break;
        }
        case AttributePointSize: ok = add(r, Encoding::PointSize, 1, kGLFloat, 0, 4); break;
        case AttributeIndices:
            // The first attribute of this kind wins and later duplicates are ignored;
            // UsesJointsWithoutPalette follows the same rule.
            if (!indices) indices = &r;
            break;
        case AttributeWeights:
            if (!weights) weights = &r;
            break;
        default: break; // no shader input: not written
        }
        if (!ok) {
            Refuse(index, "vertexFormatSize over 65535", f);
            return Build::Refused;
        }
    }
    // Recorded even when no weights will be written, because EncodeVertices uses them to tell
    // which slots are in use.
    if (weights) {
        plan.hasWeightsSource = true;
        plan.weights =
            Source{uint32_t(weights->offset) * 4, weights->size, weights->type, weights->normalize};
    }
    if (indices)
        plan.indices =
            Source{uint32_t(indices->offset) * 4, indices->size, indices->type, indices->normalize};
    const uint32_t perVertex = skinned ? mesh.weightsPerVertex : 0;
    if (perVertex > 0) {
        if (!indices) {
            Refuse(index, "skinned without an Indices attribute", mesh.paletteCount);
            return Build::Refused;
        }
        plan.skinIndices = true;
        // The record announces perVertex components, but the slot is always 4 bytes. The result of
        // add can be ignored: when it fails, f is already over the limit and the size check below
        // refuses the mesh.
        add(*indices, Encoding::Indices, uint16_t(perVertex), kGLUnsignedByte, 0, 4);
    }
    // With a single weight per vertex the joint index alone is stored; a weight is of use only
    // when two or more joints are blended.
    if (perVertex >= 2) {
        if (!weights) {
            Refuse(index, "blended without a Weights attribute", perVertex);
            return Build::Refused;
        }
        plan.skinWeights = true;
        add(*weights, Encoding::Weights, uint16_t(perVertex), kGLUnsignedByte, 1, 4);
    }
    if (f > kMaxU16) {
        Refuse(index, "vertexFormatSize over 65535", f);
        return Build::Refused;
    }
    if (n > kMaxU16) {
        Refuse(index, "numVertexAttributes over 65535", n);
        return Build::Refused;
    }
    if (mesh.numVertices != 0 && f < 12) {
        Refuse(index, "vertexFormatSize under 12 (no Position)", f);
        return Build::Refused;
    }
    // Set last, so a refused mesh leaves the plan with a count of 0.
    plan.count = n;
    plan.vertexBytes = f;
    return Build::Ok;
}

void MeshWriter::EncodeVertices(const EditableMesh& mesh, const MeshPlan& plan,
                                uint8_t* out) const {
    const size_t stride = size_t(mesh.stride) * 4;
    const size_t f = size_t(plan.vertexBytes);
    for (uint32_t v = 0; v < mesh.numVertices; ++v) {
        const uint8_t* src = mesh.vertices + v * stride;
        uint8_t* dst = out + v * f;
        // Slots in use: a joint index >= 0 and, with weights, a weight above 0.
        float w[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        int64_t idx[4] = {-1, -1, -1, -1};
        if (plan.skinIndices) {
            for (uint32_t k = 0; k < 4; ++k) {
                // Four slots are read whatever weightsPerVertex says; those beyond the source's
                // component count come back as -1 and are dropped below.
                idx[k] = ReadIndex(src + plan.indices.offset, plan.indices, k);
                // The fallback weight of 1 just marks the slot as used. Plan refuses blended
                // meshes without a Weights attribute, so it never reaches the file as a weight.
                w[k] = plan.hasWeightsSource
                           ? Clamp(ReadComponent(src + plan.weights.offset, plan.weights, k), 0.0f,
                                   1.0f)
                           : 1.0f;
                // The file keeps joints in single bytes, so an index above 255 cannot be stored.
                // The slot is dropped whole, with its weight, to keep the two attributes in
                // agreement.
                if (idx[k] < 0 || idx[k] > 255) {
                    idx[k] = -1;
                    w[k] = 0.0f;
                }
            }
        }
        // Each case fills exactly the bytes Plan reserved for its encoding. Keep the two in step
        // when changing one, or bytes stay unset or the next attribute is overwritten.
        for (uint32_t a = 0; a < plan.count; ++a) {
            const Written& wr = plan.attributes[a];
            uint8_t* d = dst + wr.record.offset;
            const uint8_t* s = src + wr.source.offset;
            switch (wr.encoding) {
            case Encoding::Position:
                if (wr.source.type == kGLFloat && wr.source.components >= 3) {
                    // Copies the bits unchanged; any other source type or a shorter position is
                    // converted component by component instead.
                    std::memcpy(d, s, 12);
                } else {
                    for (uint32_t k = 0; k < 3; ++k)
                        StoreUnaligned<float>(d + 4 * k, ReadComponent(s, wr.source, k));
                }
                break;
            case Encoding::Direction3:
            case Encoding::Direction4: {
                const uint32_t c = wr.encoding == Encoding::Direction4 ? 4 : 3;
                // Starts at zero so that the fourth short of a normal or binormal is written as
                // clean padding.
                int16_t q[4] = {0, 0, 0, 0};
                for (uint32_t k = 0; k < c; ++k) q[k] = Snorm16(ReadComponent(s, wr.source, k));
                std::memcpy(d, q, 8);
                break;
            }
            case Encoding::UVShort: {
                const int16_t q[2] = {Snorm16(ReadComponent(s, wr.source, 0)),
                                      Snorm16(ReadComponent(s, wr.source, 1))};
                std::memcpy(d, q, 4);
                break;
            }
            case Encoding::UVFloat: {
                const float q[2] = {ReadComponent(s, wr.source, 0), ReadComponent(s, wr.source, 1)};
                std::memcpy(d, q, 8);
                break;
            }
            // Cuts off instead of rounding: 0.5 becomes 127, and only 1.0 or more reaches 255.
            case Encoding::ColorFloat:
                for (uint32_t k = 0; k < 4; ++k)
                    d[k] = uint8_t(Clamp(ReadComponent(s, wr.source, k), 0.0f, 1.0f) * 255.0f);
                break;
            case Encoding::ColorBytes: std::memcpy(d, s, 4); break;
            case Encoding::ColorZero: std::memset(d, 0, 4); break;
            case Encoding::Indices:
                // Unused slots get index 0, so no -1 is cast to 255 and no byte refers to a joint
                // that the vertex does not use.
                for (uint32_t k = 0; k < 4; ++k) d[k] = w[k] > 0.0f ? uint8_t(idx[k]) : 0;
                break;
            case Encoding::Weights: EncodeWeights(w, d); break;
            case Encoding::PointSize:
                StoreUnaligned<float>(d, ReadComponent(s, wr.source, 0));
                break;
            }
        }
    }
}

Build MeshWriter::Write(uint32_t index, EditableMesh& mesh, const MeshPlan& plan, uint64_t recordAt,
                        zorvoBinaryFileHelper& out) {
    uint32_t attributesAt = 0;
    uint32_t verticesAt = 0;
    uint32_t indicesAt = 0;
    uint32_t paletteAt = 0;
    // The plan is const here, but its records array is scratch memory reached through a pointer
    // and is rewritten for each mesh.
    for (uint32_t a = 0; a < plan.count; ++a) plan.records[a] = plan.attributes[a].record;
    const uint64_t vertexBytes = uint64_t(mesh.numVertices) * plan.vertexBytes;
    const uint32_t numIndices = 3 * mesh.numTriangles;
    // The written width follows from the vertex count and not from the source's indexSize, so
    // 4-byte source indices may be stored in 2 bytes and the reverse.
    const uint32_t width = FigureMesh::IndexWidth(mesh.numVertices);
    const uint64_t indexBytes = uint64_t(numIndices) * width;
    // Upper bound for everything this mesh adds. The last 8 bytes cover the alignment gaps, at
    // most 3 before the attribute records and 3 before the indices.
    const uint64_t end = uint64_t(out.position) + 8ull * plan.count + vertexBytes + indexBytes +
                         4ull * mesh.paletteCount + 8;
    // Offsets in the file are 32 bits wide, and the size casts below rely on this check having
    // passed.
    if (end > UINT32_MAX) {
        Refuse(index, "file size over 4294967295 bytes", end);
        return Build::Refused;
    }
    if (!out.Place(plan.records, plan.count * uint32_t(sizeof(VertexAttribute)), 4,
                   &attributesAt) ||
        !out.Place(nullptr, uint32_t(vertexBytes), 1, &verticesAt))
        return Build::NoMemory;
    // Place may grow and move the buffer, so the address is formed from out.data and the offset
    // after the call. A pointer taken before a Place must not be used after it.
    EncodeVertices(mesh, plan, out.data + verticesAt);

    if (!out.Place(nullptr, uint32_t(indexBytes), 4, &indicesAt)) return Build::NoMemory;
    // Stays valid through the loop, since nothing is placed until the palette.
    uint8_t* dst = out.data + indicesAt;
    for (uint32_t i = 0; i < numIndices; ++i) {
        const uint32_t value = mesh.indexSize == 2
                                   ? LoadUnaligned<uint16_t>(mesh.indices + 2ull * i)
                                   : LoadUnaligned<uint32_t>(mesh.indices + 4ull * i);
        // Also refuses every index of a mesh that has triangles but no vertices. The mesh is
        // already partly in the buffer by then, but a refused build is never written out.
        if (value >= mesh.numVertices) {
            Refuse(index, "index not below numVertices", value);
            return Build::Refused;
        }
        if (width == 2)
            StoreUnaligned<uint16_t>(dst + 2ull * i, uint16_t(value));
        else
            StoreUnaligned<uint32_t>(dst + 4ull * i, value);
    }
    // Placed without alignment, so it may start off a 4-byte boundary: one triangle of 2-byte
    // indices takes 6 bytes, which puts the palette 6 bytes past the aligned start of the indices.
    if (!out.Place(mesh.palette, mesh.paletteCount * 4, 1, &paletteAt)) return Build::NoMemory;

    FigureMesh r{};
    r.vertices = verticesAt;
    r.indices = indicesAt;
    r.bonePaletteIndeces = paletteAt;
    r.vertexAttributes = attributesAt;
    r.nameHash = mesh.nameHash;
    r.numVerticies = mesh.numVertices;
    r.numIndices = numIndices;
    r.material = mesh.materialNameHash;
    // The narrowing casts here cannot lose anything: the palette has at most 150 entries, and Plan
    // has held the vertex size and attribute count to 65535.
    r.numSkinTransforms = uint16_t(mesh.paletteCount);
    r.vertexFormatSize = uint16_t(plan.vertexBytes);
    r.numVertexAttributes = uint16_t(plan.count);
    // Uses the same palette test as Plan, so the count is 0 exactly when a palette of at most one
    // joint has kept the skinning attributes out.
    r.numWeightsPerVertex = mesh.paletteCount > 1 ? uint8_t(mesh.weightsPerVertex) : 0;
    r.flags =
        uint8_t((mesh.primitiveType == 5 ? MeshFlagTriangleStrip : 0) |
                (mesh.extraFlag ? MeshFlagAuthoring : 0) |
                (mesh.paletteContiguous && mesh.paletteCount > 0 ? MeshFlagContiguousPalette : 0));
    // Fills the slot that SaveMeshes reserved in the mesh table before any mesh data was placed.
    StoreRecord(out.data + recordAt, r);
    return Build::Ok;
}

// True when a mesh without a palette has vertices bound to joints (the conversion left it).
bool UsesJointsWithoutPalette(const EditableMesh& mesh) {
    if (mesh.palette || !mesh.attributes || !mesh.vertices) return false;
    const VertexAttribute* indices = nullptr;
    const VertexAttribute* weights = nullptr;
    for (uint32_t a = 0; a < mesh.numAttributes; ++a) {
        if (mesh.attributes[a].id == AttributeIndices && !indices) indices = &mesh.attributes[a];
        if (mesh.attributes[a].id == AttributeWeights && !weights) weights = &mesh.attributes[a];
    }
    if (!indices) return false;
    // The normalize field is 0 because ReadIndex takes the raw integers and does not look at it.
    const Source si{uint32_t(indices->offset) * 4, indices->size, indices->type, 0};
    Source sw;
    if (weights)
        sw =
            Source{uint32_t(weights->offset) * 4, weights->size, weights->type, weights->normalize};
    const size_t stride = size_t(mesh.stride) * 4;
    for (uint32_t v = 0; v < mesh.numVertices; ++v) {
        const uint8_t* at = mesh.vertices + v * stride;
        // Without weights just the first slot counts as a binding; with weights each of the four
        // slots needs a weight above 0.
        for (uint32_t k = 0; k < (weights ? 4u : 1u); ++k) {
            if (ReadIndex(at + si.offset, si, k) < 0) continue;
            if (!weights || ReadComponent(at + sw.offset, sw, k) > 0.0f) return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------

class Assembler {
public:
    // The path is borrowed and used for log lines; Shown replaces a null path with printable text.
    Assembler(zorvoEditableFigure& figure, const char* path) : f_(figure), path_(Shown(path)) {}
    ~Assembler() { std::free(animationNames_); }
    Assembler(const Assembler&) = delete;
    Assembler& operator=(const Assembler&) = delete;

    // Builds the whole file in `out`; logs the refusals.
    Build Run(zorvoBinaryFileHelper& out);

private:
    bool CheckCounts();
    Build PlaceSkeleton(zorvoBinaryFileHelper& out);
    Build PlaceAnimations(zorvoBinaryFileHelper& out);

    zorvoEditableFigure& f_;
    const char* path_;
    // Filled in piece by piece by the sections and copied into the image at the end of Run. An
    // offset of 0 means that a section is absent, which is unambiguous because the header itself
    // sits at 0.
    FigureHeader h_{};
    // Names of the further animations written, in table order (entries 1 on).
    const char** animationNames_ = nullptr;
    uint32_t numAnimationNames_ = 0;
    // Lets the static section writers read the path and the animation names through t_current.
    friend class zorvo::FigureFileWriter;
};

bool Refuse(const char* path, const char* field, uint64_t value) {
    zorvo_printf("Error: Cannot save %s: %s is %llu.\n", path, field,
                 static_cast<unsigned long long>(value));
    return false;
}

// Runs before anything is built. The header counts are 16 bits wide and the section writers cast
// to them without a test, so 65536 meshes would be recorded as 0.
bool Assembler::CheckCounts() {
    const struct {
        const char* field;
        uint64_t value;
    } counts[] = {
        {"numMeshes", f_.meshes.size()},           {"numMaterials", f_.materials.size()},
        {"numTextures", f_.textureSources.size()}, {"numEnvironmentSources", f_.lights.size()},
        {"numCameras", f_.cameras.size()},         {"numAnimes", f_.animations.size() + 1},
    };
    // The animation count includes one more for the base animation, which the figure keeps outside
    // its list.
    for (const auto& c : counts)
        if (c.value > kMaxU16) return Refuse(path_, c.field, c.value);
    // The section writers dereference these records without a null test and depend on this pass.
    for (size_t i = 0; i < f_.materials.size(); ++i)
        if (!f_.materials[i]) return Refuse(path_, "a missing material record", i);
    for (size_t i = 0; i < f_.meshes.size(); ++i)
        if (!f_.meshes[i]) return Refuse(path_, "a missing mesh record", i);
    return true;
}

Build Assembler::PlaceSkeleton(zorvoBinaryFileHelper& out) {
    Skeleton* s = f_.editSkeleton;
    // A figure without joints is still built. The skeleton offset then stays 0, which makes the
    // later steps leave out animations, in-bind poses and joint names, and skip the final check.
    if (!s || s->numJoints == 0) {
        if (!f_.meshes.empty())
            zorvo_printf("Warning: %s has meshes but no joints: the file has no skeleton.\n",
                         path_);
        return Build::Ok;
    }
    zorvoMemostream stream(kStreamSize);
    if (stream.failed || !stream.start) return Build::NoMemory;
    if (!FigureFileWriter::ExportSkeleton(f_, stream)) {
        zorvo_printf("Error: Cannot save %s: the skeleton cannot be exported.\n", path_);
        return Build::Refused;
    }
    if (stream.failed) return Build::NoMemory;
    if (stream.Size() > UINT32_MAX) return Build::NoMemory;
    uint32_t at = 0;
    if (!out.Place(stream.Data(), uint32_t(stream.Size()), 16, &at)) return Build::NoMemory;
    h_.skeleton = at;
    // SaveInbindPoses quietly writes nothing when the poses are missing, so a skeleton without
    // them has to be refused here.
    if (!f_.inbindPoses) {
        Refuse(path_, "in-bind poses missing for numJoints", s->numJoints);
        return Build::Refused;
    }
    return Build::Ok;
}

Build Assembler::PlaceAnimations(zorvoBinaryFileHelper& out) {
    const Animation* base = f_.baseAnimation;
    // Further animations are not written either without a skeleton and a base animation that has
    // frames.
    if (h_.skeleton == 0 || !base || base->frameCount == 0) return Build::Ok;
    zorvoMemostream stream(kStreamSize);
    if (stream.failed || !stream.start) return Build::NoMemory;
    const AnimCompressionConfig config = SaveConfig();
    // Sized for the base and every further animation, which is why compile can add entries without
    // testing the capacity.
    BlobList list(f_.animations.size() + 1);
    if (!list.blobs) return Build::NoMemory;
    auto compile = [&](const Animation& animation, const char* name) -> Build {
        // All animations share this stream, so each result has to be copied out before the next
        // one is compiled.
        stream.Reset();
        if (!CompileAnimation(stream, animation, *f_.editSkeleton, config, true, kTolerance))
            return Build::Refused;
        if (stream.failed) return Build::NoMemory;
        const size_t size = stream.Size();
        if (size < kBlobNameHashOffset + 4 || size > UINT32_MAX) return Build::Refused;
        Blob& b = list.blobs[list.count];
        b.data = static_cast<uint8_t*>(std::malloc(size));
        if (!b.data) return Build::NoMemory;
        std::memcpy(b.data, stream.Data(), size);
        b.size = uint32_t(size);
        b.name = name;
        // The first entry, the base animation, gets hash 0; each further one gets the hash of its
        // name, patched into the copied blob.
        StoreUnaligned<uint32_t>(b.data + kBlobNameHashOffset,
                                 list.count == 0 ? 0u : GenerateNameHash(name));
        ++list.count;
        return Build::Ok;
    };
    // The base must come first, because entry 0 of the table is the base and later code treats
    // entries from 1 on as the further animations.
    const Build first = compile(*base, "");
    if (first == Build::NoMemory) return first;
    // Unlike a lack of memory, a base that does not compile costs the file its animations but does
    // not stop the save.
    if (first != Build::Ok) {
        zorvo_printf("Warning: %s: the base animation does not compile; no animations are "
                     "written.\n",
                     path_);
        return Build::Ok;
    }
    for (size_t i = 0; i < f_.animations.size(); ++i) {
        const char* name = "";
        if (i < f_.animationNames.size()) {
            name = f_.animationNames[i].c_str();
        } else {
            zorvo_printf("Warning: %s: animation %zu has no name; \"\" is used.\n", path_, i);
        }
        // A null entry is handled like one that fails to compile: it is left out with a warning
        // and the rest go on.
        const Build b = f_.animations[i] ? compile(*f_.animations[i], name) : Build::Refused;
        if (b == Build::NoMemory) return b;
        if (b != Build::Ok)
            zorvo_printf("Warning: %s: animation \"%s\" does not compile and is left out.\n", path_,
                         name);
    }
    // Counts the blobs that compiled, which can be fewer than the figure has.
    h_.numAnimes = uint16_t(list.count);
    if (list.count > 1) {
        animationNames_ = static_cast<const char**>(std::malloc(sizeof(char*) * list.count));
        if (!animationNames_) return Build::NoMemory;
    }
    uint32_t table = 0;
    // Rounds the 8-byte entries up to a multiple of 16: three animations need 24 bytes and get 32,
    // two need 16 and get 16.
    const uint32_t tableBytes = (8 * list.count + 15) & ~15u;
    if (!out.Place(nullptr, tableBytes, 16, &table)) return Build::NoMemory;
    h_.animations = table;
    for (uint32_t k = 0; k < list.count; ++k) {
        uint32_t at = 0;
        if (!out.Place(list.blobs[k].data, list.blobs[k].size, 16, &at)) return Build::NoMemory;
        // The entry is written after its blob is placed, through out.data, because placing may
        // have moved the table.
        StoreUnaligned<uint64_t>(out.data + table + 8ull * k, at);
        // The text belongs to the figure's name list and not to the blob, so it remains valid for
        // SaveNames after the blobs are freed.
        if (k > 0) animationNames_[numAnimationNames_++] = list.blobs[k].name;
    }
    return Build::Ok;
}

Build Assembler::Run(zorvoBinaryFileHelper& out) {
    if (out.failed || !out.data) return Build::NoMemory;
    if (!CheckCounts()) return Build::Refused;
    h_.ver = FigureHeader::Version;
    Build b = PlaceSkeleton(out);
    if (b != Build::Ok) return b;
    b = PlaceAnimations(out);
    if (b != Build::Ok) return b;
    // A null palette on the first mesh marks a figure that has not been converted yet. The
    // conversion works on the figure itself, not on a copy, and has to come before SaveMeshes,
    // which writes the palettes.
    if (!f_.meshes.empty() && !f_.meshes[0]->palette) FigureFileWriter::ConvertForSkinning(f_);
    // The sections run in this order and stop at the first failure, so the sequence here is also
    // the layout of the file.
    const bool ok = FigureFileWriter::SaveMeshes(f_, &h_, out) &&
                    FigureFileWriter::SaveInbindPoses(f_, &h_, out) &&
                    FigureFileWriter::SaveMaterials(f_, &h_, out) &&
                    FigureFileWriter::SaveNames(f_, &h_, out) &&
                    FigureFileWriter::SaveLights(f_, &h_, out) &&
                    FigureFileWriter::SaveCameras(f_, &h_, out);
    // The section writers return only true or false, so the buffer's failed flag tells a lack of
    // memory from a refusal.
    if (!ok) return out.failed ? Build::NoMemory : Build::Refused;
    // Must follow the sections, which are still filling in offsets and counts, and must precede
    // the check, which reads the finished image.
    StoreRecord(out.data, h_);
    // The loader's own check; only a figure with a skeleton can load.
    if (h_.skeleton != 0 && ValidateFigureImage(out.data, out.position) != ErrNone) {
        zorvo_printf("Error: Cannot save %s: the built file does not pass the figure check.\n",
                     path_);
        return Build::Refused;
    }
    return Build::Ok;
}

// The assembler of the save in progress: the section writers take the figure and the header,
// and the animation names the names block lists come from the animations written.
thread_local Assembler* t_current = nullptr;

struct CurrentScope {
    // Keeps the previous pointer so that a save started inside another on the same thread restores
    // the outer one when it ends.
    explicit CurrentScope(Assembler* a) : saved(t_current) { t_current = a; }
    ~CurrentScope() { t_current = saved; }
    Assembler* saved;
};

Build BuildFile(zorvoEditableFigure& figure, const char* path, zorvoBinaryFileHelper& out) {
    Assembler assembler(figure, path);
    // Declared after the assembler and so destroyed before it, which keeps t_current from pointing
    // at a dead object.
    CurrentScope scope(&assembler);
    return assembler.Run(out);
}

bool CheckName(const char* path, const char* what, const char* name, size_t length) {
    // The length excludes the terminating zero. The log line shows at most 32 characters of a name
    // that is too long.
    if (length <= kMaxNameBytes) return true;
    zorvo_printf("Error: Cannot save %s: %s \"%.32s...\" is %zu bytes (at most 255).\n", path, what,
                 name, length);
    return false;
}

// Places the records at 4-byte alignment as they stand, with their run-time joint-matrix
// pointer field written as 0 (no memory address reaches a file).
template <class Record, class Field>
bool PlaceRecords(zorvoBinaryFileHelper& out, const std::vector<Record>& records,
                  Field Record::*jointMatrix, uint32_t* at) {
    // Only the copies in the buffer are patched below; the figure's own records keep their
    // pointers.
    if (!out.Place(records.data(), uint32_t(records.size() * sizeof(Record)), 4, at)) return false;
    for (size_t i = 0; i < records.size(); ++i)
        StoreField(out.data + *at + i * sizeof(Record), jointMatrix, uint64_t(0));
    return true;
}

// The open step of a save, made before anything is built: the path resolves and an existing
// target is writable. The atomic writer checks the target again when it replaces it, but only
// after the build, whose refusals would otherwise hide that the target cannot be written.
bool ResolveWritableTarget(const char* path, const char* extension, std::string& full) {
    // The access test lets a target that does not exist yet pass; trouble creating it shows up
    // when the atomic writer runs.
    return ResolveOutputPath(path, extension, full) &&
           !(::access(full.c_str(), F_OK) == 0 && ::access(full.c_str(), W_OK) != 0);
}

} // namespace

// ---------------------------------------------------------------------------------------------

bool FigureFileWriter::SaveFigure(zorvoEditableFigure& figure, const char* path, bool, bool) {
    char extension[kPathBufferSize] = "";
    if (path) GetPartOfFilePath(path, PathExtension, extension);
    std::string full;
    // The default extension is added only when the path has none of its own.
    if (!ResolveWritableTarget(path, extension[0] ? "" : ".zorf", full)) {
        zorvo_printf("Error: Cannot open file %s for writing.\n", Shown(path));
        return false;
    }
    zorvoBinaryFileHelper out(kFirstBuffer, kHeaderBytes);
    const Build built = BuildFile(figure, path, out);
    // No message here, because the reason was logged where the refusal arose.
    if (built == Build::Refused) return false;
    if (built == Build::NoMemory) {
        zorvo_printf("Error: Cannot write file %s.\n", Shown(path));
        return false;
    }
    // Reached only with a complete image, so a failed build leaves an existing target untouched.
    switch (AtomicFileWriter::Write(full.c_str(), out.data, out.position)) {
    case AtomicWriteStatus::Ok: return true;
    case AtomicWriteStatus::CannotOpen:
        zorvo_printf("Error: Cannot open file %s for writing.\n", Shown(path));
        return false;
    case AtomicWriteStatus::CannotWrite: break;
    }
    zorvo_printf("Error: Cannot write file %s.\n", Shown(path));
    return false;
}

bool FigureFileWriter::SaveFigureToMemory(zorvoEditableFigure& figure, std::vector<uint8_t>& out) {
    // Cleared first, so the vector is empty after any failure and old contents cannot be taken for
    // a result.
    out.clear();
    zorvoBinaryFileHelper buffer(kFirstBuffer, kHeaderBytes);
    if (BuildFile(figure, "(memory)", buffer) != Build::Ok) return false;
    // The copy may throw when memory runs out; this turns that into the same false result as a
    // failed build.
    try {
        out.assign(buffer.data, buffer.data + buffer.position);
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    return true;
}

bool FigureFileWriter::SaveAnimation(zorvoEditableFigure& figure, const char* path) {
    const Animation* base = figure.baseAnimation;
    // The same conditions make a figure save skip its animations, but here there would be nothing
    // left to write, so they are an error.
    if (!base || base->frameCount == 0 || !figure.editSkeleton ||
        figure.editSkeleton->numJoints == 0) {
        zorvo_printf("Error: Cannot save %s: no base animation with frames and a skeleton.\n",
                     Shown(path));
        return false;
    }
    std::string full;
    // No default extension is supplied here, unlike in SaveFigure.
    if (!ResolveWritableTarget(path, "", full)) {
        zorvo_printf("Error: Cannot open file %s for writing.\n", Shown(path));
        return false;
    }
    zorvoMemostream stream(kStreamSize);
    if (stream.failed || !stream.start) {
        zorvo_printf("Error: Cannot write file %s.\n", Shown(path));
        return false;
    }
    if (!CompileAnimation(stream, *base, *figure.editSkeleton, SaveConfig(), true, kTolerance)) {
        zorvo_printf("Error: Cannot save %s: the base animation does not compile.\n", Shown(path));
        return false;
    }
    if (stream.failed) {
        zorvo_printf("Error: Cannot write file %s.\n", Shown(path));
        return false;
    }
    // The file is the compiled stream as it stands, with no figure header in front and no name
    // hash patched in.
    switch (AtomicFileWriter::Write(full.c_str(), stream.Data(), stream.Size())) {
    case AtomicWriteStatus::Ok: return true;
    case AtomicWriteStatus::CannotOpen:
        zorvo_printf("Error: Cannot open file %s for writing.\n", Shown(path));
        return false;
    case AtomicWriteStatus::CannotWrite: break;
    }
    zorvo_printf("Error: Cannot write file %s.\n", Shown(path));
    return false;
}

bool FigureFileWriter::ExportSkeleton(zorvoEditableFigure& figure, zorvoMemostream& stream) {
    return figure.ExportSkeleton(&stream, figure.editSkeleton, nullptr, nullptr);
}

void FigureFileWriter::ConvertForSkinning(zorvoEditableFigure& figure) {
    figure.ConvertGPUSkinningScene(kMergeBudget);
}

bool FigureFileWriter::SaveMeshes(zorvoEditableFigure& figure, FigureHeader* header,
                                  zorvoBinaryFileHelper& out) {
    header->numMeshes = uint16_t(figure.meshes.size());
    header->meshes = 0;
    if (figure.meshes.empty()) return true;
    // The pointer is null when this runs outside BuildFile, hence the fallback text.
    const char* path = t_current ? t_current->path_ : "(memory)";
    // Taken from what the file holds and not just from the figure: without a written skeleton
    // there are no joints that a palette could refer to.
    const uint32_t numJoints =
        header->skeleton != 0 && figure.editSkeleton ? figure.editSkeleton->numJoints : 0;
    // Looks at every mesh before anything is placed. A mesh still bound to joints but without a
    // palette would otherwise be written with no skinning at all.
    for (size_t i = 0; i < figure.meshes.size(); ++i) {
        if (UsesJointsWithoutPalette(*figure.meshes[i])) {
            zorvo_printf("Error: Cannot save %s: mesh %s has joint indices outside the "
                         "skeleton.\n",
                         path, NameOr(figure.meshNames, i));
            return false;
        }
    }
    uint32_t table = 0;
    // The whole table is reserved first so that the mesh records lie side by side, while each
    // mesh's buffers follow behind it.
    if (!out.Place(nullptr, uint32_t(figure.meshes.size() * sizeof(FigureMesh)), 1, &table))
        return false;
    header->meshes = table;
    MeshWriter writer(figure, numJoints, path);
    MeshPlan* plan = new (std::nothrow) MeshPlan;
    if (!plan) {
        out.failed = true;
        return false;
    }
    Build b = Build::Ok;
    // The loop condition ends it at the first failure instead of returning, so the plan is still
    // deleted.
    for (size_t i = 0; i < figure.meshes.size() && b == Build::Ok; ++i) {
        b = writer.Plan(uint32_t(i), *figure.meshes[i], *plan);
        if (b == Build::Ok)
            b = writer.Write(uint32_t(i), *figure.meshes[i], *plan, table + i * sizeof(FigureMesh),
                             out);
    }
    delete plan;
    // Passes the lack of memory on through the buffer, since the return value cannot express it.
    if (b == Build::NoMemory) out.failed = true;
    return b == Build::Ok;
}

bool FigureFileWriter::SaveInbindPoses(zorvoEditableFigure& figure, FigureHeader* header,
                                       zorvoBinaryFileHelper& out) {
    header->numInbindPoses = 0;
    header->inbindPoses = 0;
    if (header->skeleton == 0 || !figure.editSkeleton || !figure.inbindPoses) return true;
    const uint32_t n = figure.editSkeleton->numJoints;
    header->numInbindPoses = uint16_t(n);
    if (n == 0) return true;
    uint32_t at = 0;
    // The array must hold 48 bytes for each joint; its length is taken from the skeleton because
    // the figure's pointer carries none.
    if (!out.Place(figure.inbindPoses, n * 48, 16, &at)) return false;
    header->inbindPoses = at;
    return true;
}

bool FigureFileWriter::SaveMaterials(zorvoEditableFigure& figure, FigureHeader* header,
                                     zorvoBinaryFileHelper& out) {
    header->numMaterials = uint16_t(figure.materials.size());
    header->numTextures = uint16_t(figure.textureSources.size());
    header->mates = 0;
    const char* path = t_current ? t_current->path_ : "(memory)";
    // The first pass checks every material before the second places any.
    for (size_t m = 0; m < figure.materials.size(); ++m) {
        const FigureMaterial* material = figure.materials[m];
        const FigureMaterialParam* params = MaterialParams(material);
        for (uint32_t i = 0; i < material->numParams; ++i) {
            if (params[i].type != kSamplerType) continue;
            // The index refers to the order of textureSources, which is also the order in which
            // SaveNames lists the paths at the start of the names block.
            const uint32_t texture = LoadUnaligned<uint32_t>(params[i].value + 8);
            if (texture >= figure.textureSources.size()) {
                zorvo_printf("Error: Cannot save %s: material %s samples texture %u of %zu.\n",
                             path, NameOr(figure.materialNames, m), texture,
                             figure.textureSources.size());
                return false;
            }
        }
        const FigureMaterialParam* states = MaterialStates(material);
        for (uint32_t i = 0; i < material->numStates; ++i) {
            if (states[i].key < 220 || states[i].key > 238) {
                zorvo_printf("Error: Cannot save %s: material %s has render state %u.\n", path,
                             NameOr(figure.materialNames, m), states[i].key);
                return false;
            }
        }
    }
    for (size_t m = 0; m < figure.materials.size(); ++m) {
        const FigureMaterial* material = figure.materials[m];
        // A material varies in length, as its parameters and then its render states follow it
        // directly in memory; the record is copied together with both.
        const uint64_t bytes = FigureMaterial::SizeWith(material->numParams, material->numStates);
        uint32_t at = 0;
        if (!out.Place(material, uint32_t(bytes), 4, &at)) return false;
        // The header keeps the offset of the first material only. The others follow at 4-byte
        // alignment, and each one's length comes from its own counts.
        if (m == 0) header->mates = at;
        // The in-memory texture reference is no file data.
        uint8_t* params = out.data + at + sizeof(FigureMaterial);
        for (uint32_t i = 0; i < material->numParams; ++i) {
            uint8_t* p = params + sizeof(FigureMaterialParam) * i;
            if (LoadField(p, &FigureMaterialParam::type) == kSamplerType) std::memset(p, 0, 8);
        }
    }
    return true;
}

bool FigureFileWriter::SaveNames(zorvoEditableFigure& figure, FigureHeader* header,
                                 zorvoBinaryFileHelper& out) {
    header->nameSize = 0;
    header->names = 0;
    const bool all = zorvoFigureExportConfigManager::Instance().ExportNames();
    // Texture paths are listed either way; the flag tells a reader that animation, joint, mesh and
    // material names come after them.
    if (all) header->flags |= FigureFlagAllNames;
    const char* path = t_current ? t_current->path_ : "(memory)";

    // The listed names in order, as (text, length).
    struct Name {
        const char* text;
        size_t length;
    };
    // add stores without a bounds test, so this sum has to use the same conditions and counts as
    // the loops below. A new group of names must be added in both places.
    size_t capacity = figure.textureSources.size();
    if (all) {
        capacity += (t_current ? t_current->numAnimationNames_ : 0) + figure.meshes.size() +
                    figure.materials.size();
        if (header->skeleton != 0 && figure.editSkeleton)
            capacity += figure.editSkeleton->numJoints;
    }
    struct NameList {
        Name* items = nullptr;
        size_t count = 0;
        ~NameList() { std::free(items); }
    } names;
    if (capacity) {
        names.items = static_cast<Name*>(std::malloc(sizeof(Name) * capacity));
        if (!names.items) {
            out.failed = true;
            return false;
        }
    }
    auto add = [&](const char* what, const char* text, size_t length) {
        if (!CheckName(path, what, text, length)) return false;
        names.items[names.count++] = Name{text, length};
        return true;
    };
    // strnlen stops at the end of the array, so a path that fills it without a terminating zero is
    // not read past its end.
    for (const TextureSource& t : figure.textureSources)
        if (!add("texture path", t.path, strnlen(t.path, TextureSource::MaxPath))) return false;
    if (all) {
        if (t_current) {
            for (uint32_t i = 0; i < t_current->numAnimationNames_; ++i) {
                // These are the animations actually written, so the names line up with table
                // entries 1 and up even when some were left out.
                const char* a = t_current->animationNames_[i];
                if (!add("animation name", a, std::strlen(a))) return false;
            }
        }
        if (header->skeleton != 0 && figure.editSkeleton) {
            const Skeleton& s = *figure.editSkeleton;
            for (uint32_t j = 0; j < s.numJoints; ++j) {
                // A joint without a name is listed as an empty string, which keeps the position of
                // every later name correct.
                const char* text = j < s.jointNames.size() ? s.jointNames[j].c_str() : "";
                const size_t length = j < s.jointNames.size() ? s.jointNames[j].size() : 0;
                if (!add("joint name", text, length)) return false;
            }
        }
        const struct {
            const std::vector<std::string>& list;
            size_t count;
            const char* what;
        } groups[] = {{figure.meshNames, figure.meshes.size(), "mesh name"},
                      {figure.materialNames, figure.materials.size(), "material name"}};
        for (const auto& g : groups) {
            for (size_t i = 0; i < g.count; ++i) {
                if (i >= g.list.size()) {
                    zorvo_printf("Warning: %s: %s %zu missing; \"\" is used.\n", path, g.what, i);
                    if (!add(g.what, "", 0)) return false;
                } else if (!add(g.what, g.list[i].c_str(), g.list[i].size())) {
                    return false;
                }
            }
        }
    }
    // The block starts with one 4-byte offset per name, followed by the texts with their
    // terminating zeros. For "a.png" and "rock" that is 8 + 6 + 5 = 19 bytes, recorded in the
    // header as 32, with offsets 8 and 14.
    uint64_t bytes = 4ull * names.count;
    for (size_t i = 0; i < names.count; ++i) bytes += names.items[i].length + 1;
    const uint64_t rounded = (bytes + 15) & ~uint64_t(15);
    // The size field has 16 bits, so the largest multiple of 16 that passes is 65520.
    if (rounded > kMaxU16) return Refuse(path, "nameSize", rounded);
    header->nameSize = uint16_t(rounded);
    if (rounded == 0) return true;
    uint32_t at = 0;
    if (!out.Place(nullptr, uint32_t(bytes), 8, &at)) return false;
    uint8_t* block = out.data + at;
    uint32_t offset = uint32_t(4 * names.count);
    for (size_t i = 0; i < names.count; ++i) {
        const Name& n = names.items[i];
        // Counted from the start of the names block and not from the start of the file.
        StoreUnaligned<uint32_t>(block + 4 * i, offset);
        std::memcpy(block + offset, n.text, n.length);
        block[offset + n.length] = 0;
        offset += uint32_t(n.length + 1);
    }
    header->names = at;
    return true;
}

bool FigureFileWriter::SaveLights(zorvoEditableFigure& figure, FigureHeader* header,
                                  zorvoBinaryFileHelper& out) {
    header->numEnvironmentSources = uint16_t(figure.lights.size());
    header->envsrc = 0;
    if (figure.lights.empty()) return true;
    const char* path = t_current ? t_current->path_ : "(memory)";
    // Slots are checked for point and directional lamps only; other source types pass whatever
    // their slot holds. The check runs before anything is placed.
    for (const EnvironmentSource& s : figure.lights) {
        if ((s.type == EnvironmentPointLamp && s.slot >= EnvironmentSource::MaxPointLamps) ||
            (s.type == EnvironmentDirectionalLamp &&
             s.slot >= EnvironmentSource::MaxDirectionalLamps))
            return Refuse(path, "a lamp slot", s.slot);
    }
    uint32_t at = 0;
    if (!PlaceRecords(out, figure.lights, &EnvironmentSource::jointMatrix, &at)) return false;
    header->envsrc = at;
    return true;
}

bool FigureFileWriter::SaveCameras(zorvoEditableFigure& figure, FigureHeader* header,
                                   zorvoBinaryFileHelper& out) {
    header->numCameras = uint16_t(figure.cameras.size());
    header->cameras = 0;
    if (figure.cameras.empty()) return true;
    uint32_t at = 0;
    if (!PlaceRecords(out, figure.cameras, &FigureCamera::jointMatrix, &at)) return false;
    header->cameras = at;
    return true;
}

} // namespace zorvo
