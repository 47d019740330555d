#include "dialog/run_dialog.h"

#include <cstdio>

namespace porvanta {

bool initialiseToolkit() { return true; }

int runDialog() {
    // No dialog backend is built into this program yet.
    std::fputs(toolkitErrorText, stdout);
    return -1;
}

}  // namespace porvanta
