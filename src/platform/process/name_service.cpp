// SPDX-License-Identifier: MIT
// A program linked against the shared C library looks names up the way the
// system is configured (nsswitch.conf): the modules it names are built for
// that very library.
#include "platform/process/name_service.h"

namespace porvanta::platform {

bool prepareNameServices() { return true; }

}  // namespace porvanta::platform
