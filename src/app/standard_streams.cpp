// SPDX-License-Identifier: MIT
#include "app/standard_streams.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace porvanta {

#ifndef _WIN32

// A closed descriptor 0, 1 or 2 would be handed to the probe's own socket,
// and the result line would then be written into the probed server's
// connection (and wait for its connect to end). /dev/null takes the place
// instead. The system hands out the lowest free descriptor, and the loop
// goes upwards, so each open lands on the descriptor it fills.
void openStandardStreams() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != descriptor) {
            close(opened);  // cannot happen while the lower ones are open
        }
    }
}

void ignoreBrokenPipe() {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

#else

// Nothing to do: the C runtime ties its descriptors 0 to 2 to the standard
// handles the process was started with, once, before main. Started without
// them (a GUI-less parent, a detached process), those descriptors stay
// unusable and the result line goes nowhere; a socket is a handle of its
// own and never becomes one of them.
void openStandardStreams() {}

// Windows has no SIGPIPE: a write to a closed pipe fails with an error.
void ignoreBrokenPipe() {}

#endif

}  // namespace porvanta
