// SPDX-License-Identifier: MIT
// The seam the program links: every thread starts as the system lets it.
#include "platform/process/thread_seam.h"

namespace porvanta::platform::seam {

int threadCreationError() { return 0; }
void threadHandleReleased() {}

}  // namespace porvanta::platform::seam
