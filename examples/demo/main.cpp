// Demo host: starts the foundation, loads a few files as resources on the builder thread,
// shares one by cloning, drops everything and lets the frame updates delete it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zorvo/zorvo.h>

using namespace zorvo;

namespace {

// A resource whose build reads its file; initialising it only marks it ready.
class DemoFile : public zorvoResource {
public:
    explicit DemoFile(const char* name) { SetResourceName(name); }
    explicit DemoFile(DemoFile* source) : zorvoResource(source) {}
    ~DemoFile() override {
        std::printf("  deleted %s;%d\n", ResourceName(), InstanceID());
        std::free(bytes_);
    }

    void Build() override {
        zorvoResourcePath key(ResourceName(), ResourceType(), 0);
        int32_t size = 0;
        void* bytes = nullptr;
        const _ErrorCode result =
            zorvoResourceManager::Instance().ReadFile(key.FilePath(true), bytes, size, 0);
        if (result != ErrNone) {
            BuildError(result);
            return;
        }
        bytes_ = static_cast<char*>(bytes);
        size_ = size;
        BuildSuccess();
    }
    void Initialize() override { InitializeSuccess(); }
    void Clone(bool build) override {
        if (build)
            SetState(StateBuildEnd | StateBuildOk);
        else
            SetState(StateInitializeEnd | StateInitializeOk);
    }
    uint32_t ResourceType() const override { return TypeTexture; }

    int32_t Size() const {
        const DemoFile* source = static_cast<const DemoFile*>(Original());
        return source ? source->size_ : size_;
    }

private:
    char* bytes_ = nullptr;
    int32_t size_ = 0;
};

DemoFile* Create(const char* name) {
    auto* resource = new DemoFile(name);
    zorvoResourceManager::Instance().BuildResource(resource);
    zorvoResourceManager::Instance().AddResource(resource);
    return resource;
}

} // namespace

int main() {
    zorvoFios::SetRoot(nullptr);
    if (!zorvoFios::MakeDir("demo-data/textures/")) {
        std::printf("cannot create demo-data/\n");
        return 1;
    }
    zorvoFios::SetRoot("demo-data");
    zorvo_logg_start();
    std::printf("file root %s\n", zorvoFios::GetRoot());

    const char skin[] = "skin texels";
    const char face[] = "face texels, a few more of them";
    zorvoFios::Write("textures/skin.zori", skin, sizeof skin - 1, true);
    zorvoFios::Write("textures/face.zori", face, sizeof face - 1, true);

    zorvoResourceManager::New();
    zorvoTime::New();

    DemoFile* files[] = {Create("textures/skin.zori"), Create("textures/face.zori"),
                         Create("textures/missing.zori")};
    for (DemoFile* file : files) {
        const bool ok = file->WaitBuild() && file->WaitInitialize();
        std::printf("built %s: %s (%d bytes)\n", file->ResourceName(),
                    ok ? "ok" : zorvo_errstr(file->GetErrorCode()), file->Size());
    }

    auto* clone = new DemoFile(files[0]);
    zorvoResourceManager::Instance().AddResource(clone);
    clone->WaitBuild();
    clone->WaitInitialize();
    std::printf("clone of %s: instance %d, %d bytes, %d holders\n", clone->ResourceName(),
                clone->InstanceID(), clone->Size(), clone->InstanceCount());

    std::printf("dropping every reference\n");
    for (DemoFile* file : files) file->DecReference();
    clone->DecReference();
    for (int frame = 0; frame < 3; ++frame) {
        zorvoTime::Instance().Update();
        std::printf("frame %d (%.6f s)\n", frame, zorvoTime::Instance().GetElapsedTime());
        zorvoResourceManager::Instance().DeleteDaemon();
    }
    const bool empty = !zorvoResourceManager::Instance().GetResource("textures/skin.zori", 0, 1);

    zorvoTime::Delete();
    zorvoResourceManager::Delete();
    std::printf(empty ? "demo done\n" : "demo failed: resources left\n");
    return empty ? 0 : 1;
}
