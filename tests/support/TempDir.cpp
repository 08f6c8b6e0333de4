/*
 * Creates a uniquely named folder, writes files into it on request and deletes it with the object.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zorvo::test {

TempDir::TempDir() {
    // mkdtemp fills in the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/zorvo-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made ? std::string(made) + "/" : std::string("/tmp/");
}

TempDir::~TempDir() {
    // After a failed mkdtemp the path is /tmp itself, which must not be removed.
    if (path_ != "/tmp/") {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

std::string TempDir::WriteFile(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path full = std::filesystem::path(path_) / relative;
    std::error_code ec;
    std::filesystem::create_directories(full.parent_path(), ec);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full.string();
}

} // namespace zorvo::test
