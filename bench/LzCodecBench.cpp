#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <lz4.h>
#include <zlib.h>

#include <zorvo/core/zlibFormat.h>

#include "support/FigureBuilder.h"

// The block codec against LZ4 and zlib on an archive-like sample: C headers of the machine
// concatenated tar-style (name, size, bytes) with a few shared libraries between them, built at
// start-up from files every Debian machine has. A second sample holds what a game's archive
// holds: a figure file with one large mesh and the KTX textures of the test data.

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t kTextBytes = 20u << 20;

void AppendFile(Bytes& out, const std::filesystem::path& path, size_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    content.resize(std::min(content.size(), maxBytes));
    char header[512];
    const int n = std::snprintf(header, sizeof header, "%s\n%zu\n", path.c_str(), content.size());
    out.insert(out.end(), header, header + std::max(n, 0));
    out.insert(out.end(), content.begin(), content.end());
}

const Bytes& Sample() {
    static const Bytes sample = [] {
        std::vector<std::filesystem::path> headers;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it->is_regular_file(ec) && it->path().extension() == ".h")
                headers.push_back(it->path());
        }
        std::sort(headers.begin(), headers.end());
        const char* libraries[] = {"/usr/lib/x86_64-linux-gnu/libc.so.6",
                                   "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
                                   "/usr/lib/x86_64-linux-gnu/libm.so.6"};
        Bytes out;
        out.reserve(kTextBytes + (8u << 20));
        size_t nextLibrary = 0;
        for (const auto& h : headers) {
            if (out.size() >= kTextBytes) break;
            AppendFile(out, h, 1u << 20);
            // A library after each quarter of the text.
            if (nextLibrary < std::size(libraries) &&
                out.size() >= (nextLibrary + 1) * kTextBytes / 4) {
                AppendFile(out, libraries[nextLibrary++], 4u << 20);
            }
        }
        for (; nextLibrary < std::size(libraries); ++nextLibrary)
            AppendFile(out, libraries[nextLibrary], 4u << 20);
        return out;
    }();
    return sample;
}

Bytes OurStream() {
    const Bytes& data = Sample();
    void* block = nullptr;
    uint32_t size = 0;
    if (!zorvo::zlibFormat::Compress(data.data(), &block, static_cast<uint32_t>(data.size()),
                                     &size))
        return {};
    Bytes s(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    return s;
}

const Bytes& OurStreamCached() {
    static const Bytes s = OurStream();
    return s;
}

const Bytes& Lz4Stream() {
    static const Bytes s = [] {
        const Bytes& data = Sample();
        Bytes out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
        const int n = LZ4_compress_default(
            reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(out.data()),
            static_cast<int>(data.size()), static_cast<int>(out.size()));
        out.resize(static_cast<size_t>(std::max(n, 0)));
        return out;
    }();
    return s;
}

size_t ZlibSize() {
    const Bytes& data = Sample();
    uLongf size = compressBound(data.size());
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), data.size(), 6) != Z_OK) return 0;
    return size;
}

bool DecodeOurs(const Bytes& stream, Bytes& out) {
    return zorvo::zlibFormat::Decode(stream.data(), stream.size(), out.data(), out.size()) == 0;
}

bool DecodeLz4(const Bytes& stream, Bytes& out) {
    const int n = LZ4_decompress_safe(
        reinterpret_cast<const char*>(stream.data()), reinterpret_cast<char*>(out.data()),
        static_cast<int>(stream.size()), static_cast<int>(out.size()));
    return n == static_cast<int>(out.size());
}

double MBps(size_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

void BM_LzDecode(benchmark::State& state) {
    const Bytes& stream = OurStreamCached();
    Bytes out(Sample().size());
    for (auto _ : state) {
        if (!DecodeOurs(stream, out)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    if (out != Sample()) state.SkipWithError("decoded bytes differ");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_LzDecode)->Unit(benchmark::kMillisecond);

void BM_Lz4Decode(benchmark::State& state) {
    const Bytes& stream = Lz4Stream();
    Bytes out(Sample().size());
    for (auto _ : state) {
        if (!DecodeLz4(stream, out)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_Lz4Decode)->Unit(benchmark::kMillisecond);

// Both decoders in turn in every iteration, so their times are taken under the same
// conditions; sets ours_MBps, lz4_MBps and ours_vs_lz4.
void RaceDecoders(benchmark::State& state, const Bytes& ours, const Bytes& lz4, Bytes& out) {
    double oursSeconds = 0, lz4Seconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const bool a = DecodeOurs(ours, out);
        benchmark::ClobberMemory();
        auto t1 = Clock::now();
        const bool b = DecodeLz4(lz4, out);
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        if (!a || !b) {
            state.SkipWithError("decode failed");
            break;
        }
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        lz4Seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const size_t bytes = out.size() * static_cast<size_t>(state.iterations());
    state.counters["ours_MBps"] = MBps(bytes, oursSeconds);
    state.counters["lz4_MBps"] = MBps(bytes, lz4Seconds);
    state.counters["ours_vs_lz4"] = oursSeconds > 0 ? lz4Seconds / oursSeconds : 0;
}

// The two decoders on the bench corpus (the target for ours_vs_lz4 is at least 0.9).
void BM_LzDecodeVersusLz4(benchmark::State& state) {
    const Bytes& ours = OurStreamCached();
    const Bytes& lz4 = Lz4Stream();
    Bytes out(Sample().size());
    RaceDecoders(state, ours, lz4, out);
}
BENCHMARK(BM_LzDecodeVersusLz4)->Unit(benchmark::kMillisecond);

// A figure file of a 128 x 256 grid mesh (position, normal, texture coordinates: 32 bytes a
// vertex) and its triangle indices, followed by the KTX files of the test data.
const Bytes& GameSample() {
    static const Bytes sample = [] {
        constexpr uint32_t kColumns = 256, kRows = 128;
        zorvo::test::FigureBuilder::Mesh mesh;
        mesh.numVertices = kColumns * kRows;
        mesh.stride = 32;
        mesh.attributes = {{zorvo::AttributePosition, 0, 3, 0x1406, 0},
                           {zorvo::AttributeNormal, 12, 3, 0x1406, 0},
                           {zorvo::AttributeTexcoord0, 24, 2, 0x1406, 0}};
        mesh.vertexData.resize(size_t{mesh.numVertices} * mesh.stride);
        float* v = reinterpret_cast<float*>(mesh.vertexData.data());
        for (uint32_t r = 0; r < kRows; ++r) {
            for (uint32_t c = 0; c < kColumns; ++c, v += 8) {
                const float theta = 3.14159265f * r / (kRows - 1);
                const float phi = 6.28318531f * c / kColumns;
                const float n[3] = {std::sin(theta) * std::cos(phi), std::cos(theta),
                                    std::sin(theta) * std::sin(phi)};
                for (int k = 0; k < 3; ++k) {
                    v[k] = 2.5f * n[k];
                    v[3 + k] = n[k];
                }
                v[6] = float(c) / kColumns;
                v[7] = float(r) / (kRows - 1);
            }
        }
        mesh.indices.clear();
        for (uint32_t r = 0; r + 1 < kRows; ++r) {
            for (uint32_t c = 0; c < kColumns; ++c) {
                const uint32_t a = r * kColumns + c, b = r * kColumns + (c + 1) % kColumns;
                for (uint32_t i : {a, a + kColumns, b, b, a + kColumns, b + kColumns})
                    mesh.indices.push_back(i);
            }
        }
        zorvo::test::FigureBuilder figure;
        figure.AddMesh(mesh);
        const std::string file = figure.Build();
        Bytes out(file.begin(), file.end());
        std::vector<std::filesystem::path> textures;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(ZORVO_TEST_DATA_DIR "/ktx", ec);
             it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it->path().extension() == ".ktx") textures.push_back(it->path());
        }
        std::sort(textures.begin(), textures.end());
        for (const auto& t : textures) AppendFile(out, t, 16u << 20);
        return out;
    }();
    return sample;
}

// The game sample through both decoders in turn, as BM_LzDecodeVersusLz4.
void BM_LzDecodeVersusLz4Game(benchmark::State& state) {
    const Bytes& data = GameSample();
    void* block = nullptr;
    uint32_t size = 0;
    if (!zorvo::zlibFormat::Compress(data.data(), &block, static_cast<uint32_t>(data.size()),
                                     &size)) {
        state.SkipWithError("compress failed");
        return;
    }
    const Bytes ours(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    Bytes lz4(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    lz4.resize(static_cast<size_t>(
        std::max(LZ4_compress_default(reinterpret_cast<const char*>(data.data()),
                                      reinterpret_cast<char*>(lz4.data()),
                                      static_cast<int>(data.size()), static_cast<int>(lz4.size())),
                 0)));
    Bytes out(data.size());
    RaceDecoders(state, ours, lz4, out);
    if (!DecodeOurs(ours, out) || out != data) state.SkipWithError("decoded bytes differ");
    state.counters["input_MiB"] = static_cast<double>(data.size()) / (1 << 20);
    state.counters["ratio_ours"] = static_cast<double>(data.size()) / ours.size();
    state.counters["ratio_lz4_1"] = lz4.empty() ? 0 : static_cast<double>(data.size()) / lz4.size();
}
BENCHMARK(BM_LzDecodeVersusLz4Game)->Unit(benchmark::kMillisecond);

// Encoder speed, with the compression ratios (original / compressed) of the three codecs.
void BM_LzEncode(benchmark::State& state) {
    const Bytes& data = Sample();
    uint32_t size = 0;
    for (auto _ : state) {
        void* block = nullptr;
        if (!zorvo::zlibFormat::Compress(data.data(), &block, static_cast<uint32_t>(data.size()),
                                         &size)) {
            state.SkipWithError("compress failed");
            break;
        }
        std::free(block);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    const double n = static_cast<double>(data.size());
    state.counters["input_MiB"] = n / (1 << 20);
    state.counters["ratio_ours"] = size ? n / size : 0;
    state.counters["ratio_lz4_1"] = Lz4Stream().empty() ? 0 : n / Lz4Stream().size();
    const size_t z = ZlibSize();
    state.counters["ratio_zlib_6"] = z ? n / z : 0;
}
BENCHMARK(BM_LzEncode)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Lz4Encode(benchmark::State& state) {
    const Bytes& data = Sample();
    Bytes out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(LZ4_compress_default(
            reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(out.data()),
            static_cast<int>(data.size()), static_cast<int>(out.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Lz4Encode)->Unit(benchmark::kMillisecond);

} // namespace
