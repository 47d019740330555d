// SPDX-License-Identifier: MIT
#include "app/entry.h"

#include <cstdio>

#include "app/console.h"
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
    CommandLineNote note;
    if (parse(argc, argv, note) == parseRefused) {
        printUsage(argc > 0 ? argv[0] : "porvanta");
        // After the usage text, so that on a terminal the reason is the
        // last line shown.
        std::fflush(stdout);
        note.say();
        return -1;
    }
    if (option::getDialog() == 1) {
        return runDialog();
    }
    note.say();
    return runConsole();
}

}  // namespace porvanta
