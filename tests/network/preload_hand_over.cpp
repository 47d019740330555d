// SPDX-License-Identifier: MIT
// Preloaded into the program by a test, to try the hand-over between the
// program's two threads. Told by its environment:
//   HAND_OVER_BLOCK=1      the process starts with SIGURG and SIGSYS blocked,
//                          as a blocked mask survives exec
//   HAND_OVER_STRAY=1      one SIGURG to the waiting thread just before it
//                          starts the worker, so before any set-up
//   HAND_OVER_ACT=connect:PORT or trap
//                          once the set-up is done, the waiting thread
//                          connects to 127.0.0.1:PORT (and writes "main
//                          connect: 0" or the error's name to standard
//                          error), or makes a call that no probe makes (dup)
//   HAND_OVER_AFTER=seccomp or landlock
//                          the set-up's last call, after which the waiting
//                          thread is told to act: the system-call filter's
//                          load, or (in a build without the filter) the
//                          worker's own Landlock. Without it, 700 ms after
//                          the worker's start.
// Acting on the set-up's last call, not at a time, keeps the act inside a
// run of one second however late a loaded machine runs the threads.
#include <dlfcn.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

pid_t waiting = 0;
int prepared = -1;  // the socket the waiting thread connects, made early
int targetPort = 0;
bool trap = false;
bool acted = false;
long actAfter = -1;  // the call that ends the set-up, if told
std::atomic<bool> told{false};

using SystemCall = long (*)(long, ...);
SystemCall realSyscall = nullptr;

void tellTheWaitingThread() {
    if (!told.exchange(true)) {
        realSyscall(SYS_tgkill, ::getpid(), waiting, SIGUSR1);
    }
}

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

void act(int) {
    if (trap) {
        realSyscall(SYS_dup, 0);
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
    tellTheWaitingThread();
    return nullptr;
}

__attribute__((constructor)) void setUp() {
    realSyscall = reinterpret_cast<SystemCall>(dlsym(RTLD_NEXT, "syscall"));
    waiting = static_cast<pid_t>(realSyscall(SYS_gettid));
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
    if (const char* after = std::getenv("HAND_OVER_AFTER")) {
        if (std::strcmp(after, "seccomp") == 0) actAfter = SYS_seccomp;
        if (std::strcmp(after, "landlock") == 0) actAfter = SYS_landlock_restrict_self;
    }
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
    if (static_cast<pid_t>(realSyscall(SYS_gettid)) == waiting && !acted) {
        acted = true;
        if (set("HAND_OVER_STRAY")) {
            realSyscall(SYS_tgkill, ::getpid(), waiting, SIGURG);
        }
        if (std::getenv("HAND_OVER_ACT") != nullptr && actAfter < 0) {
            pthread_t helper;
            if (real(&helper, nullptr, later, nullptr) == 0) pthread_detach(helper);
        }
    }
    return real(thread, attributes, routine, argument);
}

// The program makes its set-up's calls through syscall(3): the last of them
// tells the waiting thread to act, once it went through. The worker's
// Landlock is the one made on a thread other than the waiting one.
extern "C" long syscall(long number, ...) noexcept {
    va_list list;
    va_start(list, number);
    long args[6];
    for (long& arg : args) arg = va_arg(list, long);
    va_end(list);
    const long result = realSyscall(number, args[0], args[1], args[2], args[3], args[4], args[5]);
    if (number == actAfter && result == 0 && waiting != 0 &&
        static_cast<pid_t>(realSyscall(SYS_gettid)) != waiting) {
        tellTheWaitingThread();
    }
    return result;
}
