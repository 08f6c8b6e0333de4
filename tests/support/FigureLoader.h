#pragma once

#include <string>

#include <zorvo/scene/zorvoFigure.h>

#include "support/TempDir.h"

namespace zorvo::test {

// Writes "<name>.zorf" into `dir` (the file root), then makes, registers and builds the figure
// on this thread. The registry holds its one reference.
zorvoFigure* LoadFigure(const TempDir& dir, const char* name, const std::string& bytes);

// A registered clone of `original`, completed by its build wait.
zorvoFigure* CloneFigure(zorvoFigure* original);

} // namespace zorvo::test
