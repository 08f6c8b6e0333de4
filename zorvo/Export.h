#pragma once

// Symbols marked ZORVO_API are exported from libzorvo.so; everything else is hidden.
#define ZORVO_API __attribute__((visibility("default")))
// Engine-internal entry points: reachable from the object library, never exported.
#define ZORVO_INTERNAL __attribute__((visibility("hidden")))
