// SPDX-License-Identifier: MIT
#include "app/entry.h"

#include <cstdio>

#include "app/console.h"
#include "app/standard_streams.h"
#include "dialog/run_dialog.h"
#include "settings/option.h"
#include "settings/parse.h"
#include "settings/usage.h"

namespace porvanta {

int runMain(int argc, char** argv) {
    if (!initialiseToolkit()) {
        std::fputs(toolkitErrorText, stdout);
        return -1;
    }
    if (parse(argc, argv) == parseRefused) {
        printUsage(argc > 0 ? argv[0] : "porvanta");
        return -1;
    }
    if (option::getDialog() == 1) {
        return runDialog();
    }
    // Before the worker starts, so that no thread of the run ever sees it.
    ignoreBrokenPipe();
    return runConsole();
}

}  // namespace porvanta
