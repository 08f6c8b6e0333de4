#pragma once

// Byte form of one editable figure for the figure writer: read by the FigureWriter fuzz harness,
// written by the writer's property test (its seeded generator) for the seeds. The model is made
// as records (materials and meshes without shaders), so nothing here needs GL or the registry.
// Missing bytes read as zero, so every byte string decodes.
//
//   u8 faults: bit 0 parents may be invalid (99, -2), bit 1 indices may reach numVertices,
//     bit 2 a mesh may name a missing material, bit 3 a sampler may name a missing texture,
//     bit 4 lamp slots may be out of range, bit 5 names may be long (300 bytes),
//     bit 6 further animations may fail to compile, bit 7 joint indices may reach numJoints
//   u8 options: bit 0 names option, bit 1 base animation, bit 2 user channels
//   u8 joints (mod 241); per joint: u8 parent, u8 axis, u8 angle, 3 x i8 position, u8 name
//   per joint: 3 x i8 in-bind translation
//   u8 textures (mod 4), per texture u8 name
//   u8 materials (mod 4), per material: u8 skinned, u8 params (mod 3), per param u8 kind and
//     u8 texture, u8 states (mod 3), per state u8 key
//   u8 meshes (mod 4), per mesh: u8 material, u8 attributes (mod 8) + 1, per attribute u8 id
//     and u8 colour-as-bytes, u16 vertices (mod 400), u16 triangles (mod 300), u8 flags
//     (bit 0 16-bit indices, bit 1 strip), then per vertex word a value byte, per index u16
//   u8 lights (mod 5), per light u8 type, u8 slot; u8 cameras (mod 3)
//   u8 frames (mod 8); u8 further animations (mod 4); u8 base fails (with bit 6), per animation
//     u8 fails, u8 name

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <zorvo/authoring/Animation.h>
#include <zorvo/authoring/EditableFigureRecords.h>
#include <zorvo/authoring/Skeleton.h>
#include <zorvo/authoring/zorvoEditableFigure.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/scene/FigureRecords.h>

#include "../tests/support/EditableMeshRecord.h"

namespace zorvo::figureinput {

using test::Attr;
using test::kFloat;
using test::kInt;
using test::kUnsignedByte;

// A material record (malloc'd as the model keeps them) appended with its name.
inline FigureMaterial* AddMaterialRecord(zorvoEditableFigure& figure, const std::string& name,
                                         const uint32_t* words,
                                         const std::vector<FigureMaterialParam>& params,
                                         const std::vector<FigureMaterialParam>& states,
                                         uint8_t flags = 0, uint8_t passFilter = 2) {
    const size_t bytes =
        size_t(FigureMaterial::SizeWith(uint32_t(params.size()), uint32_t(states.size())));
    auto* m = static_cast<FigureMaterial*>(std::calloc(1, bytes));
    if (words) std::memcpy(m->shaderName, words, sizeof m->shaderName);
    m->nameHash = GenerateNameHash(name.c_str());
    m->numParams = uint8_t(params.size());
    m->numStates = uint8_t(states.size());
    m->flags = flags;
    m->passFilter = passFilter;
    FigureMaterialParam* p = MaterialParams(m);
    for (size_t i = 0; i < params.size(); ++i) p[i] = params[i];
    for (size_t i = 0; i < states.size(); ++i) p[params.size() + i] = states[i];
    figure.materials.push_back(m);
    figure.materialNames.push_back(name);
    figure.materialShaders.push_back(nullptr);
    return m;
}

inline FigureMaterialParam FloatParam(const char* name, float x, float y, float z, float w) {
    FigureMaterialParam p{};
    const float v[4] = {x, y, z, w};
    std::memcpy(p.value, v, 16);
    p.key = GenerateNameHash(name);
    p.type = 4;
    return p;
}

// A sampler: bytes 0-7 the (absent) texture pointer, 8-11 the texture index, 12-15 state and unit.
inline FigureMaterialParam SamplerParam(const char* name, uint32_t texture, uint16_t state = 0,
                                        uint16_t unit = 0) {
    FigureMaterialParam p{};
    std::memcpy(p.value + 8, &texture, 4);
    std::memcpy(p.value + 12, &state, 2);
    std::memcpy(p.value + 14, &unit, 2);
    p.key = GenerateNameHash(name);
    p.type = 0;
    return p;
}

inline FigureMaterialParam StateParam(uint32_t key, uint32_t w0) {
    FigureMaterialParam p{};
    std::memcpy(p.value, &w0, 4);
    p.key = key;
    p.type = 100;
    return p;
}

// A zero-filled mesh laid out by the model's rule (offsets as running word sums), appended
// with its name. Vertices and indices are zero; the caller fills them.
inline EditableMesh* AddMeshRecord(zorvoEditableFigure& figure, const std::string& name,
                                   const std::string& material,
                                   std::vector<VertexAttribute> attributes, uint32_t numVertices,
                                   uint32_t numTriangles, uint32_t indexSize = 4) {
    EditableMesh* mesh =
        test::NewMeshRecord(std::move(attributes), numVertices, 3 * numTriangles, indexSize);
    mesh->nameHash = GenerateNameHash(name.c_str());
    mesh->materialNameHash = GenerateNameHash(material.c_str());
    figure.meshes.push_back(mesh);
    figure.meshNames.push_back(name);
    return mesh;
}

// Byte address of attribute `a` of vertex `v`.
inline uint8_t* VertexAt(EditableMesh& mesh, uint32_t v, uint32_t a) {
    return mesh.vertices + 4 * (size_t(v) * mesh.stride + mesh.attributes[a].offset);
}

inline void SetIndex(EditableMesh& mesh, uint32_t i, uint32_t value) {
    if (mesh.indexSize == 2) {
        const uint16_t v = uint16_t(value);
        std::memcpy(mesh.indices + 2 * size_t(i), &v, 2);
    } else {
        std::memcpy(mesh.indices + 4 * size_t(i), &value, 4);
    }
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data(data), size(size) {}
    uint8_t U8() { return at < size ? data[at++] : 0; }
    int8_t I8() { return int8_t(U8()); }
    uint16_t U16() {
        const uint16_t lo = U8();
        return uint16_t(lo | uint16_t(U8()) << 8);
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

inline std::string Name(Reader& r, const char* prefix, uint32_t i, bool longNames) {
    const uint8_t b = r.U8();
    if (longNames && b == 255) return std::string(300, 'n');
    return std::string(prefix) + std::to_string(i) + std::string(b % 4, char('a' + b % 26));
}

// An animation over all joints of `s`: rotations about z per frame; `fails` gives it a frame
// period of 0, which the compiler refuses.
inline Animation* MakeAnimation(const Skeleton& s, uint32_t frames, uint32_t seed, bool fails) {
    auto* a = new Animation;
    a->framePeriod = fails ? 0.0f : 1.0f / 30.0f;
    a->frameCount = frames;
    a->startTime = 0.0f;
    a->endTime = float(frames - 1) / 30.0f;
    a->jointAnimations.resize(s.numJoints);
    for (uint32_t j = 0; j < s.numJoints; ++j) {
        JointAnimation& ja = a->jointAnimations[j];
        ja.jointIndex = int32_t(j);
        for (uint32_t f = 0; f < frames; ++f) {
            const float angle = 0.05f * float((seed + j + f) % 11);
            AnimationKey k;
            k.time = float(f) / 30.0f;
            k.value = Vec<4>(0.0f, 0.0f, std::sin(angle / 2), std::cos(angle / 2));
            ja.rotationKeys.push_back(k);
        }
        AnimationKey t;
        t.value = Vec<4>(s.basePose[j].position.x, s.basePose[j].position.y,
                         s.basePose[j].position.z, 0.0f);
        ja.translationKeys.push_back(t);
    }
    return a;
}

// Fills `figure` (empty) from the bytes.
inline void Decode(const uint8_t* data, size_t size, zorvoEditableFigure& figure,
                   bool& namesOption) {
    Reader r(data, size);
    const uint8_t faults = r.U8();
    const uint8_t options = r.U8();
    namesOption = (options & 1) != 0;
    const bool longNames = (faults & 32) != 0;

    const uint32_t joints = r.U8() % 241;
    for (uint32_t j = 0; j < joints; ++j) {
        const uint8_t p = r.U8();
        int parent = j == 0 ? -1 : int(p % j);
        if (j > 0 && p % 5 == 0) parent = int(j - 1); // chains
        if (p == 255) parent = -1;                    // further roots
        if ((faults & 1) && p == 254) parent = 99;
        if ((faults & 1) && p == 253) parent = -2;
        Joint joint;
        const uint8_t axis = r.U8() % 3;
        const float angle = float(r.U8()) * 0.01f;
        float q[3] = {0, 0, 0};
        q[axis] = std::sin(angle / 2);
        joint.rotation = Quat(q[0], q[1], q[2], std::cos(angle / 2));
        const float px = r.I8() / 32.0f, py = r.I8() / 32.0f, pz = r.I8() / 32.0f;
        joint.position = Vec<3>(px, py, pz);
        joint.position.w = 0.0f;
        figure.AddJoint(parent, joint, false, Name(r, "joint", j, longNames).c_str());
    }
    for (uint32_t j = 0; j < joints; ++j) {
        float* m = figure.inbindPoses + 12 * size_t(j);
        m[3] = r.I8() / 16.0f;
        m[7] = r.I8() / 16.0f;
        m[11] = r.I8() / 16.0f;
    }
    if ((options & 4) && figure.editSkeleton) {
        Skeleton& s = *figure.editSkeleton;
        s.userChannels.resize(2);
        s.userChannels[0].nodeNameHash = 1;
        s.userChannels[0].channelNameHash = 2;
        s.userChannels[1].nodeNameHash = 3;
        s.userChannels[1].channelNameHash = 4;
        s.numUserChannels = 2;
    }

    const uint32_t textures = r.U8() % 4;
    for (uint32_t t = 0; t < textures; ++t) {
        TextureSource source;
        const std::string name = Name(r, "tex/", t, longNames);
        std::strncpy(source.path, name.c_str(), TextureSource::MaxPath - 1);
        figure.textureSources.push_back(source);
    }

    uint32_t materials = r.U8() % 4;
    if (materials == 0 && !(faults & 4)) materials = 1;
    for (uint32_t m = 0; m < materials; ++m) {
        uint32_t words[8] = {};
        words[0] = r.U8() & 1;
        std::vector<FigureMaterialParam> params;
        const uint32_t numParams = r.U8() % 3;
        for (uint32_t i = 0; i < numParams; ++i) {
            const uint8_t kind = r.U8();
            uint32_t texture = r.U8();
            if (!(faults & 8) || texture < 200) texture = textures ? texture % textures : 0;
            if (kind & 1 && (textures || (faults & 8)))
                params.push_back(SamplerParam(i ? "NormalMap" : "ColorMap", texture));
            else
                params.push_back(
                    FloatParam(i ? "SpecularColor" : "DiffuseColor", 1, 0.5f, 0.25f, 1));
        }
        std::vector<FigureMaterialParam> states;
        const uint32_t numStates = r.U8() % 3;
        for (uint32_t i = 0; i < numStates; ++i) states.push_back(StateParam(220 + r.U8() % 19, 1));
        AddMaterialRecord(figure, "mate" + std::to_string(m), words, params, states,
                          uint8_t(words[0]));
    }

    const uint32_t meshes = r.U8() % 4;
    for (uint32_t k = 0; k < meshes; ++k) {
        const uint8_t pick = r.U8();
        std::string material = materials ? "mate" + std::to_string(pick % materials) : "none";
        if ((faults & 4) && pick >= 250) material = "missing";
        std::vector<VertexAttribute> attributes{Attr(AttributePosition, 3)};
        const uint32_t extra = r.U8() % 8;
        for (uint32_t a = 0; a < extra; ++a) {
            const uint8_t id = uint8_t(2 + r.U8() % 11);
            const bool bytes = (r.U8() & 1) != 0;
            VertexAttribute attr = zorvoEditableFigure::GetVertexAttribute(AttributeID(id));
            if (id == AttributeColor && bytes) attr = Attr(AttributeColor, 4, kUnsignedByte, 1);
            if (attr.size == 0) continue;
            attributes.push_back(attr);
        }
        const uint32_t vertices = r.U16() % 400;
        const uint32_t triangles = vertices ? r.U16() % 300 : 0;
        const uint8_t flags = r.U8();
        EditableMesh* mesh = AddMeshRecord(figure, "mesh" + std::to_string(k), material, attributes,
                                           vertices, triangles, (flags & 1) ? 2 : 4);
        if (flags & 2) mesh->primitiveType = 5;
        for (uint32_t v = 0; v < vertices; ++v) {
            for (uint32_t a = 0; a < mesh->numAttributes; ++a) {
                const VertexAttribute& attr = mesh->attributes[a];
                uint8_t* at = VertexAt(*mesh, v, a);
                for (uint32_t c = 0; c < attr.size; ++c) {
                    const uint8_t b = r.U8();
                    if (attr.id == AttributeIndices) {
                        const uint32_t range = joints + ((faults & 128) ? 3 : 0);
                        const int32_t index = range ? int32_t(b % (range + 1)) - 1 : -1;
                        std::memcpy(at + 4 * c, &index, 4);
                    } else if (attr.type == kUnsignedByte) {
                        at[c] = b;
                    } else {
                        const float value = attr.id == AttributeWeights ? float(b % 5) / 4.0f
                                                                        : float(int8_t(b)) / 64.0f;
                        std::memcpy(at + 4 * c, &value, 4);
                    }
                }
            }
        }
        for (uint32_t i = 0; i < 3 * triangles; ++i) {
            const uint32_t raw = r.U16();
            const uint32_t limit = vertices + ((faults & 2) ? 2 : 0);
            SetIndex(*mesh, i, raw % limit);
        }
    }

    const uint32_t lights = r.U8() % 5;
    for (uint32_t l = 0; l < lights; ++l) {
        EnvironmentSource s{};
        const uint8_t type = r.U8() % 5;
        s.type = type == 1 ? uint16_t(EnvironmentFog) : uint16_t(type);
        const uint8_t slot = r.U8();
        s.slot = (faults & 16) ? uint8_t(slot % 9) : uint8_t(slot % 3);
        s.color[0] = 1.0f;
        s.intensity = 0.5f + float(l);
        figure.lights.push_back(s);
    }
    const uint32_t cameras = r.U8() % 3;
    for (uint32_t c = 0; c < cameras; ++c) {
        FigureCamera cam{};
        cam.fieldOfView = 30.0f + float(c);
        cam.nearPlane = 0.1f;
        cam.farPlane = 100.0f;
        figure.cameras.push_back(cam);
    }

    const uint32_t frames = r.U8() % 8;
    const uint32_t further = r.U8() % 4;
    if ((options & 2) && figure.editSkeleton && frames > 0) {
        const Skeleton& s = *figure.editSkeleton;
        const bool baseFails = (faults & 64) && (r.U8() % 4 == 0);
        figure.baseAnimation = MakeAnimation(s, frames, 0, baseFails);
        for (uint32_t i = 0; i < further; ++i) {
            const bool fails = (faults & 64) && (r.U8() & 1);
            figure.animations.push_back(MakeAnimation(s, frames, i + 1, fails));
            figure.animationNames.push_back(Name(r, "anim", i, longNames));
        }
    }
}

} // namespace zorvo::figureinput
