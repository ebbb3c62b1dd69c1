#include "platform/SystemVersion.h"

namespace quorvel::platform {

int32_t systemVersion() { return 0x1060; }

}  // namespace quorvel::platform
