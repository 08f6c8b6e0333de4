#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <zorvo/authoring/Animation.h>
#include <zorvo/authoring/EditableFigureRecords.h>
#include <zorvo/authoring/Skeleton.h>
#include <zorvo/core/Joint.h>
#include <zorvo/render/ShaderParameterInfo.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/zorvoDrawable.h>
#include <zorvo/Export.h>

namespace zorvo {

class zorvoMemoryWriter;
class zorvoShader;
class zorvoShaderDescriptor;
struct zorvoBinaryFileHelper;
struct zorvoMemostream;
struct HierachyQuad;

class SkeletonExport;
class MeshTools;
class FigureFileWriter;
class EditableFigurePreview;

// Writes the custom-data section of an exported skeleton blob.
using SkeletonCustomDataCallback = void (*)(zorvoMemoryWriter& writer, void* userData);

// A figure that a host authoring tool assembles in memory: joints, materials on generated
// shaders, texture sources, meshes, lights, cameras and keyframed animations. It previews itself
// through the drawable path and writes figure, skeleton and animation files. Resource type
// 'zorf'; complete and initialised as soon as it is constructed (never queued for the builder).
// The public data members are the host's to read and fill where no operation covers them.
// Host thread only; ClearAll, the destructor and the preview need the GL context current.
// Not copyable (a resource): share it through the resource creator.
class ZORVO_API zorvoEditableFigure : public zorvoDrawable {
    friend class SkeletonExport;
    friend class MeshTools;
    friend class FigureFileWriter;
    friend class EditableFigurePreview;

public:
    // A new, empty original named `name` (not registered; the creator registers it).
    explicit zorvoEditableFigure(const char* name);
    // A clone instance of `original`'s resource with an empty model of its own.
    explicit zorvoEditableFigure(zorvoEditableFigure* original);
    zorvoEditableFigure(const zorvoEditableFigure&) = delete;
    zorvoEditableFigure& operator=(const zorvoEditableFigure&) = delete;
    ~zorvoEditableFigure() override;

    void Build() override;
    void Initialize() override;
    void Clone(bool build) override;
    uint32_t ResourceType() const override { return TypeFigure; }
    bool Restore() override { return true; }
    // Marks every mesh not uploaded and deletes the GL objects of stale slots; true.
    bool Release() override;
    // Drops the references the materials and the preview hold on shaders and textures.
    void DropHeldResources() override;

    void Pose() override;
    void Render() override;
    // While the skeleton is dirty: the first joint of the editing skeleton with that name hash;
    // otherwise the search of the exported blob. -1 when none.
    int GetJointIndex(unsigned int hash) override;
    int NumJoints() override;
    // The identity joint for an index out of range or without a skeleton.
    Joint GetJoint(int index, Space space) override;
    // Space 0 writes the base pose and key 0 of the base animation's channels that have a key.
    void SetJoint(int index, Joint joint, Space space) override;
    // The drawable's joint reads, checked against the exported blob (which lags behind the
    // editing skeleton until the next pose): null or -1 for a joint the blob does not hold.
    // GetJointParentIndex answers from the editing skeleton while it is dirty.
    const float* GetJointMatrix(int index);
    int GetJointParentIndex(int index);

    // ---- Skeleton -------------------------------------------------------------------------
    // Appends a joint (creating the skeleton with the first) and an identity in-bind pose; the
    // parent is not checked. False only when memory runs out.
    bool AddJoint(int parent, const Joint& joint, bool flag, const char* name);

    // ---- Clearing -------------------------------------------------------------------------
    // Releases materials (their shader and texture references), meshes, stale GL slots, lights,
    // cameras, in-bind poses, the skeleton, the animations and the texture sources.
    void ClearAll();
    void ClearAllMeshes();

    // ---- Vertex attributes ----------------------------------------------------------------
    // The default record of `id` (offset 0); PointSize: one FLOAT component; other ids zero.
    static VertexAttribute GetVertexAttribute(AttributeID id);
    // Bytes of one component of a GL component type; 0 for an unknown type.
    static uint32_t ComponentSize(uint32_t glType);
    // Words an attribute takes in a vertex: ceil(component bytes x components / 4).
    static uint32_t AttributeWords(const VertexAttribute& attribute);

    // ---- Materials and textures -----------------------------------------------------------
    // Adds (or replaces, by name) a material on the shader `descriptor` names. False when the
    // shader has more than 255 local parameters (logged) or memory runs out.
    bool AddMaterial(const char* name, const zorvoShaderDescriptor& descriptor);
    // Sets a sampler or float parameter; type 101 takes the parameter's own type. False for an
    // unknown material or name, a type mismatch or a parameter of another type.
    bool SetMaterialParam(uint32_t material, const char* name, const void* value,
                          ShaderParameterDataType type);
    // Sets (or appends) render state `key` (220-238) from as many words as the state takes
    // (at most 4). False for an unknown material or key.
    bool SetMaterialState(uint32_t material, uint32_t key, const void* value);
    int32_t GetMaterialIndex(uint32_t hash) const;
    // The parameter record (not a render state) whose key is the hash of `name`, or null.
    FigureMaterialParam* GetMaterialParam(uint32_t material, const char* name);
    int32_t NumMaterials() const { return int32_t(materials.size()); }
    // The index of the source with the same path, or of the appended copy (UINT32_MAX when
    // memory runs out).
    uint32_t SetTextureSource(const TextureSource& source);
    void ReplaceTextureSource(const TextureSource& old, const TextureSource& replacement);
    const std::vector<TextureSource>& GetTextureSources() const { return textureSources; }
    // Turns blending on (pass filter 4) for every material sampling the texture at `path`.
    void EnableAlphaModeByTexture(const char* path);

    // ---- Meshes ---------------------------------------------------------------------------
    // A mesh on a known material whose shader is registered, laid out for the shader's inputs.
    bool AddMesh(const char* meshName, const char* materialName);
    bool SetMeshVertexAttributes(int32_t mesh, const VertexAttribute* attributes, uint32_t count);
    // Copies numVertices x stride words.
    bool SetMeshVertices(int32_t mesh, const void* data, uint32_t numVertices);
    // Writes attribute `id` of vertices first .. first + count - 1 (adding the attribute when
    // the mesh has none); vertex counts are rounded up to `granularity` (0 counts as 1).
    bool SetMeshVertexValues(int32_t mesh, const void* values, uint32_t count, AttributeID id,
                             uint32_t first, uint32_t granularity);
    // Writes 3 x numTriangles indices of `sourceIndexSize` bytes (2 or 4) from triangle
    // `firstTriangle` on; the mesh's triangle count never shrinks.
    bool SetMeshIndices(int32_t mesh, uint32_t firstTriangle, const void* indices,
                        uint32_t numTriangles, uint32_t sourceIndexSize, uint32_t granularity);
    void SetMeshPrimitiveType(int32_t mesh, uint32_t type);
    void SetMeshAlpha(uint32_t mesh, float alpha);
    float GetMeshAlpha(uint32_t mesh) const; // 0 out of range
    void SetMeshWireFrame(uint32_t mesh, bool wireFrame);
    bool GetMeshWireFrame(uint32_t mesh) const;
    bool AddMeshDrawSet(int32_t mesh, int32_t firstTriangle, int32_t numTriangles);
    bool AddMeshDrawSetParam(int32_t mesh, int32_t drawSet, const char* name, const void* value,
                             ShaderParameterDataType type);
    bool AddMeshDrawSetState(int32_t mesh, int32_t drawSet, uint32_t key, const void* value);
    EditableMesh* GetMesh(int32_t index);
    int32_t GetMeshIndex(uint32_t hash) const;
    int32_t NumMeshes() const { return int32_t(meshes.size()); }

    // ---- Files ----------------------------------------------------------------------------
    // Writes the figure file ("<path>.zorf" when the path has no extension); the flags have
    // no effect.
    bool SaveFigure(const char* path, bool flag0 = false, bool flag1 = false);
    // Writes the base animation's compiled blob.
    bool SaveAnimation(const char* path);
    // Writes the exported skeleton blob.
    bool SaveSkeleton(const char* path);

    // ---- Mesh tools -----------------------------------------------------------------------
    // Joins meshes that share a material within the palette budget; true.
    bool MergeMesh();
    // Bounding box of the mesh's positions (three floats each).
    void CalcAABBox(int32_t mesh, float* min, float* max);

    // ---- Model (public data) --------------------------------------------------------------
    uint8_t* previewAnimation = nullptr; // AnimationSet blob from AlignedAlloc (16), owned
    std::vector<VertexBufferSlot> vertexBuffers;
    std::vector<EnvironmentSource> lights;
    std::vector<FigureCamera> cameras;
    std::vector<FigureMaterial*> materials; // malloc'd records with their parameters
    std::vector<EditableMesh*> meshes;      // malloc'd
    std::vector<TextureSource> textureSources;
    Skeleton* editSkeleton = nullptr;   // created by the first AddJoint
    Animation* baseAnimation = nullptr; // new'd by the host; owned
    std::vector<Animation*> animations; // new'd by the host; owned
    float* inbindPoses = nullptr;       // 12 floats (3 x 4, row by row) per joint, malloc'd
    bool skeletonDirty = true;
    std::vector<std::string> animationNames;
    std::vector<std::string> meshNames;
    std::vector<std::string> materialNames;
    // One shader reference per material, same order as `materials`; null when none was found.
    std::vector<zorvoShader*> materialShaders;
    // References on shaders the preview made through the resource creator; dropped by ClearAll.
    std::vector<zorvoShader*> previewShaders;

protected:
    void ClearMesh(EditableMesh* mesh);

    // Preview.
    void DrawMesh(EditableMesh* mesh, zorvoShader* shader);
    int32_t NewVBO();
    void ResetVertexBuffers();

    // Skeleton export.
    bool ExportSkeleton(zorvoMemostream* stream, Skeleton* skeleton,
                        SkeletonCustomDataCallback customData, void* userData);
    bool BuildSimdHierarchy(std::vector<HierachyQuad>& quads, Skeleton* skeleton,
                            const std::set<int32_t>& joints);

    // Figure file sections; false when the section cannot be placed.
    bool SaveMeshes(FigureHeader* header, zorvoBinaryFileHelper& out);
    bool SaveInbindPoses(FigureHeader* header, zorvoBinaryFileHelper& out);
    bool SaveMaterials(FigureHeader* header, zorvoBinaryFileHelper& out);
    bool SaveNames(FigureHeader* header, zorvoBinaryFileHelper& out);
    bool SaveLights(FigureHeader* header, zorvoBinaryFileHelper& out);
    bool SaveCameras(FigureHeader* header, zorvoBinaryFileHelper& out);

    // Mesh tools.
    void ConvertGPUSkinningScene(uint32_t budget);

private:
    // The block AddJoint last sized for `inbindPoses` and its room in joints.
    float* inbindBlock = nullptr;
    size_t inbindCapacity = 0;

    // Drops the references of every material (shader and sampler textures), frees the records
    // and empties materials, materialNames and materialShaders.
    void ReleaseMaterials();
    // Clears `uploaded` and marks the mesh's slot stale.
    void MarkForUpload(EditableMesh* mesh);
    EditableMesh* MeshAt(int32_t index) const;
    // True when the exported blob holds joint `index`.
    bool BlobJoint(int index) const;
};

} // namespace zorvo
