#include <zorvo/app/Key.h>

namespace zorvo {

Key::~Key() = default;

} // namespace zorvo
