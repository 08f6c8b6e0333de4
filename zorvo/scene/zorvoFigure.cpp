/*
 * Loads a figure file into one image, builds the resources its meshes need, poses its joints and
 * draws it. Build reads and checks the file, turns its offsets into addresses, copies the
 * materials, and takes shaders, textures and embedded animators; Clone reaches the same state from
 * an original, sharing its file image and mesh table. Animator slots belong to the host, so the
 * base animator reaches slot 0 later, through TakeBuildResults. In use, Step or SetEvalTime moves
 * the animators, Pose turns their times into joint matrices, and Render skins and draws; Render
 * draws nothing until Pose has run.
 */
#include <zorvo/scene/zorvoFigure.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <zorvo/core/detail/AcquireOrBuild.h>
#include <zorvo/core/Mat.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/core/zorvoResourcePath.h>
#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/render/Sampler.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoShaderDescriptor.h>
#include <zorvo/render/zorvoTexture.h>
#include <zorvo/scene/detail/FigureDump.h>
#include <zorvo/scene/FigureValidator.h>
#include <zorvo/scene/detail/MaterialHashIndex.h>
#include <zorvo/scene/anim/JointMatrices.h>
#include <zorvo/scene/anim/zorvoAnimator.h>
#include <zorvo/scene/zorvoCamera.h>
#include <zorvo/scene/zorvoEnvironmentSet.h>

namespace zorvo {

namespace {

constexpr uint32_t kSamplerType = 0;
constexpr uint32_t kBlendEnableKey = 224;
constexpr uint32_t kDiffuseColorHash = 0x6FEACAE0u;
// Meshes below this alpha are skipped outright; from here up to FadedAlpha they are drawn blended,
// in the faded pass instead of the material's own.
constexpr float kSkipAlpha = 0.01f;
constexpr uint32_t kFadedPass = 4;
constexpr size_t kNameBuffer = 260;
constexpr size_t kMatrixFloats = 12;
constexpr size_t kMatrixBytes = kMatrixFloats * sizeof(float);
// An embedded animator's registry name while earlier ones of that name live: "#2" to "#65535".
constexpr uint32_t kMaxGenerations = 65536;
// Six characters hold the longest suffix, "#65535"; AddAnimator uses the number to make sure a
// name still fits once extended.
constexpr size_t kGenerationSuffix = 6;

uint32_t BaseAnimationKey() {
    static const uint32_t key = GenerateNameHash(".BaseAnime");
    return key;
}

// The registry key of an original animator of that name.
uint32_t RegistryKey(const char* animatorName) {
    // Builds the path with the animator type and instance 1, as for an original, so that
    // AddAnimator can tell when two candidate names lead to the same key.
    zorvoResourcePath path(animatorName, TypeAnimator, 1);
    return GenerateNameHash(path.ResourceName());
}

template <class T>
T* AllocArray(size_t count) {
    // calloc zeroes the array, and DropBuildReferences relies on it: after a build that stopped
    // early, null entries mark what was never taken. A count of 0 gives null as well, so callers
    // test the count before treating null as lack of memory.
    if (count == 0) return nullptr;
    return static_cast<T*>(std::calloc(count, sizeof(T)));
}

void FreeMatrixArray(float*& m) {
    if (m) AlignedFree(m);
    m = nullptr;
}

uint16_t BlobHeaderSize(const void* blob) {
    return LoadUnaligned<uint16_t>(static_cast<const uint8_t*>(blob) + 12);
}

uint32_t BlobNameHash(const void* blob) {
    return LoadUnaligned<uint32_t>(static_cast<const uint8_t*>(blob) + 92);
}

// p' = M p for a 3 x 4 row-major matrix and p = (x, y, z, 1).
void TransformPoint(const float* m, const float* p, double* out) {
    out[0] = double(m[0]) * p[0] + double(m[1]) * p[1] + double(m[2]) * p[2] + m[3];
    out[1] = double(m[4]) * p[0] + double(m[5]) * p[1] + double(m[6]) * p[2] + m[7];
    out[2] = double(m[8]) * p[0] + double(m[9]) * p[1] + double(m[10]) * p[2] + m[11];
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction.

zorvoFigure::zorvoFigure(const char* name) : zorvoDrawable() {
    SetResourceName(name);
    ClearMember();
    // Room for seven leaves and six branches. CreateBlendTree writes one leaf per bound slot with
    // an animation, so NumAnimatorSlots must not exceed seven. If an allocation fails,
    // CreateBlendTree makes no tree and the figure keeps its base pose.
    blendTreeBranches = static_cast<BlendTreeBranch*>(AlignedAlloc(6 * sizeof(BlendTreeBranch), 4));
    blendTreeLeaves = static_cast<BlendTreeLeaf*>(AlignedAlloc(7 * sizeof(BlendTreeLeaf), 4));
}

zorvoFigure::zorvoFigure(zorvoFigure* original) : zorvoDrawable(original) {
    ClearMember();
    blendTreeBranches = static_cast<BlendTreeBranch*>(AlignedAlloc(6 * sizeof(BlendTreeBranch), 4));
    blendTreeLeaves = static_cast<BlendTreeLeaf*>(AlignedAlloc(7 * sizeof(BlendTreeLeaf), 4));
}

// Only for a new object: pointers are overwritten without being freed. An evaluation time of
// FLT_MAX lies far from ordinary times, so the first Pose with an animator in the slot evaluates.
void zorvoFigure::ClearMember() {
    image = nullptr;
    for (int32_t s = 0; s < NumAnimatorSlots; ++s) {
        animatorSlots[s] = nullptr;
        slotEvalTimes[s] = FLT_MAX;
        leafSlots[s] = 0;
    }
    meshInfos = nullptr;
    meshParams = nullptr;
    materials = nullptr;
    for (float& w : blendingWeights) w = 0.0f;
    // All bits set means there is no tree, which is different from mask 0, a tree with the base
    // leaf alone.
    blendTreeMask = 0xFFFFFFFFu;
    numBranches = 0;
    numLeaves = 0;
    jointMatrices = nullptr;
    userChannelValues = nullptr;
}

zorvoFigure::~zorvoFigure() {
    // References go first, because finding them needs the image's counts and the material records
    // that FreeBuild releases.
    DropReferences();
    FreeBuild();
    if (blendTreeBranches) AlignedFree(blendTreeBranches);
    if (blendTreeLeaves) AlignedFree(blendTreeLeaves);
    blendTreeBranches = nullptr;
    blendTreeLeaves = nullptr;
}

// Drops every reference the figure holds on other resources, once.
void zorvoFigure::DropReferences() {
    // Both the destructor and DropHeldResources come here; the flag keeps the second call from
    // doing the work again.
    if (referencesDropped) return;
    referencesDropped = true;
    for (zorvoAnimator*& animator : animatorSlots) {
        if (animator) animator->DecReference();
        animator = nullptr;
    }
    // The leaves point into the animators' blobs, so the tree is emptied along with the references
    // that kept those blobs alive.
    numLeaves = 0;
    numBranches = 0;
    blendTreeMask = 0xFFFFFFFFu;
    DropBuildReferences();
}

// The references the build (or a clone's completion) took: shaders, textures, the embedded
// animators. The slots are the host's and stay.
void zorvoFigure::DropBuildReferences() {
    const uint32_t meshCount = image ? image->numMeshes : 0;
    if (meshParams) {
        for (uint32_t i = 0; i < meshCount; ++i) {
            zorvoShader* shader = meshParams[i].shader;
            if (shader) shader->DecReference();
            meshParams[i].shader = nullptr;
        }
    }
    const uint32_t materialCount = image ? image->numMaterials : 0;
    if (materials) {
        for (uint32_t m = 0; m < materialCount; ++m) {
            if (!materials[m]) continue; // the build stopped before the records were copied
            FigureMaterialParam* params = MaterialRecords(m);
            for (uint32_t i = 0; i < materials[m]->numParams; ++i) {
                if (params[i].type != kSamplerType) continue;
                zorvoTexture* texture = nullptr;
                // A sampler's value starts with the texture pointer. It is read with memcpy and
                // zeroed afterwards, so a second call finds null and drops nothing twice.
                std::memcpy(&texture, params[i].value, sizeof texture);
                if (texture) texture->DecReference();
                std::memset(params[i].value, 0, sizeof texture);
            }
        }
    }
    for (auto& [key, animator] : animators) {
        if (animator) animator->DecReference();
    }
    animators.clear();
    baseAnimator = nullptr;
}

void zorvoFigure::DropHeldResources() {
    DropReferences();
    zorvoDrawable::DropHeldResources();
}

// A build or clone completion that ran out of memory gives back what it took and made.
void zorvoFigure::FailBuildOutOfMemory() {
    DropBuildReferences();
    FreeBuild();
    BuildError(ErrOutOfMemory);
}

// Frees what a build made; references must have been dropped (or never taken).
void zorvoFigure::FreeBuild() {
    // Each pointer is cleared after its memory goes, so the destructor may call this again after a
    // failed build. The blend tree buffers are not touched here: they belong to the object, not to
    // the build.
    DeleteOwnMeshes();
    std::free(ownLayouts);
    ownLayouts = nullptr;
    std::free(ownMeshInfos);
    ownMeshInfos = nullptr;
    std::free(meshParams);
    meshParams = nullptr;
    std::free(materials);
    materials = nullptr;
    if (materialBlock) AlignedFree(materialBlock);
    materialBlock = nullptr;
    materialBytes = 0;
    FreeMatrixArray(jointMatrices);
    FreeMatrixArray(skinMatrices);
    FreeMatrixArray(paletteBuffer);
    numJointsPosed = 0;
    if (sourceCopy) AlignedFree(sourceCopy);
    sourceCopy = nullptr;
    if (cameraCopy) AlignedFree(cameraCopy);
    cameraCopy = nullptr;
    if (headerCopy) AlignedFree(headerCopy);
    headerCopy = nullptr;
    // An original deletes its GL meshes with the table's last holder.
    meshInfos = nullptr;
    meshTable.Reset();
    fileImage.Reset();
    image = nullptr;
    skeleton = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Building.

zorvoTexture* zorvoFigure::AcquireTexture(const char* name) const {
    return AcquireOrBuild<zorvoTexture>(name, TypeTexture);
}

// A texture name from the file becomes a texture key only when it keeps the texture type and
// instance 1: an extension or a ";n" suffix would reach another resource's key. Such a name is
// logged once (by the original's build; a queued clone sets up the same records) and its
// samplers get no texture; the figure builds without them.
bool zorvoFigure::TextureNameIsKey(const char* name) const {
    const ResourceNameFault fault = CheckResourceName(name, TypeTexture);
    if (fault == ResourceNameFault::NameSound) return true;
    if (!IsOriginal()) return false;
    zorvo_printf("%s : texture name %s %s; its samplers have no texture\n",
                 ResourceName() ? ResourceName() : "", name ? name : "",
                 fault == ResourceNameFault::OtherTypeOrInstance ? "names another type or instance"
                                                                 : "forms no texture key");
    return false;
}

zorvoShader* zorvoFigure::AcquireShader(const FigureMaterial& material,
                                        const FigureMesh& mesh) const {
    // The shader's name is derived from the material's shader words and the mesh's skinning
    // numbers, so one material can lead to different shaders on different meshes. The caller owns
    // the returned reference and gives it back with DecReference.
    zorvoShaderDescriptor descriptor;
    descriptor.SetValue(material.shaderName);
    descriptor.SetBoneCondition(mesh.numWeightsPerVertex, mesh.numSkinTransforms);
    descriptor.SetCalcBinormalInShader(true);
    const std::string name = descriptor.GetName();
    return AcquireOrBuild<zorvoShader>(name.c_str(), TypeShader);
}

// Copies the material records into a block of this figure's own and points `materials` at
// them. From the file's records (an original, a queued clone) it makes their textures (one
// reference per sampler, unit = the sampler's ordinal); from an original's block (a clone on
// the host's thread) it adds one reference to each texture the copy names.
bool zorvoFigure::SetupMaterials(const uint8_t* records, uint64_t bytes, bool acquireTextures) {
    const uint32_t count = image->numMaterials;
    if (count == 0) {
        image->mates = 0;
        return true;
    }
    // Per texture name: 0 not looked at yet, 1 a texture key, 2 refused.
    std::unique_ptr<uint8_t[]> nameVerdicts;
    // Several samplers may use one texture name; the verdict is kept per name, so a name is
    // checked, and a bad one logged, once.
    if (acquireTextures && image->numTextures != 0) {
        nameVerdicts.reset(new (std::nothrow) uint8_t[image->numTextures]());
        if (!nameVerdicts) return false;
    }
    materialBlock = static_cast<uint8_t*>(AlignedAlloc(size_t(bytes), 16));
    materials = AllocArray<FigureMaterial*>(count);
    if (!materialBlock || !materials) return false;
    std::memcpy(materialBlock, records, size_t(bytes));
    materialBytes = bytes;
    image->mates = reinterpret_cast<uint64_t>(materialBlock);
    // Materials vary in length, so the walk takes each record's size from its own parameter and
    // state counts.
    uint8_t* at = materialBlock;
    for (uint32_t m = 0; m < count; ++m) {
        materials[m] = reinterpret_cast<FigureMaterial*>(at);
        at += FigureMaterial::SizeWith(materials[m]->numParams, materials[m]->numStates);
    }
    // This loop must not return early. Once a record is listed in `materials`, DropBuildReferences
    // reads the first eight bytes of its samplers as texture pointers, and until they are set here
    // they hold file data or a texture this figure has no reference on.
    for (uint32_t m = 0; m < count; ++m) {
        FigureMaterialParam* params = MaterialRecords(m);
        uint16_t unit = 0;
        for (uint32_t i = 0; i < materials[m]->numParams; ++i) {
            FigureMaterialParam& p = params[i];
            if (p.type != kSamplerType) continue;
            zorvoTexture* texture = nullptr;
            if (acquireTextures) {
                uint32_t nameIndex = 0;
                // In a sampler's value, bytes 0 to 7 take the texture pointer, bytes 8 to 11 hold
                // the name's index and bytes 14 to 15 take the texture unit. A material whose
                // parameters are sampler, colour, sampler gets units 0 and 1.
                std::memcpy(&nameIndex, p.value + 8, sizeof nameIndex);
                const char* name = GetTextureNameNoWait(nameIndex);
                // A name that is not null proves nameIndex is below numTextures, which keeps the
                // verdict lookup inside its array, so the null test must come first.
                if (name && nameVerdicts[nameIndex] == 0)
                    nameVerdicts[nameIndex] = TextureNameIsKey(name) ? 1 : 2;
                texture = name && nameVerdicts[nameIndex] == 1 ? AcquireTexture(name) : nullptr;
                // The unit advances even for a refused texture, so the samplers after it keep
                // their numbers.
                std::memcpy(p.value + 14, &unit, sizeof unit);
                ++unit;
            } else {
                std::memcpy(&texture, p.value, sizeof texture);
                // The copied record already names the texture and its unit; this figure needs a
                // reference of its own because it drops one per sampler later.
                if (texture) texture->IncReference();
            }
            std::memcpy(p.value, &texture, sizeof texture);
        }
    }
    return true;
}

// With `relocate` the mesh records in the file image get addresses in place of offsets and a
// material index in place of the material's name hash. That must happen once per image: clones
// share the records and pass false, since a second pass would add the base again.
bool zorvoFigure::SetupMeshes(bool relocate) {
    const uint32_t count = image->numMeshes;
    if (count == 0) return true;
    meshParams = AllocArray<MeshParam>(count);
    if (!meshParams) return false;
    if (relocate) {
        if (!meshTable.Create(count) || (count && !meshTable->infos)) return false;
        MaterialHashIndex byHash;
        if (!byHash.Reserve(image->numMaterials)) return false;
        for (uint32_t m = 0; m < image->numMaterials; ++m) byHash.Set(m, materials[m]->nameHash);
        byHash.Finish();
        uint8_t* base = fileImage->block;
        for (uint32_t i = 0; i < count; ++i) {
            void* record = reinterpret_cast<uint8_t*>(image->meshes) + sizeof(FigureMesh) * i;
            FigureMesh mesh = LoadRecord<FigureMesh>(record);
            mesh.vertices = reinterpret_cast<uint64_t>(base + mesh.vertices);
            mesh.indices = reinterpret_cast<uint64_t>(base + mesh.indices);
            mesh.bonePaletteIndeces = reinterpret_cast<uint64_t>(base + mesh.bonePaletteIndeces);
            mesh.vertexAttributes = reinterpret_cast<uint64_t>(base + mesh.vertexAttributes);
            // The checked image names a material of the file for every mesh.
            const int32_t material = byHash.Find(mesh.material);
            if (material >= 0) mesh.material = static_cast<uint32_t>(material);
            StoreRecord(record, mesh);
        }
    }
    meshInfos = meshTable->infos;
    for (uint32_t i = 0; i < count; ++i) {
        const FigureMesh mesh = MeshRecord(i);
        MeshParam& param = meshParams[i];
        // A mesh whose material index is out of range gets no shader, and Render skips it.
        param.shader = mesh.material < image->numMaterials
                           ? AcquireShader(*materials[mesh.material], mesh)
                           : nullptr;
        param.alpha = 1.0f;
        // Gives 4 when the strip flag is clear. SetMeshWireFrame repeats this sum to undo its
        // value 3, so the two must stay the same.
        param.primitiveMode = static_cast<uint8_t>((mesh.flags & MeshFlagTriangleStrip) + 4);
    }
    return true;
}

bool zorvoFigure::SetupJointMatrices() {
    // The count is taken once here and later tells Render and CalcAABBox how many joints to skin.
    // paletteBuffer is sized by the same count, so a mesh palette may not list more entries than
    // the skeleton has joints.
    numJointsPosed = AnimSkeleton::NumJoints(skeleton);
    jointMatrices = NewMatrixArray(numJointsPosed);
    skinMatrices = NewMatrixArray(numJointsPosed);
    paletteBuffer = NewMatrixArray(numJointsPosed);
    return jointMatrices && skinMatrices && paletteBuffer;
}

// Points each light's and camera's joint matrix at this figure's matrix of its joint.
void zorvoFigure::BindSources() {
    // Each joint's matrix takes 12 floats, so joint 5 begins at float 60 of jointMatrices. A hash
    // that matches no joint stores 0, which readers take as no joint. The addresses hold for this
    // allocation only, so SetupJointMatrices has to run first.
    auto matrixOf = [this](uint32_t hash) -> uint64_t {
        const int joint = GetJointIndexNoWait(hash);
        return joint < 0 ? 0 : reinterpret_cast<uint64_t>(jointMatrices + kMatrixFloats * joint);
    };
    for (uint32_t i = 0; i < image->numEnvironmentSources; ++i) {
        void* record = reinterpret_cast<uint8_t*>(image->envsrc) + sizeof(EnvironmentSource) * i;
        const uint32_t hash = LoadField(record, &EnvironmentSource::jointNameHash);
        StoreField(record, &EnvironmentSource::jointMatrix, matrixOf(hash));
    }
    for (uint32_t i = 0; i < image->numCameras; ++i) {
        void* record = reinterpret_cast<uint8_t*>(image->cameras) + sizeof(FigureCamera) * i;
        const uint32_t hash = LoadField(record, &FigureCamera::jointNameHash);
        StoreField(record, &FigureCamera::jointMatrix, matrixOf(hash));
    }
}

// Stores and registers an animator under `key`; false (the animator deleted) when the key is
// listed twice or no registry name can be found for it. A clone is registered under its own
// instance of its original's name. An original whose name is still registered (an animator of
// an earlier original of this figure that plays on elsewhere, or a host's animator of that
// name) takes the first free name of "<name>#2", "<name>#3", ...: the animator registered under
// the name stays as it is.
bool zorvoFigure::AddAnimator(uint32_t key, zorvoAnimator* animator) {
    if (!animator) return false;
    // From here on the animator is either stored or given up, so the caller must not touch it
    // after a false result.
    if (animators.count(key) != 0) {
        zorvo_printf("%s : animation key %d listed twice; later entry skipped\n",
                     ResourceName() ? ResourceName() : "", static_cast<int32_t>(key));
        delete animator;
        return false;
    }
    zorvoResourceManager& manager = zorvoResourceManager::Instance();
    bool registered = manager.AddResource(animator);
    if (!registered && animator->IsOriginal() && animator->ResourceName()) {
        char base[kNameBuffer];
        std::snprintf(base, sizeof base, "%s", animator->ResourceName());
        // Room for the suffix and the registry name's ".zora;1".
        const bool fits = std::strlen(base) + kGenerationSuffix + 7 <= size_t(kMaxPath);
        // Starts from the plain name's key, which has just been refused, so a suffix that changes
        // nothing stops the loop at "#2" instead of after 65534 tries.
        uint32_t triedKey = RegistryKey(base);
        for (uint32_t n = 2; fits && !registered && n < kMaxGenerations; ++n) {
            char name[kNameBuffer];
            std::snprintf(name, sizeof name, "%s#%u", base, n);
            // A suffix the parse drops (after a ";") gives every candidate the same key.
            const uint32_t key = RegistryKey(name);
            if (key == triedKey) break;
            triedKey = key;
            animator->SetResourceName(name);
            registered = manager.AddResource(animator);
        }
        // The plain name is put back so that the message below shows it rather than the last
        // candidate.
        if (!registered) animator->SetResourceName(base);
    }
    if (!registered) {
        zorvo_printf("%s : animator %s already registered; skipped\n",
                     ResourceName() ? ResourceName() : "",
                     animator->ResourceName() ? animator->ResourceName() : "");
        delete animator;
        return false;
    }
    try {
        animators.emplace(key, animator);
    } catch (...) {
        // The animator is already registered when the map fails to grow, so its reference is
        // dropped instead of the object being deleted directly.
        animator->DecReference();
        return false;
    }
    return true;
}

void zorvoFigure::CreateAnimators() {
    // Named after the file's path: an extension or ";1" in the figure's name would carry over
    // into the animators' keys (another type, another instance).
    const zorvoResourcePath path(this);
    const uint8_t* table = reinterpret_cast<const uint8_t*>(image->animations);
    for (uint32_t k = 0; k < image->numAnimes; ++k) {
        const uint8_t* blob = LoadUnaligned<const uint8_t*>(table + 8 * size_t(k));
        if (!blob) continue; // absent entry
        // Entry 0 is filed under the hash of ".BaseAnime" whatever name hash its blob carries; the
        // other entries use the hash in their blob.
        const uint32_t key = k == 0 ? BaseAnimationKey() : BlobNameHash(blob);
        if (k != 0 && key == BaseAnimationKey()) {
            zorvo_printf("%s : animation %u has the base animation's key; skipped\n",
                         ResourceName() ? ResourceName() : "", k);
            continue;
        }
        // Tested before the animator is made, so a duplicate costs no construction and takes no
        // registry name; AddAnimator repeats the test for clones.
        if (animators.count(key) != 0) {
            zorvo_printf("%s : animation key %d listed twice; later entry skipped\n",
                         ResourceName() ? ResourceName() : "", static_cast<int32_t>(key));
            continue;
        }
        // Room for a whole path, "/" and the key; a name too long for a key is refused by the
        // registry.
        char name[kNameBuffer + 12];
        // The key is printed as a signed number, so 0xFFFFFFFF gives a name ending in "/-1".
        std::snprintf(name, sizeof name, "%s/%d", path.Path(), static_cast<int32_t>(key));
        // The animator keeps the image alive, so it may outlive the figure on another figure.
        AddAnimator(key, new zorvoAnimator(name, blob, fileImage));
    }
}

void zorvoFigure::CloneAnimators(const zorvoFigure& original) {
    for (const auto& [key, animator] : original.animators) {
        // From the initial settings, as the original's were made: a completion may run on
        // another thread than the host's, which steps the original's animators.
        AddAnimator(key, new zorvoAnimator(animator, false));
    }
}

void zorvoFigure::FindBaseAnimator() {
    const auto it = animators.find(BaseAnimationKey());
    baseAnimator = it != animators.end() ? it->second : nullptr;
}

void zorvoFigure::TakeBuildResults() {
    // Does its work once, after the build has ended, and is called by the host's methods before
    // they read or change a slot. The base animator goes into slot 0 unless the host bound that
    // slot first, even if it bound null.
    if (buildResultsTaken || !IsBuidEnd()) return;
    buildResultsTaken = true;
    if (!(hostBoundSlots & 1u) && baseAnimator) BindSlot(AnimatorSlotBase, baseAnimator);
}

void zorvoFigure::Build() {
    if (IsBuidEnd()) return;
    if (!zorvoResourceManager::HasInstance()) {
        BuildError(ErrUnknown);
        return;
    }
    zorvoResourcePath path(this);
    void* buffer = nullptr;
    int32_t size = 0;
    const _ErrorCode read =
        zorvoResourceManager::Instance().ReadFile(path.FilePath(true), buffer, size, 16);
    if (read != ErrNone) {
        if (buffer) AlignedFree(buffer);
        BuildError(read);
        return;
    }
    // On success the image object owns the buffer, and FreeBuild lets go of it through Reset; when
    // creation fails, the buffer still has to be freed here.
    if (!fileImage.Create(static_cast<uint8_t*>(buffer), static_cast<uint64_t>(size))) {
        AlignedFree(buffer);
        BuildError(ErrOutOfMemory);
        return;
    }
    // Nothing is made, relocated or written before the image has been checked.
    FigureSummary summary;
    const _ErrorCode check = ValidateFigureImage(buffer, static_cast<uint64_t>(size), &summary);
    if (check != ErrNone) {
        // The check fails before a reference is taken or `image` is set, so freeing is enough
        // here.
        FreeBuild();
        BuildError(check);
        return;
    }
    uint8_t* base = fileImage->block;
    image = reinterpret_cast<FigureHeader*>(base);
    names.hasAllNames = summary.hasAllNames;
    names.animationBase = summary.animationNameBase;
    names.jointBase = summary.jointNameBase;
    names.meshBase = summary.meshNameBase;
    names.materialBase = summary.materialNameBase;

    // Offset 0 stands for an absent table and stays null instead of becoming the start of the
    // image.
    auto relocate = [base](uint64_t& field) {
        if (field != 0) field = reinterpret_cast<uint64_t>(base + field);
    };
    const uint8_t* fileMaterials = image->mates ? base + image->mates : nullptr;
    // Kept as an offset because image->mates will point to the figure's own copy. A queued clone
    // uses it to find the file's unchanged material records.
    materialsOffset = image->mates;
    relocate(image->meshes);
    relocate(image->inbindPoses);
    relocate(image->envsrc);
    relocate(image->cameras);
    relocate(image->skeleton);
    relocate(image->animations);
    relocate(image->names);
    image->mates = 0;
    if (image->animations) {
        uint8_t* table = reinterpret_cast<uint8_t*>(image->animations);
        for (uint32_t k = 0; k < image->numAnimes; ++k) {
            const uint64_t entry = LoadUnaligned<uint64_t>(table + 8 * k);
            StoreUnaligned<uint64_t>(table + 8 * k,
                                     entry ? reinterpret_cast<uint64_t>(base + entry) : 0);
        }
    }
    skeleton = reinterpret_cast<AnimSkeleton*>(image->skeleton);

    // The names must already be relocated, because SetupMaterials reads texture names; SetupMeshes
    // needs the materials to resolve hashes and choose shaders. The short circuit stops at the
    // first failure, and the cleanup then undoes what was taken so far.
    if (!SetupMaterials(fileMaterials, summary.materialBytes, true) || !SetupMeshes(true) ||
        !SetupJointMatrices()) {
        FailBuildOutOfMemory();
        return;
    }
    BindSources();
    CreateAnimators();
    FindBaseAnimator();
    // The joint matrices hold nothing yet: the first Pose evaluates, with or without animators.
    MarkPoseChanged();
    BuildSuccess();
}

void zorvoFigure::Clone(bool build) {
    if (IsOriginal()) return;
    zorvoFigure* original = static_cast<zorvoFigure*>(Original());
    if (!build) {
        // The shared vertex arrays are the original's; meshes they do not fit get uploads of
        // this clone's own when first drawn.
        InitializeSuccess();
        return;
    }
    const FigureHeader* from = original->image;
    // The header is copied because a clone changes some of its table addresses. The copy still
    // points at the names, skeleton and mesh records of the file image, which the clone keeps
    // alive by sharing it.
    headerCopy = static_cast<FigureHeader*>(AlignedAlloc(sizeof(FigureHeader), 16));
    if (!headerCopy) {
        BuildError(ErrOutOfMemory);
        return;
    }
    std::memcpy(headerCopy, from, sizeof(FigureHeader));
    image = headerCopy;
    fileImage = original->fileImage;
    meshTable = original->meshTable;
    names = original->names;
    materialsOffset = original->materialsOffset;
    skeleton = original->skeleton;

    bool ok;
    if (zorvoResourceManager::OnBuilderThread()) {
        // A queued clone: the original's materials and meshes are host settings, which the host
        // may be changing meanwhile. The clone starts from the file's records, set up as the
        // build set them up.
        const uint8_t* fileMaterials =
            materialsOffset != 0 ? fileImage->block + materialsOffset : nullptr;
        ok = SetupMaterials(fileMaterials, original->materialBytes, true) && SetupMeshes(false);
    } else {
        // On the host's thread the clone takes them as the host has set them.
        ok = SetupMaterials(original->materialBlock, original->materialBytes, false);
        if (ok && image->numMeshes != 0) {
            meshParams = AllocArray<MeshParam>(image->numMeshes);
            ok = meshParams != nullptr;
            if (ok) {
                meshInfos = meshTable ? meshTable->infos : nullptr;
                for (uint32_t i = 0; i < image->numMeshes; ++i) {
                    meshParams[i] = original->meshParams[i];
                    if (meshParams[i].shader) meshParams[i].shader->IncReference();
                }
            }
        }
    }
    ok = ok && SetupJointMatrices();
    if (ok && image->numEnvironmentSources != 0) {
        const size_t bytes = sizeof(EnvironmentSource) * image->numEnvironmentSources;
        sourceCopy = static_cast<EnvironmentSource*>(AlignedAlloc(bytes, 16));
        ok = sourceCopy != nullptr;
        if (ok) {
            // The copied records still hold the original's joint matrix addresses until
            // BindSources replaces them below with this clone's own, so that its lights follow its
            // own pose.
            std::memcpy(sourceCopy, reinterpret_cast<const void*>(from->envsrc), bytes);
            image->envsrc = reinterpret_cast<uint64_t>(sourceCopy);
        }
    }
    if (ok && image->numCameras != 0) {
        const size_t bytes = sizeof(FigureCamera) * image->numCameras;
        cameraCopy = static_cast<FigureCamera*>(AlignedAlloc(bytes, 16));
        ok = cameraCopy != nullptr;
        if (ok) {
            std::memcpy(cameraCopy, reinterpret_cast<const void*>(from->cameras), bytes);
            image->cameras = reinterpret_cast<uint64_t>(cameraCopy);
        }
    }
    if (!ok) {
        FailBuildOutOfMemory();
        return;
    }
    BindSources();
    CloneAnimators(*original);
    FindBaseAnimator();
    MarkPoseChanged();
    BuildSuccess();
}

void zorvoFigure::Initialize() {
    ZORVO_EXPECT_THREAD(Host, "zorvoFigure::Initialize");
    if (IsInitializeEnd()) return;
    BuildMesh();
    InitializeSuccess();
}

bool zorvoFigure::Restore() {
    // Only what a build that succeeded made is uploaded again. A build still queued or running
    // (on the builder thread), a clone not completed yet and a failed build are left to their
    // wait, which initialises too: the build half is taken only through the build ticket.
    if (!IsBuidSuccess()) return true;
    if (IsOriginal()) {
        Initialize();
        return true;
    }
    zorvoFigure* original = static_cast<zorvoFigure*>(Original());
    // The clone draws from the original's mesh table, so the original has to be restored first.
    if (original) original->Restore();
    // The clone's build half (its copies and animators) survives a Release; only the GPU half
    // is taken again.
    if (original && original->IsInitializeSuccess()) Clone(false);
    return true;
}

bool zorvoFigure::Release() {
    // Shared meshes are deleted by the original alone; a clone gives up just its own uploads. What
    // the build made stays, ready for Restore.
    if (IsOriginal()) DeleteMesh();
    DeleteOwnMeshes();
    Uninitialize();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Records.

void zorvoFigure::Dump(const char* path) { FigureDump::Dump(*this, path); }

const char* zorvoFigure::NameAt(uint32_t position) const {
    const uint8_t* block = reinterpret_cast<const uint8_t*>(image->names);
    if (!block) return nullptr;
    // The names block starts with 32-bit offsets counted from the block itself; position 3 reads
    // its offset at byte 12. The position is not checked here, so callers test their index first.
    return reinterpret_cast<const char*>(block +
                                         LoadUnaligned<uint32_t>(block + 4 * size_t(position)));
}

const char* zorvoFigure::GetTextureNameNoWait(uint32_t index) const {
    if (!image || index >= image->numTextures) return nullptr;
    // Texture names come first in the block, so the index is the position; the other kinds of name
    // add the base kept in `names`.
    return NameAt(index);
}

FigureMesh zorvoFigure::MeshRecord(uint32_t index) const {
    return LoadRecord<FigureMesh>(reinterpret_cast<const uint8_t*>(image->meshes) +
                                  sizeof(FigureMesh) * index);
}

FigureMaterialParam* zorvoFigure::MaterialRecords(uint32_t material) const {
    // The parameters follow the fixed part of a material directly, and its states follow the
    // parameters: state s is at index numParams + s.
    return reinterpret_cast<FigureMaterialParam*>(reinterpret_cast<uint8_t*>(materials[material]) +
                                                  sizeof(FigureMaterial));
}

const float* zorvoFigure::MeshPalette(const FigureMesh& mesh, const float* skin,
                                      float* gather) const {
    const uint8_t* entries = reinterpret_cast<const uint8_t*>(mesh.bonePaletteIndeces);
    // A contiguous palette needs no copy: its joints follow one another, so the first entry alone
    // gives the start, and 5 means float 60 of `skin`. Otherwise the result lies in `gather` and
    // lasts only until the next mesh uses that buffer.
    if (mesh.flags & MeshFlagContiguousPalette)
        return skin + kMatrixFloats * LoadUnaligned<uint32_t>(entries);
    return GatherPalette(entries, mesh.numSkinTransforms, skin, gather);
}

const float* zorvoFigure::GatherPalette(const void* entries, uint32_t count, const float* skin,
                                        float* gather) {
    const uint8_t* bytes = static_cast<const uint8_t*>(entries);
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t joint = LoadUnaligned<uint32_t>(bytes + 4 * size_t(k));
        // Entries 5 and 2 copy the 12 floats from 60 on into matrix 0 and those from 24 on into
        // matrix 1. The gather buffer must have room for `count` matrices.
        std::memcpy(gather + kMatrixFloats * k, skin + kMatrixFloats * joint, kMatrixBytes);
    }
    return gather;
}

void zorvoFigure::UploadRenderStates(zorvoRenderContext& context, const FigureMaterialParam* states,
                                     uint32_t count, bool faded) {
    context.RenderStateUpdateStart();
    for (uint32_t s = 0; s < count; ++s) {
        const FigureMaterialParam& state = states[s];
        uint32_t words[4];
        std::memcpy(words, state.value, sizeof words);
        // A faded mesh needs blending even if its material turns it off, so this one state is
        // replaced in the local copy; the record keeps its value.
        if (state.key == kBlendEnableKey && faded) {
            words[0] = 1;
            words[1] = words[2] = words[3] = 0;
        }
        context.RenderStateUpdate(static_cast<ShaderParameterKey>(state.key), words);
    }
    context.RenderStateUpdateEnd();
}

void zorvoFigure::SetMaterialParams(zorvoShader& shader, FigureMaterialParam* params,
                                    uint32_t count, float alpha) {
    const bool faded = alpha < FadedAlpha;
    for (uint32_t p = 0; p < count; ++p) {
        FigureMaterialParam& record = params[p];
        // Only the diffuse colour's fourth float is scaled: a stored 0.8 at mesh alpha 0.5 is sent
        // as 0.4. The record is changed for the call and then put back, so the scaling does not
        // build up from frame to frame.
        if (record.key == kDiffuseColorHash && faded) {
            float saved;
            std::memcpy(&saved, record.value + 12, sizeof saved);
            const float scaled = saved * alpha;
            std::memcpy(record.value + 12, &scaled, sizeof scaled);
            shader.SetLocalParameter(record);
            std::memcpy(record.value + 12, &saved, sizeof saved);
        } else {
            shader.SetLocalParameter(record);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Animator slots.

void zorvoFigure::BindAnimator(AnimatorSlot slot, zorvoAnimator* animator) {
    if (slot < 0 || slot >= NumAnimatorSlots) return;
    // Build results are taken first, so that the base animator cannot replace this one later; if
    // the build is still running, the bit set below has the same effect.
    TakeBuildResults();
    hostBoundSlots |= static_cast<uint8_t>(1u << slot);
    BindSlot(slot, animator);
}

bool zorvoFigure::SlotAnimatorsBuilt() const {
    for (const zorvoAnimator* animator : animatorSlots) {
        if (animator && !animator->IsBuidEnd()) return false;
    }
    return true;
}

void zorvoFigure::BindSlot(AnimatorSlot slot, zorvoAnimator* animator) {
    zorvoAnimator* previous = animatorSlots[slot];
    animatorSlots[slot] = animator;
    // The tree must not keep a leaf on the blob of an animator whose reference goes: rebuilt
    // here, or by Pose before it evaluates while a bound animator is still building.
    if (SlotAnimatorsBuilt())
        CreateBlendTree();
    else
        treeStale = true;
    // FLT_MAX makes the next Pose see a new time in this slot even if the new animator stands at
    // the same time as the previous one.
    slotEvalTimes[slot] = FLT_MAX;
    // The new reference first: rebinding the same animator never lets its count reach 0.
    if (animator) animator->IncReference();
    if (previous) previous->DecReference();
    MarkPoseChanged();
}

void zorvoFigure::BindAnimator(AnimatorSlot slot, const char* name) {
    if (slot < 0 || slot >= NumAnimatorSlots || !name) return;
    // Looks among the figure's embedded animators only; an unknown name, or a failed build, leaves
    // the slot as it was.
    if (!Built()) return;
    const auto it = animators.find(GenerateNameHash(name));
    if (it == animators.end()) return;
    TakeBuildResults();
    hostBoundSlots |= static_cast<uint8_t>(1u << slot);
    BindSlot(slot, it->second);
}

zorvoAnimator* zorvoFigure::GetBindedAnimator(AnimatorSlot slot) {
    if (slot < 0 || slot >= NumAnimatorSlots) return nullptr;
    TakeBuildResults();
    return animatorSlots[slot];
}

void zorvoFigure::SetBlendingWeight(uint32_t index, float weight) {
    if (index >= 3) return;
    TakeBuildResults();
    // The negated test makes a NaN weight count as a change, since a comparison with NaN is false.
    if (!(std::fabs(double(weight) - double(blendingWeights[index])) < ChangeEpsilon))
        MarkPoseChanged();
    blendingWeights[index] = weight;
}

float zorvoFigure::GetBlendingWeight(uint32_t index) {
    if (index >= 3) return 0.0f;
    TakeBuildResults();
    return blendingWeights[index];
}

void zorvoFigure::Step(float elapsed) {
    TakeBuildResults();
    for (zorvoAnimator* animator : animatorSlots) {
        if (animator) animator->Step(elapsed);
    }
    // Clears only the posed flag: Pose will run again, but it evaluates just when a time has moved
    // or the pose was marked changed.
    ResetState(StatePosed);
}

void zorvoFigure::SetEvalTime(float time) {
    TakeBuildResults();
    for (zorvoAnimator* animator : animatorSlots) {
        if (animator) animator->SetEvalTime(time);
    }
    ResetState(StatePosed);
}

zorvoAnimator* zorvoFigure::GetEmbeddedAnimator(uint32_t hash) {
    if (!Built()) return nullptr;
    const auto it = animators.find(hash);
    return it == animators.end() ? nullptr : it->second;
}

int32_t zorvoFigure::NumAnimations() {
    if (!Built()) return 0;
    // The base animation is not counted. Entries skipped as duplicates are missing here, whereas
    // NumEmbeddedAnimations goes by the number the file lists.
    return static_cast<int32_t>(animators.size()) - 1;
}

int32_t zorvoFigure::NumEmbeddedAnimations() {
    if (!Built()) return 0;
    return static_cast<int32_t>(image->numAnimes) - 1;
}

// Leaves: slot 0, then every other bound slot with an animation in slot order. Slot 0 empty or
// without an animation: no tree (the figure poses from its base pose).
void zorvoFigure::CreateBlendTree() {
    treeStale = false;
    auto clear = [this] {
        numLeaves = 0;
        numBranches = 0;
        blendTreeMask = 0xFFFFFFFFu;
    };
    if (!blendTreeLeaves || !blendTreeBranches) return clear();
    zorvoAnimator* base = animatorSlots[AnimatorSlotBase];
    if (!base) return clear();
    const void* baseSet = base->GetAnimationSet();
    if (!baseSet) return clear();
    uint32_t count = 0;
    auto addLeaf = [this, &count](int32_t slot, const void* set) {
        BlendTreeLeaf& leaf = blendTreeLeaves[count];
        leaf.animation = set;
        leaf.headerSize = BlobHeaderSize(set);
        leaf.flags = 0;
        leaf.evalTime = animatorSlots[slot]->GetEvalTime();
        leaf.keys = animatorSlots[slot]->GetKeptKeys();
        leafSlots[count] = static_cast<uint8_t>(slot);
        ++count;
    };
    addLeaf(AnimatorSlotBase, baseSet);
    uint32_t mask = 0;
    for (int32_t slot = 1; slot < NumAnimatorSlots; ++slot) {
        zorvoAnimator* animator = animatorSlots[slot];
        if (!animator) continue;
        const void* set = animator->GetAnimationSet();
        if (!set) continue;
        // Bit n of the mask stands for slot n + 1, and leaves are packed without gaps. With
        // animations in slots 0 and 2 the mask is 2 and leafSlots starts 0, 2, which lets
        // CopyBlendWeight find each leaf's animator again.
        mask |= 1u << (slot - 1);
        addLeaf(slot, set);
    }
    const BlendTreeTemplate& shape = BlendTreeTemplates[mask];
    // The same set of slots gives the same tree shape, so the branches are copied only when the
    // mask changes. The copy brings the template's weights; CopyBlendWeight puts the figure's own
    // over them before the next evaluation.
    if (mask != blendTreeMask) {
        blendTreeMask = mask;
        if (shape.numBranches != 0 && shape.branches)
            std::memcpy(blendTreeBranches, shape.branches,
                        sizeof(BlendTreeBranch) * shape.numBranches);
        numBranches = static_cast<uint16_t>(shape.numBranches);
    }
    numLeaves = static_cast<uint16_t>(count);
}

void zorvoFigure::CopyBlendWeight() {
    if (blendTreeMask == 0xFFFFFFFFu) return;
    const BlendTreeTemplate& shape = BlendTreeTemplates[blendTreeMask];
    for (uint32_t w = 0; w < 3; ++w) {
        const int32_t branch = shape.weightBranch[w];
        // A negative branch means the current tree shape has no use for that weight.
        if (branch >= 0 && static_cast<uint32_t>(branch) < numBranches)
            blendTreeBranches[branch].weight = blendingWeights[w];
    }
    // Leaves keep a copy of the animator's time, so it is refreshed before each evaluation.
    for (uint32_t k = 0; k < numLeaves; ++k) {
        zorvoAnimator* animator = animatorSlots[leafSlots[k]];
        if (animator) blendTreeLeaves[k].evalTime = animator->GetEvalTime();
    }
}

// ---------------------------------------------------------------------------------------------
// Posing.

void zorvoFigure::Pose() {
    if (CheckState(StatePosed)) return;
    if (!Built() || !skeleton || !jointMatrices) return;
    TakeBuildResults();
    // A slot was bound while some animator was still building; the tree is made now, before its
    // leaves are read.
    if (treeStale) CreateBlendTree();
    CopyBlendWeight();
    bool changed = CheckState(StatePoseChanged);
    for (int32_t slot = 0; slot < NumAnimatorSlots; ++slot) {
        zorvoAnimator* animator = animatorSlots[slot];
        if (!animator) continue;
        const float time = animator->GetEvalTime();
        // The stored time moves only when an evaluation follows. Steps smaller than ChangeEpsilon
        // are therefore measured from the last evaluated time and add up until they count.
        if (!(std::fabs(double(time) - double(slotEvalTimes[slot])) < ChangeEpsilon)) {
            slotEvalTimes[slot] = time;
            changed = true;
        }
    }
    if (changed) {
        Joint root = transform;
        Mat<4, 4> parent;
        if (GetParentJointMatrix(parent)) {
            Mat<4, 4> local;
            Joint::ToMatrix(transform, local);
            // A figure attached to a joint has its own transform applied inside the parent's: a
            // point goes through local first, then through parent.
            root = MatrixToJoint(parent * local);
        }
        zorvoRenderContext* context = zorvoRenderContext::InstancePtr();
        // Without leaves or a working buffer the joints come from the skeleton's base pose. The
        // joint count is passed in whole groups of four, so 3 quads mean 12 joints.
        if (numLeaves == 0 || !context || !context->GetAnimeBuffer()) {
            CalcWorldJointMatrices(jointMatrices, AnimSkeleton::BasePose(skeleton), root,
                                   AnimSkeleton::Hierarchy(skeleton),
                                   4u * AnimSkeleton::NumQuads(skeleton));
        } else {
            processBlendTree(jointMatrices, context->GetAnimeContext(), 0, skeleton,
                             blendTreeBranches, numBranches, blendTreeLeaves, numLeaves, root,
                             context->GetAnimeBuffer(), zorvoRenderContext::AnimeBufferSize(),
                             userChannelValues, nullptr);
        }
        ++evaluationCount;
    }
    ResetState(StatePoseChanged);
    SetState(StatePosed);
}

// ---------------------------------------------------------------------------------------------
// Drawing.

void zorvoFigure::Render() {
    ZORVO_EXPECT_THREAD(Host, "zorvoFigure::Render");
    if (!WaitInitialize()) return;
    // Needs a Pose since the last Step or SetEvalTime, which clear the flag; otherwise the figure
    // is left out of this frame.
    if (!CheckState(StatePosed) || !image || !skinMatrices) return;
    zorvoRenderContext* context = zorvoRenderContext::InstancePtr();
    if (!context) return;
    CalcSkinMatrices(skinMatrices, jointMatrices,
                     reinterpret_cast<const float*>(image->inbindPoses), numJointsPosed);
    const uint32_t passFilter = context->GetCurrentPassFilter();
    for (uint32_t i = 0; i < image->numMeshes; ++i) {
        const MeshParam& param = meshParams[i];
        const float alpha = param.alpha;
        if (alpha < kSkipAlpha || !param.shader) continue;
        const FigureMesh mesh = MeshRecord(i);
        if (mesh.material >= image->numMaterials) continue;
        FigureMaterial* material = materials[mesh.material];
        const bool faded = alpha < FadedAlpha;
        // A faded mesh is drawn only in the faded pass, whatever its material says; a pass filter
        // without that bit skips it.
        const uint32_t pass = faded ? kFadedPass : material->passFilter;
        if ((passFilter & pass) == 0) continue;

        FigureMaterialParam* records = MaterialRecords(mesh.material);
        UploadRenderStates(*context, records + material->numParams, material->numStates, faded);
        zorvoShader* shader = param.shader;
        shader->Render();
        SetMaterialParams(*shader, records, material->numParams, alpha);
        const float* palette = MeshPalette(mesh, skinMatrices, paletteBuffer);
        shader->SetMatrixPalette(mesh.numSkinTransforms, palette);
        // MeshInfoFor is asked only when the shader reports no error. A null result from either
        // side leaves the mesh undrawn, with a message.
        const MeshInfo* info = shader->GetErrorCode() == ErrNone ? MeshInfoFor(i) : nullptr;
        if (info) {
            DrawIndices(*info, param.primitiveMode, FigureMesh::IndexWidth(mesh.numVerticies), 0,
                        mesh.numIndices);
        } else {
            zorvo_printf("DrawMesh of %s skiped !!", ResourceName() ? ResourceName() : "");
        }
    }
}

// Mode 0 measures the figure without its own transform, mode 1 as it stands posed, and other modes
// take the vertices as stored in the file. An index outside the meshes measures them all. Nothing
// is written if the build failed; when no vertex counts, the box comes back inverted, with FLT_MAX
// as minimum and -FLT_MAX as maximum.
void zorvoFigure::CalcAABBox(int32_t meshIndex, float* minimum, float* maximum, int32_t mode) {
    double lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    double hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    if (!Built() || !skinMatrices) return;
    if (mode == 0) {
        const Joint saved = transform;
        transform = Joint();
        MarkPoseChanged();
        Pose();
        CalcSkinMatrices(skinMatrices, jointMatrices,
                         reinterpret_cast<const float*>(image->inbindPoses), numJointsPosed);
        // The joint matrices now belong to the neutral transform, so the pose is marked changed
        // again and the next Pose works with the restored one.
        MarkPoseChanged();
        transform = saved;
    } else if (mode == 1) {
        Pose();
        CalcSkinMatrices(skinMatrices, jointMatrices,
                         reinterpret_cast<const float*>(image->inbindPoses), numJointsPosed);
    }
    const uint32_t count = image->numMeshes;
    const bool one = meshIndex >= 0 && static_cast<uint32_t>(meshIndex) < count;
    const uint32_t first = one ? static_cast<uint32_t>(meshIndex) : 0;
    const uint32_t end = one ? first + 1 : count;
    auto extend = [&lo, &hi](const double* v) {
        for (int c = 0; c < 3; ++c) {
            if (v[c] < lo[c]) lo[c] = v[c];
            if (v[c] > hi[c]) hi[c] = v[c];
        }
    };
    for (uint32_t i = first; i < end; ++i) {
        const FigureMesh mesh = MeshRecord(i);
        const uint8_t* vertices = reinterpret_cast<const uint8_t*>(mesh.vertices);
        const uint32_t stride = mesh.vertexFormatSize;
        // A position takes three floats, 12 bytes; a shorter vertex cannot hold one.
        if (stride < 12) continue;
        if (mode != 0 && mode != 1) {
            for (uint32_t v = 0; v < mesh.numVerticies; ++v) {
                const uint8_t* at = vertices + size_t(v) * stride;
                const double p[3] = {LoadUnaligned<float>(at), LoadUnaligned<float>(at + 4),
                                     LoadUnaligned<float>(at + 8)};
                extend(p);
            }
            continue;
        }
        const float* palette = MeshPalette(mesh, skinMatrices, paletteBuffer);
        uint32_t indicesOffset = 0;
        uint32_t weightsOffset = 0;
        bool hasWeights = false;
        const uint8_t* attributes = reinterpret_cast<const uint8_t*>(mesh.vertexAttributes);
        for (uint32_t a = 0; a < mesh.numVertexAttributes; ++a) {
            const VertexAttribute va = LoadRecord<VertexAttribute>(attributes + 8 * size_t(a));
            if (va.id == AttributeIndices) indicesOffset = va.offset;
            if (va.id == AttributeWeights) {
                weightsOffset = va.offset;
                hasWeights = true;
            }
        }
        const uint32_t influences = mesh.numWeightsPerVertex;
        for (uint32_t v = 0; v < mesh.numVerticies; ++v) {
            const uint8_t* at = vertices + size_t(v) * stride;
            const float p[3] = {LoadUnaligned<float>(at), LoadUnaligned<float>(at + 4),
                                LoadUnaligned<float>(at + 8)};
            double out[3];
            // Vertices without influences follow the palette's first matrix as one rigid body;
            // with an empty palette they are left out.
            if (influences == 0) {
                if (mesh.numSkinTransforms == 0) continue;
                TransformPoint(palette, p, out);
                extend(out);
                continue;
            }
            double sum[3] = {0.0, 0.0, 0.0};
            double weightSum = 0.0;
            for (uint32_t k = 0; k < influences; ++k) {
                const uint32_t bone = at[indicesOffset + k];
                // Bytes 204 and 51 give weights 0.8 and 0.2. If the second bone is outside the
                // palette it is skipped, the sum is 0.8 times the first point, and dividing by 0.8
                // gives that point back. Without a weights attribute each influence counts 1,
                // which makes a plain average.
                const double w = hasWeights ? at[weightsOffset + k] / 255.0 : 1.0;
                if (w == 0.0 || bone >= mesh.numSkinTransforms) continue;
                double t[3];
                TransformPoint(palette + kMatrixFloats * bone, p, t);
                for (int c = 0; c < 3; ++c) sum[c] += w * t[c];
                weightSum += w;
            }
            // A vertex with no usable influence is left out, which also avoids dividing by zero.
            if (weightSum == 0.0) continue;
            for (int c = 0; c < 3; ++c) out[c] = sum[c] / weightSum;
            extend(out);
        }
    }
    for (int c = 0; c < 3; ++c) {
        // Either output pointer may be null when the caller wants just one corner.
        if (minimum) minimum[c] = static_cast<float>(lo[c]);
        if (maximum) maximum[c] = static_cast<float>(hi[c]);
    }
}

// ---------------------------------------------------------------------------------------------
// Meshes and materials.

uint32_t zorvoFigure::NumMeshes() { return Built() ? image->numMeshes : 0; }
uint32_t zorvoFigure::NumMaterials() { return Built() ? image->numMaterials : 0; }
uint32_t zorvoFigure::NumTextures() { return Built() ? image->numTextures : 0; }

// Searches in file order, so the first of several meshes with the same hash is returned, and -1 if
// there is none or the build failed.
int32_t zorvoFigure::GetMeshIndex(uint32_t hash) {
    if (!Built()) return -1;
    for (uint32_t i = 0; i < image->numMeshes; ++i) {
        if (MeshRecord(i).nameHash == hash) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t zorvoFigure::GetMaterialIndex(uint32_t hash) {
    if (!Built()) return -1;
    for (uint32_t m = 0; m < image->numMaterials; ++m) {
        if (materials[m]->nameHash == hash) return static_cast<int32_t>(m);
    }
    return -1;
}

const char* zorvoFigure::GetMeshName(uint32_t index) {
    // Without hasAllNames the result is null for every index; texture names alone do not depend on
    // that flag.
    if (!Built() || !names.hasAllNames || index >= image->numMeshes) return nullptr;
    return NameAt(names.meshBase + index);
}

const char* zorvoFigure::GetMaterialName(uint32_t index) {
    if (!Built() || !names.hasAllNames || index >= image->numMaterials) return nullptr;
    return NameAt(names.materialBase + index);
}

const char* zorvoFigure::GetJointName(uint32_t index) {
    if (!Built() || !names.hasAllNames || index >= AnimSkeleton::NumJoints(skeleton))
        return nullptr;
    return NameAt(names.jointBase + index);
}

const char* zorvoFigure::GetEmbeddedAnimationName(uint32_t index) {
    // The base animation has no place among these names. The test for 0 comes first because 0 - 1u
    // would wrap to a huge limit.
    if (!Built() || !names.hasAllNames || image->numAnimes == 0 || index >= image->numAnimes - 1u)
        return nullptr;
    return NameAt(names.animationBase + index);
}

const char* zorvoFigure::GetTextureName(uint32_t index) {
    if (!Built()) return nullptr;
    return GetTextureNameNoWait(index);
}

float zorvoFigure::GetMeshAlpha(uint32_t index) {
    if (!Built() || index >= image->numMeshes) return 0.0f;
    return meshParams[index].alpha;
}

void zorvoFigure::SetMeshAlpha(uint32_t index, float alpha) {
    if (!Built() || index >= image->numMeshes) return;
    meshParams[index].alpha = alpha;
}

bool zorvoFigure::GetMeshWireFrame(uint32_t index) {
    if (!Built() || index >= image->numMeshes) return false;
    return meshParams[index].primitiveMode == 3;
}

void zorvoFigure::SetMeshWireFrame(uint32_t index, bool on) {
    if (!Built() || index >= image->numMeshes) return;
    // Turning it off reads the flag from the mesh record again, so the earlier mode does not have
    // to be saved.
    meshParams[index].primitiveMode =
        on ? 3 : static_cast<uint8_t>((MeshRecord(index).flags & MeshFlagTriangleStrip) + 4);
}

FigureMaterialParam* zorvoFigure::GetMaterialParam(uint32_t material, const char* name) {
    if (!name || !Built() || material >= image->numMaterials) return nullptr;
    const uint32_t key = GenerateNameHash(name);
    FigureMaterialParam* records = MaterialRecords(material);
    for (uint32_t i = 0; i < materials[material]->numParams; ++i) {
        // Returns the figure's live record. Writing a sampler's texture through it would bypass
        // the reference counts that SetMaterialParam keeps.
        if (records[i].key == key) return &records[i];
    }
    return nullptr;
}

bool zorvoFigure::SetMaterialParam(uint32_t material, const char* name, const void* value) {
    FigureMaterialParam* record = GetMaterialParam(material, name);
    if (!record || !value) return false;
    if (record->type == kSamplerType) {
        zorvoTexture* held = nullptr;
        std::memcpy(&held, record->value, sizeof held);
        zorvoTexture* next = nullptr;
        std::memcpy(&next, value, sizeof next);
        // The new reference first: the same texture given again must not be deleted between.
        if (next) next->IncReference();
        if (held) held->DecReference();
    }
    // Copies the whole value, so `value` must supply as many bytes as the record's field, also for
    // a sampler, whose name index and unit are then replaced along with the texture.
    std::memcpy(record->value, value, sizeof record->value);
    return true;
}

bool zorvoFigure::SetMaterialState(uint32_t material, uint32_t key, const void* value) {
    if (!value || !Built() || material >= image->numMaterials) return false;
    FigureMaterialParam* records = MaterialRecords(material);
    const FigureMaterial& m = *materials[material];
    for (uint32_t s = 0; s < m.numStates; ++s) {
        FigureMaterialParam& record = records[m.numParams + s];
        // Only a state the material already lists can be changed; an unknown key returns false and
        // adds nothing.
        if (record.key != key) continue;
        std::memcpy(record.value, value, sizeof record.value);
        return true;
    }
    return false;
}

// Returns the live words of the material. Changing them here leaves the meshes' shaders as they
// are; SetShaderName also acquires the matching shaders.
uint32_t* zorvoFigure::GetShaderName(int32_t material) {
    if (!IsBuidSuccess() || !image || !materials || material < 0 ||
        static_cast<uint32_t>(material) >= image->numMaterials)
        return nullptr;
    return materials[material]->shaderName;
}

void zorvoFigure::SetShaderName(int32_t material, const uint32_t* words) {
    if (!words || !IsBuidSuccess() || !image || !materials || material < 0 ||
        static_cast<uint32_t>(material) >= image->numMaterials)
        return;
    FigureMaterial& m = *materials[material];
    std::memcpy(m.shaderName, words, sizeof m.shaderName);
    // Vertex arrays bind attributes by the shader's locations. The shared ones stay as they
    // are for the other holders (an original's clones keep their shaders); a mesh whose new
    // shader they do not fit draws from an upload of this figure's own.
    const bool initialized = IsInitializeSuccess();
    for (uint32_t i = 0; i < image->numMeshes; ++i) {
        const FigureMesh mesh = MeshRecord(i);
        if (mesh.material != static_cast<uint32_t>(material)) continue;
        zorvoShader* old = meshParams[i].shader;
        // The new shader is taken before the old one is released, so an unchanged name does not
        // cost the shader its last reference in between. If none can be had, the pointer is null
        // and Render skips the mesh.
        meshParams[i].shader = AcquireShader(m, mesh);
        if (old) old->DecReference();
        if (initialized && meshParams[i].shader) MeshInfoFor(i);
    }
}

bool zorvoFigure::LoopMesh(int32_t& index) const {
    // Advances before testing, so start with -1: with two meshes the calls give 0 and 1, then
    // false at 2.
    ++index;
    const FigureHeader* header = GetHeader();
    return header && index >= 0 && static_cast<uint32_t>(index) < header->numMeshes;
}

const MeshInfo* zorvoFigure::GetMeshInfo(uint32_t index) const {
    if (!image || !meshInfos || index >= image->numMeshes) return nullptr;
    return &meshInfos[index];
}

const MeshInfo* zorvoFigure::GetOwnMeshInfo(uint32_t index) const {
    // A vertex array of 0 means this mesh has no upload of its own, and the result is null as for
    // a bad index.
    if (!image || !ownMeshInfos || index >= image->numMeshes ||
        ownMeshInfos[index].vertexArray == 0)
        return nullptr;
    return &ownMeshInfos[index];
}

const MeshParam* zorvoFigure::GetMeshParam(uint32_t index) const {
    if (!image || !meshParams || index >= image->numMeshes) return nullptr;
    return &meshParams[index];
}

zorvoCamera* zorvoFigure::GetCamera(const char* name) {
    return zorvoCamera::GetFigureCamera(this, name);
}

zorvoEnvironmentSet* zorvoFigure::GetEnvironmentSet() {
    return zorvoEnvironmentSet::GetFigureEnvironmentSet(this);
}

} // namespace zorvo
