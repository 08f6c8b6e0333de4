#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvo::test {

// Seeds for the fuzz harnesses come from the tests' own fixtures. When ZORVO_FUZZ_SEED_DIR is
// set, WriteFuzzSeed stores bytes as <dir>/<harness>/<name>; otherwise it does nothing. Running the
// tests with the variable set to fuzz/corpus regenerates the committed corpus.
void WriteFuzzSeed(const std::string& harness, const std::string& name, const void* bytes,
                   size_t size);

inline void WriteFuzzSeed(const std::string& harness, const std::string& name,
                          const std::string& bytes) {
    WriteFuzzSeed(harness, name, bytes.data(), bytes.size());
}

} // namespace zorvo::test
