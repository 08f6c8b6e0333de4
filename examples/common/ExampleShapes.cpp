/*
 * Builds a box in memory through the editable-figure API, writes it to a figure file and can load
 * that file back for drawing. SaveBox carries success through one flag, so the first failure skips
 * the engine steps after it but still reaches the release of the editable figure. LoadBox writes
 * the file anew on each call before loading it, so an older file at the same path is not reused by
 * mistake.
 */
#include "ExampleShapes.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace examples {

using namespace zorvo;

bool SaveBox(const char* path, const BoxShape& box) {
    // The prefix keeps the editable figure's name apart from `path`, the name LoadBox loads under.
    const std::string tool = std::string("tools/") + path;
    zorvoEditableFigure* f = zorvoResourceCreator::Instance().NewEditableFigure(tool.c_str());
    if (!f) return false;
    Joint root;
    bool ok = f->AddJoint(-1, root, false, "root");

    zorvoShaderDescriptor shader; // one directional lamp, a flat ambient, one-joint skinning
    shader.SetNumDirLamp(1);
    shader.SetAmbientType(1);
    shader.SetBoneCondition(2, 2);
    if (box.receiveShadow) shader.GetValue()[2] |= 1u << 7; // feature word 2, bit 7
    shader.InterpolationDesc();
    ok = ok && f->AddMaterial("paint", shader) &&
         f->SetMaterialParam(0, "DiffuseColor", box.color, SPDT_Vec4) && f->AddMesh("box", "paint");

    // Four corners a face, counter-clockwise seen from outside: the face along +axis spans the
    // next two axes in cyclic order (their cross product is the axis), the one along -axis the
    // same two swapped.
    std::vector<float> positions, normals, weights;
    std::vector<int32_t> joints;
    std::vector<uint16_t> triangles;
    const float h[3] = {box.halfSize.x, box.halfSize.y, box.halfSize.z};
    for (int axis = 0; axis < 3; ++axis) {
        for (float sign : {1.0f, -1.0f}) {
            int u = (axis + 1) % 3, v = (axis + 2) % 3;
            // For axis 1 the + face has u = 2 and v = 0, since z cross x is y; swapping them for
            // the - face turns its winding round, so it faces outward too.
            if (sign < 0) std::swap(u, v);
            // Index of the face's first vertex: 0, 4 and so on up to 20. Faces share no vertices,
            // because each vertex carries the normal of its own face, so the box has 24 and not 8.
            const auto first = static_cast<uint16_t>(positions.size() / 3);
            const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& c : corners) {
                float p[3] = {}, n[3] = {};
                p[axis] = sign * h[axis];
                p[u] = c[0] * h[u];
                p[v] = c[1] * h[v];
                n[axis] = sign;
                positions.insert(positions.end(), {p[0], p[1] + h[1], p[2]}); // bottom at y = 0
                normals.insert(normals.end(), {n[0], n[1], n[2]});
                joints.insert(joints.end(), {0, 0, 0, 0}); // four a vertex, all on "root"
                weights.insert(weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
            }
            for (int k : {0, 1, 2, 0, 2, 3}) triangles.push_back(uint16_t(first + k));
        }
    }
    const auto count = static_cast<uint32_t>(positions.size() / 3);
    ok = ok && f->SetMeshVertexValues(0, positions.data(), count, AttributePosition, 0, 1) &&
         f->SetMeshVertexValues(0, normals.data(), count, AttributeNormal, 0, 1) &&
         f->SetMeshVertexValues(0, joints.data(), count, AttributeIndices, 0, 1) &&
         f->SetMeshVertexValues(0, weights.data(), count, AttributeWeights, 0, 1) &&
         f->SetMeshIndices(0, 0, triangles.data(), uint32_t(triangles.size() / 3), sizeof(uint16_t),
                           1);

    // The folder of the file, then the file.
    const std::string file = path;
    // For "figures/box" the folder is "figures/"; a path without a slash needs none.
    const size_t slash = file.rfind('/');
    ok =
        ok && (slash == std::string::npos || zorvoFios::MakeDir(file.substr(0, slash + 1).c_str()));
    ok = ok && f->SaveFigure(path);
    f->DecReference();
    if (!ok) std::printf("%s: the box was not saved\n", path);
    return ok;
}

zorvoFigure* LoadBox(const char* path, const BoxShape& box) {
    if (!SaveBox(path, box)) return nullptr;
    zorvoFigure* figure = zorvoResourceCreator::Instance().NewFigure(path);
    // After a failed build the reference is dropped here, since the caller gets null and could not
    // release it.
    if (figure && !figure->WaitBuild()) {
        std::printf("%s: %s\n", path, zorvo_errstr(figure->GetErrorCode()));
        figure->DecReference();
        return nullptr;
    }
    return figure;
}

} // namespace examples
