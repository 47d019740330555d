// SPDX-License-Identifier: MIT
// Preloaded into the program by a test, to try the hand-over between the
// program's two threads. Told by its environment:
//   HAND_OVER_BLOCK=1      the process starts with SIGURG and SIGSYS blocked,
//                          as a blocked mask survives exec
//   HAND_OVER_STRAY=1      one SIGURG to the waiting thread just before it
//                          starts the worker, so before any set-up
//   HAND_OVER_ACT=connect:PORT or trap
//                          700 ms after the worker's start (the set-up done
//                          by then), the waiting thread connects to
//                          127.0.0.1:PORT (and writes "main connect: 0" or
//                          the error's name to standard error), or makes a
//                          call that no probe makes (dup)
#include <dlfcn.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

pid_t waiting = 0;
int prepared = -1;  // the socket the waiting thread connects, made early
int targetPort = 0;
bool trap = false;
bool acted = false;

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

void act(int) {
    if (trap) {
        ::syscall(SYS_dup, 0);
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(targetPort));
    const int error =
        ::connect(prepared, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    const char* name = error == 0 ? "0" : strerrorname_np(error);
    const char* line[] = {"main connect: ", name != nullptr ? name : "?", "\n"};
    for (const char* part : line) {
        [[maybe_unused]] const ssize_t written = ::write(2, part, std::strlen(part));
    }
}

void* later(void*) {
    const timespec pause{0, 700 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    ::syscall(SYS_tgkill, ::getpid(), waiting, SIGUSR1);
    return nullptr;
}

__attribute__((constructor)) void setUp() {
    waiting = static_cast<pid_t>(::syscall(SYS_gettid));
    if (set("HAND_OVER_BLOCK")) {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGURG);
        sigaddset(&blocked, SIGSYS);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
    }
    const char* action = std::getenv("HAND_OVER_ACT");
    if (action == nullptr) return;
    trap = std::strcmp(action, "trap") == 0;
    if (std::strncmp(action, "connect:", 8) == 0) {
        targetPort = std::atoi(action + 8);
        prepared = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    struct sigaction handler {};
    handler.sa_handler = act;
    handler.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &handler, nullptr);
}

}  // namespace

// The program starts one thread, its worker, from its waiting thread.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (static_cast<pid_t>(::syscall(SYS_gettid)) == waiting && !acted) {
        acted = true;
        if (set("HAND_OVER_STRAY")) {
            ::syscall(SYS_tgkill, ::getpid(), waiting, SIGURG);
        }
        if (std::getenv("HAND_OVER_ACT") != nullptr) {
            pthread_t helper;
            if (real(&helper, nullptr, later, nullptr) == 0) pthread_detach(helper);
        }
    }
    return real(thread, attributes, routine, argument);
}
