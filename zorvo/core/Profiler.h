#pragma once

#include <zorvo/Export.h>

namespace zorvo {

// Profiling hooks without a profiler behind them: EnableProfiler only sets isEnabled, and
// nothing reads it.
class ZORVO_API Profiler {
public:
    // Set by EnableProfiler.
    static bool isEnabled;

    // The name is not kept.
    explicit Profiler(const char* name);
    ~Profiler();
    Profiler(const Profiler&) = default;
    Profiler& operator=(const Profiler&) = default;

    void Release();

    static void EnableProfiler(bool enable);

private:
    [[maybe_unused]] bool active_ = false;
};

} // namespace zorvo
