// SPDX-License-Identifier: MIT
// Systems with neither Landlock and seccomp nor mitigation policies: the
// program runs as it is, which is what confinement falls back to anywhere.
#include "platform/confine/confine.h"

namespace porvanta::platform {

unsigned prepareProcess(RefusedCallReport, unsigned) { return 0; }

ConfineOutcome confineProcess(const ProbeScope&, unsigned, const OnWaitingThread&) { return {}; }

void confineDialogProcess() {}

MitigationRequest mitigationRequest(Mitigation) { return {}; }

}  // namespace porvanta::platform
