#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/render/ShaderParameterInfo.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoShaderDescriptor.h>
#include <zorvo/render/zorvoShaderGen.h>

namespace {

using namespace zorvo;

// A typical lit material: one directional and two point lamps, colour and normal maps,
// specular from the normal map's alpha, vertex colour, fog.
zorvoShaderDescriptor TypicalDescriptor() {
    zorvoShaderDescriptor d;
    d.SetNumDirLamp(1);
    d.SetNumPointLamp(2);
    d.SetColorTexture(true);
    d.SetNormalTexture(true);
    d.SetSpecular(true, zorvoShaderDescriptor::NormalMapAlphaChannel);
    d.SetVertexColor(true);
    d.InterpolationDesc();
    return d;
}

// One stage as the shader resource generates it: definition block, chunks, preprocessing and
// the declaration scan. The figure to keep under 15 ms.
void GenerateStage(benchmark::State& state, const char* target, bool vertex) {
    const zorvoShaderDescriptor descriptor = TypicalDescriptor();
    size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream source;
        std::ostringstream output;
        zorvoShaderGen gen;
        descriptor.WriteShaderDefinition(target, source);
        gen.Setup(target, source);
        gen.Precompile(source.str(), output);
        const std::string text = output.str();
        std::vector<ShaderSourceParam> uniforms;
        std::vector<ShaderSourceParam> inputs;
        gen.GetParams(text, uniforms, "uniform");
        if (vertex) {
            gen.GetParams(text, inputs, "attribute");
            if (inputs.empty()) gen.GetParams(text, inputs, "in");
        }
        benchmark::DoNotOptimize(uniforms.data());
        benchmark::DoNotOptimize(inputs.data());
        bytes = source.str().size();
    }
    state.counters["source_bytes"] = static_cast<double>(bytes);
}

void BM_ShaderGenVertexStage(benchmark::State& state) { GenerateStage(state, "GL3VP", true); }
BENCHMARK(BM_ShaderGenVertexStage)->Unit(benchmark::kMillisecond);

void BM_ShaderGenFragmentStage(benchmark::State& state) { GenerateStage(state, "GL3FP", false); }
BENCHMARK(BM_ShaderGenFragmentStage)->Unit(benchmark::kMillisecond);

// The declaration scan alone, over a text the size of a generated stage.
void BM_ShaderGenGetParams(benchmark::State& state) {
    std::string text = "#version 330\n";
    for (int i = 0; i < 300; ++i) {
        text += "uniform mediump vec4 Param" + std::to_string(i) + ";\n";
        text += "    vec4 t" + std::to_string(i) + " = texture(ColorSampler, uv) * 0.5;\n";
    }
    zorvoShaderGen gen;
    for (auto _ : state) {
        std::vector<ShaderSourceParam> params;
        gen.GetParams(text, params, "uniform");
        benchmark::DoNotOptimize(params.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ShaderGenGetParams);

// A build that finds its two stage texts in the read folder: the cache file read, the split and
// the declaration scans. The figure to keep under 1 ms.
void BM_ShaderBuildFromCache(benchmark::State& state) {
    char folder[] = "/tmp/zorvo-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const bool ownManager = !zorvoResourceManager::HasInstance();
    if (ownManager) zorvoResourceManager::New();
    zorvoFios::SetRoot((std::string(folder) + "/").c_str());
    SetupShaderParameterNameMap();
    const std::string name = TypicalDescriptor().GetName();

    // The first build generates and saves the cache file.
    zorvoShader::AutoReadShader("");
    zorvoShader::AutoSaveShader("cache");
    {
        zorvoShader shader(name.c_str());
        shader.Build();
    }
    zorvoShader::AutoSaveShader("");
    zorvoShader::AutoReadShader("cache");
    for (auto _ : state) {
        zorvoShader shader(name.c_str());
        shader.Build();
        if (!shader.IsBuidSuccess()) {
            state.SkipWithError("cache build failed");
            break;
        }
        int32_t count = 0;
        benchmark::DoNotOptimize(shader.GetLocalParameters(count));
    }
    zorvoShader::AutoReadShader("");
    if (ownManager) zorvoResourceManager::Delete();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_ShaderBuildFromCache)->Unit(benchmark::kMicrosecond);

} // namespace
