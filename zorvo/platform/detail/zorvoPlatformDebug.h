#pragma once

namespace zorvo::platform {

// Debugger output channel. This platform has none, so the text is dropped.
void DebugOutput(const char* text);

} // namespace zorvo::platform
