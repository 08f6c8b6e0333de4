// Example: a figure read from a packed archive.
//
// A game ships its files packed. An archive "figures.zord" in the file root stands for the files
// of the folder "figures/": when "figures/plate.zorf" is not on disk, the resource manager finds
// the archive of the innermost enclosing folder that has one and reads the file from there. So a
// host asks for "figures/plate" the same way whether the file lies loose or packed.
//
// The engine reads archives but writes none; a game's packer makes them. Here the tests' writers
// play the packer: FigureBuilder writes a small figure file in memory (an orange plate on one
// joint) and ArchiveBuilder packs it, LZ-coded, into "figures.zord". The example then loads the
// figure by name, draws it for a few frames into an off-screen render target and reads the
// pixels back.
//
// It fails (exit status 1, with the reason) unless no loose figure file exists, the archive lists
// the figure, the figure builds, and the frame shows the plate's orange.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zorvo/zorvo.h>

#include "support/ArchiveBuilder.h"
#include "support/FigureBuilder.h"
#include "support/SkeletonBlobBuilder.h"

using namespace zorvo;

namespace {

constexpr uint32_t kGlFloat = 0x1406, kGlUnsignedByte = 0x1401, kGlRgba = 0x1908;
constexpr int32_t kSize = 128; // of the square render target, in pixels

// The bytes of a figure file: the joint "root" and the mesh "plate", a unit square facing +z
// with all its weight on "root", on the material "paint" (orange, one directional lamp and a
// flat ambient term).
std::string PlateFigure() {
    test::FigureBuilder figure;
    figure.Skeleton(test::SkeletonBlobBuilder({-1}).JointHash(0, GenerateNameHash("root")).Build());

    // A vertex: position and normal (3 floats each), then two palette entries and their two
    // weights (unsigned bytes, the weights normalised): 28 bytes.
    test::FigureBuilder::Mesh plate;
    plate.nameHash = GenerateNameHash("plate");
    plate.stride = 28;
    plate.attributes = {{AttributePosition, 0, 3, kGlFloat, 0},
                        {AttributeNormal, 0, 3, kGlFloat, 12},
                        {AttributeIndices, 0, 2, kGlUnsignedByte, 24},
                        {AttributeWeights, 1, 2, kGlUnsignedByte, 26}};
    const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (const auto& corner : corners) {
        char vertex[28] = {};
        const float positionAndNormal[6] = {corner[0], corner[1], 0.0f, 0.0f, 0.0f, 1.0f};
        std::memcpy(vertex, positionAndNormal, sizeof positionAndNormal);
        vertex[26] = char(255); // palette entry 0 ("root") takes the whole weight
        plate.vertexData.append(vertex, sizeof vertex);
    }
    plate.numVertices = 4;
    plate.indices = {0, 1, 2, 0, 2, 3}; // counter-clockwise seen from the front
    plate.materialHash = GenerateNameHash("paint");
    plate.palette = {0};
    plate.weightsPerVertex = 2;
    figure.AddMesh(plate);

    // The material names its shader by descriptor words; the figure adds the skinning.
    zorvoShaderDescriptor shader;
    shader.SetNumDirLamp(1);
    shader.SetAmbientType(1);
    test::FigureBuilder::Material paint;
    std::memcpy(paint.shaderName, shader.GetValue(), sizeof paint.shaderName);
    paint.nameHash = plate.materialHash;
    paint.params = {test::FigureBuilder::FloatParam("DiffuseColor", {1.0f, 0.5f, 0.1f, 1.0f})};
    figure.AddMaterial(paint);
    figure.AllNames({}, {"root"}, {"plate"}, {"paint"});
    return figure.Build();
}

bool Fail(const char* why) {
    std::printf("archive example failed: %s\n", why);
    return false;
}

// The resources the example made, released at its end (each factory result carries one
// reference for the host).
std::vector<zorvoResource*> owned;

template <typename T>
T* Own(T* resource) {
    if (resource) owned.push_back(resource);
    return resource;
}

constexpr char kCredits[] = "plate: made in code by the archive example";

// The packer's side: packs the figure file as "plate.zorf" and a text file "credits.txt" into
// "figures.zord", the archive standing for the folder "figures/".
bool Pack() {
    const std::string packed = test::ArchiveBuilder()
                                   .Add("plate.zorf", PlateFigure())
                                   .Add("credits.txt", kCredits)
                                   .Build();
    if (!zorvoFios::Write("figures.zord", packed.data(), uint32_t(packed.size()), true))
        return Fail("cannot write figures.zord");
    std::printf("wrote figures.zord (%zu bytes)\n", packed.size());
    return true;
}

// Loads "figures/plate" (from the archive: no loose file exists), draws it and checks the frame.
bool LoadAndDraw() {
    if (zorvoFios::Size("figures/plate.zorf") != 0)
        return Fail("a loose figures/plate.zorf exists; the figure must come from the archive");

    zorvoResourceCreator& creator = zorvoResourceCreator::Instance();
    zorvoFigure* plate = Own(creator.NewFigure("figures/plate")); // built on the builder thread
    if (!plate) return Fail("the resource creator refused figures/plate");
    if (!plate->WaitBuild()) {
        std::printf("figures/plate: %s\n", zorvo_errstr(plate->GetErrorCode()));
        return Fail("the figure did not build");
    }

    // The archive that answered: the resource manager registered it when the plain file was
    // missing. It names its files relative to its folder.
    int32_t skip = 0;
    const char* path = "figures/plate.zorf";
    zorvoDatabase* archive = zorvoResourceManager::Instance().GetDB(path, skip);
    if (!archive || archive->FileIndex(path + skip) < 0) return Fail("no archive holds the figure");
    std::printf("%s holds:\n", archive->ResourceName());
    uint32_t cursor = 1; // the name pool starts with the empty name of the table's header
    while (const char* name = archive->EnumFileName(cursor)) {
        const int32_t i = archive->FileIndex(name);
        std::printf("  %s: %d bytes, %d packed\n", name, archive->ExpandSize(i),
                    archive->CompressSize(i));
    }
    std::printf("figures/plate: %d joint(s), %u mesh(es), from the archive\n", plate->NumJoints(),
                plate->NumMeshes());

    // Every file the engine reads goes through the resource manager the same way: a host reads
    // its own files with ReadFile (a new buffer, released with free).
    void* text = nullptr;
    int32_t size = 0;
    if (zorvoResourceManager::Instance().ReadFile("figures/credits.txt", text, size, 0) != ErrNone)
        return Fail("cannot read figures/credits.txt");
    const std::string credits(static_cast<const char*>(text), size_t(size));
    std::free(text);
    std::printf("figures/credits.txt: \"%s\"\n", credits.c_str());
    if (credits != kCredits) return Fail("figures/credits.txt is not what was packed");

    // A scene around it: a lamp from the upper front, a camera two metres in front, the
    // showcase drawing both, an off-screen RGBA target with a depth buffer to draw into.
    zorvoEnvironmentSet* lights = Own(creator.NewEnvironmentSet());
    zorvoCamera* camera = Own(creator.NewCamera("archive/eye"));
    zorvoShowcase* showcase = Own(creator.NewShowcase());
    zorvoTexture* color = Own(creator.NewTexture("archive/frame", nullptr, kSize, kSize, kGlRgba));
    zorvoRenderTarget* target = color ? Own(creator.NewRenderTarget(color, true, false)) : nullptr;
    if (!lights || !camera || !showcase || !color || !target)
        return Fail("the resource creator refused a piece of the scene");
    lights->SetAmbientSkyColor(Vec<3>(0.2f, 0.2f, 0.2f));
    lights->SetDirectionalLampColor(0, Vec<3>(1.0f, 1.0f, 1.0f));
    lights->SetDirectionalLampIntensity(0, 0.8f);
    lights->SetDirectionalLampDirection(0, Vec<3>(0.0f, 0.5f, 1.0f));
    camera->SetPosition(Vec<3>(0.0f, 0.0f, 2.0f));
    camera->SetTarget(Vec<3>(0.0f, 0.0f, 0.0f));
    camera->SetFieldOfView(40.0f);
    showcase->Add(lights, 0.0f);
    showcase->Add(plate, 0.0f);

    zorvoRenderContext& rc = zorvoRenderContext::Instance();
    for (int frame = 0; frame < 3; ++frame) {
        rc.BeginScene(target, Vec<4>(0.05f, 0.1f, 0.3f, 1.0f), true, true); // dark blue
        camera->Render();
        showcase->Update(1.0f / 60.0f);
        showcase->Render();
        rc.EndScene();
    }

    // The plate covers the middle of the frame: count its orange pixels (red well above blue;
    // the background is blue).
    std::vector<uint8_t> rgba(size_t(kSize) * kSize * 4);
    if (!target->ReadColorBufferImage(rgba.data(), 0, 0, -1, -1))
        return Fail("cannot read the frame back");
    int orange = 0;
    for (size_t p = 0; p < rgba.size(); p += 4) orange += rgba[p] > rgba[p + 2] + 60 ? 1 : 0;
    const uint8_t* middle = &rgba[(size_t(kSize / 2) * kSize + kSize / 2) * 4];
    std::printf("%d of %d pixels orange; the middle one is (%d, %d, %d)\n", orange, kSize * kSize,
                middle[0], middle[1], middle[2]);
    if (orange < kSize * kSize / 5) return Fail("the plate was not drawn");
    return true;
}

} // namespace

int main() {
    // The packer's side first, below the file root "archive-data/" of the current folder.
    zorvoFios::SetRoot(nullptr);
    bool ok = zorvoFios::MakeDir("archive-data/");
    zorvoFios::SetRoot("archive-data");
    ok = ok && Pack();

    // The game's side: the application makes the window's GL context, the resource manager (which
    // registers the archives below the file root) and the renderer.
    setenv("SDL_VIDEODRIVER", "x11", 0); // Debian's GL loader is a GLX build
    zorvoApplication app;
    if (ok) app.createAppWindow();
    ok = ok && (app.isInitialized() || Fail("cannot open the window")) && LoadAndDraw();
    for (zorvoResource* resource : owned) resource->DecReference();
    if (app.isInitialized()) app.destroy(); // deletes what is left while GL is still there
    std::printf("archive example %s\n", ok ? "done" : "failed");
    return ok ? 0 : 1;
}
