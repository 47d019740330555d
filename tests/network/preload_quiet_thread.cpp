// SPDX-License-Identifier: MIT
// Preloaded into the program by a test: starts a thread of its own, as an
// allocator's background thread does, that runs once the probe is set up,
// blocks every signal, and names itself.
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>

namespace {

void* nameItself(void*) {
    const timespec pause{0, 300 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    prctl(PR_SET_NAME, "background", 0, 0, 0);
    return nullptr;
}

__attribute__((constructor)) void startThread() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, nameItself, nullptr) == 0) {
        pthread_detach(thread);
    }
}

}  // namespace
