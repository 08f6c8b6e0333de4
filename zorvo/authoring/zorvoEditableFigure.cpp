/*
 * Holds a figure that tools fill piece by piece: joints, then materials, then the meshes that use
 * them. A mesh takes its first vertex layout from its material's shader, so the material has to
 * exist before the mesh. Vertex and index setters copy the caller's data and mark the mesh for
 * upload; adding a joint marks the exported skeleton blob as outdated, and joint queries pose on
 * demand. Posing, drawing, exporting and saving are handed to static helper classes that receive
 * the figure. The resource creator's factory at the end registers a new figure or a clone.
 */
#include <zorvo/authoring/zorvoEditableFigure.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <zorvo/authoring/detail/EditableFigurePreview.h>
#include <zorvo/core/detail/AcquireOrBuild.h>
#include <zorvo/authoring/detail/FigureFileWriter.h>
#include <zorvo/authoring/detail/MeshTools.h>
#include <zorvo/authoring/detail/SkeletonExport.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/render/RenderStateInfo.h>
#include <zorvo/render/detail/VertexComponentType.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoShaderDescriptor.h>
#include <zorvo/render/zorvoTexture.h>
#include <zorvo/scene/zorvoResourceCreator.h>

namespace zorvo {

namespace {

constexpr uint32_t GLFloat = 0x1406;
constexpr uint32_t GLInt = 0x1404;
constexpr uint32_t BlendEnableKey = SPK_blend_enable;

// Vertex counts and index counts rounded up to the allocation granularity (0 counts as 1).
uint64_t RoundUp(uint64_t n, uint32_t granularity) {
    // Divides and multiplies instead of masking, so the granularity need not be a power of two: 10
    // with granularity 4 gives 13 / 4 * 4 = 12, and 0 stays 0.
    const uint64_t g = granularity ? granularity : 1;
    return (n + g - 1) / g * g;
}

bool IsRenderStateKey(uint32_t key) {
    return key >= SPK_RenderStateFirst && key <= SPK_RenderStateLast;
}

zorvoTexture* SamplerTexture(const FigureMaterialParam& param) {
    // Returns null for every type but a sampler, so ReferenceTexture and DropTexture can run over
    // any parameter list without a type test. The pointer sits in raw value bytes, hence the
    // unaligned load.
    if (param.type != SPDT_Sampler2D) return nullptr;
    return LoadUnaligned<zorvoTexture*>(param.value);
}

void ReferenceTexture(const FigureMaterialParam& param) {
    if (zorvoTexture* texture = SamplerTexture(param)) texture->IncReference();
}

void DropTexture(const FigureMaterialParam& param) {
    zorvoTexture* texture = SamplerTexture(param);
    if (texture) texture->DecReference();
}

// The registered shader (name, 'zors', 1) with one more reference, or a new one registered
// (its first reference) and built at once on this thread.
zorvoShader* AcquireShader(const char* name) {
    return AcquireOrBuild<zorvoShader>(name, TypeShader);
}

void ReleaseShader(zorvoShader* shader) {
    if (shader) shader->DecReference();
}

bool SamePath(const char* a, const char* b) {
    // Compares at most MaxPath characters; two paths that differ only after that count as the
    // same.
    return std::strncmp(a, b, TextureSource::MaxPath) == 0;
}

// Offsets as running word sums and the stride; false when an offset or the stride would not
// fit the 16-bit offset field.
bool LayOut(VertexAttribute* attributes, uint32_t count, uint32_t& stride) {
    // Three attributes of 3, 3 and 2 floats get offsets 0, 3 and 6 and a stride of 8 words. The
    // stride is written only on success, but offsets ahead of the failing attribute have changed
    // by then, which is why SetMeshVertexAttributes lays out a private copy.
    uint64_t words = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (words > 0xFFFF) return false;
        attributes[i].offset = static_cast<uint16_t>(words);
        words += zorvoEditableFigure::AttributeWords(attributes[i]);
    }
    if (words > 0xFFFF) return false;
    stride = static_cast<uint32_t>(words);
    return true;
}

// Grows a malloc'd buffer to `bytes`, zeroing the new bytes; false (buffer kept) on failure.
bool GrowZeroed(uint8_t*& buffer, uint32_t& capacity, uint64_t bytes) {
    // Never shrinks. A null buffer with capacity 0 works too, because realloc then allocates;
    // pointer and capacity change together only after success, so a failed call leaves the
    // caller's buffer usable.
    if (bytes <= capacity) return true;
    if (bytes > UINT32_MAX) return false;
    auto* grown = static_cast<uint8_t*>(std::realloc(buffer, size_t(bytes)));
    if (!grown) return false;
    std::memset(grown + capacity, 0, size_t(bytes - capacity));
    buffer = grown;
    capacity = static_cast<uint32_t>(bytes);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and lifecycle.

zorvoEditableFigure::zorvoEditableFigure(const char* name) {
    SetResourceName(name);
    // Built and initialised from the start, but not posed: the first joint query that needs
    // matrices runs Pose.
    ResetState(StatePosed);
    SetState(StateBuildEnd | StateBuildOk | StatePoseChanged);
    Initialize();
}

zorvoEditableFigure::zorvoEditableFigure(zorvoEditableFigure* original) : zorvoDrawable(original) {
    // Only the base class constructor receives the original; this body copies no joints, materials
    // or meshes from it.
    ResetState(StatePosed);
    SetState(StateBuildEnd | StateBuildOk | StatePoseChanged);
    Initialize();
}

zorvoEditableFigure::~zorvoEditableFigure() {
    // ClearAll keeps the exported blob, the matrix buffers and the preview animation, so they are
    // freed separately below.
    ClearAll();
    // Slots still in use keep GL objects that nothing else deletes.
    for (VertexBufferSlot& slot : vertexBuffers) {
        EditableFigurePreview::DeleteSlotObjects(slot);
        slot = VertexBufferSlot{};
    }
    // Both names may point at one buffer; the test keeps it from being freed twice.
    if (auxJointMatrices != jointMatrices) AlignedFree(auxJointMatrices);
    AlignedFree(jointMatrices);
    jointMatrices = auxJointMatrices = nullptr;
    AlignedFree(skeleton);
    skeleton = nullptr;
    AlignedFree(previewAnimation);
    previewAnimation = nullptr;
}

void zorvoEditableFigure::Build() {
    SetState(StateBuildEnd | StateBuildOk);
    Initialize();
}

void zorvoEditableFigure::Initialize() { SetState(StateInitializeEnd | StateInitializeOk); }

void zorvoEditableFigure::Clone(bool) {}

void zorvoEditableFigure::DropHeldResources() {
    zorvoDrawable::DropHeldResources();
    // Empties the lists as well as dropping the references, so a later ClearAll finds nothing left
    // to release. Meshes stay and refer to their material by name hash alone.
    ReleaseMaterials();
    for (zorvoShader* shader : previewShaders) ReleaseShader(shader);
    previewShaders.clear();
}

// ---------------------------------------------------------------------------------------------
// Skeleton and joints.

bool zorvoEditableFigure::AddJoint(int parent, const Joint& joint, bool flag, const char* name) {
    // The first joint creates the editing skeleton. A false return leaves numJoints as it was,
    // because the count is raised only after every list and the in-bind array hold the new entry.
    // The parent index is stored unchecked; GetJointParentIndex filters it on reading.
    if (!editSkeleton) {
        editSkeleton = new (std::nothrow) Skeleton;
        if (!editSkeleton) return false;
    }
    Skeleton& s = *editSkeleton;
    const size_t n = size_t(s.numJoints) + 1;
    // The lists grow together: reserve all first so that no append can fail half-way.
    // The in-bind array grows by doubling; one the host put in its place holds numJoints entries.
    const size_t capacity = inbindPoses == inbindBlock ? inbindCapacity : size_t(s.numJoints);
    // n is the count including the new joint. Starting from nothing the array gets 16 entries of
    // 12 floats, then 32, then 64. Since it is resized with realloc here and released with free in
    // ClearAll, an array the host puts in place must come from malloc.
    if (n > capacity) {
        const size_t grown = std::max<size_t>({16, 2 * capacity, n});
        auto* poses = static_cast<float*>(std::realloc(inbindPoses, grown * 12 * sizeof(float)));
        if (!poses) return false;
        // Setting both pointers records that the array is the one inbindCapacity describes; when
        // they differ, the next joint counts on numJoints entries only.
        inbindPoses = inbindBlock = poses;
        inbindCapacity = grown;
    }
    // Room for one more in every list, doubling (an exact reserve would copy each list on every
    // joint).
    auto makeRoom = [](auto& list) {
        if (list.size() == list.capacity()) list.reserve(std::max<size_t>(16, 2 * list.capacity()));
    };
    try {
        makeRoom(s.parents);
        makeRoom(s.basePose);
        makeRoom(s.jointFlags);
        makeRoom(s.jointNameHashes);
        makeRoom(s.jointNames);
        // Built before the first append because its allocation can throw. After this the appends
        // use reserved room and the string is moved, so the five lists keep the same length.
        std::string jointName(name ? name : "");
        s.parents.push_back(parent);
        s.basePose.push_back(joint);
        s.jointFlags.push_back(flag);
        s.jointNameHashes.push_back(GenerateNameHash(jointName.c_str()));
        s.jointNames.push_back(std::move(jointName));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A new joint's in-bind pose is the identity, three rows of four floats, until the host
    // overwrites it.
    static constexpr float Identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    std::memcpy(inbindPoses + 12 * size_t(s.numJoints), Identity, sizeof(Identity));
    ++s.numJoints;
    // The exported blob lacks this joint, so look-ups read the editing lists while this is set.
    skeletonDirty = true;
    MarkPoseChanged();
    return true;
}

int zorvoEditableFigure::GetJointIndex(unsigned int hash) {
    // With an outdated blob the editing list is scanned and the lowest index with that hash wins;
    // otherwise the base class answers from the blob. The smaller of count and list length bounds
    // the scan, so a list the host left short is not overrun.
    if (skeletonDirty) {
        if (!editSkeleton) return -1;
        const std::vector<uint32_t>& hashes = editSkeleton->jointNameHashes;
        const size_t n = std::min<size_t>(editSkeleton->numJoints, hashes.size());
        for (size_t i = 0; i < n; ++i) {
            if (hashes[i] == hash) return int(i);
        }
        return -1;
    }
    return zorvoDrawable::GetJointIndex(hash);
}

int zorvoEditableFigure::NumJoints() { return editSkeleton ? int(editSkeleton->numJoints) : 0; }

bool zorvoEditableFigure::BlobJoint(int index) const {
    // The base class reads the blob, whose joint count can differ from that of the editing
    // skeleton, so an index has to pass this test as well as the NumJoints one before it is handed
    // on.
    return skeleton && index >= 0 && index < int(AnimSkeleton::NumJoints(skeleton));
}

Joint zorvoEditableFigure::GetJoint(int index, Space space) {
    if (!editSkeleton || index < 0 || index >= NumJoints()) return Joint();
    // Posing has to come before the checks below, since it can replace the blob and the matrix
    // buffers. A refused index or a failed export yields a default Joint.
    if (!CheckState(StatePosed)) Pose();
    // Without a current blob (a failed export) there are no matrices to read.
    if (skeletonDirty || !BlobJoint(index) || !jointMatrices) return Joint();
    return zorvoDrawable::GetJoint(index, space);
}

const float* zorvoEditableFigure::GetJointMatrix(int index) {
    // Returns null in the cases where GetJoint gives a default joint, so callers have to test the
    // result.
    if (!editSkeleton || index < 0 || index >= NumJoints()) return nullptr;
    if (!CheckState(StatePosed)) Pose();
    if (skeletonDirty || !BlobJoint(index) || !jointMatrices) return nullptr;
    return zorvoDrawable::GetJointMatrix(index);
}

int zorvoEditableFigure::GetJointParentIndex(int index) {
    if (!editSkeleton || index < 0 || index >= NumJoints()) return -1;
    // Needs no pose. With an outdated blob the stored parent is filtered: in a skeleton of 3
    // joints, a stored 7 reads as -1, the same as a root.
    if (skeletonDirty) {
        if (size_t(index) >= editSkeleton->parents.size()) return -1;
        const int32_t parent = editSkeleton->parents[index];
        return parent >= 0 && parent < NumJoints() ? parent : -1;
    }
    if (!BlobJoint(index)) return -1;
    return zorvoDrawable::GetJointParentIndex(index);
}

void zorvoEditableFigure::SetJoint(int index, Joint joint, Space space) {
    if (!editSkeleton || index < 0 || index >= NumJoints()) return;
    // A base pose change goes to every place that holds it: the editing list, the first key of
    // each base animation channel that has keys, and the blob. It needs no matrices and therefore
    // returns before the pose on demand.
    if (space == SpaceBasePose) {
        if (size_t(index) < editSkeleton->basePose.size()) editSkeleton->basePose[index] = joint;
        if (baseAnimation && size_t(index) < baseAnimation->jointAnimations.size()) {
            JointAnimation& keys = baseAnimation->jointAnimations[index];
            // Only the first key follows the new base pose; later keys keep their values and empty
            // channels stay empty. Rotations copy four floats, translations and scales three,
            // which leaves the fourth component of those keys alone.
            if (!keys.rotationKeys.empty())
                std::memcpy(keys.rotationKeys[0].value.P(), joint.rotation.P(), 4 * sizeof(float));
            if (!keys.translationKeys.empty())
                std::memcpy(keys.translationKeys[0].value.P(), joint.position.P(),
                            3 * sizeof(float));
            if (!keys.scaleKeys.empty())
                std::memcpy(keys.scaleKeys[0].value.P(), joint.scale.P(), 3 * sizeof(float));
        }
        // An outdated blob is skipped, as the next export writes the joint from the editing
        // skeleton.
        if (!skeletonDirty && BlobJoint(index)) zorvoDrawable::SetJoint(index, joint, space);
        return;
    }
    // Other spaces are set relative to the current pose, so it has to exist first; without a
    // current blob the call does nothing.
    if (!CheckState(StatePosed)) Pose();
    if (skeletonDirty || !BlobJoint(index) || !jointMatrices) return;
    zorvoDrawable::SetJoint(index, joint, space);
}

// ---------------------------------------------------------------------------------------------
// Clearing.

void zorvoEditableFigure::ClearMesh(EditableMesh* mesh) {
    // Frees what the mesh owns and the mesh itself, but does not take it out of the meshes list;
    // the caller does that. The record comes from calloc and has no destructor to rely on: the
    // draw sets were made with new and need delete, the arrays need free.
    if (!mesh) return;
    delete mesh->drawSets;
    std::free(mesh->attributes);
    std::free(mesh->palette);
    std::free(mesh->auxBuffer);
    std::free(mesh->indices);
    std::free(mesh->vertices);
    const int32_t slot = mesh->vertexBufferSlot;
    // The slot is touched only while it still belongs to this mesh, otherwise another mesh would
    // lose its buffers. No GL call is made here: the stale flag leaves the deletion to
    // ResetVertexBuffers, and the null mesh keeps the slot from pointing at freed memory.
    if (slot >= 0 && size_t(slot) < vertexBuffers.size() && vertexBuffers[slot].mesh == mesh) {
        vertexBuffers[slot].stale = 1;
        vertexBuffers[slot].mesh = nullptr;
    }
    std::free(mesh);
}

void zorvoEditableFigure::ClearAllMeshes() {
    for (EditableMesh* mesh : meshes) ClearMesh(mesh);
    meshes.clear();
    meshNames.clear();
}

void zorvoEditableFigure::ReleaseMaterials() {
    for (size_t i = 0; i < materials.size(); ++i) {
        FigureMaterial* material = materials[i];
        if (material) {
            // Texture references have to be dropped while the record can still be read. Only the
            // first numParams entries can hold textures; the states behind them do not.
            const FigureMaterialParam* params = MaterialParams(material);
            for (uint32_t p = 0; p < material->numParams; ++p) DropTexture(params[p]);
        }
        // The entry may be null, when the shader could not be acquired, and the list is tested
        // because it may be shorter than the materials.
        if (i < materialShaders.size()) ReleaseShader(materialShaders[i]);
        std::free(material);
    }
    materials.clear();
    materialNames.clear();
    materialShaders.clear();
}

void zorvoEditableFigure::ClearAll() {
    ReleaseMaterials();
    for (zorvoShader* shader : previewShaders) ReleaseShader(shader);
    previewShaders.clear();
    ClearAllMeshes();
    // Has to follow ClearAllMeshes, which marks the slots of the deleted meshes stale; this call
    // then deletes their GL objects.
    ResetVertexBuffers();
    lights.clear();
    cameras.clear();
    std::free(inbindPoses);
    inbindPoses = inbindBlock = nullptr;
    // Reset together with the pointers: AddJoint trusts this capacity whenever the two pointers
    // are equal, and two nulls are equal, so an old value would make it write through null.
    inbindCapacity = 0;
    delete editSkeleton;
    editSkeleton = nullptr;
    delete baseAnimation;
    baseAnimation = nullptr;
    for (Animation* animation : animations) delete animation;
    animations.clear();
    animationNames.clear();
    textureSources.clear();
    // The exported blob describes the skeleton just dropped: joint look-ups must not find it.
    skeletonDirty = true;
    MarkPoseChanged();
}

// ---------------------------------------------------------------------------------------------
// Vertex attributes.

VertexAttribute zorvoEditableFigure::GetVertexAttribute(AttributeID id) {
    struct Default {
        uint8_t normalize;
        uint16_t size;
        uint16_t type;
    };
    // One row per attribute id with the normalize flag, component count and component type. Row 0
    // is all zero, and ids past the table give the same zeroed attribute, which takes no room in a
    // vertex. The offset stays 0 until the caller lays the attribute out.
    static constexpr Default Table[NumAttributeIDs] = {
        {0, 0, 0},       {0, 3, GLFloat}, {1, 3, GLFloat}, {1, 4, GLFloat}, {1, 3, GLFloat},
        {0, 2, GLFloat}, {0, 2, GLFloat}, {0, 2, GLFloat}, {0, 2, GLFloat}, {1, 4, GLFloat},
        {0, 4, GLInt},   {0, 4, GLFloat}, {0, 1, GLFloat},
    };
    VertexAttribute attribute{};
    if (id == AttributeUnknown || id >= NumAttributeIDs) return attribute;
    attribute.id = id;
    attribute.normalize = Table[id].normalize;
    attribute.size = Table[id].size;
    attribute.type = Table[id].type;
    return attribute;
}

uint32_t zorvoEditableFigure::ComponentSize(uint32_t glType) {
    // FIXED components are not sized here: editable meshes hold them nowhere.
    if (glType == VertexComponentType::Fixed) return 0;
    return VertexComponentBytes(glType);
}

uint32_t zorvoEditableFigure::AttributeWords(const VertexAttribute& attribute) {
    // Rounds up to whole 4-byte words: three floats are 12 bytes and 3 words, three one-byte
    // components are (3 + 3) / 4 = 1 word. A type without a size gives 0.
    return (ComponentSize(attribute.type) * uint32_t(attribute.size) + 3) / 4;
}

// ---------------------------------------------------------------------------------------------
// Materials and textures.

bool zorvoEditableFigure::AddMaterial(const char* name, const zorvoShaderDescriptor& descriptor) {
    const char* materialName = name ? name : "";
    const uint32_t hash = GenerateNameHash(materialName);
    // A material is known by its name hash. The same name with the same descriptor value changes
    // nothing; with another value the record is replaced further down. The new record is complete
    // before the old one is touched, so a failure keeps the old material.
    const int32_t existing = GetMaterialIndex(hash);
    if (existing >= 0 && zorvoShaderDescriptor::CompareShaderValue(materials[existing]->shaderName,
                                                                   descriptor.GetValue()))
        return true;

    const std::string shaderName = descriptor.GetName();
    zorvoShader* shader = AcquireShader(shaderName.c_str());
    ShaderParameter* locals = nullptr;
    int32_t numLocals = 0;
    // A shader that cannot be acquired is no failure: the material then has no parameters and a
    // null shader entry.
    if (shader) locals = shader->GetLocalParameters(numLocals);
    // numParams is an 8-bit field, so a larger count could not be stored.
    if (numLocals > 255) {
        zorvo_printf("AddMaterial: %s: shader %s has %d local parameters (at most 255)\n",
                     materialName, shaderName.c_str(), numLocals);
        ReleaseShader(shader);
        return false;
    }
    if (!locals) numLocals = 0;

    // One block holds the fixed part, the parameters and then the states. calloc matters, because
    // the blend state below sets only its key and type and relies on a zero value.
    auto* material = static_cast<FigureMaterial*>(
        std::calloc(1, size_t(FigureMaterial::SizeWith(uint32_t(numLocals), 1))));
    if (!material) {
        ReleaseShader(shader);
        return false;
    }
    std::memcpy(material->shaderName, descriptor.GetValue(), sizeof(material->shaderName));
    material->nameHash = hash;
    material->numParams = static_cast<uint8_t>(numLocals);
    material->numStates = 1;
    material->flags = static_cast<uint8_t>(descriptor.GetValue()[0] & 1u);
    material->passFilter = 2;
    FigureMaterialParam* params = MaterialParams(material);
    for (int32_t i = 0; i < numLocals; ++i) {
        std::memcpy(params[i].value, locals[i].value, sizeof(params[i].value));
        params[i].key = locals[i].nameHash;
        params[i].type = locals[i].dataType;
        // The record owns one reference for each texture it copies from the shader's defaults;
        // ReleaseMaterials gives it back.
        ReferenceTexture(params[i]);
    }
    // Each new record carries this state, switched off, so that EnableAlphaModeByTexture has an
    // entry to turn on and SetMaterialState finds it without growing the record.
    FigureMaterialParam& blend = MaterialStates(material)[0];
    blend.key = BlendEnableKey;
    blend.type = SPDT_RenderState;

    if (existing < 0) {
        try {
            // Room is reserved in all three lists before anything is added. The name is the last
            // step that can throw, so the two appends below cannot fail and the lists stay
            // parallel.
            materials.reserve(materials.size() + 1);
            materialNames.reserve(materials.size() + 1);
            materialShaders.reserve(materials.size() + 1);
            materialNames.emplace_back(materialName);
        } catch (const std::bad_alloc&) {
            for (int32_t i = 0; i < numLocals; ++i) DropTexture(params[i]);
            std::free(material);
            ReleaseShader(shader);
            return false;
        }
        materials.push_back(material);
        materialShaders.push_back(shader);
        return true;
    }

    // Replacement: entries whose key the old record has take the old entry.
    FigureMaterial* old = materials[existing];
    const FigureMaterialParam* oldEntries = MaterialParams(old);
    const uint32_t numOld = uint32_t(old->numParams) + old->numStates;
    const uint32_t numNew = uint32_t(material->numParams) + material->numStates;
    // States follow the parameters directly, so one index runs through both: with 5 parameters and
    // 1 state, entry 5 is the blend state. Keys the old record lacks keep the shader's defaults.
    for (uint32_t i = 0; i < numNew; ++i) {
        FigureMaterialParam& entry = params[i];
        for (uint32_t j = 0; j < numOld; ++j) {
            if (oldEntries[j].key != entry.key) continue;
            // The old record still holds its own references here, so a texture used by both
            // records cannot drop to zero between this release and the new reference.
            DropTexture(entry);
            entry = oldEntries[j];
            ReferenceTexture(entry);
            break;
        }
    }
    // Balances the copies above: a texture held once by the old record rose to two references when
    // its entry was taken over and falls back to one here.
    for (uint32_t p = 0; p < old->numParams; ++p) DropTexture(oldEntries[p]);
    try {
        materialNames[existing] = materialName;
    } catch (const std::bad_alloc&) {
        // The name is unchanged (the hash is equal); keep going.
    }
    // Meshes find their material by name hash and are not affected, though they keep the vertex
    // layout they already have. Pointers obtained earlier from GetMaterialParam end here.
    std::free(old);
    materials[existing] = material;
    if (size_t(existing) < materialShaders.size()) {
        // The new shader was acquired before this release, so a shader common to both records is
        // not destroyed in between.
        ReleaseShader(materialShaders[existing]);
        materialShaders[existing] = shader;
    }
    return true;
}

bool zorvoEditableFigure::SetMaterialParam(uint32_t material, const char* name, const void* value,
                                           ShaderParameterDataType type) {
    if (material >= materials.size() || !value) return false;
    FigureMaterial* m = materials[material];
    const uint32_t hash = GenerateNameHash(name ? name : "");
    FigureMaterialParam* params = MaterialParams(m);
    for (uint32_t i = 0; i < m->numParams; ++i) {
        FigureMaterialParam& param = params[i];
        if (param.key != hash) continue;
        // The caller's type has to match the stored one; SPDT_UnknownType skips the test.
        if (type != SPDT_UnknownType && type != param.type) return false;
        if (param.type == SPDT_Sampler2D) {
            // A sampler takes the whole value field, not just the pointer at its front, so the
            // caller has to supply that many bytes.
            FigureMaterialParam replacement = param;
            std::memcpy(replacement.value, value, sizeof(replacement.value));
            // Reference first, then drop: when the same texture is set again and this record holds
            // its only reference, the reverse order would destroy it.
            ReferenceTexture(replacement);
            DropTexture(param);
            param = replacement;
            return true;
        }
        // The type's numeric value serves as the count of floats: a type of value 3 copies 12
        // bytes. A matching key of any other type falls through and ends in false.
        if (param.type >= SPDT_Float && param.type <= SPDT_Vec4) {
            std::memcpy(param.value, value, size_t(param.type) * 4);
            return true;
        }
    }
    return false;
}

bool zorvoEditableFigure::SetMaterialState(uint32_t material, uint32_t key, const void* value) {
    if (material >= materials.size() || !value || !IsRenderStateKey(key)) return false;
    const RenderStateInfo* info =
        zorvoRenderContext::GetRenderStateInfo(static_cast<ShaderParameterKey>(key));
    if (!info) return false;
    FigureMaterial* m = materials[material];
    FigureMaterialParam* state = nullptr;
    FigureMaterialParam* states = MaterialStates(m);
    for (uint32_t i = 0; i < m->numStates; ++i) {
        if (states[i].key == key) {
            state = &states[i];
            break;
        }
    }
    if (!state) {
        // numStates is an 8-bit field, so 255 is the limit.
        if (m->numStates == 255) return false;
        const size_t oldSize = size_t(FigureMaterial::SizeWith(m->numParams, m->numStates));
        const size_t newSize = size_t(FigureMaterial::SizeWith(m->numParams, m->numStates + 1u));
        // The record may move, so the list entry is updated and the state's address is taken from
        // the new block. Pointers from GetMaterialParam are invalid afterwards. States lie at the
        // end, so growing by one shifts no existing entry.
        auto* grown = static_cast<FigureMaterial*>(std::realloc(m, newSize));
        if (!grown) return false;
        std::memset(reinterpret_cast<uint8_t*>(grown) + oldSize, 0, newSize - oldSize);
        materials[material] = m = grown;
        state = MaterialStates(m) + m->numStates;
        ++m->numStates;
    }
    // The caller has to supply as many 4-byte words as the state uses, one word meaning 4 bytes.
    // The field is zeroed first, so nothing of a longer earlier value remains behind the copied
    // words.
    const uint32_t words = std::min<uint32_t>(info->valueCount, RenderStateInfo::NumWords);
    std::memset(state->value, 0, sizeof(state->value));
    std::memcpy(state->value, value, size_t(words) * 4);
    state->key = key;
    state->type = SPDT_RenderState;
    return true;
}

int32_t zorvoEditableFigure::GetMaterialIndex(uint32_t hash) const {
    for (size_t i = 0; i < materials.size(); ++i) {
        if (materials[i]->nameHash == hash) return int32_t(i);
    }
    return -1;
}

FigureMaterialParam* zorvoEditableFigure::GetMaterialParam(uint32_t material, const char* name) {
    if (material >= materials.size()) return nullptr;
    FigureMaterial* m = materials[material];
    const uint32_t hash = GenerateNameHash(name ? name : "");
    FigureMaterialParam* params = MaterialParams(m);
    for (uint32_t i = 0; i < m->numParams; ++i) {
        // The result points into the material record and holds until a state is added or the
        // material is replaced or released. A texture pointer written through it is not counted;
        // SetMaterialParam does the counting.
        if (params[i].key == hash) return &params[i];
    }
    return nullptr;
}

uint32_t zorvoEditableFigure::SetTextureSource(const TextureSource& source) {
    for (size_t i = 0; i < textureSources.size(); ++i) {
        // A known path returns its index and leaves the stored source as it is;
        // ReplaceTextureSource is the way to change one. Sampler parameters refer to sources by
        // this index. UINT32_MAX reports that memory ran out.
        if (SamePath(textureSources[i].path, source.path)) return uint32_t(i);
    }
    try {
        textureSources.push_back(source);
    } catch (const std::bad_alloc&) {
        return UINT32_MAX;
    }
    return uint32_t(textureSources.size() - 1);
}

void zorvoEditableFigure::ReplaceTextureSource(const TextureSource& old,
                                               const TextureSource& replacement) {
    for (TextureSource& source : textureSources) {
        if (SamePath(source.path, old.path)) {
            // Overwrites in place, so the index that sampler parameters store now leads to the
            // replacement.
            source = replacement;
            return;
        }
    }
}

void zorvoEditableFigure::EnableAlphaModeByTexture(const char* path) {
    if (!path) return;
    size_t t = 0;
    while (t < textureSources.size() && !SamePath(textureSources[t].path, path)) ++t;
    if (t == textureSources.size()) return;
    for (FigureMaterial* m : materials) {
        const FigureMaterialParam* params = MaterialParams(m);
        for (uint32_t p = 0; p < m->numParams; ++p) {
            if (params[p].type != SPDT_Sampler2D) continue;
            // Bytes 8 to 11 of a sampler value hold the index of its texture source. Each material
            // with a sampler on the given source gets its blend state switched on and its pass
            // filter changed; one without a blend state stays as it is.
            if (LoadUnaligned<uint32_t>(params[p].value + 8) != t) continue;
            FigureMaterialParam* states = MaterialStates(m);
            for (uint32_t s = 0; s < m->numStates; ++s) {
                if (states[s].key != BlendEnableKey) continue;
                StoreUnaligned<uint32_t>(states[s].value, 1u);
                m->passFilter = 4;
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Meshes.

EditableMesh* zorvoEditableFigure::MeshAt(int32_t index) const {
    return index >= 0 && size_t(index) < meshes.size() ? meshes[index] : nullptr;
}

void zorvoEditableFigure::MarkForUpload(EditableMesh* mesh) {
    // Makes no GL call, so the setters can run without a context. The slot keeps its mesh, and its
    // outdated buffers wait for ResetVertexBuffers.
    mesh->uploaded = 0;
    const int32_t slot = mesh->vertexBufferSlot;
    if (slot >= 0 && size_t(slot) < vertexBuffers.size()) vertexBuffers[slot].stale = 1;
}

bool zorvoEditableFigure::AddMesh(const char* meshName, const char* materialName) {
    // Fails when the material is unknown or the mesh name is taken, which keeps mesh name hashes
    // unique for GetMeshIndex.
    const int32_t material = GetMaterialIndex(GenerateNameHash(materialName ? materialName : ""));
    if (material < 0) return false;
    const char* name = meshName ? meshName : "";
    const uint32_t hash = GenerateNameHash(name);
    if (GetMeshIndex(hash) >= 0) return false;

    zorvoShader* shader =
        size_t(material) < materialShaders.size() ? materialShaders[material] : nullptr;
    // When the material holds no shader, one registered under the descriptor's name will do;
    // nothing is built here. The pointer is used during this call and not stored, and a resource
    // of another class becomes null through the cast.
    if (!shader && zorvoResourceManager::HasInstance()) {
        zorvoShaderDescriptor descriptor;
        descriptor.SetValue(materials[material]->shaderName);
        shader = dynamic_cast<zorvoShader*>(zorvoResourceManager::Instance().GetResource(
            descriptor.GetName().c_str(), TypeShader, 1));
    }
    if (!shader) return false;

    auto* mesh = static_cast<EditableMesh*>(std::calloc(1, sizeof(EditableMesh)));
    if (!mesh) return false;
    mesh->nameHash = hash;
    mesh->materialNameHash = materials[material]->nameHash;
    mesh->primitiveType = 4;
    mesh->alpha = 1.0f;
    mesh->wireFrame = 0;
    // The zero from calloc would name the first slot, which MarkForUpload would then mark stale
    // although another mesh may own it.
    mesh->vertexBufferSlot = -1;

    int32_t numIds = 0;
    const uint32_t* ids = shader->GetShaderAttributes(numIds);
    if (ids && numIds > 0) {
        mesh->attributes =
            static_cast<VertexAttribute*>(std::malloc(size_t(numIds) * sizeof(VertexAttribute)));
        if (!mesh->attributes) {
            std::free(mesh);
            return false;
        }
        // Attributes follow the order of the shader's list. An id outside the table still gets an
        // entry, as an unknown attribute of zero words, so the count equals the shader's.
        for (int32_t i = 0; i < numIds; ++i)
            mesh->attributes[i] = GetVertexAttribute(
                ids[i] < NumAttributeIDs ? static_cast<AttributeID>(ids[i]) : AttributeUnknown);
        mesh->numAttributes = uint32_t(numIds);
        LayOut(mesh->attributes, mesh->numAttributes, mesh->stride);
    }

    try {
        // Reserving first means only the steps inside the try can throw, so mesh and name are
        // added together. On failure the mesh is in no list yet and ClearMesh frees it.
        meshes.reserve(meshes.size() + 1);
        meshNames.reserve(meshes.size() + 1);
        meshNames.emplace_back(name);
    } catch (const std::bad_alloc&) {
        ClearMesh(mesh);
        return false;
    }
    meshes.push_back(mesh);
    return true;
}

bool zorvoEditableFigure::SetMeshVertexAttributes(int32_t index, const VertexAttribute* attributes,
                                                  uint32_t count) {
    EditableMesh* mesh = MeshAt(index);
    if (!mesh || (!attributes && count)) return false;
    VertexAttribute* copy = nullptr;
    uint32_t stride = 0;
    if (count) {
        copy = static_cast<VertexAttribute*>(std::malloc(size_t(count) * sizeof(VertexAttribute)));
        if (!copy) return false;
        // The offsets the caller passes in are overwritten by LayOut. Working on a copy keeps the
        // mesh's own layout until everything that can fail is done.
        std::memcpy(copy, attributes, size_t(count) * sizeof(VertexAttribute));
        if (!LayOut(copy, count, stride)) {
            std::free(copy);
            return false;
        }
    }
    // The vertex bytes stay as they are, but the buffer must hold numVertices of the new
    // stride for everything that reads stride x numVertices words.
    if (!GrowZeroed(mesh->vertices, mesh->vertexCapacity,
                    uint64_t(mesh->numVertices) * stride * 4)) {
        std::free(copy);
        return false;
    }
    std::free(mesh->attributes);
    mesh->attributes = copy;
    mesh->numAttributes = count;
    mesh->stride = stride;
    MarkForUpload(mesh);
    return true;
}

bool zorvoEditableFigure::SetMeshVertices(int32_t index, const void* data, uint32_t numVertices) {
    EditableMesh* mesh = MeshAt(index);
    if (!mesh) return false;
    // The size depends on the stride, so the attributes have to be set first: 100 vertices of 8
    // words take 3200 bytes.
    const uint64_t bytes = uint64_t(numVertices) * mesh->stride * 4;
    if (bytes > UINT32_MAX || (bytes && !data)) return false;
    uint8_t* copy = nullptr;
    if (bytes) {
        copy = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
        if (!copy) return false;
        std::memcpy(copy, data, size_t(bytes));
    }
    // The old buffer is freed only after the copy is made, so a failure keeps it and the data may
    // even come from that buffer.
    std::free(mesh->vertices);
    mesh->vertices = copy;
    mesh->vertexCapacity = static_cast<uint32_t>(bytes);
    mesh->numVertices = numVertices;
    MarkForUpload(mesh);
    return true;
}

bool zorvoEditableFigure::SetMeshVertexValues(int32_t index, const void* values, uint32_t count,
                                              AttributeID id, uint32_t first,
                                              uint32_t granularity) {
    EditableMesh* mesh = MeshAt(index);
    if (!mesh || (!values && count)) return false;
    // Summed in 64 bits, as first plus count could wrap in 32.
    const uint64_t end = uint64_t(first) + count;
    if (end > UINT32_MAX) return false;

    uint32_t a = 0;
    while (a < mesh->numAttributes && mesh->attributes[a].id != id) ++a;
    if (a == mesh->numAttributes) {
        // A new attribute after the last one; the vertices are laid out again.
        VertexAttribute added = GetVertexAttribute(id);
        const uint32_t words = AttributeWords(added);
        if (words == 0) return false;
        uint64_t offset = 0;
        for (uint32_t i = 0; i < mesh->numAttributes; ++i)
            offset += AttributeWords(mesh->attributes[i]);
        // The new attribute goes behind both the attributes' summed words and the present stride,
        // whichever is larger, so it overlaps nothing. With a stride of 6, an attribute of 2 words
        // gets offset 6 and the stride becomes 8.
        offset = std::max<uint64_t>(offset, mesh->stride);
        const uint64_t stride = offset + words;
        if (stride > 0xFFFF) return false;
        added.offset = static_cast<uint16_t>(offset);
        const uint64_t vertices = RoundUp(std::max<uint64_t>(end, mesh->numVertices), granularity);
        const uint64_t bytes = vertices * stride * 4;
        if (bytes > UINT32_MAX) return false;
        auto* grownAttributes = static_cast<VertexAttribute*>(std::realloc(
            mesh->attributes, (size_t(mesh->numAttributes) + 1) * sizeof(VertexAttribute)));
        if (!grownAttributes) return false;
        // Stored at once because realloc may have freed the old array. numAttributes is raised
        // only after the vertex buffer is allocated too, so a failure in between leaves an unused
        // spare entry.
        mesh->attributes = grownAttributes;
        // Asks for at least one byte, so that null can only mean that memory ran out.
        auto* laidOut = static_cast<uint8_t*>(std::calloc(1, size_t(bytes) ? size_t(bytes) : 1));
        if (!laidOut) return false;
        const size_t oldVertexBytes = size_t(mesh->stride) * 4;
        for (uint32_t v = 0; v < mesh->numVertices; ++v) {
            const uint64_t from = uint64_t(v) * oldVertexBytes;
            if (from + oldVertexBytes > mesh->vertexCapacity) break;
            // Moves each vertex to its place under the wider stride: going from 6 to 8 words,
            // vertex 2 moves from byte 48 to byte 64. The added attribute stays zero in the old
            // vertices.
            std::memcpy(laidOut + size_t(v) * size_t(stride) * 4, mesh->vertices + from,
                        oldVertexBytes);
        }
        std::free(mesh->vertices);
        mesh->vertices = laidOut;
        mesh->vertexCapacity = static_cast<uint32_t>(bytes);
        mesh->attributes[mesh->numAttributes++] = added;
        mesh->stride = static_cast<uint32_t>(stride);
    }

    // Holds for a new attribute too, since it was added at index a. The reference is taken only
    // now because the array may have moved above.
    const VertexAttribute& attribute = mesh->attributes[a];
    const uint64_t valueBytes = uint64_t(ComponentSize(attribute.type)) * attribute.size;
    if (valueBytes == 0 || uint64_t(attribute.offset) * 4 + valueBytes > uint64_t(mesh->stride) * 4)
        return false;
    // The granularity reserves room ahead: ending at vertex 10 with granularity 64 allocates 64
    // vertices while numVertices becomes 10. After an attribute was added the buffer is already
    // large enough, so this cannot fail half-way.
    if (!GrowZeroed(mesh->vertices, mesh->vertexCapacity,
                    RoundUp(end, granularity) * mesh->stride * 4))
        return false;
    mesh->numVertices = std::max(mesh->numVertices, static_cast<uint32_t>(end));

    const auto* source = static_cast<const uint8_t*>(values);
    const size_t vertexBytes = size_t(mesh->stride) * 4;
    for (uint64_t v = first; v < end; ++v) {
        // Source values are packed tightly while targets lie a whole vertex apart: for 3 floats in
        // a stride of 8 words the source advances 12 bytes and the target 32. Skipped vertices
        // before the first one keep their old or zero bytes.
        std::memcpy(mesh->vertices + size_t(v) * vertexBytes + size_t(attribute.offset) * 4, source,
                    size_t(valueBytes));
        source += valueBytes;
    }
    MarkForUpload(mesh);
    return true;
}

bool zorvoEditableFigure::SetMeshIndices(int32_t index, uint32_t firstTriangle, const void* indices,
                                         uint32_t numTriangles, uint32_t sourceIndexSize,
                                         uint32_t granularity) {
    EditableMesh* mesh = MeshAt(index);
    if (!mesh || (sourceIndexSize != 2 && sourceIndexSize != 4) || (!indices && numTriangles))
        return false;
    // The first call fixes the mesh's index size; later data of the other size is converted to it.
    const uint32_t indexSize = mesh->indexSize ? mesh->indexSize : sourceIndexSize;
    const uint64_t endTriangle = uint64_t(firstTriangle) + numTriangles;
    // The file stores 3 x numTriangles in 32 bits.
    if (3 * endTriangle > UINT32_MAX) return false;
    const uint64_t needed = uint64_t(indexSize) * RoundUp(3 * endTriangle, granularity);
    if (needed > UINT32_MAX) return false;
    if (!GrowZeroed(mesh->indices, mesh->indexCapacity, needed)) return false;
    mesh->indexSize = indexSize;
    // Writing inside the existing range never lowers the count, so a mesh can be filled or patched
    // in pieces.
    mesh->numTriangles = std::max(mesh->numTriangles, static_cast<uint32_t>(endTriangle));

    const size_t count = 3 * size_t(numTriangles);
    // Triangle 10 with 2-byte indices starts at byte 3 * 10 * 2 = 60.
    uint8_t* target = mesh->indices + 3 * size_t(firstTriangle) * indexSize;
    const auto* source = static_cast<const uint8_t*>(indices);
    if (sourceIndexSize == indexSize) {
        if (count) std::memcpy(target, source, count * indexSize);
    } else if (indexSize == 2) {
        // Keeps the low 16 bits only, so source indices have to stay at or below 65535; 65536
        // would become 0.
        for (size_t i = 0; i < count; ++i)
            StoreUnaligned<uint16_t>(
                target + 2 * i, static_cast<uint16_t>(LoadUnaligned<uint32_t>(source + 4 * i)));
    } else {
        for (size_t i = 0; i < count; ++i)
            StoreUnaligned<uint32_t>(target + 4 * i, LoadUnaligned<uint16_t>(source + 2 * i));
    }
    MarkForUpload(mesh);
    return true;
}

void zorvoEditableFigure::SetMeshPrimitiveType(int32_t index, uint32_t type) {
    // Primitive type, alpha and wire frame live in the mesh record and not in its GL buffers, so
    // these setters do not mark the mesh for upload.
    if (EditableMesh* mesh = MeshAt(index)) mesh->primitiveType = type;
}

void zorvoEditableFigure::SetMeshAlpha(uint32_t index, float alpha) {
    if (index < meshes.size()) meshes[index]->alpha = alpha;
}

float zorvoEditableFigure::GetMeshAlpha(uint32_t index) const {
    return index < meshes.size() ? meshes[index]->alpha : 0.0f;
}

void zorvoEditableFigure::SetMeshWireFrame(uint32_t index, bool wireFrame) {
    if (index < meshes.size()) meshes[index]->wireFrame = wireFrame ? 1 : 0;
}

bool zorvoEditableFigure::GetMeshWireFrame(uint32_t index) const {
    return index < meshes.size() && meshes[index]->wireFrame != 0;
}

bool zorvoEditableFigure::AddMeshDrawSet(int32_t index, int32_t firstTriangle,
                                         int32_t numTriangles) {
    EditableMesh* mesh = MeshAt(index);
    if (!mesh || firstTriangle < 0 || numTriangles < 0) return false;
    // The list is created with the first draw set, so null means the mesh has none. The triangle
    // range is not compared with the mesh's triangle count here, which lets sets be added before
    // the indices. A set's position is the number the two functions below take.
    if (!mesh->drawSets) {
        mesh->drawSets = new (std::nothrow) std::vector<MeshDrawSet>;
        if (!mesh->drawSets) return false;
    }
    try {
        MeshDrawSet& set = mesh->drawSets->emplace_back();
        set.firstTriangle = uint32_t(firstTriangle);
        set.numTriangles = uint32_t(numTriangles);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool zorvoEditableFigure::AddMeshDrawSetParam(int32_t index, int32_t drawSet, const char* name,
                                              const void* value, ShaderParameterDataType type) {
    EditableMesh* mesh = MeshAt(index);
    if (!mesh || !mesh->drawSets || drawSet < 0 || size_t(drawSet) >= mesh->drawSets->size())
        return false;
    // Starts zeroed, so bytes the type does not fill stay zero. Types other than samplers and
    // floats store key and type alone and accept a null value. No texture reference is taken, and
    // ClearMesh drops none: the caller keeps the texture alive, and the two have to change
    // together.
    FigureMaterialParam param{};
    size_t bytes = 0;
    if (type == SPDT_Sampler2D)
        bytes = sizeof(param.value);
    else if (type >= SPDT_Float && type <= SPDT_Vec4)
        bytes = size_t(type) * 4;
    if (bytes && !value) return false;
    if (bytes) std::memcpy(param.value, value, bytes);
    param.key = GenerateNameHash(name ? name : "");
    param.type = type;
    try {
        (*mesh->drawSets)[drawSet].params.push_back(param);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool zorvoEditableFigure::AddMeshDrawSetState(int32_t index, int32_t drawSet, uint32_t key,
                                              const void* value) {
    EditableMesh* mesh = MeshAt(index);
    if (!mesh || !mesh->drawSets || drawSet < 0 || size_t(drawSet) >= mesh->drawSets->size() ||
        !value)
        return false;
    FigureMaterialParam state{};
    // Copies the whole value field whatever the key, so the caller has to supply all of it, unlike
    // in SetMaterialState, where the state's own word count applies.
    std::memcpy(state.value, value, sizeof(state.value));
    state.key = key;
    state.type = SPDT_RenderState;
    try {
        (*mesh->drawSets)[drawSet].states.push_back(state);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

EditableMesh* zorvoEditableFigure::GetMesh(int32_t index) { return MeshAt(index); }

int32_t zorvoEditableFigure::GetMeshIndex(uint32_t hash) const {
    for (size_t i = 0; i < meshes.size(); ++i) {
        if (meshes[i]->nameHash == hash) return int32_t(i);
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Operations of the preview, the skeleton export, the figure writer and the mesh tools.

bool zorvoEditableFigure::Release() { return EditableFigurePreview::Release(*this); }
void zorvoEditableFigure::Pose() { EditableFigurePreview::Pose(*this); }
void zorvoEditableFigure::Render() { EditableFigurePreview::Render(*this); }
void zorvoEditableFigure::DrawMesh(EditableMesh* mesh, zorvoShader* shader) {
    EditableFigurePreview::DrawMesh(*this, mesh, shader);
}
int32_t zorvoEditableFigure::NewVBO() { return EditableFigurePreview::NewVBO(*this); }
void zorvoEditableFigure::ResetVertexBuffers() { EditableFigurePreview::ResetVertexBuffers(*this); }

bool zorvoEditableFigure::ExportSkeleton(zorvoMemostream* stream, Skeleton* skeleton,
                                         SkeletonCustomDataCallback customData, void* userData) {
    return SkeletonExport::ExportSkeleton(*this, stream, skeleton, customData, userData);
}
bool zorvoEditableFigure::BuildSimdHierarchy(std::vector<HierachyQuad>& quads, Skeleton* skeleton,
                                             const std::set<int32_t>& joints) {
    return SkeletonExport::BuildSimdHierarchy(*this, quads, skeleton, joints);
}
bool zorvoEditableFigure::SaveSkeleton(const char* path) {
    return SkeletonExport::SaveSkeleton(*this, path);
}

bool zorvoEditableFigure::SaveFigure(const char* path, bool flag0, bool flag1) {
    return FigureFileWriter::SaveFigure(*this, path, flag0, flag1);
}
bool zorvoEditableFigure::SaveAnimation(const char* path) {
    return FigureFileWriter::SaveAnimation(*this, path);
}
bool zorvoEditableFigure::SaveMeshes(FigureHeader* header, zorvoBinaryFileHelper& out) {
    return FigureFileWriter::SaveMeshes(*this, header, out);
}
bool zorvoEditableFigure::SaveInbindPoses(FigureHeader* header, zorvoBinaryFileHelper& out) {
    return FigureFileWriter::SaveInbindPoses(*this, header, out);
}
bool zorvoEditableFigure::SaveMaterials(FigureHeader* header, zorvoBinaryFileHelper& out) {
    return FigureFileWriter::SaveMaterials(*this, header, out);
}
bool zorvoEditableFigure::SaveNames(FigureHeader* header, zorvoBinaryFileHelper& out) {
    return FigureFileWriter::SaveNames(*this, header, out);
}
bool zorvoEditableFigure::SaveLights(FigureHeader* header, zorvoBinaryFileHelper& out) {
    return FigureFileWriter::SaveLights(*this, header, out);
}
bool zorvoEditableFigure::SaveCameras(FigureHeader* header, zorvoBinaryFileHelper& out) {
    return FigureFileWriter::SaveCameras(*this, header, out);
}

bool zorvoEditableFigure::MergeMesh() { return MeshTools::MergeMesh(*this); }
void zorvoEditableFigure::ConvertGPUSkinningScene(uint32_t budget) {
    MeshTools::ConvertGPUSkinningScene(*this, budget);
}
void zorvoEditableFigure::CalcAABBox(int32_t mesh, float* min, float* max) {
    MeshTools::CalcAABBox(*this, mesh, min, max);
}

// ---------------------------------------------------------------------------------------------
// Resource creator.

zorvoEditableFigure* zorvoResourceCreator::NewEditableFigure(const char* name) {
    static constexpr char Factory[] = "NewEditableFigure";
    // Returns a newly registered figure when the name is free, otherwise a clone of the figure
    // registered under it. Null means a refused name, another kind of figure, or a failed
    // allocation or registration.
    if (!CheckName(name, TypeFigure, Factory)) return nullptr;
    zorvoResourceManager& manager = zorvoResourceManager::Instance();
    // The second attempt covers a race: the look-up finds nothing, another thread registers the
    // name, AddResource refuses ours, and the next look-up finds that figure to clone.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The look-up's reference keeps the original alive while it is cloned.
        zorvoResource* found = manager.AcquireResource(name, TypeFigure, 1);
        if (!found) {
            // Built and initialised at construction: there is nothing to queue.
            auto* figure = new zorvoEditableFigure(name);
            if (!figure) {
                zorvo_printf("%s : out of memory for %s\n", Factory, name);
                return nullptr;
            }
            if (manager.AddResource(figure)) return figure;
            // Another thread registered the key in between: clone that one.
            delete figure;
            continue;
        }
        // Other figure classes can be registered under the same type, and only an editable one can
        // be cloned here. This path has to give the look-up's reference back as well.
        auto* original = dynamic_cast<zorvoEditableFigure*>(found);
        if (!original) {
            found->DecReference();
            zorvo_printf("%s : %s is registered as another kind of figure\n", Factory, name);
            return nullptr;
        }
        auto* clone = new zorvoEditableFigure(original);
        zorvoEditableFigure* result = nullptr;
        if (!clone) {
            zorvo_printf("%s : out of memory for %s\n", Factory, name);
        } else if (manager.AddResource(clone)) {
            result = clone;
        } else {
            zorvo_printf("%s : cannot register a clone of %s\n", Factory, name);
            delete clone;
        }
        // Given back only after the clone is made and registered, whether or not that worked.
        found->DecReference();
        return result;
    }
    // Reached when both attempts found no figure under the name and yet could not register one.
    zorvo_printf("%s : cannot register %s\n", Factory, name);
    return nullptr;
}

} // namespace zorvo
