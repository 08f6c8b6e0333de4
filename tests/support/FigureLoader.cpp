/*
 * Puts figures into the resource registry for tests, either built from bytes on disk or cloned.
 */
#include "support/FigureLoader.h"

#include <gtest/gtest.h>

#include <zorvo/core/zorvoResourceManager.h>

namespace zorvo::test {

zorvoFigure* LoadFigure(const TempDir& dir, const char* name, const std::string& bytes) {
    dir.WriteFile(std::string(name) + ".zorf", bytes);
    auto* figure = new zorvoFigure(name);
    // EXPECT_TRUE records a failure without stopping, so the figure is returned even if
    // registration failed.
    EXPECT_TRUE(zorvoResourceManager::Instance().AddResource(figure));
    figure->Build();
    return figure;
}

zorvoFigure* CloneFigure(zorvoFigure* original) {
    auto* clone = new zorvoFigure(original);
    EXPECT_TRUE(zorvoResourceManager::Instance().AddResource(clone));
    EXPECT_TRUE(clone->WaitBuild());
    return clone;
}

} // namespace zorvo::test
