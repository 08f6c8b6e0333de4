// A host outside the engine's tree, built against an installed copy.
#include <cstdio>

#include <zorvo/zorvo.h>

int main() {
    using namespace zorvo;
    if (GenerateNameHash("abc") != 0xCADBBE3Du) return 1;
    // The free functions outside the namespace are declared and exported.
    ::SaveImageToGallery("shot.png");
    ::SaveImageToGallery(nullptr);
    zorvoFios::SetRoot(nullptr);
    zorvoResourceManager::New();
    zorvoTime::New();
    zorvoTime::Instance().Update();
    const bool ok = zorvoResourceManager::Instance().GetResource("none", TypeFigure, 1) == nullptr;
    zorvoTime::Delete();
    zorvoResourceManager::Delete();
    std::printf(ok ? "host ok\n" : "host failed\n");
    return ok ? 0 : 1;
}
