#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <zorvo/core/zorvoResource.h>
#include <zorvo/core/zorvoResourceManager.h>

namespace {

using namespace zorvo;

class BenchResource : public zorvoResource {
public:
    explicit BenchResource(const char* name) { SetResourceName(name); }
    void Build() override { BuildSuccess(); }
    void Initialize() override { InitializeSuccess(); }
    void Clone(bool) override {}
    uint32_t ResourceType() const override { return TypeTexture; }
};

// Resources created, registered, built on the builder thread, waited for and deleted; one
// iteration handles a batch of range(0) resources, and the rate counts resources.
void BM_ResourceLifecycle(benchmark::State& state) {
    zorvoResourceManager::New();
    auto& manager = zorvoResourceManager::Instance();
    const int batch = static_cast<int>(state.range(0));
    std::vector<std::string> names;
    for (int i = 0; i < batch; ++i) names.push_back("bench/resource" + std::to_string(i));
    std::vector<BenchResource*> live(static_cast<std::size_t>(batch));
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            live[i] = new BenchResource(names[i].c_str());
            manager.BuildResource(live[i]);
            manager.AddResource(live[i]);
        }
        for (BenchResource* r : live) r->WaitBuild();
        for (BenchResource* r : live) r->DecReference();
        // Builds that have just ended may still be leaving the builder; the step retries them.
        while (manager.GetResource(names.back().c_str(), TypeTexture, 1) ||
               manager.GetResource(names.front().c_str(), TypeTexture, 1))
            manager.DeleteDaemon();
    }
    zorvoResourceManager::Delete();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
}
BENCHMARK(BM_ResourceLifecycle)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

} // namespace
