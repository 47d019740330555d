// SPDX-License-Identifier: MIT
#pragma once

namespace porvanta::platform {

// Makes the system's resolver safe to use before the first lookup. False
// when it could not be, and then no name may be looked up. Each build links
// one of the two definitions beside this header.
bool prepareNameServices();

}  // namespace porvanta::platform
