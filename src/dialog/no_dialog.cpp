// SPDX-License-Identifier: MIT
// The run-dialog of a program built with no dialog at all (the fully static
// build): it has no toolkit to load and must load nothing at run time, so -i
// ends at once the way a dialog that cannot start does, and says why.
#include <cstdio>

#include "dialog/run_dialog.h"
#include "settings/reason.h"

namespace porvanta {

bool initialiseToolkit() { return true; }

int runDialog() {
    std::fputs(toolkitErrorText, stdout);
    std::fflush(stdout);
    sayReason(Reason::DialogNotBuilt);
    return -1;
}

}  // namespace porvanta
