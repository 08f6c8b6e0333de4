/*
 * Collects the pieces of a figure through chained setters and turns them into one binary image.
 * The setters only store copies, so their order matters just within a list; Build then lays the
 * sections out front to back, appending to a string whose current size is the next free offset.
 * Offsets go both into the image's records and into layout_, which Build starts afresh. The static
 * helpers make ready pieces, and Standard combines them into a complete figure whose parts refer
 * to one another by name hash.
 */
#include "support/FigureBuilder.h"

#include <cstring>

#include <zorvo/core/NameHash.h>

#include "support/SkeletonBlobBuilder.h"

namespace zorvo::test {

namespace {

// Rounds v up to a multiple of a, which must not be 0 but need not be a power of two: AlignUp(18,
// 16) is 33 / 16 * 16 = 32.
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// Grows the string with zeros when the end lies beyond it. With `at` equal to out.size() it
// appends; with a smaller offset it overwrites, which lets Build fill in reserved records later.
void PutBytes(std::string& out, uint64_t at, const void* bytes, size_t n) {
    if (out.size() < at + n) out.resize(at + n, '\0');
    if (n) std::memcpy(&out[at], bytes, n);
}

template <class T>
void PutRecord(std::string& out, uint64_t at, const T& record) {
    PutBytes(out, at, &record, sizeof(T));
}

void Pad(std::string& out, uint64_t alignment) { out.resize(AlignUp(out.size(), alignment), '\0'); }

} // namespace

FigureBuilder& FigureBuilder::Skeleton(const std::string& blob) {
    skeleton_ = blob;
    return *this;
}

FigureBuilder& FigureBuilder::Animation(const std::string& blob) {
    animations_.push_back(blob);
    return *this;
}

FigureBuilder& FigureBuilder::AddMesh(const Mesh& mesh) {
    meshes_.push_back(mesh);
    return *this;
}

// inbindSet_ tells an explicit empty list, which leaves the section out, from no call at all,
// which makes Build write identity poses.
FigureBuilder& FigureBuilder::InbindPoses(const std::vector<float>& matrices) {
    inbind_ = matrices;
    inbindSet_ = true;
    return *this;
}

FigureBuilder& FigureBuilder::AddMaterial(const Material& material) {
    materials_.push_back(material);
    return *this;
}

FigureBuilder& FigureBuilder::Textures(const std::vector<std::string>& names) {
    textures_ = names;
    return *this;
}

FigureBuilder& FigureBuilder::AllNames(const std::vector<std::string>& animations,
                                       const std::vector<std::string>& joints,
                                       const std::vector<std::string>& meshes,
                                       const std::vector<std::string>& materials) {
    allNames_ = true;
    animationNames_ = animations;
    jointNames_ = joints;
    meshNames_ = meshes;
    materialNames_ = materials;
    return *this;
}

FigureBuilder& FigureBuilder::AddSource(const EnvironmentSource& source) {
    sources_.push_back(source);
    return *this;
}

FigureBuilder& FigureBuilder::AddCamera(const FigureCamera& camera) {
    cameras_.push_back(camera);
    return *this;
}

std::string FigureBuilder::Build() {
    layout_ = Layout();
    std::string out(sizeof(FigureHeader), '\0');
    FigureHeader h{};
    h.ver = FigureHeader::Version;
    // The joint count sits in the two bytes at offset 16 of the skeleton blob; a blob too short to
    // hold them counts as no joints. It sets the number of default poses and joint names below.
    const uint32_t numJoints = skeleton_.size() >= 18 ? GetU16(skeleton_, 16) : 0;

    if (!skeleton_.empty()) {
        h.skeleton = layout_.skeleton = out.size();
        out += skeleton_;
        Pad(out, 16);
    }

    if (!animations_.empty()) {
        h.numAnimes = static_cast<uint16_t>(animations_.size());
        h.animations = layout_.animations = out.size();
        // The table is reserved before the blobs are appended, since its entries are known only as
        // the blobs land. Three animations need 24 bytes, rounded up to 32.
        out.resize(out.size() + AlignUp(8 * animations_.size(), 16), '\0');
        for (size_t k = 0; k < animations_.size(); ++k) {
            uint64_t at = 0;
            if (!animations_[k].empty()) {
                at = out.size();
                out += animations_[k];
                Pad(out, 16);
            }
            layout_.animationBlobs.push_back(at);
            PutU64(out, layout_.animations + 8 * k, at);
        }
    }

    if (!meshes_.empty()) {
        h.numMeshes = static_cast<uint16_t>(meshes_.size());
        h.meshes = layout_.meshes = out.size();
        // The mesh records form one array ahead of the mesh data, so they are reserved as zeros
        // here and overwritten at ml.record once the offsets are known.
        out.resize(out.size() + sizeof(FigureMesh) * meshes_.size(), '\0');
        for (size_t i = 0; i < meshes_.size(); ++i) {
            const Mesh& m = meshes_[i];
            MeshLayout ml;
            ml.record = h.meshes + sizeof(FigureMesh) * i;
            Pad(out, 4);
            ml.attributes = out.size();
            for (const VertexAttribute& a : m.attributes) PutRecord(out, out.size(), a);
            ml.vertices = out.size();
            std::string vertices = m.vertexData;
            if (vertices.empty()) {
                vertices.assign(size_t(m.numVertices) * m.stride, '\0');
                // A stride under 12 cannot hold three floats, and writing them would run into the
                // next vertex or past the end, so such vertices stay zero. Otherwise vertex 8, for
                // example, gets (8, 1, 8).
                if (m.stride >= 12) {
                    for (uint32_t v = 0; v < m.numVertices; ++v) {
                        const float p[3] = {float(v), float(v % 7), float(v % 13)};
                        std::memcpy(&vertices[size_t(v) * m.stride], p, sizeof p);
                    }
                }
            }
            out += vertices;
            Pad(out, 4);
            ml.indices = out.size();
            // The width follows from the vertex count, not from the index values; in the 2-byte
            // form an index keeps just its low 16 bits.
            const uint32_t width = FigureMesh::IndexWidth(m.numVertices);
            for (uint32_t index : m.indices) {
                if (width == 2) {
                    PutU16(out, out.size(), static_cast<uint16_t>(index));
                } else {
                    PutU32(out, out.size(), index);
                }
            }
            // No padding here: the palette follows the last index directly. Three 2-byte indices
            // take 6 bytes, so a palette after them starts at 2 mod 4.
            ml.palette = out.size();
            for (uint32_t entry : m.palette) PutU32(out, out.size(), entry);

            FigureMesh r{};
            r.vertices = ml.vertices;
            r.indices = ml.indices;
            r.bonePaletteIndeces = ml.palette;
            r.vertexAttributes = ml.attributes;
            r.nameHash = m.nameHash;
            r.numVerticies = m.numVertices;
            r.numIndices = static_cast<uint32_t>(m.indices.size());
            r.material = m.materialHash;
            r.numSkinTransforms = static_cast<uint16_t>(m.palette.size());
            r.vertexFormatSize = m.stride;
            r.numVertexAttributes = static_cast<uint16_t>(m.attributes.size());
            r.numWeightsPerVertex = m.weightsPerVertex;
            r.flags = m.flags;
            PutRecord(out, ml.record, r);
            layout_.mesh.push_back(ml);
        }
    }

    std::vector<float> inbind = inbind_;
    if (!inbindSet_) {
        for (uint32_t j = 0; j < numJoints; ++j) {
            const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
            inbind.insert(inbind.end(), identity, identity + 12);
        }
    }
    if (!inbind.empty()) {
        Pad(out, 16);
        h.numInbindPoses = static_cast<uint16_t>(inbind.size() / 12);
        h.inbindPoses = layout_.inbindPoses = out.size();
        PutBytes(out, out.size(), inbind.data(), inbind.size() * sizeof(float));
    }

    if (!materials_.empty()) {
        h.numMaterials = static_cast<uint16_t>(materials_.size());
        for (size_t m = 0; m < materials_.size(); ++m) {
            const Material& mat = materials_[m];
            Pad(out, 4);
            // Material records vary in length, so the header points at the first and the others
            // follow in order. One with 2 parameters and 1 state takes 40 + 3 * 24 = 112 bytes.
            if (m == 0) h.mates = out.size();
            layout_.materials.push_back(out.size());
            FigureMaterial r{};
            std::memcpy(r.shaderName, mat.shaderName, sizeof r.shaderName);
            r.nameHash = mat.nameHash;
            r.numParams = static_cast<uint8_t>(mat.params.size());
            r.numStates = static_cast<uint8_t>(mat.states.size());
            r.flags = mat.flags;
            r.passFilter = mat.passFilter;
            PutRecord(out, out.size(), r);
            for (const FigureMaterialParam& p : mat.params) PutRecord(out, out.size(), p);
            for (const FigureMaterialParam& p : mat.states) PutRecord(out, out.size(), p);
        }
    }

    // Texture names lead the list, so a texture's index is also its index among the names; the
    // optional groups follow.
    std::vector<std::string> names = textures_;
    if (allNames_) {
        // Takes names from `given` while they last and makes up the rest, so a short list is
        // topped up and names beyond `count` are dropped.
        auto group = [&](const std::vector<std::string>& given, size_t count, const char* prefix) {
            for (size_t i = 0; i < count; ++i)
                names.push_back(i < given.size() ? given[i] : prefix + std::to_string(i));
        };
        // The base animation in entry 0 gets no name, hence one name fewer than entries. The empty
        // case is tested first because 0 - 1 would wrap to a huge size_t.
        group(animationNames_, animations_.empty() ? 0 : animations_.size() - 1, "anim");
        group(jointNames_, numJoints, "joint");
        group(meshNames_, meshes_.size(), "mesh");
        group(materialNames_, materials_.size(), "mate");
        h.flags |= FigureFlagAllNames;
    }
    h.numTextures = static_cast<uint16_t>(textures_.size());
    if (!names.empty()) {
        Pad(out, 8);
        h.names = layout_.names = out.size();
        // Name offsets count from the start of this table, and the strings begin right behind its
        // 4-byte entries. For "t0" and "tex1" alone the offsets are 8 and 11 and the end is 16,
        // counting a terminating zero for each name.
        uint64_t at = 4 * names.size();
        for (size_t i = 0; i < names.size(); ++i) {
            PutU32(out, h.names + 4 * i, static_cast<uint32_t>(at));
            at += names[i].size() + 1;
        }
        for (const std::string& name : names) {
            layout_.nameStrings.push_back(out.size());
            PutBytes(out, out.size(), name.c_str(), name.size() + 1);
        }
        h.nameSize = static_cast<uint16_t>(AlignUp(at, 16));
    }

    if (!sources_.empty()) {
        Pad(out, 4);
        h.numEnvironmentSources = static_cast<uint16_t>(sources_.size());
        h.envsrc = layout_.envsrc = out.size();
        for (const EnvironmentSource& s : sources_) PutRecord(out, out.size(), s);
    }
    if (!cameras_.empty()) {
        Pad(out, 4);
        h.numCameras = static_cast<uint16_t>(cameras_.size());
        h.cameras = layout_.cameras = out.size();
        for (const FigureCamera& c : cameras_) PutRecord(out, out.size(), c);
    }

    // The header goes in last, over the zeros reserved at the start, because its offsets and
    // counts were gathered along the way.
    PutRecord(out, 0, h);
    layout_.size = out.size();
    return out;
}

// The type field holds the number of values, so four floats give type 4. Values past the fourth
// are not copied.
FigureMaterialParam FigureBuilder::FloatParam(const char* name,
                                              std::initializer_list<float> values) {
    FigureMaterialParam p{};
    size_t i = 0;
    for (float v : values) {
        if (i < 4) std::memcpy(p.value + 4 * i, &v, 4);
        ++i;
    }
    p.key = GenerateNameHash(name);
    p.type = static_cast<uint32_t>(values.size());
    return p;
}

// Uses type 0, which a FloatParam with values never has. The first 8 value bytes stay zero; the
// texture index, sampler state and unit follow at 8, 12 and 14.
FigureMaterialParam FigureBuilder::SamplerParam(const char* name, uint32_t textureIndex,
                                                uint16_t samplerState, uint16_t unit) {
    FigureMaterialParam p{};
    std::memcpy(p.value + 8, &textureIndex, 4);
    std::memcpy(p.value + 12, &samplerState, 2);
    std::memcpy(p.value + 14, &unit, 2);
    p.key = GenerateNameHash(name);
    p.type = 0;
    return p;
}

// The key is stored as given, not hashed from a name as in the other two.
FigureMaterialParam FigureBuilder::StateParam(uint32_t key, uint32_t w0, uint32_t w1, uint32_t w2,
                                              uint32_t w3) {
    FigureMaterialParam p{};
    const uint32_t words[4] = {w0, w1, w2, w3};
    std::memcpy(p.value, words, sizeof words);
    p.key = key;
    p.type = 100;
    return p;
}

std::string FigureBuilder::NamedSkeleton(const std::vector<std::string>& jointNames,
                                         const std::vector<int>& parents, uint32_t userChannels) {
    SkeletonBlobBuilder skeleton(parents);
    if (userChannels) skeleton.UserChannels(userChannels);
    for (uint32_t j = 0; j < jointNames.size(); ++j) {
        skeleton.JointHash(j, GenerateNameHash(jointNames[j].c_str()));
        Joint local;
        local.position = Vec<3>(0.0f, j == 0 ? 0.0f : 1.0f, 0.0f);
        skeleton.BasePose(j, local);
    }
    return skeleton.Build();
}

// The stride of 20 holds the position at 0, the indices at 12 and the weights at 16. Build's
// default vertex data covers just the first 12 bytes, so indices and weights are zero unless the
// test sets vertexData.
FigureBuilder::Mesh FigureBuilder::SkinnedMesh(uint32_t numVertices,
                                               const std::vector<uint32_t>& palette) {
    Mesh skinned;
    skinned.nameHash = GenerateNameHash("body");
    skinned.numVertices = numVertices;
    skinned.stride = 20;
    skinned.attributes = {{AttributePosition, 0, 3, 0x1406, 0},
                          {AttributeIndices, 0, 2, 0x1401, 12},
                          {AttributeWeights, 1, 2, 0x1401, 16}};
    skinned.materialHash = GenerateNameHash("skin");
    skinned.palette = palette;
    skinned.weightsPerVertex = 2;
    return skinned;
}

FigureBuilder::Mesh FigureBuilder::StripMesh(uint32_t joint) {
    Mesh strip;
    strip.nameHash = GenerateNameHash("ribbon");
    strip.numVertices = 4;
    strip.indices = {0, 1, 2, 3};
    strip.materialHash = GenerateNameHash("plain");
    strip.palette = {joint};
    strip.flags = MeshFlagTriangleStrip | MeshFlagContiguousPalette;
    return strip;
}

EnvironmentSource FigureBuilder::PointLamp(uint8_t slot, const char* joint) {
    EnvironmentSource point{};
    point.type = EnvironmentPointLamp;
    point.slot = slot;
    point.jointNameHash = GenerateNameHash(joint);
    point.color[0] = point.color[1] = point.color[2] = 1.0f;
    point.intensity = 1.0f;
    point.range = 10.0f;
    return point;
}

EnvironmentSource FigureBuilder::Fog() {
    EnvironmentSource fog{};
    fog.type = EnvironmentFog;
    fog.fog[0] = 1.0f;
    fog.fog[1] = 100.0f;
    return fog;
}

FigureCamera FigureBuilder::Camera(const char* joint) {
    FigureCamera camera{};
    camera.jointNameHash = GenerateNameHash(joint);
    camera.fieldOfView = 45.0f;
    return camera;
}

FigureBuilder FigureBuilder::Standard() {
    const std::vector<std::string> jointNames{"root", "spine", "head"};
    FigureBuilder b;
    b.Skeleton(NamedSkeleton(jointNames, {-1, 0, 1}));

    // These hashes have to equal the materialHash that SkinnedMesh and StripMesh set, as that is
    // what ties a mesh to its material.
    const uint32_t skinHash = GenerateNameHash("skin");
    const uint32_t plainHash = GenerateNameHash("plain");

    Mesh skinned = SkinnedMesh(4, {0, 1, 2});
    // An odd number of 2-byte indices is what leaves the palette at 2 mod 4; an even number would
    // align it.
    skinned.indices = {0, 1, 2};
    b.AddMesh(skinned);
    b.AddMesh(StripMesh(1));

    Material skin;
    skin.shaderName[0] = 1;
    skin.nameHash = skinHash;
    // Texture index 1 picks "tex1", the second name passed to Textures below.
    skin.params = {FloatParam("DiffuseColor", {1.0f, 0.5f, 0.25f, 1.0f}),
                   SamplerParam("DiffuseMap", 1, 0, 7)};
    skin.states = {StateParam(224, 0)};
    skin.flags = 1;
    b.AddMaterial(skin);

    Material plain;
    plain.nameHash = plainHash;
    plain.passFilter = 4;
    b.AddMaterial(plain);

    b.Textures({"t0", "tex1"});
    b.AllNames({}, jointNames, {"body", "ribbon"}, {"skin", "plain"});

    b.AddSource(PointLamp(6, "head"));
    EnvironmentSource directional{};
    directional.type = EnvironmentDirectionalLamp;
    directional.slot = 2;
    directional.direction[2] = -1.0f;
    b.AddSource(directional);
    EnvironmentSource ambient{};
    ambient.type = EnvironmentAmbient;
    ambient.slot = 200; // not read for ambient light
    b.AddSource(ambient);
    b.AddSource(Fog());

    FigureCamera camera = Camera("head");
    camera.aspectRate = -1.0f;
    camera.nearPlane = 1.0f;
    camera.farPlane = 5000.0f;
    b.AddCamera(camera);
    return b;
}

} // namespace zorvo::test
