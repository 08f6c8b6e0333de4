#pragma once

#include <string>

namespace zorvo::test {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Absolute path, ending in "/".
    const std::string& Path() const { return path_; }
    // Writes a file below the folder (creating its folders); returns its absolute path.
    std::string WriteFile(const std::string& relative, const std::string& bytes) const;

private:
    std::string path_;
};

} // namespace zorvo::test
