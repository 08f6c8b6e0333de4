/*
 * Checks at compile time that the blocks and one item take 64 bytes each.
 */
#include <zorvo/app/Touch_Event.h>

namespace zorvo {

static_assert(sizeof(Touch_Event::blocks) == 64);
static_assert(sizeof(decltype(Touch_Event::items)::value_type) == 64);

} // namespace zorvo
