#pragma once

#include <cstdint>
#include <map>

#include <zorvo/core/SharedPayload.h>
#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/FigureImage.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/zorvoDrawable.h>
#include <zorvo/Export.h>

namespace zorvo {

class zorvoAnimator;
class zorvoCamera;
class zorvoEnvironmentSet;
class zorvoRenderContext;
class zorvoShader;
class zorvoTexture;

// The animator slots of a figure: 0 the base animation, 1 to 6 three additive pairs (1, 2),
// (3, 4), (5, 6) driven by blending weights 0, 1 and 2.
enum AnimatorSlot : int32_t {
    AnimatorSlotBase = 0,
    AnimatorSlot1 = 1,
    AnimatorSlot2 = 2,
    AnimatorSlot3 = 3,
    AnimatorSlot4 = 4,
    AnimatorSlot5 = 5,
    AnimatorSlot6 = 6,
    NumAnimatorSlots = 7,
};

// The GL object names of one mesh (0: none). An original and its clones share one table.
struct ZORVO_API MeshInfo {
    uint32_t vertexBuffer = 0;
    uint32_t indexBuffer = 0;
    uint32_t vertexArray = 0;
};

// One mesh's data as the GL half uploads it: the vertex and index bytes, and the 8-byte
// VertexAttribute records (any alignment) whose offsets count in units of `offsetUnit` bytes.
struct ZORVO_API MeshSource {
    const void* vertices = nullptr;
    uint64_t vertexBytes = 0;
    const void* indices = nullptr;
    uint64_t indexBytes = 0;
    uint32_t stride = 0; // bytes per vertex
    const uint8_t* attributes = nullptr;
    uint32_t numAttributes = 0;
    uint32_t offsetUnit = 1;
};

// How one mesh of one figure is drawn.
struct ZORVO_API MeshParam {
    zorvoShader* shader = nullptr; // one reference held
    float alpha = 1.0f;
    uint8_t primitiveMode = 4; // 4 triangles, 5 triangle strip, 3 line strip (wire frame)
};

// The resource 'zorf': a loaded figure file. Build (builder thread) reads "<name>.zorf" into
// one image, checks it, relocates it in place and makes the textures, shaders and embedded
// animators it names; Initialize (GL thread) uploads the meshes. A clone shares the image, the
// GL buffers and the in-bind poses with its original and keeps its own header, materials,
// lights, cameras, joint matrices, shaders' references and animator clones. The GL half lives
// in ogl/zorvoFigureOGL.cpp.
class ZORVO_API zorvoFigure : public zorvoDrawable {
public:
    // Weights and evaluation times compare with this margin.
    static constexpr float ChangeEpsilon = 1.1920929e-7f;

    explicit zorvoFigure(const char* name);
    explicit zorvoFigure(zorvoFigure* original);
    ~zorvoFigure() override;

    void Build() override;
    void Initialize() override;
    void Clone(bool build) override;
    uint32_t ResourceType() const override { return TypeFigure; }
    bool Restore() override;
    bool Release() override;
    void DropHeldResources() override;

    // Posing and drawing (host's thread).
    void Pose() override;
    void Render() override;
    // The box of mesh `meshIndex` (all meshes when outside 0..NumMeshes()-1): mode 0 in the
    // figure's own space, 1 in world space, -1 over the raw vertex positions.
    void CalcAABBox(int32_t meshIndex, float* minimum, float* maximum, int32_t mode);

    // Animator slots and weights (host settings). Slots outside 0-6 and weights outside 0-2 are
    // ignored (null, 0 for the getters). None of these but BindAnimator by name waits for the
    // build: the build writes only what it loads (the embedded animators and its base animator),
    // never a slot. Slot 0 takes the build's base animator at the first call on the host's
    // thread after the build has ended, unless the host bound slot 0 before. BindAnimator builds
    // the blend tree at once when the bound animators are built; otherwise Pose does.
    void BindAnimator(AnimatorSlot slot, zorvoAnimator* animator);
    // Binds the embedded animator of that name (".BaseAnime" for the base animation).
    void BindAnimator(AnimatorSlot slot, const char* name);
    zorvoAnimator* GetBindedAnimator(AnimatorSlot slot);
    void SetBlendingWeight(uint32_t index, float weight);
    float GetBlendingWeight(uint32_t index);
    void Step(float elapsed);
    void SetEvalTime(float time);
    // The figure's own animator of an embedded animation (by its name hash; ".BaseAnime" for
    // the base animation). Each original registers one per animation under "<figure>/<key>" (the
    // key as a signed decimal), or "<figure>/<key>#2", "#3", ... while that name is still held
    // (by an animator of an earlier original that plays on elsewhere); its clones register
    // their own instances of those names.
    zorvoAnimator* GetEmbeddedAnimator(uint32_t hash);
    int32_t NumAnimations();
    int32_t NumEmbeddedAnimations();

    // Meshes and materials. Indices outside the counts give the empty answer and change nothing.
    uint32_t NumMeshes();
    uint32_t NumMaterials();
    uint32_t NumTextures();
    int32_t GetMeshIndex(uint32_t hash);
    int32_t GetMaterialIndex(uint32_t hash);
    const char* GetMeshName(uint32_t index);
    const char* GetMaterialName(uint32_t index);
    const char* GetJointName(uint32_t index);
    const char* GetEmbeddedAnimationName(uint32_t index);
    const char* GetTextureName(uint32_t index);
    float GetMeshAlpha(uint32_t index);
    void SetMeshAlpha(uint32_t index, float alpha);
    bool GetMeshWireFrame(uint32_t index);
    void SetMeshWireFrame(uint32_t index, bool on);
    FigureMaterialParam* GetMaterialParam(uint32_t material, const char* name);
    // `value` is 16 bytes (a Sampler for a sampler parameter).
    bool SetMaterialParam(uint32_t material, const char* name, const void* value);
    // `value` is four render-state words.
    bool SetMaterialState(uint32_t material, uint32_t key, const void* value);
    // The material's eight descriptor words; null for a figure not built or a bad index.
    uint32_t* GetShaderName(int32_t material);
    // Replaces the descriptor words and the shaders of the material's meshes (GL thread when
    // the figure is initialised). The vertex arrays shared with clones stay as they are; a mesh
    // whose new shader they do not fit gets vertex arrays of this figure's own.
    void SetShaderName(int32_t material, const uint32_t* words);
    // Null until the build has ended (the builder thread writes it).
    FigureHeader* GetHeader() const { return IsBuidEnd() ? image : nullptr; }
    // Writes a text listing of the figure's records to the file `path` (resolved as every
    // engine path is: relative to the file root), replacing it. Waits for the build; nothing after a failed one. A path with a ".."
    // component or over 259 characters, or a file that cannot be created, logs one line.
    void Dump(const char* path);
    // The camera of one of the figure's camera records (null: the first) and the environment set
    // of its light and fog sources, registered on first use; see zorvoCamera::GetFigureCamera and
    // zorvoEnvironmentSet::GetFigureEnvironmentSet. No reference is added for the caller.
    virtual zorvoCamera* GetCamera(const char* name);
    zorvoEnvironmentSet* GetEnvironmentSet();
    // ++index < NumMeshes(), without waiting.
    bool LoopMesh(int32_t& index) const;

    // Test seams.
    ZORVO_INTERNAL const MeshInfo* GetMeshInfo(uint32_t index) const;
    // This holder's own upload of a mesh (null when it draws from the shared one).
    ZORVO_INTERNAL const MeshInfo* GetOwnMeshInfo(uint32_t index) const;
    ZORVO_INTERNAL const MeshParam* GetMeshParam(uint32_t index) const;
    // Blend-tree or base-pose evaluations made by Pose.
    ZORVO_INTERNAL uint32_t GetEvaluationCount() const { return evaluationCount; }
    ZORVO_INTERNAL uint32_t GetBlendTreeMask() const { return blendTreeMask; }
    ZORVO_INTERNAL uint32_t GetNumLeaves() const { return numLeaves; }
    ZORVO_INTERNAL uint32_t GetNumBranches() const { return numBranches; }
    ZORVO_INTERNAL const BlendTreeBranch* GetBlendTreeBranches() const { return blendTreeBranches; }
    ZORVO_INTERNAL const BlendTreeLeaf* GetBlendTreeLeaves() const { return blendTreeLeaves; }

    // The mesh upload, draw and delete path, shared with the editable figure's preview (GL
    // thread). UploadMesh makes the buffers and the vertex array of `source` for the shader's
    // attribute locations, writing the location of each AttributeID into `locations`
    // (NumAttributeIDs entries, -1 for those not bound) when not null. DrawIndices draws `count`
    // indices of `indexSize` bytes from index `first`; nothing without a vertex array or GL.
    // DeleteMeshObjects deletes the names that are not 0 (when GL is loaded) and zeroes them.
    ZORVO_INTERNAL static void UploadMesh(const MeshSource& source, zorvoShader& shader,
                                          MeshInfo& info, int32_t* locations);
    ZORVO_INTERNAL static void DrawIndices(const MeshInfo& info, uint32_t primitive,
                                           uint32_t indexSize, uint64_t first, uint32_t count);
    ZORVO_INTERNAL static void DeleteMeshObjects(MeshInfo& info);

    // The draw rules of a mesh, shared with the preview. UploadRenderStates sends the records
    // between RenderStateUpdateStart and End; `faded` turns blending on. SetMaterialParams sets
    // every parameter, the fourth "DiffuseColor" float scaled by an alpha under the faded limit
    // for that call. GatherPalette copies the skinning matrix of each of `count` joint indices
    // (uint32, any alignment) into `gather` and returns it.
    ZORVO_INTERNAL static void UploadRenderStates(zorvoRenderContext& context,
                                                  const FigureMaterialParam* states, uint32_t count,
                                                  bool faded);
    ZORVO_INTERNAL static void SetMaterialParams(zorvoShader& shader, FigureMaterialParam* params,
                                                 uint32_t count, float alpha);
    ZORVO_INTERNAL static const float* GatherPalette(const void* entries, uint32_t count,
                                                     const float* skin, float* gather);
    // Meshes whose alpha is under this are drawn faded.
    static constexpr float FadedAlpha = 0.998f;

private:
    friend class FigureDump;

    // The attribute location each AttributeID of a mesh was bound to in its vertex array (-1:
    // not bound). A vertex array serves every shader that places the mesh's attributes alike.
    struct MeshLayout {
        int32_t locations[NumAttributeIDs];
    };

    // The GL objects of every mesh, shared by an original and its clones; the last holder
    // deletes what is left (when GL is still loaded).
    struct MeshTable {
        explicit MeshTable(uint32_t count);
        MeshTable(const MeshTable&) = delete;
        MeshTable& operator=(const MeshTable&) = delete;
        ~MeshTable();
        MeshInfo* infos = nullptr;
        MeshLayout* layouts = nullptr; // what each entry's vertex array was made for
        uint32_t count = 0;
    };

    // Name-block positions, from the checked image.
    struct NameIndex {
        bool hasAllNames = false;
        uint32_t animationBase = 0;
        uint32_t jointBase = 0;
        uint32_t meshBase = 0;
        uint32_t materialBase = 0;
    };

    void ClearMember();
    // Frees what a failed or repeated build made and nulls `image`.
    void FreeBuild();
    void FailBuildOutOfMemory();
    bool SetupMaterials(const uint8_t* records, uint64_t bytes, bool acquireTextures);
    bool SetupMeshes(bool relocate);
    bool SetupJointMatrices();
    void BindSources();
    void CreateAnimators();
    void CloneAnimators(const zorvoFigure& original);
    // The build's base animator, from the animators map (the build and a clone's completion).
    void FindBaseAnimator();
    // On the host's thread, once the build has ended: slot 0 takes the build's base animator
    // when the host has not bound it. Runs once.
    void TakeBuildResults();
    // The binding step of BindAnimator.
    void BindSlot(AnimatorSlot slot, zorvoAnimator* animator);
    // Whether every bound animator's build has ended (the blend tree reads their blobs).
    bool SlotAnimatorsBuilt() const;
    bool AddAnimator(uint32_t key, zorvoAnimator* animator);
    zorvoShader* AcquireShader(const FigureMaterial& material, const FigureMesh& mesh) const;
    zorvoTexture* AcquireTexture(const char* name) const;
    bool TextureNameIsKey(const char* name) const;

    void CreateBlendTree();
    void CopyBlendWeight();
    const char* NameAt(uint32_t position) const;
    const char* GetTextureNameNoWait(uint32_t index) const;
    FigureMesh MeshRecord(uint32_t index) const;
    FigureMaterialParam* MaterialRecords(uint32_t material) const;
    // The palette of a mesh: `skin` itself for a contiguous palette, else gathered into
    // `gather`; null when the mesh has none.
    const float* MeshPalette(const FigureMesh& mesh, const float* skin, float* gather) const;
    // Waits for the build; once it succeeded, slot 0 takes its base animator (TakeBuildResults).
    bool Built() {
        if (!WaitBuild() || !image) return false;
        TakeBuildResults();
        return true;
    }
    void DropReferences();
    void DropBuildReferences();

    // GL half.
    bool BuildMesh();
    // Uploads mesh `index` for its shader's attribute locations into `info`, recorded in
    // `layout`.
    void BuildOneMesh(uint32_t index, MeshInfo& info, MeshLayout& layout);
    // Whether a vertex array made for `layout` binds mesh `index`'s attributes where its
    // current shader reads them.
    bool LayoutFits(uint32_t index, const MeshLayout& layout) const;
    // The GL objects mesh `index` draws from: the shared ones when they fit its shader, else
    // this holder's own upload, made on first need (an original fills an empty shared entry).
    const MeshInfo* MeshInfoFor(uint32_t index);
    // A holder's own uploads of meshes whose shader the shared vertex arrays do not fit.
    void DeleteOwnMeshes();
    void DeleteMesh();
    void DeleteOneMesh(MeshInfo& info);

    FigureHeader* image = nullptr;
    // Host settings: the slots (each bound animator holds one reference), which slots the host
    // bound, and the weights below.
    zorvoAnimator* animatorSlots[NumAnimatorSlots];
    uint8_t hostBoundSlots = 0;
    bool buildResultsTaken = false;
    // The blend tree no longer matches the slots (rebuilt by Pose).
    bool treeStale = false;
    // Build result: the animator of the base animation (held by `animators`), or null.
    zorvoAnimator* baseAnimator = nullptr;
    float slotEvalTimes[NumAnimatorSlots];
    MeshInfo* meshInfos = nullptr;
    MeshParam* meshParams = nullptr;
    FigureMaterial** materials = nullptr;
    float blendingWeights[3];
    uint32_t blendTreeMask = 0xFFFFFFFFu;
    BlendTreeBranch* blendTreeBranches = nullptr;
    BlendTreeLeaf* blendTreeLeaves = nullptr;
    uint16_t numBranches = 0;
    uint16_t numLeaves = 0;
    float* userChannelValues = nullptr;
    std::map<uint32_t, zorvoAnimator*> animators;

    // The file image, shared with clones and embedded animators.
    SharedPayload<FigureImage> fileImage;
    SharedPayload<MeshTable> meshTable;
    // This holder's own uploads, for meshes whose shader (changed by SetShaderName, here or in
    // the holder that filled the shared table) the shared vertex arrays do not fit. Null until
    // needed; deleted by Release and with the holder.
    MeshLayout* ownLayouts = nullptr;
    MeshInfo* ownMeshInfos = nullptr;
    // This figure's copies: material records (original and clone alike, so every record is
    // aligned), a clone's header, light and camera records.
    uint8_t* materialBlock = nullptr;
    uint64_t materialBytes = 0;
    FigureHeader* headerCopy = nullptr;
    EnvironmentSource* sourceCopy = nullptr;
    FigureCamera* cameraCopy = nullptr;
    // Skinning matrices and the palette gather buffer of Render and CalcAABBox.
    float* skinMatrices = nullptr;
    float* paletteBuffer = nullptr;
    uint32_t numJointsPosed = 0;
    // The slot of each leaf.
    uint8_t leafSlots[NumAnimatorSlots];
    NameIndex names;
    // File offset of the material records (the header's `mates` names this figure's copy).
    uint64_t materialsOffset = 0;
    bool referencesDropped = false;
    uint32_t evaluationCount = 0;
};

} // namespace zorvo
