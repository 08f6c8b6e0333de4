/*
 * Writes one seed file under the directory named by an environment variable, replacing an earlier
 * one; an unset or empty variable turns it off.
 */
#include "support/FuzzSeed.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zorvo::test {

void WriteFuzzSeed(const std::string& harness, const std::string& name, const void* bytes,
                   size_t size) {
    const char* root = std::getenv("ZORVO_FUZZ_SEED_DIR");
    if (!root || !*root) {
        return;
    }
    std::filesystem::path dir = std::filesystem::path(root) / harness;
    std::error_code ec;
    // The error code goes unchecked because a missing directory makes the open below fail, which
    // is reported.
    std::filesystem::create_directories(dir, ec);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "WriteFuzzSeed: cannot write %s/%s\n", dir.c_str(), name.c_str());
    }
}

} // namespace zorvo::test
