// Figure image checks on arbitrary bytes. An image the validator accepts is then used the way
// the loader and the posing code use it, without GL: relocation into a copy, name and joint
// queries, world matrices of the base pose, skinning matrices and palette gathering.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/FigureValidator.h>
#include <zorvo/scene/anim/JointMatrices.h>

namespace {

using namespace zorvo;

uint64_t Address(const uint8_t* image, uint64_t offset) {
    return offset == 0 ? 0 : reinterpret_cast<uint64_t>(image + offset);
}

// Reads a name the way the figure's queries do: block + table[position].
size_t NameLength(const uint8_t* names, uint32_t position) {
    const uint32_t at = LoadUnaligned<uint32_t>(names + 4 * size_t(position));
    return std::strlen(reinterpret_cast<const char*>(names + at));
}

void UseImage(uint8_t* image, const FigureSummary& summary) {
    const FigureHeader h = LoadRecord<FigureHeader>(image);
    const uint8_t* skeleton = image + h.skeleton;
    const uint32_t joints = summary.skeleton.numJoints;

    // Names: every group the header lists.
    if (h.names != 0) {
        const uint8_t* names = image + h.names;
        for (uint32_t i = 0; i < h.numTextures; ++i) NameLength(names, i);
        if (summary.hasAllNames) {
            const uint32_t count = summary.materialNameBase + h.numMaterials;
            for (uint32_t i = h.numTextures; i < count; ++i) NameLength(names, i);
        }
    }

    // Joint queries and matrices of the base pose.
    for (uint32_t j = 0; j < joints; ++j) {
        if (AnimSkeleton::FindJoint(skeleton, AnimSkeleton::JointNameHash(skeleton, j)) > int(j))
            std::abort();
    }
    const uint32_t rounded = (joints + 3) & ~3u;
    std::vector<float> world(12 * size_t(rounded)), skin(12 * size_t(rounded));
    std::vector<float> palette(12 * size_t(rounded));
    CalcWorldJointMatrices(world.data(), AnimSkeleton::BasePose(skeleton), Joint(),
                           AnimSkeleton::Hierarchy(skeleton), 4 * summary.skeleton.numQuads);
    CalcSkinMatrices(skin.data(), world.data(),
                     reinterpret_cast<const float*>(image + h.inbindPoses), joints);

    // Cameras and sources bound to joints, as the loader binds them.
    for (uint32_t i = 0; i < h.numEnvironmentSources; ++i) {
        uint8_t* rec = image + h.envsrc + sizeof(EnvironmentSource) * size_t(i);
        const int joint =
            AnimSkeleton::FindJoint(skeleton, LoadField(rec, &EnvironmentSource::jointNameHash));
        StoreField(rec, &EnvironmentSource::jointMatrix,
                   joint < 0 ? uint64_t(0) : reinterpret_cast<uint64_t>(&world[12 * joint]));
    }
    for (uint32_t i = 0; i < h.numCameras; ++i) {
        uint8_t* rec = image + h.cameras + sizeof(FigureCamera) * size_t(i);
        const int joint =
            AnimSkeleton::FindJoint(skeleton, LoadField(rec, &FigureCamera::jointNameHash));
        StoreField(rec, &FigureCamera::jointMatrix,
                   joint < 0 ? uint64_t(0) : reinterpret_cast<uint64_t>(&world[12 * joint]));
    }

    // Meshes: relocate, resolve the material, gather the palette as drawing does.
    for (uint32_t i = 0; i < h.numMeshes; ++i) {
        uint8_t* rec = image + h.meshes + sizeof(FigureMesh) * size_t(i);
        FigureMesh m = LoadRecord<FigureMesh>(rec);
        const uint8_t* paletteBytes = image + m.bonePaletteIndeces;
        if (m.flags & MeshFlagContiguousPalette) {
            const uint32_t first = LoadUnaligned<uint32_t>(paletteBytes);
            std::memcpy(palette.data(), &skin[12 * size_t(first)],
                        48 * size_t(m.numSkinTransforms));
        } else {
            for (uint32_t k = 0; k < m.numSkinTransforms; ++k) {
                const uint32_t joint = LoadUnaligned<uint32_t>(paletteBytes + 4 * size_t(k));
                std::memcpy(&palette[12 * k], &skin[12 * size_t(joint)], 48);
            }
        }
        uint64_t at = h.mates;
        int32_t index = -1;
        for (uint32_t k = 0; k < h.numMaterials && index < 0; ++k) {
            if (LoadField(image + at, &FigureMaterial::nameHash) == m.material) index = int32_t(k);
            at += FigureMaterial::SizeWith(LoadField(image + at, &FigureMaterial::numParams),
                                           LoadField(image + at, &FigureMaterial::numStates));
        }
        if (index < 0) std::abort();
        m.vertices = Address(image, m.vertices);
        m.indices = Address(image, m.indices);
        m.bonePaletteIndeces = Address(image, m.bonePaletteIndeces);
        m.vertexAttributes = Address(image, m.vertexAttributes);
        m.material = uint32_t(index);
        StoreRecord(rec, m);
    }

    // Samplers: the texture pointer and the unit are written in place.
    uint64_t at = h.mates;
    for (uint32_t k = 0; k < h.numMaterials; ++k) {
        const FigureMaterial mat = LoadRecord<FigureMaterial>(image + at);
        uint16_t unit = 0;
        for (uint32_t p = 0; p < mat.numParams; ++p) {
            uint8_t* param = image + at + sizeof(FigureMaterial) + sizeof(FigureMaterialParam) * p;
            if (LoadField(param, &FigureMaterialParam::type) != 0) continue;
            StoreUnaligned<uint64_t>(param, reinterpret_cast<uint64_t>(image));
            StoreUnaligned<uint16_t>(param + 14, unit++);
        }
        at += FigureMaterial::SizeWith(mat.numParams, mat.numStates);
    }

    // Animation table and header last: everything above read the file offsets.
    for (uint32_t k = 0; k < h.numAnimes; ++k) {
        uint8_t* entry = image + h.animations + 8 * size_t(k);
        StoreUnaligned<uint64_t>(entry, Address(image, LoadUnaligned<uint64_t>(entry)));
    }
    FigureHeader relocated = h;
    relocated.skeleton = Address(image, h.skeleton);
    relocated.animations = Address(image, h.animations);
    relocated.meshes = Address(image, h.meshes);
    relocated.inbindPoses = Address(image, h.inbindPoses);
    relocated.mates = Address(image, h.mates);
    relocated.names = Address(image, h.names);
    relocated.envsrc = Address(image, h.envsrc);
    relocated.cameras = Address(image, h.cameras);
    StoreRecord(image, relocated);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size, 16-byte-aligned copy, as the loader's image: reads past the end are caught.
    void* block = nullptr;
    if (posix_memalign(&block, 16, size ? size : 1) != 0) return 0;
    uint8_t* image = static_cast<uint8_t*>(block);
    if (size) std::memcpy(image, data, size);
    zorvo::FigureSummary summary;
    if (zorvo::ValidateFigureImage(image, size, &summary) == ErrNone) UseImage(image, summary);
    std::free(block);
    return 0;
}
