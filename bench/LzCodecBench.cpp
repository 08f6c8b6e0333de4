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
#include <random>
#include <string>
#include <vector>

#include <lz4.h>
#include <zlib.h>

#include <zorvo/core/zlibFormat.h>

#include "support/FigureBuilder.h"

// The block codec against LZ4 and zlib on archive-like samples: C headers of the machine
// concatenated tar-style (name, size, bytes) with a few shared libraries between them, built at
// start-up from files every Debian machine has, once in path order and once as a seeded shuffle
// of the headers with other libraries. Two more samples hold what a game's archive holds: a
// figure file with one large mesh and the KTX textures of the test data, and the meshes (binary
// and text formats) and PNG, JPEG and TGA textures of the assimp-testmodels package, made by
// other tools. Hand-built streams of one kind of item give the decoder's cost per item.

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

std::vector<std::filesystem::path> FilesBelow(const std::filesystem::path& root,
                                              const std::vector<std::string>& extensions) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (it->is_regular_file(ec) &&
            std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Headers (path order, or shuffled with the seed when it is not 0) until kTextBytes, with a
// library after each quarter of the text.
Bytes HeaderSample(uint32_t seed, const std::vector<const char*>& libraries) {
    std::vector<std::filesystem::path> headers = FilesBelow("/usr/include", {".h"});
    if (seed != 0) std::shuffle(headers.begin(), headers.end(), std::mt19937(seed));
    Bytes out;
    out.reserve(kTextBytes + (8u << 20));
    size_t nextLibrary = 0;
    for (const auto& h : headers) {
        if (out.size() >= kTextBytes) break;
        AppendFile(out, h, 1u << 20);
        if (nextLibrary < libraries.size() && out.size() >= (nextLibrary + 1) * kTextBytes / 4) {
            AppendFile(out, libraries[nextLibrary++], 4u << 20);
        }
    }
    for (; nextLibrary < libraries.size(); ++nextLibrary)
        AppendFile(out, libraries[nextLibrary], 4u << 20);
    return out;
}

const Bytes& Sample() {
    static const Bytes sample = HeaderSample(0, {"/usr/lib/x86_64-linux-gnu/libc.so.6",
                                                 "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
                                                 "/usr/lib/x86_64-linux-gnu/libm.so.6"});
    return sample;
}

Bytes OurStream(const Bytes& data) {
    void* block = nullptr;
    uint32_t size = 0;
    if (!zorvo::zlibFormat::Compress(data.data(), &block, static_cast<uint32_t>(data.size()),
                                     &size))
        return {};
    Bytes s(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    return s;
}

Bytes Lz4StreamOf(const Bytes& data) {
    Bytes out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(data.data()),
                                       reinterpret_cast<char*>(out.data()),
                                       static_cast<int>(data.size()), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
}

// The items of one of our LZ-coded streams as the decoder's fast loop meets them: literal runs
// (the literals between two matches or group ends), matches from fewer than 16 bytes back (the
// near-match copy) and the other matches.
struct ItemCount {
    uint64_t groups = 0, literals = 0, runs = 0, nearMatches = 0, farMatches = 0;
    uint64_t Items() const { return runs + nearMatches + farMatches; }
};

ItemCount CountItems(const Bytes& stream) {
    ItemCount n;
    if (stream.empty() || (stream[0] & 0x80) != 0) return n;
    const uint32_t width = ((stream[0] >> 3) & 7) + 1;
    uint64_t expanded = 0;
    for (uint32_t k = 0; k < width; ++k) expanded |= uint64_t{stream[1 + k]} << (8 * k);
    size_t in = 1 + 2 * width;
    uint64_t out = 0;
    auto load32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, stream.data() + at, std::min<size_t>(4, stream.size() - at));
        return v;
    };
    while (out < expanded && in + 4 <= stream.size()) {
        const uint32_t control = load32(in);
        in += 4;
        ++n.groups;
        uint64_t run = 0;
        for (uint32_t k = 0; k < 31 && out < expanded && in < stream.size(); ++k) {
            if (((control >> k) & 1) == 0) {
                ++run;
                ++out;
                ++in;
                continue;
            }
            n.runs += run != 0;
            n.literals += run;
            run = 0;
            const uint32_t x = load32(in);
            uint32_t distance = 0, length = 3, size = 0;
            switch (x & 3) {
            case 0: distance = (x & 0xFF) >> 2, size = 1; break;
            case 1: distance = (x & 0xFFFF) >> 2, size = 2; break;
            case 2: distance = (x & 0xFFFF) >> 6, length = ((x >> 2) & 15) + 3, size = 2; break;
            default:
                if ((x & 7) == 3)
                    distance = (x & 0xFFFFFF) >> 8, length = ((x >> 3) & 31) + 3, size = 3;
                else
                    distance = x >> 11, length = ((x >> 3) & 255) + 3, size = 4;
            }
            in += size;
            out += length;
            ++(distance < 16 ? n.nearMatches : n.farMatches);
        }
        n.runs += run != 0;
        n.literals += run;
    }
    return n;
}

// The core clock in GHz: a chain of dependent additions runs at one a cycle. The best of many
// short rounds, so that a round the machine took away does not count.
double ClockGHz() {
    static const double ghz = [] {
#if defined(__x86_64__)
        constexpr uint64_t kAdds = 2000000;
        double best = 0;
        for (int round = 0; round < 40; ++round) {
            uint64_t n = kAdds, acc = 0;
            const auto t0 = Clock::now();
            // Four additions a turn, so that neither the loop's branch nor its alignment sets
            // the pace.
            asm volatile(
                ".p2align 6\n1:\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "sub $4, %1\n\tjnz 1b"
                : "+r"(acc), "+r"(n));
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            best = std::max(best, kAdds / s / 1e9);
        }
        return best;
#else
        return 0.0;
#endif
    }();
    return ghz;
}

struct Corpus {
    Bytes data, ours, lz4;
    ItemCount items;
};

Corpus MakeCorpus(Bytes data) {
    Corpus c;
    c.ours = OurStream(data);
    c.lz4 = Lz4StreamOf(data);
    c.items = CountItems(c.ours);
    c.data = std::move(data);
    return c;
}

const Corpus& HeaderCorpus() {
    static const Corpus c = MakeCorpus(Sample());
    return c;
}

const Bytes& OurStreamCached() { return HeaderCorpus().ours; }

const Bytes& Lz4Stream() { return HeaderCorpus().lz4; }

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
// conditions; sets ours_MBps, lz4_MBps and ours_vs_lz4, the compression ratios, our items per
// KiB of output (literal runs, near and far matches) and our cycles per item and per byte.
void RaceDecoders(benchmark::State& state, const Corpus& corpus) {
    if (corpus.data.empty() || corpus.ours.empty() || corpus.lz4.empty()) {
        state.SkipWithError("no sample");
        return;
    }
    Bytes out(corpus.data.size());
    double oursSeconds = 0, lz4Seconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const bool a = DecodeOurs(corpus.ours, out);
        benchmark::ClobberMemory();
        auto t1 = Clock::now();
        const bool b = DecodeLz4(corpus.lz4, out);
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        if (!a || !b) {
            state.SkipWithError("decode failed");
            break;
        }
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        lz4Seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    if (!DecodeOurs(corpus.ours, out) || out != corpus.data) {
        state.SkipWithError("decoded bytes differ");
        return;
    }
    const size_t bytes = out.size() * static_cast<size_t>(state.iterations());
    const double n = static_cast<double>(corpus.data.size());
    state.counters["ours_MBps"] = MBps(bytes, oursSeconds);
    state.counters["lz4_MBps"] = MBps(bytes, lz4Seconds);
    state.counters["ours_vs_lz4"] = oursSeconds > 0 ? lz4Seconds / oursSeconds : 0;
    state.counters["input_MiB"] = n / (1 << 20);
    state.counters["ratio_ours"] = n / corpus.ours.size();
    state.counters["ratio_lz4_1"] = n / corpus.lz4.size();
    const ItemCount& items = corpus.items;
    state.counters["runs_per_KiB"] = items.runs * 1024.0 / n;
    state.counters["near_per_KiB"] = items.nearMatches * 1024.0 / n;
    state.counters["far_per_KiB"] = items.farMatches * 1024.0 / n;
    const double cycles = oursSeconds * ClockGHz() * 1e9 / std::max<int64_t>(state.iterations(), 1);
    state.counters["cycles_per_item"] = items.Items() ? cycles / items.Items() : 0;
    state.counters["cycles_per_byte"] = cycles / n;
}

// The two decoders on the bench corpus (the target for ours_vs_lz4 is at least 0.9).
void BM_LzDecodeVersusLz4(benchmark::State& state) { RaceDecoders(state, HeaderCorpus()); }
BENCHMARK(BM_LzDecodeVersusLz4)->Unit(benchmark::kMillisecond);

// Another corpus of the same kind: the headers in a seeded random order, with other libraries
// (those missing are left out), so that no tuning fits one file order (target at least 0.9).
void BM_LzDecodeVersusLz4Shuffled(benchmark::State& state) {
    static const Corpus c =
        MakeCorpus(HeaderSample(20261217u, {"/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
                                            "/usr/lib/x86_64-linux-gnu/libz.so.1",
                                            "/usr/lib/x86_64-linux-gnu/libSDL2-2.0.so.0",
                                            "/usr/lib/x86_64-linux-gnu/libpng16.so.16"}));
    RaceDecoders(state, c);
}
BENCHMARK(BM_LzDecodeVersusLz4Shuffled)->Unit(benchmark::kMillisecond);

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

// The game sample through both decoders in turn (target for ours_vs_lz4: at least 0.5).
void BM_LzDecodeVersusLz4Game(benchmark::State& state) {
    static const Corpus c = MakeCorpus(GameSample());
    RaceDecoders(state, c);
}
BENCHMARK(BM_LzDecodeVersusLz4Game)->Unit(benchmark::kMillisecond);

// Game assets made by other tools: the meshes and textures of the assimp-testmodels package
// (installed by run.sh), in a seeded random order, each file up to 1 MiB, 16 MiB in all.
constexpr const char* kAssetDir = "/usr/share/assimp/models";

const Corpus& AssetCorpus() {
    static const Corpus c = [] {
        std::vector<std::filesystem::path> files = FilesBelow(
            kAssetDir, {".obj", ".ply", ".stl",   ".3ds", ".fbx",  ".bin",  ".gltf", ".glb",
                        ".dae", ".x",   ".md2",   ".mdl", ".ms3d", ".b3d",  ".ase",  ".ac",
                        ".off", ".lwo", ".blend", ".png", ".jpg",  ".jpeg", ".tga",  ".bmp"});
        // Files the package keeps as broken inputs are no assets.
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [](const std::filesystem::path& f) {
                                       return f.string().find("/invalid/") != std::string::npos;
                                   }),
                    files.end());
        std::shuffle(files.begin(), files.end(), std::mt19937(33));
        Bytes out;
        for (const auto& f : files) {
            if (out.size() >= (16u << 20)) break;
            AppendFile(out, f, 1u << 20);
        }
        return out.empty() ? Corpus{} : MakeCorpus(std::move(out));
    }();
    return c;
}

// The asset sample through both decoders in turn (target for ours_vs_lz4: at least 0.75).
void BM_LzDecodeVersusLz4Assets(benchmark::State& state) {
    if (AssetCorpus().data.empty()) {
        state.SkipWithError("no assets: install the assimp-testmodels package (./run.sh does)");
        return;
    }
    RaceDecoders(state, AssetCorpus());
}
BENCHMARK(BM_LzDecodeVersusLz4Assets)->Unit(benchmark::kMillisecond);

// Hand-built streams of one kind of item after 16 literals, 4 MiB of output each: 0 literal
// runs of 1 to 8 bytes between far matches (distance 16-1023, length 3-18), 1 near matches
// (distance 1-15, length 3-18, one- and two-byte items), 2 literal runs of 31 bytes (one a
// group), 3 far matches alone; lengths and distances seeded random. 4 to 6 have every branch
// predicted: matches of 4 bytes from 16 back, whose source the last few items have just stored
// (the load waits for those stores), alone (4) or each after one literal (5), and from 4096
// back (6), a source long stored. Reports our cycles and nanoseconds per item (the counted
// items: runs, or matches with the run before them).
Bytes ItemStream(int kind, uint64_t* counted) {
    std::mt19937 rng(1107u + static_cast<uint32_t>(kind));
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return lo + static_cast<uint32_t>(rng() % (hi - lo + 1));
    };
    constexpr uint64_t kOutput = 4u << 20;
    Bytes body;
    uint32_t control = 0x80000000u, flag = 0;
    size_t controlAt = 0;
    uint64_t out = 0;
    *counted = 0;
    auto put = [&](uint32_t v, uint32_t size) {
        for (uint32_t k = 0; k < size; ++k) body.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    auto item = [&](bool match) {
        if (flag == 31) {
            std::memcpy(body.data() + controlAt, &control, 4);
            controlAt = body.size();
            put(0, 4);
            control = 0x80000000u;
            flag = 0;
        }
        control |= match ? 1u << flag : 0;
        ++flag;
    };
    auto literal = [&] {
        item(false);
        put(rng() & 0xFF, 1);
        ++out;
    };
    auto match = [&](uint32_t distance, uint32_t length) {
        item(true);
        if (length == 3 && distance < 64)
            put(distance << 2, 1);
        else if (distance < 1024)
            put((distance << 6) | ((length - 3) << 2) | 2, 2);
        else
            put((distance << 8) | ((length - 3) << 3) | 3, 3);
        out += length;
    };
    put(0, 4);
    for (int k = 0; k < 16; ++k) literal();
    // Runs of 31 take whole groups.
    while (kind == 2 && flag != 31) literal();
    while (out < kOutput) {
        switch (kind) {
        case 0: {
            const uint32_t run = pick(1, 8);
            for (uint32_t k = 0; k < run; ++k) literal();
            match(pick(16, std::min<uint32_t>(1023, static_cast<uint32_t>(out))), pick(3, 18));
            break;
        }
        case 1: match(pick(1, 15), rng() % 2 ? 3 : pick(3, 18)); break;
        case 2:
            for (int k = 0; k < 31; ++k) literal();
            break;
        case 3:
            match(pick(16, std::min<uint32_t>(1023, static_cast<uint32_t>(out))), pick(3, 18));
            break;
        case 4: match(16, 4); break;
        case 5:
            literal();
            match(16, 4);
            break;
        default: match(static_cast<uint32_t>(std::min<uint64_t>(out, 4096)), 4); break;
        }
        ++*counted;
    }
    // The last 8 bytes are literals; then the stream's end.
    for (int k = 0; k < 8; ++k) literal();
    std::memcpy(body.data() + controlAt, &control, 4);
    put(0, 4);
    Bytes s{static_cast<uint8_t>(3u << 3)};
    const uint64_t total = 1 + 8 + body.size();
    for (uint64_t v : {out, total})
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<uint8_t>(v >> (8 * k)));
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

void BM_LzDecodeItems(benchmark::State& state) {
    uint64_t counted = 0;
    const Bytes stream = ItemStream(static_cast<int>(state.range(0)), &counted);
    uint64_t expanded = 0;
    std::memcpy(&expanded, stream.data() + 1, 4);
    Bytes out(expanded);
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok = DecodeOurs(stream, out);
        benchmark::ClobberMemory();
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok) {
            state.SkipWithError("decode failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
    const double items = static_cast<double>(counted) * std::max<int64_t>(state.iterations(), 1);
    state.counters["ns_per_item"] = seconds * 1e9 / items;
    state.counters["cycles_per_item"] = seconds * ClockGHz() * 1e9 / items;
    state.counters["bytes_per_item"] = static_cast<double>(expanded) / counted;
    state.counters["GHz"] = ClockGHz();
}
BENCHMARK(BM_LzDecodeItems)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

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
