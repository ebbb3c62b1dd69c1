#include "platform/FreeMemory.h"

#include <malloc.h>

namespace quorvel::platform {

void releaseFreeMemory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace quorvel::platform
