/*
 * Times GenerateNameHash on C strings, first over six registry-style names taken in turn, then
 * over a single repeated letter at lengths 4, 64 and 259, and reports bytes hashed per second. The
 * strings are built before the loops, so only the hashing and the stepping between names are
 * timed.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <zorvo/core/NameHash.h>

namespace {

// Typical registry names of 16 characters, hashed in turn so the branch pattern varies.
void BM_GenerateNameHash16(benchmark::State& state) {
    const std::vector<std::string> names = {"hero/body.zorf;1", "tex/skin_01.zori",
                                            "shader0a1b.zors",  "level/stage.zorh",
                                            "anim/run_fw.zora", "cam/main_01.zorc"};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zorvo::GenerateNameHash(names[i].c_str()));
        i = (i + 1) % names.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16);
}
BENCHMARK(BM_GenerateNameHash16);

void BM_GenerateNameHashLength(benchmark::State& state) {
    const std::string name(static_cast<std::size_t>(state.range(0)), 'n');
    for (auto _ : state) benchmark::DoNotOptimize(zorvo::GenerateNameHash(name.c_str()));
    // Counts the characters without the terminating null, so 1,000 iterations at length 64 report
    // 64,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_GenerateNameHashLength)->Arg(4)->Arg(64)->Arg(259);

} // namespace
