#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// The block codec against LZ4 and zlib on an archive-like sample: C headers of the machine
// concatenated tar-style (name, size, bytes) with a few shared libraries between them, built at
// start-up from files every Debian machine has.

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

// Both decoders in turn within one run, so the ratio is measured under the same conditions;
// counters: ours_MBps, lz4_MBps and ours_vs_lz4 (the target is at least 0.4).
void BM_LzDecodeVersusLz4(benchmark::State& state) {
    const Bytes& ours = OurStreamCached();
    const Bytes& lz4 = Lz4Stream();
    Bytes out(Sample().size());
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
BENCHMARK(BM_LzDecodeVersusLz4)->Unit(benchmark::kMillisecond);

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
