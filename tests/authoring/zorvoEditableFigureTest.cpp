/*
 * Exercises the editable figure from creation to shutdown, checking return values, the records
 * stored in its fields, buffer sizes and reference counts. A shared fixture builds a fresh
 * resource manager, a temporary file root, two cached shaders and one empty figure for every
 * fixture-based test. Materials resolve a descriptor to a cached shader, meshes take their vertex
 * layout from the material's shader, and vertices, indices and draw sets are then written by mesh
 * index, so tests add them in that order. The later tests load an ordinary figure beside the
 * editable one to see that shared shaders and textures outlive whichever holder lets go first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include <zorvo/authoring/zorvoEditableFigure.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/render/RenderStateInfo.h>
#include <zorvo/render/Sampler.h>
#include <zorvo/render/detail/VertexComponentType.h>
#include <zorvo/render/ShaderParameterInfo.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoShaderDescriptor.h>
#include <zorvo/render/zorvoTexture.h>
#include <zorvo/scene/zorvoFigure.h>
#include <zorvo/scene/zorvoResourceCreator.h>

#include "support/FigureBuilder.h"
#include "support/FigureLoader.h"
#include "support/SkeletonBlobBuilder.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;
using test::FigureBuilder;

// OpenGL component type codes, as a vertex record stores them in `type`. The other codes used
// below appear as bare hex values in the tables.
constexpr uint16_t kFloat = 0x1406;
constexpr uint16_t kUByte = 0x1401;
constexpr uint16_t kShort = 0x1402;

// Vertex inputs Position, Normal, Texcoord0; locals Tint (vec3), Gloss (float), Shade (vec4),
// Extra (mat4) and the sampler ColorMap, in that order.
const char kLitVertex[] = "#version 330\n"
                          "in vec3 Position;\n"
                          "in vec3 Normal;\n"
                          "in vec2 Texcoord0;\n"
                          "uniform vec3 Tint;\n"
                          "uniform float Gloss;\n"
                          "uniform vec4 Shade;\n"
                          "uniform mat4 Extra;\n"
                          "void main() { gl_Position = Extra * vec4(Position, Gloss); }\n";
const char kLitFragment[] = "#version 330\n"
                            "uniform sampler2D ColorMap;\n"
                            "out vec4 color;\n"
                            "void main() { color = texture(ColorMap, vec2(0.0)); }\n";
// Position only; locals Tint (vec4 here) and Rough (float).
const char kPlainVertex[] = "#version 330\n"
                            "in vec3 Position;\n"
                            "uniform vec4 Tint;\n"
                            "uniform float Rough;\n"
                            "void main() { gl_Position = Tint * vec4(Position, Rough); }\n";
const char kPlainFragment[] = "#version 330\n"
                              "out vec4 color;\n"
                              "void main() { color = vec4(1.0); }\n";

// A descriptor named by `tag`, normalised the way the figure loader normalises an unskinned
// mesh's material, so a loaded figure asks for the same shader.
zorvoShaderDescriptor Descriptor(uint32_t tag, bool skinning = false) {
    // The tag in word 3 is what keeps two descriptors apart, and with them the shader names and
    // cache files derived from them.
    zorvoShaderDescriptor d;
    d.m_value[3] = tag;
    d.SetBoneCondition(0, 0);
    d.SetCalcBinormalInShader(true);
    // Bit 0 of word 0 is the skinning bit. It is ORed in, so the other bits of the word stay as
    // the setters above left them; AddMaterial is expected to copy this bit into the material's
    // flags.
    if (skinning) d.m_value[0] |= 1u;
    return d;
}

TextureSource Source(const char* path) {
    TextureSource source;
    // Copies at most 261 characters of the 262-byte path. A shorter path is padded with zeros by
    // strncpy; the last byte is not written here, so the end of a longer one would depend on how
    // TextureSource initialises itself.
    std::strncpy(source.path, path, sizeof(source.path) - 1);
    return source;
}

// Gives each test its own manager, file root and figure, so reference counts and instance numbers
// start afresh. A test that drops the figure itself, or leaves it to the manager, must set
// `figure` to null, or TearDown would release it a second time.
class EditableFigureTest : public testing::Test {
protected:
    void SetUp() override {
        // The manager comes first: the creator, the shader look-ups and Drop all work through its
        // single instance.
        zorvoResourceManager::New();
        // Makes the temporary directory the file root, so the relative folder "cache" given to the
        // shader reader is the one CacheShader writes into.
        zorvoFios::SetRoot(dir.Path().c_str());
        SetupShaderParameterNameMap();
        ASSERT_TRUE(zorvoShader::AutoReadShader("cache"));
        ASSERT_TRUE(zorvoShader::AutoSaveShader(""));
        lit = Descriptor(1);
        plain = Descriptor(2);
        // Both sources must be on disk before a test calls AddMaterial, which is when a shader is
        // asked for by descriptor.
        CacheShader(lit, kLitVertex, kLitFragment);
        CacheShader(plain, kPlainVertex, kPlainFragment);
        figure = zorvoResourceCreator::Instance().NewEditableFigure("editable");
        // ASSERT stops SetUp here on failure, and the test body is then not run, so the tests can
        // use `figure` without checking it.
        ASSERT_NE(figure, nullptr);
    }
    void TearDown() override {
        // The figure goes before the manager does, because Drop needs the manager's instance for
        // its clean-up pass.
        if (figure) Drop(figure);
        zorvoShader::AutoReadShader("");
        zorvoResourceManager::Delete();
    }

    zorvoResourceManager& Manager() { return zorvoResourceManager::Instance(); }

    void CacheShader(const zorvoShaderDescriptor& d, const char* vertex, const char* fragment) {
        // The file is named after the descriptor, so a descriptor finds its own source. Vertex and
        // fragment text share one file, split by a line holding the separator; the newline on both
        // sides keeps it on a line of its own whatever the sources end with.
        dir.WriteFile("cache/" + d.GetName() + ".zors", std::string(vertex) + "\n?-?\n" + fragment);
    }

    // Gives back one reference and then runs the manager's clean-up pass, which deletes resources
    // whose count has reached zero. With other references still held the resource stays, so the
    // pointer is dead afterwards only if this was the last one.
    void Drop(zorvoResource* resource) {
        resource->DecReference();
        Manager().DeleteDaemon();
    }

    // Finds the shader by its descriptor's name and gives null when none is registered. The
    // look-up leaves the reference count as it was: tests read the count straight after it and
    // expect just the materials' references.
    zorvoShader* RegisteredShader(const zorvoShaderDescriptor& d) {
        return dynamic_cast<zorvoShader*>(
            Manager().GetResource(d.GetName().c_str(), TypeShader, 1));
    }

    // A material "lit" and a mesh "body" on it (Position, Normal, Texcoord0).
    int32_t LitMesh() {
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one. The index is looked up by name hash, so it is right even if
        // the figure already holds meshes; on a fresh figure it is 0.
        EXPECT_TRUE(figure->AddMaterial("lit", lit));
        EXPECT_TRUE(figure->AddMesh("body", "lit"));
        return figure->GetMeshIndex(GenerateNameHash("body"));
    }

    // Built before SetUp and destroyed after TearDown, so the cache and figure files last as long
    // as the manager that reads them.
    test::TempDir dir;
    zorvoShaderDescriptor lit;
    zorvoShaderDescriptor plain;
    // Starts with one reference, held by the test. Null means there is nothing left for TearDown
    // to release.
    zorvoEditableFigure* figure = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Construction and the resource creator.

TEST_F(EditableFigureTest, CreatorMakesAnOriginalThenClonesWithEmptyModels) {
    // A new figure counts as built and initialised although it is empty, and its skeleton starts
    // dirty so that the first pose makes an export.
    EXPECT_TRUE(figure->IsBuidSuccess());
    EXPECT_TRUE(figure->IsInitializeSuccess());
    EXPECT_EQ(figure->ResourceType(), TypeFigure);
    EXPECT_EQ(figure->ReferenceCount(), 1);
    EXPECT_TRUE(figure->skeletonDirty);
    // Puts a material on the original before cloning, so the clone's zero materials below show
    // that the model is not copied.
    ASSERT_TRUE(figure->AddMaterial("lit", lit));

    zorvoEditableFigure* clone = zorvoResourceCreator::Instance().NewEditableFigure("editable");
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, figure);
    // The second instance under the same name. It knows its original, yet the original's count
    // stays 1, so a clone does not keep its original alive by a reference.
    EXPECT_EQ(clone->InstanceID(), 2);
    EXPECT_EQ(clone->Original(), figure);
    EXPECT_TRUE(clone->IsInitializeSuccess());
    EXPECT_EQ(clone->NumMaterials(), 0);
    EXPECT_EQ(clone->NumJoints(), 0);
    EXPECT_EQ(figure->ReferenceCount(), 1); // the look-up's reference was given back
    Drop(clone);
}

TEST_F(EditableFigureTest, CreatorRefusesNamesAndOriginalsOfAnotherKind) {
    // A loaded figure registered under the key first.
    FigureBuilder b;
    // The loaded figure needs a skeleton, a mesh and a material on the cached `lit` shader to
    // load; none of its content matters beyond that. What counts is that the key "hero" now
    // belongs to a figure that is not editable.
    b.Skeleton(test::SkeletonBlobBuilder({-1}).Build());
    b.AddMesh(FigureBuilder::Mesh{});
    FigureBuilder::Material m;
    std::memcpy(m.shaderName, lit.GetValue(), 32);
    b.AddMaterial(m);
    zorvoFigure* loaded = test::LoadFigure(dir, "hero", b.Build());
    const std::string longName(300, 'a');
    // One name per reason for refusal: a key taken by a loaded figure, null, a name with an
    // instance suffix, a name with a file extension, and one of 300 characters.
    const char* names[] = {"hero", nullptr, "editable;2", "editable.zori", longName.c_str()};
    for (const char* name : names) {
        // The capture starts anew for each name, so a message logged for one cannot satisfy the
        // check for the next.
        testing::internal::CaptureStdout();
        zorvoEditableFigure* made = zorvoResourceCreator::Instance().NewEditableFigure(name);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(made, nullptr) << (name ? name : "(null)");
        EXPECT_NE(log.find("NewEditableFigure"), std::string::npos) << (name ? name : "(null)");
        if (made) Drop(made);
    }
    // The refusal of "hero" has to look the loaded figure up first. Both counts still being 1
    // shows that the look-up's reference was returned and no clone was registered.
    EXPECT_EQ(loaded->ReferenceCount(), 1);
    EXPECT_EQ(loaded->InstanceCount(), 1);
    Drop(loaded);
}

TEST_F(EditableFigureTest, CopyingIsNotOffered) {
    // Checked when the file is compiled; the test does nothing at run time. The figure holds raw
    // pointers and counted references, so a member-wise copy would release them twice.
    static_assert(!std::is_copy_constructible_v<zorvoEditableFigure>);
    static_assert(!std::is_copy_assignable_v<zorvoEditableFigure>);
}

// ---------------------------------------------------------------------------------------------
// Joints.

TEST_F(EditableFigureTest, JointsAreFoundByNameBeforeAnyPosing) {
    EXPECT_EQ(figure->NumJoints(), 0);
    // With no skeleton at all the look-up answers -1 and does not fail.
    EXPECT_EQ(figure->GetJointIndex(GenerateNameHash("root")), -1);
    Joint root;
    root.position = Vec<3>(1.0f, 2.0f, 3.0f);
    ASSERT_TRUE(figure->AddJoint(-1, root, false, "root"));
    // Adding a joint does not pose the figure, so the index found on the next line comes from the
    // editing skeleton and not from an exported blob.
    EXPECT_FALSE(figure->CheckState(StatePosed));
    EXPECT_EQ(figure->GetJointIndex(GenerateNameHash("root")), 0);
    ASSERT_TRUE(figure->AddJoint(0, Joint(), true, "spine"));
    ASSERT_TRUE(figure->AddJoint(1, Joint(), false, "spine")); // names may repeat
    EXPECT_EQ(figure->NumJoints(), 3);
    // Joints 1 and 2 share the name "spine"; the look-up gives the lower index.
    EXPECT_EQ(figure->GetJointIndex(GenerateNameHash("spine")), 1);
    EXPECT_EQ(figure->GetJointIndex(GenerateNameHash("head")), -1);

    const Skeleton& s = *figure->editSkeleton;
    EXPECT_EQ(s.parents, (std::vector<int32_t>{-1, 0, 1}));
    EXPECT_EQ(s.jointFlags, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(s.jointNames[2], "spine");
    EXPECT_FLOAT_EQ(s.basePose[0].position.y, 2.0f);
    // Twelve floats per joint, three rows of four, with joint j starting at 12 * j. The root sits
    // at (1, 2, 3) and still gets the identity, so AddJoint does not derive the inverse bind
    // matrix from the base pose.
    static const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(std::memcmp(figure->inbindPoses + 12 * j, identity, sizeof identity), 0) << j;
}

TEST_F(EditableFigureTest, OutOfRangeJointsGiveTheIdentityAndChangeNothing) {
    // The identity is rotation w 1, scale 1 and position 0. Callers get a usable joint for a bad
    // index and have no error value to test for.
    const Joint none = figure->GetJoint(0, SpaceParent); // no skeleton
    EXPECT_FLOAT_EQ(none.rotation.w, 1.0f);
    EXPECT_FLOAT_EQ(none.scale.x, 1.0f);
    Joint moved;
    moved.position = Vec<3>(5.0f, 0.0f, 0.0f);
    figure->SetJoint(0, moved, SpaceBasePose); // no skeleton: nothing happens
    ASSERT_TRUE(figure->AddJoint(-1, Joint(), false, "root"));
    // One joint exists, so 0 is the sole valid index: these lie just below it, just above it and
    // far beyond.
    for (int index : {-1, 1, 1000}) {
        const Joint j = figure->GetJoint(index, SpaceWorld);
        EXPECT_FLOAT_EQ(j.rotation.w, 1.0f) << index;
        EXPECT_FLOAT_EQ(j.position.x, 0.0f) << index;
        EXPECT_FLOAT_EQ(j.scale.y, 1.0f) << index;
        figure->SetJoint(index, moved, SpaceBasePose);
    }
    // Joint 0 is still at the origin, so none of the three bad writes was clamped or wrapped onto
    // it.
    EXPECT_FLOAT_EQ(figure->editSkeleton->basePose[0].position.x, 0.0f);

    // Right after AddJoint the exported blob (if any) lags behind: parents come from the
    // editing skeleton, out-of-range matrices are null.
    ASSERT_TRUE(figure->AddJoint(0, Joint(), false, "child"));
    EXPECT_EQ(figure->GetJointParentIndex(1), 0);
    EXPECT_EQ(figure->GetJointParentIndex(0), -1);
    EXPECT_EQ(figure->GetJointParentIndex(2), -1);
    for (int index : {-1, 2}) EXPECT_EQ(figure->GetJointMatrix(index), nullptr) << index;
    EXPECT_EQ(figure->GetJointParentIndex(1), 0);

    // Through the base class the blob bounds the reads (it read a null blob before).
    zorvoDrawable* drawable = figure;
    // The same call gave 0 through the derived pointer, so the pointer's static type decides which
    // function runs. The base version reads the exported blob, which does not hold joint 1 yet,
    // and answers with the out-of-range values.
    EXPECT_EQ(drawable->GetJointParentIndex(1), -1);
    EXPECT_EQ(drawable->GetJointMatrix(1), nullptr);
    const Joint viaBase = drawable->GetJoint(1, SpaceWorld);
    EXPECT_FLOAT_EQ(viaBase.rotation.w, 1.0f);
}

TEST_F(EditableFigureTest, BasePoseChangesReachThePose) {
    Joint root;
    root.position = Vec<3>(1.0f, 0.0f, 0.0f);
    Joint child;
    child.position = Vec<3>(0.0f, 2.0f, 0.0f);
    ASSERT_TRUE(figure->AddJoint(-1, root, false, "root"));
    ASSERT_TRUE(figure->AddJoint(0, child, false, "child"));
    // Asking for a world-space joint exports the skeleton and poses it on demand, which sets the
    // posed state and clears the dirty flag. The child lands at (1, 0, 0) + (0, 2, 0) = (1, 2, 0).
    const Joint posed = figure->GetJoint(1, SpaceWorld);
    ASSERT_TRUE(figure->CheckState(StatePosed));
    EXPECT_FALSE(figure->skeletonDirty);
    EXPECT_NEAR(posed.position.x, 1.0f, 1e-6f);
    EXPECT_NEAR(posed.position.y, 2.0f, 1e-6f);
    EXPECT_EQ(figure->GetJointIndex(GenerateNameHash("child")), 1); // now from the blob

    root.position = Vec<3>(5.0f, 0.0f, 0.0f);
    // Changing the base pose after posing has to invalidate the pose. Otherwise the next read
    // would still give the child's old x of 1 in place of 5.
    figure->SetJoint(0, root, SpaceBasePose);
    EXPECT_FLOAT_EQ(figure->editSkeleton->basePose[0].position.x, 5.0f);
    EXPECT_NEAR(figure->GetJoint(1, SpaceWorld).position.x, 5.0f, 1e-6f);

    // A joint added later is found at once and posed from a new export.
    ASSERT_TRUE(figure->AddJoint(1, child, false, "tip"));
    EXPECT_EQ(figure->GetJointIndex(GenerateNameHash("tip")), 2);
    // Root 0 + child 2 + tip 2 gives y = 4. The tip is missing from the first export, so this
    // value needs a second one.
    EXPECT_NEAR(figure->GetJoint(2, SpaceWorld).position.y, 4.0f, 1e-6f);
}

TEST_F(EditableFigureTest, BasePoseWritesBaseAnimationKeysOnlyWhereTheyExist) {
    // Builds a chain with parents -1, 0 and 1. The joints can share one name because this test
    // addresses them by index.
    for (int j = 0; j < 3; ++j) ASSERT_TRUE(figure->AddJoint(j - 1, Joint(), false, "j"));
    auto* animation = new Animation;
    animation->frameCount = 2;
    animation->jointAnimations.resize(2); // joint 2 has no joint animation
    AnimationKey key;
    // 9 marks values that were not overwritten; no component of the joint written below equals it.
    key.value = Vec<4>(9.0f, 9.0f, 9.0f, 9.0f);
    animation->jointAnimations[0].rotationKeys = {key, key};
    animation->jointAnimations[0].scaleKeys = {key};
    // Joint 1: translation keys only.
    animation->jointAnimations[1].translationKeys = {key};
    // A raw pointer handed to the figure. The test keeps using it for its checks but does not
    // delete it.
    figure->baseAnimation = animation;

    Joint joint;
    joint.rotation = Quat(0.0f, 0.0f, 0.6f, 0.8f);
    joint.position = Vec<3>(1.0f, 2.0f, 3.0f);
    joint.scale = Vec<4>(4.0f, 5.0f, 6.0f, 1.0f);
    // Joint 0 has rotation and scale keys, joint 1 has translation keys and joint 2 has no entry,
    // so the loop covers present tracks, empty tracks and an index past the end of the list.
    for (int j = 0; j < 3; ++j) figure->SetJoint(j, joint, SpaceBasePose);

    const JointAnimation& a0 = animation->jointAnimations[0];
    EXPECT_FLOAT_EQ(a0.rotationKeys[0].value.z, 0.6f);
    EXPECT_FLOAT_EQ(a0.rotationKeys[0].value.w, 0.8f);
    EXPECT_FLOAT_EQ(a0.rotationKeys[1].value.z, 9.0f); // key 0 only
    // An empty track stays empty: a base pose change updates first keys but does not create any.
    EXPECT_TRUE(a0.translationKeys.empty());
    EXPECT_FLOAT_EQ(a0.scaleKeys[0].value.x, 4.0f);
    EXPECT_FLOAT_EQ(a0.scaleKeys[0].value.z, 6.0f);
    EXPECT_FLOAT_EQ(a0.scaleKeys[0].value.w, 9.0f); // three floats
    const JointAnimation& a1 = animation->jointAnimations[1];
    EXPECT_TRUE(a1.rotationKeys.empty());
    EXPECT_TRUE(a1.scaleKeys.empty());
    EXPECT_FLOAT_EQ(a1.translationKeys[0].value.y, 2.0f);
    EXPECT_FLOAT_EQ(a1.translationKeys[0].value.w, 9.0f);
    // Still two entries: writing joint 2 neither grew the list nor wrote past its end.
    ASSERT_EQ(animation->jointAnimations.size(), 2u);
    // The editing skeleton is updated for all three joints, whether or not the animation has a key
    // for them.
    for (int j = 0; j < 3; ++j)
        EXPECT_FLOAT_EQ(figure->editSkeleton->basePose[j].position.z, 3.0f) << j;
}

TEST_F(EditableFigureTest, ClearAllEmptiesTheModelAndForgetsTheSkeleton) {
    ASSERT_TRUE(figure->AddJoint(-1, Joint(), false, "root"));
    LitMesh();
    // Lights, cameras and animations are put straight into the figure's fields, so that every list
    // checked below has something to lose.
    figure->lights.resize(2);
    figure->cameras.resize(1);
    figure->baseAnimation = new Animation;
    figure->animations.push_back(new Animation);
    figure->animationNames.push_back("walk");
    figure->SetTextureSource(Source("a.png"));
    figure->ClearAll();
    EXPECT_EQ(figure->NumJoints(), 0);
    EXPECT_EQ(figure->editSkeleton, nullptr);
    EXPECT_EQ(figure->inbindPoses, nullptr);
    EXPECT_EQ(figure->baseAnimation, nullptr);
    EXPECT_TRUE(figure->animations.empty());
    EXPECT_TRUE(figure->animationNames.empty());
    EXPECT_EQ(figure->NumMaterials(), 0);
    EXPECT_TRUE(figure->materialNames.empty());
    EXPECT_EQ(figure->NumMeshes(), 0);
    EXPECT_TRUE(figure->meshNames.empty());
    EXPECT_TRUE(figure->lights.empty());
    EXPECT_TRUE(figure->cameras.empty());
    EXPECT_TRUE(figure->GetTextureSources().empty());
    // The joint index must be forgotten too. A name still found here would point at a joint that
    // no longer exists.
    EXPECT_EQ(figure->GetJointIndex(GenerateNameHash("root")), -1);
    // The figure is usable again.
    ASSERT_TRUE(figure->AddJoint(-1, Joint(), false, "again"));
    EXPECT_EQ(figure->GetJointIndex(GenerateNameHash("again")), 0);
}

TEST_F(EditableFigureTest, DestructionFreesThePreviewBuffers) {
    // Under the leak checker: the preview animation and the blob come from AlignedAlloc.
    figure->previewAnimation = static_cast<uint8_t*>(AlignedAlloc(256, 16));
    ASSERT_NE(figure->previewAnimation, nullptr);
    figure->AddJoint(-1, Joint(), false, "root");
    LitMesh();
    // Drop takes the count from 1 to 0 and the clean-up pass deletes the figure at once. The
    // member is then set to null so that TearDown does not touch the deleted object.
    Drop(figure);
    figure = nullptr;
    EXPECT_EQ(Manager().GetResource("editable", TypeFigure, 1), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Vertex attribute table and layout.

TEST(EditableFigureAttributes, DefaultRecordsAndComponentSizes) {
    // One expected default record. A size of 0 marks an id without a record, for which the whole
    // result, id included, is expected to be zero.
    struct Row {
        AttributeID id;
        uint8_t normalize;
        uint16_t size;
        uint16_t type;
    };
    // The two ends matter most: the unknown id, and NumAttributeIDs, which is one past the last
    // valid id and must give the empty record instead of a read beyond the table.
    const Row rows[] = {
        {AttributeUnknown, 0, 0, 0},        {AttributePosition, 0, 3, kFloat},
        {AttributeNormal, 1, 3, kFloat},    {AttributeTangent, 1, 4, kFloat},
        {AttributeBinormal, 1, 3, kFloat},  {AttributeTexcoord0, 0, 2, kFloat},
        {AttributeTexcoord3, 0, 2, kFloat}, {AttributeColor, 1, 4, kFloat},
        {AttributeIndices, 0, 4, 0x1404},   {AttributeWeights, 0, 4, kFloat},
        {AttributePointSize, 0, 1, kFloat}, {NumAttributeIDs, 0, 0, 0},
    };
    for (const Row& r : rows) {
        const VertexAttribute a = zorvoEditableFigure::GetVertexAttribute(r.id);
        // For the last row this expects id 0, not NumAttributeIDs: the function does not echo an
        // id it has no record for.
        EXPECT_EQ(a.id, r.size ? r.id : 0) << int(r.id);
        EXPECT_EQ(a.normalize, r.normalize) << int(r.id);
        EXPECT_EQ(a.size, r.size) << int(r.id);
        EXPECT_EQ(a.type, r.type) << int(r.id);
        EXPECT_EQ(a.offset, 0) << int(r.id);
    }

    struct Words {
        uint16_t type;
        uint16_t size;
        uint32_t words;
    };
    // Words are four bytes and a part of one counts as a whole. Five unsigned bytes take 2 words,
    // and three shorts are 6 bytes and also take 2. Type 0x140A takes 8 bytes per component, so
    // three of them make 24 bytes, or 6 words. An unknown type takes 0.
    const Words words[] = {
        {kUByte, 4, 1}, {kUByte, 1, 1}, {0x1400, 3, 1}, {kUByte, 5, 2},
        {kShort, 2, 1}, {kShort, 3, 2}, {0x140B, 3, 2}, {kFloat, 3, 3},
        {0x140A, 3, 6}, {0x1408, 2, 2}, {0x1234, 4, 0},
    };
    for (const Words& w : words) {
        VertexAttribute a{AttributeColor, 0, w.size, w.type, 0};
        EXPECT_EQ(zorvoEditableFigure::AttributeWords(a), w.words)
            << std::hex << w.type << " x" << w.size;
    }
}

// The editable figure sizes every component type the shared table knows except FIXED.
TEST(EditableFigureAttributes, ComponentSizesLeaveFixedUnsized) {
    // Runs from one below the lowest known code to one above 0x140C, so both neighbours of the
    // table are compared as well.
    for (uint32_t type = 0x13FF; type <= 0x140D; ++type) {
        // FIXED, 0x140C, is the one type where the figure departs from the shared table, so its
        // expected size is written out here instead of being taken from it.
        const uint32_t expected = type == 0x140C ? 0 : VertexComponentBytes(type);
        EXPECT_EQ(zorvoEditableFigure::ComponentSize(type), expected) << std::hex << type;
    }
    EXPECT_EQ(zorvoEditableFigure::ComponentSize(0x1408), 3u);
    // An unsized type makes the whole attribute zero words long, whatever its component count.
    EXPECT_EQ(zorvoEditableFigure::AttributeWords({AttributeColor, 0, 4, 0x140C, 0}), 0u);
}

TEST_F(EditableFigureTest, MeshFollowsItsShadersInputs) {
    const int32_t mesh = LitMesh();
    ASSERT_EQ(mesh, 0);
    const EditableMesh* m = figure->GetMesh(mesh);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->numAttributes, 3u);
    const uint8_t ids[] = {AttributePosition, AttributeNormal, AttributeTexcoord0};
    // Offsets count four-byte words, not bytes: Position takes 3, Normal 3 and Texcoord0 2, which
    // gives starts 0, 3 and 6 and a stride of 8.
    const uint16_t offsets[] = {0, 3, 6};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m->attributes[i].id, ids[i]);
        EXPECT_EQ(m->attributes[i].offset, offsets[i]);
    }
    EXPECT_EQ(m->stride, 8u);
    EXPECT_EQ(m->nameHash, GenerateNameHash("body"));
    EXPECT_EQ(m->materialNameHash, GenerateNameHash("lit"));
    EXPECT_EQ(m->primitiveType, 4u);
    EXPECT_FLOAT_EQ(m->alpha, 1.0f);
    // A mesh starts without a vertex buffer slot (-1) and without an index width (0); the first
    // successful SetMeshIndices call chooses the width.
    EXPECT_EQ(m->vertexBufferSlot, -1);
    EXPECT_EQ(m->indexSize, 0u);
    EXPECT_EQ(figure->meshNames, (std::vector<std::string>{"body"}));

    // Unknown material, a name already used.
    EXPECT_FALSE(figure->AddMesh("other", "nothing"));
    EXPECT_FALSE(figure->AddMesh("body", "lit"));
    // Neither refused call left a partly made mesh behind.
    EXPECT_EQ(figure->NumMeshes(), 1);
}

TEST_F(EditableFigureTest, AppendedAttributesTakeRunningWordOffsets) {
    const int32_t mesh = LitMesh();
    const float positions[2][3] = {{1, 2, 3}, {4, 5, 6}};
    // Position is already in the layout, so this fills the existing attribute and leaves the
    // stride at 8.
    ASSERT_TRUE(figure->SetMeshVertexValues(mesh, positions, 2, AttributePosition, 0, 1));
    const float colors[2][4] = {{0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.6f, 0.7f, 0.8f}};
    // Color is not among the shader's inputs, so writing it appends a record at the old stride,
    // word 8. Four floats bring the stride to 12, and the existing vertices have to be moved apart
    // to fit.
    ASSERT_TRUE(figure->SetMeshVertexValues(mesh, colors, 2, AttributeColor, 0, 1));
    const EditableMesh* m = figure->GetMesh(mesh);
    ASSERT_EQ(m->numAttributes, 4u);
    EXPECT_EQ(m->attributes[3].id, AttributeColor);
    EXPECT_EQ(m->attributes[3].offset, 8);
    EXPECT_EQ(m->stride, 12u);
    EXPECT_EQ(m->numVertices, 2u);
    const float* v = reinterpret_cast<const float*>(m->vertices);
    // Positions survived the new layout; normals were never written: zero.
    EXPECT_FLOAT_EQ(v[12 + 2], 6.0f);
    EXPECT_FLOAT_EQ(v[12 + 3], 0.0f);
    // Vertex 1 starts at word 12, its color at word 8 within it, and alpha is the fourth
    // component: word 23 holds 0.8.
    EXPECT_FLOAT_EQ(v[12 + 8 + 3], 0.8f);
    // PointSize: one float at the end.
    const float sizes[2] = {7.0f, 8.0f};
    ASSERT_TRUE(figure->SetMeshVertexValues(mesh, sizes, 2, AttributePointSize, 0, 1));
    m = figure->GetMesh(mesh);
    EXPECT_EQ(m->attributes[4].offset, 12);
    EXPECT_EQ(m->attributes[4].size, 1);
    EXPECT_EQ(m->attributes[4].type, kFloat);
    EXPECT_EQ(m->stride, 13u);
    v = reinterpret_cast<const float*>(m->vertices);
    EXPECT_FLOAT_EQ(v[13 + 12], 8.0f);
    // The stride grew from 12 to 13, so vertex 1's red moved from word 20 to word 21. Reading 0.5
    // there shows that earlier data is laid out again and not just kept in place.
    EXPECT_FLOAT_EQ(v[13 + 8], 0.5f);
    // No components: refused, nothing added.
    EXPECT_FALSE(figure->SetMeshVertexValues(mesh, sizes, 1, AttributeUnknown, 0, 1));
    EXPECT_EQ(figure->GetMesh(mesh)->numAttributes, 5u);
}

TEST_F(EditableFigureTest, VertexRangesFilledOutOfOrderKeepEveryVertex) {
    const int32_t mesh = LitMesh();
    std::vector<float> late(4 * 3), early(4 * 3);
    for (int i = 0; i < 12; ++i) {
        late[i] = 100.0f + i;
        early[i] = float(i);
    }
    // Fills vertices 4 to 7 before 0 to 3 exist. The mesh must reach 8 vertices now and must not
    // shrink to 4 with the second call, whose range ends earlier.
    ASSERT_TRUE(figure->SetMeshVertexValues(mesh, late.data(), 4, AttributePosition, 4, 0));
    ASSERT_TRUE(figure->SetMeshVertexValues(mesh, early.data(), 4, AttributePosition, 0, 0));
    const EditableMesh* m = figure->GetMesh(mesh);
    EXPECT_EQ(m->numVertices, 8u);
    const float* v = reinterpret_cast<const float*>(m->vertices);
    // The stride is 8 words. Vertex 3's z is early[11] = 11, vertex 4's x is late[0] = 100 and
    // vertex 7's z is late[11] = 111, so the checks sit on both sides of the seam and at the end.
    EXPECT_FLOAT_EQ(v[8 * 3 + 2], 11.0f);
    EXPECT_FLOAT_EQ(v[8 * 4 + 0], 100.0f);
    EXPECT_FLOAT_EQ(v[8 * 7 + 2], 111.0f);

    struct Refusal {
        const char* what;
        const void* values;
        uint32_t count;
        AttributeID id;
        uint32_t first;
    };
    // The second row starts at 0xFFFFFFFF with a count of 2. In 32 bits that end would wrap round
    // to 1 and look like a tiny range, so the sum has to be checked before any room is sized from
    // it.
    const Refusal refusals[] = {
        {"null values", nullptr, 1, AttributePosition, 0},
        {"past 32 bits", early.data(), 2, AttributePosition, 0xFFFFFFFFu},
        {"no components", early.data(), 1, AttributeUnknown, 0},
        {"id out of the table", early.data(), 1, NumAttributeIDs, 0},
    };
    for (const Refusal& r : refusals) {
        EXPECT_FALSE(figure->SetMeshVertexValues(mesh, r.values, r.count, r.id, r.first, 1))
            << r.what;
        // Each refusal must come before the mesh is changed: neither the vertex count nor the
        // record list may show a trace of it.
        EXPECT_EQ(figure->GetMesh(mesh)->numVertices, 8u) << r.what;
        EXPECT_EQ(figure->GetMesh(mesh)->numAttributes, 3u) << r.what;
    }
}

TEST_F(EditableFigureTest, ByteAttributesDoNotOverlap) {
    const int32_t mesh = LitMesh();
    // Position 3 floats, Color 4 bytes, Texcoord0 2 shorts, Weights 4 bytes: one word each for
    // the last three (a component count rule would give offsets 3, 7, 9).
    const VertexAttribute records[] = {{AttributePosition, 0, 3, kFloat, 99},
                                       {AttributeColor, 1, 4, kUByte, 99},
                                       {AttributeTexcoord0, 0, 2, kShort, 99},
                                       {AttributeWeights, 1, 4, kUByte, 99}};
    // The offsets of 99 passed in are ignored; the figure computes its own running ones. 3 words
    // for Position and 1 for each of the others give 0, 3, 4, 5 and a stride of 6.
    ASSERT_TRUE(figure->SetMeshVertexAttributes(mesh, records, 4));
    const EditableMesh* m = figure->GetMesh(mesh);
    const uint16_t offsets[] = {0, 3, 4, 5};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(m->attributes[i].offset, offsets[i]) << i;
    EXPECT_EQ(m->stride, 6u);

    const uint8_t color[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    const int16_t uv[3][2] = {{-1, 2}, {3, -4}, {5, 6}};
    const uint8_t weights[3][4] = {{255, 0, 0, 0}, {128, 127, 0, 0}, {0, 0, 0, 255}};
    // Written out of attribute order, the middle vertex first.
    ASSERT_TRUE(figure->SetMeshVertexValues(mesh, weights[1], 1, AttributeWeights, 1, 4));
    ASSERT_TRUE(figure->SetMeshVertexValues(mesh, uv, 3, AttributeTexcoord0, 0, 4));
    ASSERT_TRUE(figure->SetMeshVertexValues(mesh, color, 3, AttributeColor, 0, 4));
    ASSERT_TRUE(figure->SetMeshVertexValues(mesh, weights, 1, AttributeWeights, 0, 4));
    ASSERT_TRUE(figure->SetMeshVertexValues(mesh, weights[2], 1, AttributeWeights, 2, 4));
    m = figure->GetMesh(mesh);
    // Single-vertex writes for 1, then 0, then 2 still add up to three vertices, because the count
    // follows the highest vertex written and not the number of calls.
    EXPECT_EQ(m->numVertices, 3u);
    EXPECT_GE(m->vertexCapacity, 4u * 6 * 4); // rounded up to 4 vertices
    for (int v = 0; v < 3; ++v) {
        // Six words make 24 bytes per vertex. Words 3, 4 and 5 are bytes 12, 16 and 20, so an
        // overlap between two attributes would damage at least one of these comparisons.
        const uint8_t* vertex = m->vertices + v * 24;
        EXPECT_EQ(std::memcmp(vertex + 12, color[v], 4), 0) << v;
        EXPECT_EQ(std::memcmp(vertex + 16, uv[v], 4), 0) << v;
        EXPECT_EQ(std::memcmp(vertex + 20, weights[v], 4), 0) << v;
    }
}

TEST_F(EditableFigureTest, AMeshWithoutRecordsStartsAtZero) {
    const int32_t mesh = LitMesh();
    // Null with a count of 0 is accepted and leaves the mesh without a layout, so the next
    // attribute written becomes the first one, at offset 0.
    ASSERT_TRUE(figure->SetMeshVertexAttributes(mesh, nullptr, 0));
    EXPECT_EQ(figure->GetMesh(mesh)->stride, 0u);
    const float normal[3] = {0, 0, 1};
    // Writes vertex 2 alone. The mesh then has three vertices, and the two before it must read as
    // zero and not as uninitialised memory.
    ASSERT_TRUE(figure->SetMeshVertexValues(mesh, normal, 1, AttributeNormal, 2, 0));
    const EditableMesh* m = figure->GetMesh(mesh);
    ASSERT_EQ(m->numAttributes, 1u);
    EXPECT_EQ(m->attributes[0].offset, 0);
    EXPECT_EQ(m->stride, 3u);
    EXPECT_EQ(m->numVertices, 3u);
    const float* v = reinterpret_cast<const float*>(m->vertices);
    EXPECT_FLOAT_EQ(v[0], 0.0f);
    // The stride is 3, so vertex 2 starts at word 6 and its z is word 8.
    EXPECT_FLOAT_EQ(v[6 + 2], 1.0f);
}

TEST_F(EditableFigureTest, ANewLayoutKeepsRoomForTheVertices) {
    const int32_t mesh = LitMesh();
    std::vector<float> data(8 * 10, 1.0f);
    ASSERT_TRUE(figure->SetMeshVertices(mesh, data.data(), 10));
    // 10 vertices x 8 words x 4 bytes = 320 bytes, exactly the room needed.
    EXPECT_EQ(figure->GetMesh(mesh)->vertexCapacity, 320u);
    // A wider stride: whatever reads stride x numVertices words stays inside the buffer.
    const VertexAttribute wide[] = {{AttributePosition, 0, 4, 0x140A, 0},
                                    {AttributeTangent, 0, 4, kFloat, 0}};
    ASSERT_TRUE(figure->SetMeshVertexAttributes(mesh, wide, 2));
    const EditableMesh* m = figure->GetMesh(mesh);
    // Four components of 8 bytes make 8 words and the tangent adds 4. The ten vertices now need
    // 480 bytes, so a buffer left at 320 would be read past its end by the loop below.
    EXPECT_EQ(m->stride, 12u);
    ASSERT_GE(m->vertexCapacity, 10u * 12 * 4);
    // Sums all 120 words: 80 old ones and 40 new zeros give 80. The sum does not depend on where
    // the old words ended up, and the loop touches the whole range so that a memory checker can
    // see an overrun.
    float sum = 0.0f;
    const float* v = reinterpret_cast<const float*>(m->vertices);
    for (size_t i = 0; i < 10 * 12; ++i) sum += v[i];
    EXPECT_FLOAT_EQ(sum, 80.0f); // old words kept, new ones zero
}

TEST_F(EditableFigureTest, IndexEdgeCases) {
    // The arguments of one SetMeshIndices call and whether it should succeed. `sourceSize` is the
    // width in bytes of the indices passed in, which may differ from the width the mesh stores.
    struct Call {
        uint32_t firstTriangle;
        uint32_t numTriangles;
        uint32_t sourceSize;
        uint32_t granularity;
        bool ok;
    };
    // A run of calls on a fresh mesh, with the state expected after the last one. `indexCapacity`
    // is in bytes.
    struct Case {
        const char* name;
        std::vector<Call> calls;
        uint32_t indexSize;
        uint32_t numTriangles;
        uint32_t indexCapacity;
    };
    // Ten triangles are 30 indices, 60 bytes at 16 bits, and the granularity raises that to 64.
    // Three triangles at the first width of 2 need 18 bytes, although the third came from 32-bit
    // data. In the last row 3 x 0x60000000 is 0x120000000, which no longer fits in 32 bits and
    // would leave 0x20000000 if cut down.
    const Case cases[] = {
        {"16-bit, room rounded up to 16", {{0, 10, 2, 16, true}}, 2, 10, 64},
        {"granularity 0 counts as 1", {{0, 1, 4, 0, true}}, 4, 1, 12},
        {"ranges filled out of order", {{5, 5, 4, 1, true}, {0, 5, 4, 1, true}}, 4, 10, 120},
        {"the first width stays", {{0, 2, 2, 1, true}, {2, 1, 4, 1, true}}, 2, 3, 18},
        {"16-bit into a 32-bit mesh", {{0, 1, 4, 1, true}, {1, 1, 2, 1, true}}, 4, 2, 24},
        {"index size 3", {{0, 1, 3, 1, false}}, 0, 0, 0},
        {"index size 8", {{0, 1, 8, 1, false}}, 0, 0, 0},
        {"past 32 bits", {{0xFFFFFFFFu, 1, 4, 1, false}}, 0, 0, 0},
        {"3 x triangles past 32 bits", {{0, 0x60000000u, 2, 1, false}}, 0, 0, 0},
    };
    // Room for 16 triangles, more than any accepted call reads. The huge counts belong to refused
    // calls, which must return before reading the source.
    std::vector<uint32_t> source32(3 * 16);
    std::vector<uint16_t> source16(3 * 16);
    for (size_t i = 0; i < source32.size(); ++i) {
        // The 32-bit values do not fit in 16 bits, and their low halves start at 100 while the
        // 16-bit source starts at 200, so a stored index shows which source it came from and
        // whether it was narrowed.
        source32[i] = 0x10000u * 7 + uint32_t(i) + 100;
        source16[i] = uint16_t(i + 200);
    }
    ASSERT_TRUE(figure->AddMaterial("lit", lit));
    for (const Case& c : cases) {
        // Clearing just the meshes keeps the material, so each case can add its mesh again at
        // index 0 and start with no index width.
        figure->ClearAllMeshes();
        ASSERT_TRUE(figure->AddMesh("m", "lit"));
        for (const Call& call : c.calls) {
            const void* src = call.sourceSize == 2 ? static_cast<const void*>(source16.data())
                                                   : static_cast<const void*>(source32.data());
            EXPECT_EQ(figure->SetMeshIndices(0, call.firstTriangle, src, call.numTriangles,
                                             call.sourceSize, call.granularity),
                      call.ok)
                << c.name;
        }
        const EditableMesh* m = figure->GetMesh(0);
        EXPECT_EQ(m->indexSize, c.indexSize) << c.name;
        EXPECT_EQ(m->numTriangles, c.numTriangles) << c.name;
        EXPECT_EQ(m->indexCapacity, c.indexCapacity) << c.name;
    }

    // What the out-of-order fill and the conversions stored.
    figure->ClearAllMeshes();
    ASSERT_TRUE(figure->AddMesh("m", "lit"));
    // Triangle 2 comes first and fixes the width at 32 bits. The 16-bit source for triangles 0 and
    // 1 is then widened to match.
    ASSERT_TRUE(figure->SetMeshIndices(0, 2, source32.data(), 1, 4, 1));
    ASSERT_TRUE(figure->SetMeshIndices(0, 0, source16.data(), 2, 2, 1));
    const EditableMesh* m = figure->GetMesh(0);
    ASSERT_EQ(m->numTriangles, 3u);
    const uint32_t* stored = reinterpret_cast<const uint32_t*>(m->indices);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(stored[i], 200u + i) << i;
    // Triangle 2 starts at index 6 and keeps its full 32-bit values, untouched by the later fill
    // in front of it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stored[6 + i], source32[i]) << i;

    figure->ClearAllMeshes();
    ASSERT_TRUE(figure->AddMesh("n", "lit"));
    ASSERT_TRUE(figure->SetMeshIndices(0, 0, source16.data(), 1, 2, 1));
    // The mesh is already 16-bit, so 32-bit input is cut to its low half: 0x70064 is stored as
    // 0x64, which is 100.
    ASSERT_TRUE(figure->SetMeshIndices(0, 1, source32.data(), 1, 4, 1));
    const uint16_t* low = reinterpret_cast<const uint16_t*>(figure->GetMesh(0)->indices);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(low[3 + i], uint16_t(source32[i])) << i;
    EXPECT_FALSE(figure->SetMeshIndices(0, 0, nullptr, 1, 2, 1));
}

TEST_F(EditableFigureTest, MeshIndicesAreRangeChecked) {
    const int32_t mesh = LitMesh();
    const float value[4] = {};
    const uint16_t indices[3] = {0, 1, 2};
    const VertexAttribute record = zorvoEditableFigure::GetVertexAttribute(AttributePosition);
    // With one mesh, 0 is the valid index. Cast to unsigned for the alpha and wire-frame calls, -1
    // becomes 0xFFFFFFFF, so an upper bound check is enough there.
    for (int32_t bad : {-1, 1, 1 << 30}) {
        EXPECT_EQ(figure->GetMesh(bad), nullptr) << bad;
        EXPECT_FALSE(figure->SetMeshVertexAttributes(bad, &record, 1)) << bad;
        // A count of 0 would give the copy nothing to do, so the refusal has to come from the mesh
        // index itself.
        EXPECT_FALSE(figure->SetMeshVertices(bad, value, 0)) << bad;
        EXPECT_FALSE(figure->SetMeshVertexValues(bad, value, 1, AttributePosition, 0, 1)) << bad;
        EXPECT_FALSE(figure->SetMeshIndices(bad, 0, indices, 1, 2, 1)) << bad;
        EXPECT_FALSE(figure->AddMeshDrawSet(bad, 0, 1)) << bad;
        EXPECT_FALSE(figure->AddMeshDrawSetParam(bad, 0, "Tint", value, SPDT_Vec3)) << bad;
        EXPECT_FALSE(figure->AddMeshDrawSetState(bad, 0, 224, value)) << bad;
        // These setters return nothing. Whether they went astray shows after the loop, where the
        // real mesh must still have its defaults.
        figure->SetMeshPrimitiveType(bad, 5);
        figure->SetMeshAlpha(uint32_t(bad), 0.5f);
        figure->SetMeshWireFrame(uint32_t(bad), true);
        EXPECT_EQ(figure->GetMeshAlpha(uint32_t(bad)), 0.0f) << bad;
        EXPECT_FALSE(figure->GetMeshWireFrame(uint32_t(bad))) << bad;
    }
    const EditableMesh* m = figure->GetMesh(mesh);
    EXPECT_EQ(m->primitiveType, 4u);
    EXPECT_FLOAT_EQ(m->alpha, 1.0f);
    EXPECT_EQ(m->wireFrame, 0);
    figure->SetMeshAlpha(0, 0.25f);
    figure->SetMeshWireFrame(0, true);
    figure->SetMeshPrimitiveType(0, 5);
    EXPECT_FLOAT_EQ(figure->GetMeshAlpha(0), 0.25f);
    EXPECT_TRUE(figure->GetMeshWireFrame(0));
    // `m` was fetched before the setters ran and sees the new value, so they change the mesh in
    // place.
    EXPECT_EQ(m->primitiveType, 5u);
}

TEST_F(EditableFigureTest, LayoutChangesMarkTheMeshForUpload) {
    const int32_t mesh = LitMesh();
    EditableMesh* m = figure->GetMesh(mesh);
    // Links a slot and the mesh to each other by hand, which lets the test watch the upload flags
    // without a real vertex buffer.
    VertexBufferSlot slot;
    slot.mesh = m;
    figure->vertexBuffers.push_back(slot);
    m->vertexBufferSlot = 0;
    const float position[3] = {1, 2, 3};
    const uint32_t indices[3] = {0, 0, 0};
    const VertexAttribute record = zorvoEditableFigure::GetVertexAttribute(AttributePosition);
    // The four calls that alter vertex or index data. They run in this order on the same mesh, so
    // later ones find the layout and vertices of the earlier ones.
    const std::function<bool()> changes[] = {
        [&] { return figure->SetMeshVertexAttributes(mesh, &record, 1); },
        [&] { return figure->SetMeshVertices(mesh, position, 1); },
        [&] { return figure->SetMeshVertexValues(mesh, position, 1, AttributePosition, 0, 1); },
        [&] { return figure->SetMeshIndices(mesh, 0, indices, 1, 4, 1); },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        // Both flags are set back before each call, so a change that forgets to mark the mesh
        // cannot pass on the strength of the one before.
        m->uploaded = 1;
        figure->vertexBuffers[0].stale = 0;
        ASSERT_TRUE(changes[i]()) << i;
        EXPECT_EQ(m->uploaded, 0) << i;
        EXPECT_EQ(figure->vertexBuffers[0].stale, 1) << i;
    }
    // Alpha and wire frame do not.
    m->uploaded = 1;
    figure->vertexBuffers[0].stale = 0;
    figure->SetMeshAlpha(0, 0.5f);
    figure->SetMeshWireFrame(0, true);
    EXPECT_EQ(m->uploaded, 1);
    // Clearing the mesh frees its slot for the next reset.
    figure->ClearAllMeshes();
    // The slot stays in the list but lets go of its mesh; a pointer kept here would refer to a
    // deleted object. From this point `m` must not be used either.
    EXPECT_EQ(figure->vertexBuffers[0].mesh, nullptr);
    EXPECT_EQ(figure->vertexBuffers[0].stale, 1);
}

TEST_F(EditableFigureTest, DrawSetRecordsHaveZeroedTails) {
    const int32_t mesh = LitMesh();
    const float values[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // No draw set exists yet, so even index 0 is out of range for parameters and states.
    EXPECT_FALSE(figure->AddMeshDrawSetParam(mesh, 0, "Tint", values, SPDT_Vec2));
    EXPECT_FALSE(figure->AddMeshDrawSetState(mesh, 0, 224, values));
    ASSERT_TRUE(figure->AddMeshDrawSet(mesh, 10, 6));
    // Start and count arrive signed and are stored unsigned, so a negative value has to be refused
    // here or it would turn into a huge range.
    EXPECT_FALSE(figure->AddMeshDrawSet(mesh, -1, 6));
    EXPECT_FALSE(figure->AddMeshDrawSet(mesh, 0, -6));
    EXPECT_FALSE(figure->AddMeshDrawSetParam(mesh, 1, "Tint", values, SPDT_Vec2));
    EXPECT_FALSE(figure->AddMeshDrawSetParam(mesh, -1, "Tint", values, SPDT_Vec2));
    // Three sizes against the 16-byte value field: a Vec2 fills half of it, a sampler is copied as
    // 16 raw bytes, and a Mat4 is too large to fit.
    ASSERT_TRUE(figure->AddMeshDrawSetParam(mesh, 0, "Tint", values, SPDT_Vec2));
    ASSERT_TRUE(figure->AddMeshDrawSetParam(mesh, 0, "ColorMap", values, SPDT_Sampler2D));
    ASSERT_TRUE(figure->AddMeshDrawSetParam(mesh, 0, "Extra", values, SPDT_Mat4));
    ASSERT_TRUE(figure->AddMeshDrawSetState(mesh, 0, 224, values));
    const std::vector<MeshDrawSet>& sets = *figure->GetMesh(mesh)->drawSets;
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].firstTriangle, 10u);
    EXPECT_EQ(sets[0].numTriangles, 6u);
    ASSERT_EQ(sets[0].params.size(), 3u);
    // Two floats are copied and the other 8 bytes cleared, so the 3 and 4 that follow in the
    // source must not leak into the record.
    const float expectVec2[4] = {1, 2, 0, 0};
    EXPECT_EQ(std::memcmp(sets[0].params[0].value, expectVec2, 16), 0);
    EXPECT_EQ(sets[0].params[0].key, GenerateNameHash("Tint"));
    EXPECT_EQ(sets[0].params[0].type, uint32_t(SPDT_Vec2));
    EXPECT_EQ(std::memcmp(sets[0].params[1].value, values, 16), 0);
    const uint8_t zeros[16] = {};
    // The matrix parameter is still recorded with its key and type, but its value is left all zero
    // instead of holding the first 16 bytes of it.
    EXPECT_EQ(std::memcmp(sets[0].params[2].value, zeros, 16), 0);
    ASSERT_EQ(sets[0].states.size(), 1u);
    EXPECT_EQ(sets[0].states[0].key, 224u);
    EXPECT_EQ(sets[0].states[0].type, uint32_t(SPDT_RenderState));
    EXPECT_EQ(std::memcmp(sets[0].states[0].value, values, 16), 0);
}

// ---------------------------------------------------------------------------------------------
// Materials.

TEST_F(EditableFigureTest, ANewMaterialCopiesTheShadersLocals) {
    ASSERT_TRUE(figure->AddMaterial("lit", lit));
    ASSERT_TRUE(figure->AddMaterial("lit", lit)); // same words: nothing changes
    ASSERT_EQ(figure->NumMaterials(), 1);
    EXPECT_EQ(figure->materialNames, (std::vector<std::string>{"lit"}));
    const FigureMaterial* m = figure->materials[0];
    // The material keeps the descriptor's 32 bytes as its shader name, and this is what a
    // replacement with another shader changes.
    EXPECT_EQ(std::memcmp(m->shaderName, lit.GetValue(), 32), 0);
    EXPECT_EQ(m->nameHash, GenerateNameHash("lit"));
    EXPECT_EQ(m->flags, lit.GetValue()[0] & 1u);
    EXPECT_EQ(m->passFilter, 2);
    // A new material has one render state from the start, key 224 with a zero value.
    // SetMaterialState and the alpha mode later change this record in place.
    ASSERT_EQ(m->numStates, 1);
    const FigureMaterialParam& blend = MaterialStates(m)[0];
    EXPECT_EQ(blend.key, 224u);
    EXPECT_EQ(blend.type, uint32_t(SPDT_RenderState));
    const uint8_t zeros[16] = {};
    EXPECT_EQ(std::memcmp(blend.value, zeros, 16), 0);

    struct Local {
        const char* name;
        ShaderParameterDataType type;
    };
    // The uniforms declared in the two `lit` sources, with their types. Vertex inputs such as
    // Position belong to the mesh layout and must not be counted as parameters.
    const Local locals[] = {{"Tint", SPDT_Vec3},
                            {"Gloss", SPDT_Float},
                            {"Shade", SPDT_Vec4},
                            {"Extra", SPDT_Mat4},
                            {"ColorMap", SPDT_Sampler2D}};
    ASSERT_EQ(m->numParams, std::size(locals));
    for (const Local& l : locals) {
        const FigureMaterialParam* p = figure->GetMaterialParam(0, l.name);
        ASSERT_NE(p, nullptr) << l.name;
        EXPECT_EQ(p->type, uint32_t(l.type)) << l.name;
    }
    EXPECT_EQ(figure->GetMaterialParam(0, "blend_enable"), nullptr); // states are not searched
    EXPECT_EQ(figure->GetMaterialParam(1, "Tint"), nullptr);
    EXPECT_EQ(figure->GetMaterialIndex(GenerateNameHash("lit")), 0);
    EXPECT_EQ(figure->GetMaterialIndex(GenerateNameHash("none")), -1);

    // The flags carry the descriptor's skinning bit.
    const zorvoShaderDescriptor skinned = Descriptor(4, true);
    CacheShader(skinned, kPlainVertex, kPlainFragment);
    ASSERT_TRUE(figure->AddMaterial("skinned", skinned));
    // Bit 0 of the descriptor's first word was set by Descriptor(4, true), so the flags are 1; the
    // `lit` material's flags follow the same rule.
    EXPECT_EQ(figure->materials[1]->flags, 1);
}

TEST_F(EditableFigureTest, SetMaterialParamByType) {
    ASSERT_TRUE(figure->AddMaterial("lit", lit));
    // `floatsWritten` is how many of the four floats in the record the call may change; a refused
    // call may change none.
    struct Row {
        const char* name;
        ShaderParameterDataType type;
        bool ok;
        uint32_t floatsWritten;
    };
    // SPDT_UnknownType stands for whatever type the record has. Any other type must match it, so a
    // Float for the Vec3 Tint is refused. Extra is refused even with the right type, since a
    // matrix does not fit in the 16-byte value.
    const Row rows[] = {
        {"Tint", SPDT_UnknownType, true, 3}, {"Tint", SPDT_Vec3, true, 3},
        {"Tint", SPDT_Float, false, 0},      {"Gloss", SPDT_UnknownType, true, 1},
        {"Shade", SPDT_Vec4, true, 4},       {"Extra", SPDT_UnknownType, false, 0},
        {"Extra", SPDT_Mat4, false, 0},      {"Nothing", SPDT_UnknownType, false, 0},
    };
    const float values[4] = {0.5f, 1.5f, 2.5f, 3.5f};
    for (const Row& r : rows) {
        FigureMaterialParam* p = figure->GetMaterialParam(0, r.name);
        // Fills the value with a marker byte, so that both a write that is too long and a write by
        // a refused call become visible.
        if (p) std::memset(p->value, 0xAB, sizeof p->value);
        EXPECT_EQ(figure->SetMaterialParam(0, r.name, values, r.type), r.ok) << r.name;
        // "Nothing" has no record to inspect; for that row the refusal is the whole check.
        if (!p) continue;
        for (uint32_t f = 0; f < 4; ++f) {
            float stored;
            std::memcpy(&stored, p->value + 4 * f, 4);
            // For a Vec3, floats 0 to 2 must equal the input and float 3 must keep its marker: the
            // call writes the type's own size and not the full 16 bytes.
            if (f < r.floatsWritten)
                EXPECT_FLOAT_EQ(stored, values[f]) << r.name << f;
            else
                EXPECT_EQ(p->value[4 * f], 0xAB) << r.name << f;
        }
    }
    EXPECT_FALSE(figure->SetMaterialParam(1, "Tint", values, SPDT_Vec3));
    EXPECT_FALSE(figure->SetMaterialParam(0, "Tint", nullptr, SPDT_Vec3));
}

TEST_F(EditableFigureTest, SetMaterialStateKeysAndWords) {
    ASSERT_TRUE(figure->AddMaterial("lit", lit));
    // Twice as many words as a record can hold, so the source stays readable for a state with more
    // than four values.
    const uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Row {
        uint32_t key;
        bool ok;
        uint32_t numStates; // after the call
    };
    // The accepted keys run from 220 to 238. The count starts at 1 because AddMaterial made the
    // record for 224; writing 224 or repeating 220 reuses a record, while a new key appends one.
    const Row rows[] = {{219, false, 1}, {239, false, 1}, {1000, false, 1}, {224, true, 1},
                        {220, true, 2},  {238, true, 3},  {220, true, 3}};
    for (const Row& r : rows) {
        EXPECT_EQ(figure->SetMaterialState(0, r.key, words), r.ok) << r.key;
        EXPECT_EQ(figure->materials[0]->numStates, r.numStates) << r.key;
    }
    EXPECT_FALSE(figure->SetMaterialState(1, 224, words));
    EXPECT_FALSE(figure->SetMaterialState(0, 224, nullptr));
    // Each record holds the state's own words and zeros after them; the parameters are intact.
    const FigureMaterial* m = figure->materials[0];
    for (uint32_t s = 0; s < m->numStates; ++s) {
        const FigureMaterialParam& state = MaterialStates(m)[s];
        const RenderStateInfo* info =
            zorvoRenderContext::GetRenderStateInfo(static_cast<ShaderParameterKey>(state.key));
        ASSERT_NE(info, nullptr);
        // A state may have more values than fit in a record, so the expected number of copied
        // words is capped at four.
        const uint32_t count = std::min<uint32_t>(info->valueCount, 4);
        uint32_t stored[4];
        std::memcpy(stored, state.value, 16);
        for (uint32_t w = 0; w < 4; ++w) EXPECT_EQ(stored[w], w < count ? words[w] : 0u) << s;
        EXPECT_EQ(state.type, uint32_t(SPDT_RenderState));
    }
    // New states go after the existing ones in the order they were first set, so 220 sits behind
    // 224 although its key is smaller.
    EXPECT_EQ(MaterialStates(m)[1].key, 220u);
    // Adding states must not damage the parameters. ColorMap is the last uniform in `lit`, so it
    // would suffer first from records written over their end.
    EXPECT_NE(figure->GetMaterialParam(0, "ColorMap"), nullptr);
}

TEST_F(EditableFigureTest, ReplacingAMaterialKeepsSharedParametersAndItsIndex) {
    // Takes index 0, so that "lit" sits at 1 and a replacement that removes and appends could not
    // be told from one in place by the count alone.
    ASSERT_TRUE(figure->AddMaterial("first", plain));
    ASSERT_TRUE(figure->AddMaterial("lit", lit));
    const float tint[3] = {0.25f, 0.5f, 0.75f};
    const float gloss = 9.0f;
    ASSERT_TRUE(figure->SetMaterialParam(1, "Tint", tint, SPDT_Vec3));
    ASSERT_TRUE(figure->SetMaterialParam(1, "Gloss", &gloss, SPDT_Float));
    const uint32_t on[4] = {1, 0, 0, 0};
    ASSERT_TRUE(figure->SetMaterialState(1, 224, on));
    // One material on each shader, one reference on each: the starting point for the counts at the
    // end.
    zorvoShader* litShader = RegisteredShader(lit);
    zorvoShader* plainShader = RegisteredShader(plain);
    ASSERT_NE(litShader, nullptr);
    ASSERT_NE(plainShader, nullptr);
    EXPECT_EQ(litShader->ReferenceCount(), 1);
    EXPECT_EQ(plainShader->ReferenceCount(), 1);

    // The same material name with a different descriptor replaces the material. Tint exists in
    // both shaders, Gloss just in the old one and Rough just in the new one.
    ASSERT_TRUE(figure->AddMaterial("lit", plain));
    ASSERT_EQ(figure->NumMaterials(), 2);
    EXPECT_EQ(figure->GetMaterialIndex(GenerateNameHash("lit")), 1);
    const FigureMaterial* m = figure->materials[1];
    EXPECT_EQ(std::memcmp(m->shaderName, plain.GetValue(), 32), 0);
    ASSERT_EQ(m->numParams, 2); // Tint, Rough
    const FigureMaterialParam* t = figure->GetMaterialParam(1, "Tint");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::memcmp(t->value, tint, sizeof tint), 0); // the old value and type
    // The `plain` shader declares Tint as vec4, yet the record keeps the old vec3 type together
    // with its 12 bytes, so the type here describes the stored value.
    EXPECT_EQ(t->type, uint32_t(SPDT_Vec3));
    EXPECT_EQ(figure->GetMaterialParam(1, "Gloss"), nullptr);
    uint32_t blend;
    std::memcpy(&blend, MaterialStates(m)[0].value, 4);
    // Render states do not depend on the shader and carry over, so the word set to 1 before the
    // replacement is still there.
    EXPECT_EQ(blend, 1u);
    // The replaced material's shader reference went with it.
    EXPECT_EQ(plainShader->ReferenceCount(), 2);
    // Reading the count is valid because no clean-up pass has run since it fell to zero; after
    // DeleteDaemon the pointer could not be used.
    EXPECT_EQ(litShader->ReferenceCount(), 0);
}

TEST_F(EditableFigureTest, TooManyLocalParametersAreRefused) {
    std::string vertex = "#version 330\nin vec3 Position;\n";
    // Declares u0 to u255, 256 local parameters, a number AddMaterial must refuse.
    for (int i = 0; i < 256; ++i) vertex += "uniform float u" + std::to_string(i) + ";\n";
    vertex += "void main() { gl_Position = vec4(Position, 1.0); }\n";
    const zorvoShaderDescriptor wide = Descriptor(3);
    CacheShader(wide, vertex.c_str(), kPlainFragment);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(figure->AddMaterial("wide", wide));
    const std::string log = testing::internal::GetCapturedStdout();
    // The message has to name both the number of parameters and the material, so that the refusal
    // can be traced to its source.
    EXPECT_NE(log.find("256"), std::string::npos) << log;
    EXPECT_NE(log.find("wide"), std::string::npos) << log;
    EXPECT_EQ(figure->NumMaterials(), 0);
    zorvoShader* shader = RegisteredShader(wide);
    // The shader may or may not remain registered after the refusal. If it does, the failed call
    // must have given its reference back.
    if (shader) {
        EXPECT_EQ(shader->ReferenceCount(), 0);
    }
}

TEST_F(EditableFigureTest, AlphaModeFollowsTheSampledTexture) {
    ASSERT_TRUE(figure->AddMaterial("lit", lit));
    ASSERT_TRUE(figure->AddMaterial("other", lit));
    // The call returns the index of the path in the texture list. A path already there gets its
    // old index, so the third call answers 0 and adds no duplicate.
    EXPECT_EQ(figure->SetTextureSource(Source("a.png")), 0u);
    EXPECT_EQ(figure->SetTextureSource(Source("glass.png")), 1u);
    EXPECT_EQ(figure->SetTextureSource(Source("a.png")), 0u);
    Sampler sampler;
    // Points material 0 at "glass.png" through its index in the list. Material 1 is on the same
    // shader and is left as it was, to show that the change goes by texture and not by shader.
    sampler.textureNameIndex = 1;
    ASSERT_TRUE(figure->SetMaterialParam(0, "ColorMap", &sampler, SPDT_Sampler2D));
    // An unlisted name and null must both leave the materials alone, which the pass filter of 2
    // confirms.
    figure->EnableAlphaModeByTexture("nothing.png");
    figure->EnableAlphaModeByTexture(nullptr);
    EXPECT_EQ(figure->materials[0]->passFilter, 2);
    figure->EnableAlphaModeByTexture("glass.png");
    for (int i = 0; i < 2; ++i) {
        const FigureMaterial* m = figure->materials[i];
        uint32_t blend;
        std::memcpy(&blend, MaterialStates(m)[0].value, 4);
        // The match sets the first word of state 224 to 1 and moves the pass filter from 2 to 4;
        // the other material keeps 0 and 2.
        EXPECT_EQ(blend, i == 0 ? 1u : 0u) << i;
        EXPECT_EQ(m->passFilter, i == 0 ? 4 : 2) << i;
    }
}

TEST_F(EditableFigureTest, TexturePathsAreReadWithinTheRecord) {
    // A path filling all 262 bytes without a terminator: compared within the record only.
    TextureSource full;
    std::memset(full.path, 'x', sizeof full.path);
    TextureSource other = full;
    // The two paths differ in their last byte, 261, alone. A comparison that stops earlier would
    // take them for the same texture.
    other.path[261] = 'y';
    EXPECT_EQ(figure->SetTextureSource(full), 0u);
    EXPECT_EQ(figure->SetTextureSource(other), 1u);
    EXPECT_EQ(figure->SetTextureSource(full), 0u);
    figure->ReplaceTextureSource(other, Source("short.png"));
    ASSERT_EQ(figure->GetTextureSources().size(), 2u);
    // The replacement is made in place: index 1 now names the new file, so samplers that refer to
    // it by index follow without being changed.
    EXPECT_STREQ(figure->GetTextureSources()[1].path, "short.png");
    figure->ReplaceTextureSource(Source("missing"), Source("z"));
    EXPECT_STREQ(figure->GetTextureSources()[1].path, "short.png");
    // No expectation follows; the call just has to return. Entry 0 is 262 times 'x' without a
    // terminator and this name begins with the same bytes, so an unbounded string comparison would
    // run past the record.
    figure->EnableAlphaModeByTexture(std::string(300, 'x').c_str());
}

// ---------------------------------------------------------------------------------------------
// References.

class EditableFigureReferenceTest : public EditableFigureTest {
protected:
    // A loaded figure whose one material is on `lit` and samples texture "tex0".
    zorvoFigure* LoadSharingFigure() {
        // The mesh and the material are tied together by the hash of "mat", and the sampler's
        // index 0 refers to the one entry of the texture list, "tex0". Using the `lit` descriptor
        // makes the loaded figure share its shader with the editable one.
        FigureBuilder b;
        b.Skeleton(test::SkeletonBlobBuilder({-1}).Build());
        FigureBuilder::Mesh mesh;
        mesh.materialHash = GenerateNameHash("mat");
        b.AddMesh(mesh);
        FigureBuilder::Material material;
        std::memcpy(material.shaderName, lit.GetValue(), 32);
        material.nameHash = GenerateNameHash("mat");
        material.params = {FigureBuilder::SamplerParam("ColorMap", 0)};
        b.AddMaterial(material);
        b.Textures({"tex0"});
        zorvoFigure* loaded = test::LoadFigure(dir, "loaded", b.Build());
        EXPECT_TRUE(loaded->IsBuidSuccess());
        return loaded;
    }
};

TEST_F(EditableFigureReferenceTest, ShadersLiveWithTheLoadedFiguresCount) {
    ASSERT_TRUE(figure->AddMaterial("one", lit));
    ASSERT_TRUE(figure->AddMaterial("two", lit));
    ASSERT_TRUE(figure->AddMesh("body", "one"));
    zorvoShader* shader = RegisteredShader(lit);
    ASSERT_NE(shader, nullptr);
    // Two materials give two references. The mesh on "one" adds none of its own, so it relies on
    // the material to keep the shader alive.
    EXPECT_EQ(shader->ReferenceCount(), 2);
    zorvoFigure* loaded = LoadSharingFigure();
    // The loaded figure's share is measured and not assumed, because these tests depend just on it
    // staying the same.
    const int32_t loadedCount = shader->ReferenceCount() - 2;
    EXPECT_GE(loadedCount, 1);

    figure->ClearAll();
    EXPECT_EQ(shader->ReferenceCount(), loadedCount);
    Manager().DeleteDaemon(); // a frame update
    // The clean-up pass must leave the shader alone while the loaded figure still counts on it.
    ASSERT_EQ(RegisteredShader(lit), shader);
    EXPECT_EQ(shader->ReferenceCount(), loadedCount);
    figure->ClearAll(); // again: nothing more is dropped
    EXPECT_EQ(shader->ReferenceCount(), loadedCount);

    Drop(loaded);
    // Drop deletes the figure, and that is when its shader reference is released. The second pass
    // collects a shader whose count reached zero during the first.
    Manager().DeleteDaemon();
    EXPECT_EQ(RegisteredShader(lit), nullptr);
}

TEST_F(EditableFigureReferenceTest, TexturesLiveWithTheLoadedFiguresCount) {
    zorvoFigure* loaded = LoadSharingFigure();
    // The texture was registered by loading the figure. The look-up adds no reference, so the next
    // count is the loaded figure's own.
    zorvoResource* texture = Manager().GetResource("tex0", TypeTexture, 1);
    ASSERT_NE(texture, nullptr);
    const int32_t loadedCount = texture->ReferenceCount();
    ASSERT_TRUE(figure->AddMaterial("one", lit));
    ASSERT_TRUE(figure->AddMaterial("two", lit));
    Sampler sampler;
    sampler.texture = static_cast<zorvoTexture*>(texture);
    ASSERT_TRUE(figure->SetMaterialParam(0, "ColorMap", &sampler, SPDT_Sampler2D));
    ASSERT_TRUE(figure->SetMaterialParam(1, "ColorMap", &sampler, SPDT_Sampler2D));
    // Setting the same texture again on the same material must leave the count unchanged: two
    // materials sampling it mean two references, however often the parameter is written.
    ASSERT_TRUE(figure->SetMaterialParam(1, "ColorMap", &sampler, SPDT_Sampler2D));
    EXPECT_EQ(texture->ReferenceCount(), loadedCount + 2);
    // A third material on the same shader copies the shader's last values: no sampler pointer
    // is invented, and a replaced material gives its texture back.
    ASSERT_TRUE(figure->AddMaterial("two", plain));
    // "two" moves to a shader without ColorMap, so its sampler record disappears, and the texture
    // reference held through it has to go as well.
    EXPECT_EQ(texture->ReferenceCount(), loadedCount + 1);

    figure->ClearAll();
    EXPECT_EQ(texture->ReferenceCount(), loadedCount);
    Manager().DeleteDaemon();
    EXPECT_EQ(Manager().GetResource("tex0", TypeTexture, 1), texture);
    // From here nobody holds the texture: the figure's deletion releases it, and the next pass
    // removes it from the manager.
    Drop(loaded);
    Manager().DeleteDaemon();
    EXPECT_EQ(Manager().GetResource("tex0", TypeTexture, 1), nullptr);
}

TEST_F(EditableFigureReferenceTest, ATextureReleasedUnderAMaterialIsReported) {
    zorvoFigure* loaded = LoadSharingFigure();
    zorvoResource* texture = Manager().GetResource("tex0", TypeTexture, 1);
    ASSERT_NE(texture, nullptr);
    ASSERT_TRUE(figure->AddMaterial("one", lit));
    Sampler sampler;
    sampler.texture = static_cast<zorvoTexture*>(texture);
    ASSERT_TRUE(figure->SetMaterialParam(0, "ColorMap", &sampler, SPDT_Sampler2D));
    // Every holder's reference, released by someone else: the material's own release is one
    // too many.
    const int32_t held = texture->ReferenceCount();
    // Takes the count to zero without running a clean-up pass, so the texture object still exists
    // when ClearAll comes to release it.
    for (int32_t i = 0; i < held; ++i) texture->DecReference();
    testing::internal::CaptureStdout();
    figure->ClearAll();
    const std::string log = testing::internal::GetCapturedStdout();
    // The whole output is compared, so the extra release must be reported once, by name, and
    // nothing else may be logged.
    EXPECT_EQ(log, "tex0 : reference released with no reference held (count 0)\n");
    // The extra release leaves the count at 0 instead of taking it to -1.
    EXPECT_EQ(texture->ReferenceCount(), 0);
    // Starts at 1 because one of the `held` references belonged to the editable material and is
    // gone for good. The rest are restored so that dropping the loaded figure releases references
    // that exist.
    for (int32_t i = 1; i < held; ++i) texture->IncReference(); // the loaded figure's again
    Drop(loaded);
    Manager().DeleteDaemon();
    EXPECT_EQ(Manager().GetResource("tex0", TypeTexture, 1), nullptr);
}

TEST_F(EditableFigureReferenceTest, ShutDownDropsTheFiguresReferencesFirst) {
    // The manager deletes everything at the end of the test: the editable figure must not
    // touch its shaders or textures after they are gone (the sanitizer watches).
    zorvoFigure* loaded = LoadSharingFigure();
    ASSERT_TRUE(figure->AddMaterial("one", lit));
    Sampler sampler;
    sampler.texture = static_cast<zorvoTexture*>(Manager().GetResource("tex0", TypeTexture, 1));
    ASSERT_TRUE(figure->SetMaterialParam(0, "ColorMap", &sampler, SPDT_Sampler2D));
    (void)loaded;
    // TearDown now skips its Drop, and the figure is still alive with its shader and texture
    // references when the manager deletes everything.
    figure = nullptr; // left to the manager's shut-down
}

} // namespace
