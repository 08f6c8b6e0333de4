/*
 * Keeps one process-wide flag; constructing, releasing and destroying a profiler do no work.
 */
#include <zorvo/core/Profiler.h>

namespace zorvo {

bool Profiler::isEnabled = false;

Profiler::Profiler(const char* /*name*/) {}

Profiler::~Profiler() = default;

void Profiler::Release() {}

void Profiler::EnableProfiler(bool enable) { isEnabled = enable; }

} // namespace zorvo
