#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <zorvo/scene/FigureRecords.h>

namespace zorvo::test {

// Writes figure images (".zorf", version 12) for tests, laid out as the authoring writer lays
// them out: header; skeleton blob at 96; animation table (rounded up to 16 bytes) and the blobs
// back to back; mesh records, then per mesh its attribute records (next multiple of 4), vertex
// data, indices (next multiple of 4) and bone palette right after the indices; in-bind poses
// (next multiple of 16); materials (each at the next multiple of 4); names (next multiple of 8,
// nameSize rounded up to 16 but the rounding bytes not written); environment sources and
// cameras (each at the next multiple of 4). It writes only what a test asks for; GetLayout tells
// where each piece went, for tests that mutate fields.
class FigureBuilder {
public:
    struct Mesh {
        uint32_t nameHash = 0;
        uint32_t numVertices = 3;
        uint16_t stride = 12;
        // Default: one Position record, 3 floats at 0.
        std::vector<VertexAttribute> attributes{{AttributePosition, 0, 3, 0x1406, 0}};
        // Empty: numVertices x stride bytes, each vertex starting with the floats (i, i % 7, i % 13)
        // when the stride holds them, zeros elsewhere.
        std::string vertexData;
        std::vector<uint32_t> indices{0, 1, 2};
        uint32_t materialHash = 0;
        std::vector<uint32_t> palette;
        uint8_t weightsPerVertex = 0;
        uint8_t flags = 0;
    };

    struct Material {
        uint32_t shaderName[8] = {};
        uint32_t nameHash = 0;
        std::vector<FigureMaterialParam> params;
        std::vector<FigureMaterialParam> states;
        uint8_t flags = 0;
        uint8_t passFilter = 2;
    };

    struct MeshLayout {
        uint64_t record = 0;
        uint64_t attributes = 0;
        uint64_t vertices = 0;
        uint64_t indices = 0;
        uint64_t palette = 0;
    };

    // Where the last Build put each piece (offsets from the start of the image).
    struct Layout {
        uint64_t skeleton = 0;
        uint64_t animations = 0;
        std::vector<uint64_t> animationBlobs; // 0 for an absent entry
        uint64_t meshes = 0;
        std::vector<MeshLayout> mesh;
        uint64_t inbindPoses = 0;
        std::vector<uint64_t> materials;
        // Offset of parameter record i of material m: materials[m] + 40 + 24 * i.
        uint64_t names = 0;
        std::vector<uint64_t> nameStrings; // offset of each name's first byte
        uint64_t envsrc = 0;
        uint64_t cameras = 0;
        uint64_t size = 0;
    };

    // The skeleton blob (placed at 96). Without one the figure has no skeleton.
    FigureBuilder& Skeleton(const std::string& blob);
    // Appends an animation table entry: entry 0 is the base animation. An empty blob leaves the
    // entry 0 (absent).
    FigureBuilder& Animation(const std::string& blob);
    FigureBuilder& AddMesh(const Mesh& mesh);
    // 12 floats (a 3 x 4 row-major matrix) per pose. Without a call: one identity pose per joint.
    FigureBuilder& InbindPoses(const std::vector<float>& matrices);
    FigureBuilder& AddMaterial(const Material& material);
    FigureBuilder& Textures(const std::vector<std::string>& names);
    // Sets header flags bit 0 and lists these names after the texture names. Groups left empty
    // are filled with "anim<i>", "joint<i>", "mesh<i>", "mate<i>" for the figure's counts.
    FigureBuilder& AllNames(const std::vector<std::string>& animations = {},
                            const std::vector<std::string>& joints = {},
                            const std::vector<std::string>& meshes = {},
                            const std::vector<std::string>& materials = {});
    FigureBuilder& AddSource(const EnvironmentSource& source);
    FigureBuilder& AddCamera(const FigureCamera& camera);

    std::string Build();
    const Layout& GetLayout() const { return layout_; }

    // A figure with something in every section: a three-joint chain ("root", "spine", "head"),
    // a skinned triangle-list mesh (Position, Indices, Weights; palette {0, 1, 2} at 2 mod 4) and
    // a strip mesh, a material with two parameters ("DiffuseColor" and a sampler of texture 1)
    // and one render state (key 224), a second material without parameters, two textures ("t0",
    // "tex1"), all names, four environment sources (point lamp in slot 6, directional lamp in
    // slot 2, ambient, fog) and one camera on "head".
    static FigureBuilder Standard();

    // Pieces of the standard figure, for figures built like it:
    // a skeleton of these parents with joint j hashed from jointNames[j] and based one unit above
    // its parent (the root at the origin), with `userChannels` user channels;
    static std::string NamedSkeleton(const std::vector<std::string>& jointNames,
                                     const std::vector<int>& parents, uint32_t userChannels = 0);
    // the mesh "body" on material "skin", two weights a vertex (Position, Indices, Weights in a
    // stride of 20), default vertex data and indices;
    static Mesh SkinnedMesh(uint32_t numVertices, const std::vector<uint32_t>& palette);
    // the strip "ribbon" of four vertices on material "plain", on the one joint `joint`;
    static Mesh StripMesh(uint32_t joint);
    // a white point lamp of range 10 in `slot` on the joint named `joint`;
    static EnvironmentSource PointLamp(uint8_t slot, const char* joint);
    // fog from 1 to 100;
    static EnvironmentSource Fog();
    // a camera of 45 degrees on the joint named `joint`, its other fields 0.
    static FigureCamera Camera(const char* joint);

    // Parameter records.
    static FigureMaterialParam FloatParam(const char* name, std::initializer_list<float> values);
    static FigureMaterialParam SamplerParam(const char* name, uint32_t textureIndex,
                                            uint16_t samplerState = 0, uint16_t unit = 0);
    static FigureMaterialParam StateParam(uint32_t key, uint32_t w0, uint32_t w1 = 0,
                                          uint32_t w2 = 0, uint32_t w3 = 0);

private:
    std::string skeleton_;
    std::vector<std::string> animations_;
    std::vector<Mesh> meshes_;
    std::vector<float> inbind_;
    bool inbindSet_ = false;
    std::vector<Material> materials_;
    std::vector<std::string> textures_;
    bool allNames_ = false;
    std::vector<std::string> animationNames_;
    std::vector<std::string> jointNames_;
    std::vector<std::string> meshNames_;
    std::vector<std::string> materialNames_;
    std::vector<EnvironmentSource> sources_;
    std::vector<FigureCamera> cameras_;
    Layout layout_;
};

} // namespace zorvo::test
