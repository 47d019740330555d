// SPDX-License-Identifier: MIT
// Preloaded into the program by a test: at the end of the process, as
// libraries that keep statistics or fake the time do, it opens a file.
#include <fcntl.h>
#include <unistd.h>

namespace {

__attribute__((destructor)) void openAtTheEnd() {
    const int fd = ::open("/etc/hostname", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace
