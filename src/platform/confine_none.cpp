// SPDX-License-Identifier: MIT
// Systems with neither Landlock and seccomp nor mitigation policies: the
// program runs as it is, which is what confinement falls back to anywhere.
#include "platform/confine.h"

namespace porvanta::platform {

ConfineOutcome confineProcess(const ProbeScope&, RefusedCallReport, unsigned) { return {}; }

void confineDialogProcess() {}

MitigationRequest mitigationRequest(Mitigation) { return {}; }

}  // namespace porvanta::platform
