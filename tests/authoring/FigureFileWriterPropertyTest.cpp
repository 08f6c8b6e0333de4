#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../../fuzz/FigureWriterFuzzInput.h"
#include <zorvo/authoring/detail/FigureFileWriter.h>
#include <zorvo/authoring/zorvoEditableFigure.h>
#include <zorvo/authoring/zorvoFigureExportConfigManager.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/scene/FigureValidator.h>
#include <zorvo/scene/zorvoFigure.h>

#include "support/FuzzSeed.h"
#include "support/GlScene.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One generated figure in the harness's byte form: mostly sound, with at most one kind of fault
// switched on (invalid parents, indices, materials, textures, lamp slots, long names, failing
// animations, joint indices past the skeleton), up to 240 joints and random attribute orders.
std::string Generate(std::mt19937& rng, uint32_t i) {
    std::string bytes;
    const uint8_t faults = i % 3 == 0 ? 0 : uint8_t(1u << (rng() % 8));
    bytes.push_back(char(faults));
    bytes.push_back(char(rng() & 7));
    const uint32_t joints = i % 10 == 9 ? 200 + rng() % 41 : rng() % 40;
    bytes.push_back(char(joints));
    const size_t length = 2000 + rng() % 12000;
    for (size_t k = 0; k < length; ++k) bytes.push_back(char(rng() & 0xFF));
    return bytes;
}

// Writer output is reader input: every save is refused with the target untouched, or its file
// passes the loader's check and loads.
TEST(FigureFileWriterProperty, WriterOutputIsReaderInput) {
    test::TempDir dir;
    test::GlScene scene;
    ASSERT_NO_FATAL_FAILURE(scene.Begin({.gl = false, .root = dir.Path()}));
    std::mt19937 rng(19);
    uint32_t saved = 0, refused = 0;
    const std::string target = dir.Path() + "prop.zorf";
    for (uint32_t i = 0; i < 160; ++i) {
        SCOPED_TRACE(i);
        const std::string input = Generate(rng, i);
        if (i < 24) test::WriteFuzzSeed("FigureWriter", "generated_" + std::to_string(i), input);
        auto* figure = new zorvoEditableFigure("generated");
        bool names = false;
        figureinput::Decode(reinterpret_cast<const uint8_t*>(input.data()), input.size(), *figure,
                            names);
        zorvoFigureExportConfigManager::Instance().SetOptionInt("EXPORT_NAMES", names ? 1 : 0);
        const std::string previous = "previous " + std::to_string(i);
        dir.WriteFile("prop.zorf", previous);
        testing::internal::CaptureStdout();
        const bool ok = figure->SaveFigure("prop");
        testing::internal::GetCapturedStdout();
        size_t entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
            (void)e;
            ++entries;
        }
        EXPECT_EQ(entries, 1u) << "a temporary file was left";
        const std::string bytes = ReadAll(target);
        if (!ok) {
            ++refused;
            EXPECT_EQ(bytes, previous);
        } else {
            ++saved;
            ASSERT_GE(bytes.size(), sizeof(FigureHeader));
            FigureHeader h;
            std::memcpy(&h, bytes.data(), sizeof h);
            if (figure->NumJoints() == 0) {
                EXPECT_EQ(h.skeleton, 0u);
            } else {
                ASSERT_EQ(ValidateFigureImage(bytes.data(), bytes.size()), ErrNone);
                auto* loaded = new zorvoFigure("prop");
                ASSERT_TRUE(zorvoResourceManager::Instance().AddResource(loaded));
                loaded->Build();
                EXPECT_TRUE(loaded->IsBuidSuccess());
                EXPECT_EQ(loaded->NumMeshes(), uint32_t(figure->NumMeshes()));
                EXPECT_EQ(loaded->NumJoints(), figure->NumJoints());
                loaded->DecReference();
                while (zorvoResourceManager::Instance().DeleteDaemon()) {}
            }
            // The in-memory save of the converted figure is the same file.
            std::vector<uint8_t> memory;
            EXPECT_TRUE(FigureFileWriter::SaveFigureToMemory(*figure, memory));
            EXPECT_TRUE(memory.size() == bytes.size() &&
                        std::memcmp(memory.data(), bytes.data(), bytes.size()) == 0);
        }
        figure->ClearAll();
        delete figure;
    }
    // The generator reaches both outcomes.
    EXPECT_GT(saved, 40u);
    EXPECT_GT(refused, 20u);
    zorvoFigureExportConfigManager::Instance().SetOptionInt("EXPORT_NAMES", 0);
    scene.End();
}

} // namespace
