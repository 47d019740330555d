// SPDX-License-Identifier: MIT
#include "app/entry.h"
#include "app/standard_streams.h"

int main(int argc, char** argv) {
    porvanta::openStandardStreams();
    // The -1 for a refused command line reaches a POSIX shell as 255.
    return porvanta::runMain(argc, argv);
}
