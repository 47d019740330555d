// SPDX-License-Identifier: MIT
// A child process for the confinement tests: confines itself through the
// console's own code, as the console does (prepared on the main thread,
// confined by a worker once "set up"), then tries one thing that a
// confined probe must not do (or must still do) from one of the two
// threads, and tells what became of it.
//
//   confine_child STEPS SIDE PROTOCOL PORT ACTION [TARGET-PORT [THREAD]]
//     STEPS     all, or some of nnp,landlock,filter joined by commas
//     SIDE      local or remote; PROTOCOL tcp or udp; PORT the probe's port
//     ACTION    see act() below
//     THREAD    worker (the default: the thread that confined the process)
//               or main (the one that waits)
//
// First line, from the worker once confined: "held" and the steps that
// took hold, and "abi=N", Landlock's ABI. Then, if the call came back,
// "ACTION: 0" or "ACTION: ERRNO-NAME". A call the filter traps ends the
// process as the program ends then.
#include <fcntl.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/confinement.h"
#include "platform/process/thread.h"

extern "C" void __stack_chk_fail();

namespace {

using namespace porvanta;

unsigned parseSteps(const std::string& words) {
    if (words == "all") {
        return platform::everyConfineStep;
    }
    unsigned steps = 0;
    if (words.find("nnp") != std::string::npos) steps |= platform::NoNewPrivileges;
    if (words.find("landlock") != std::string::npos) steps |= platform::FileAndPortRules;
    if (words.find("filter") != std::string::npos) steps |= platform::SystemCallFilter;
    return steps;
}

// 0, or the errno of the call that failed.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return errno;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int socketOf(int family, int type, int protocol) {
    const int fd = ::socket(family, type, protocol);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

int returned(long result) { return result >= 0 ? 0 : errno; }

void* idle(void*) { return nullptr; }

// Read before the confinement, which has no getppid.
pid_t parent = 0;

int act(const std::string& action, const char* self, int targetPort) {
    if (action == "open") return returned(::open(self, O_RDONLY));
    if (action == "exec") {
        ::execl("/bin/true", "true", static_cast<char*>(nullptr));
        return errno;
    }
    if (action == "unix") return socketOf(AF_UNIX, SOCK_STREAM, 0);
    if (action == "netlink") return socketOf(AF_NETLINK, SOCK_DGRAM, NETLINK_SOCK_DIAG);
    if (action == "netlink-route") return socketOf(AF_NETLINK, SOCK_DGRAM, NETLINK_ROUTE);
    if (action == "raw") return socketOf(AF_INET, SOCK_RAW, IPPROTO_UDP);
    if (action == "protocol") return socketOf(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (action == "flags") return socketOf(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (action == "connect") return connectTo(targetPort);
    if (action == "exec-memory") {
        void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return page != MAP_FAILED ? 0 : errno;
    }
    if (action == "ioctl") {
        int waiting = 0;
        return returned(::ioctl(1, FIONREAD, &waiting));
    }
    // Signals to another process: the test's own, with signal 0, which
    // only asks whether it could be sent.
    if (action == "tgkill") return returned(::syscall(SYS_tgkill, parent, parent, 0));
    if (action == "tkill") return returned(::syscall(SYS_tkill, parent, 0));
    if (action == "stat") {
        struct stat status {};
        return returned(::stat("/etc/passwd", &status));
    }
    if (action == "statx") {
        struct statx status {};
        return returned(::statx(AT_FDCWD, "/etc/passwd", 0, STATX_SIZE, &status));
    }
    if (action == "fstat") {
        struct stat status {};
        return returned(::fstat(1, &status));
    }
    if (action == "name") return returned(::prctl(PR_SET_NAME, "renamed", 0, 0, 0));
    if (action == "block-signals") {
        sigset_t all;
        sigfillset(&all);
        return pthread_sigmask(SIG_BLOCK, &all, nullptr);
    }
    if (action == "thread") {
        pthread_t thread;
        const int error = pthread_create(&thread, nullptr, idle, nullptr);
        if (error == 0) {
            pthread_join(thread, nullptr);  // the thread sanitizer reports one left behind
        }
        return error;
    }
    if (action == "abort") std::abort();
    if (action == "stack-smash") __stack_chk_fail();
    return -1;
}

struct Run {
    platform::ProbeScope scope;
    unsigned steps = 0;
    std::string action;
    const char* self = nullptr;
    int targetPort = 0;
    bool onWorker = true;
};

void report(const std::string& action, int error) {
    const char* name = error == 0 ? "0" : strerrorname_np(error);
    std::printf("%s: %s\n", action.c_str(), name != nullptr ? name : "?");
    std::fflush(stdout);
}

// The hand-over between the two threads, as the console's wait serves it:
// the main thread runs the worker's step while it waits for the worker.
platform::Rendezvous meeting;
const std::function<void()>* handedStep = nullptr;
enum : unsigned { StepPosted = 1, StepDone = 2, WorkerDone = 4 };

void* worker(void* argument) {
    const Run& run = *static_cast<const Run*>(argument);
    const auto outcome = confineToProbe(run.scope, run.steps, [](const std::function<void()>& step) {
        handedStep = &step;
        meeting.post(StepPosted);
        meeting.waitFor(StepDone, -1);
        return true;
    });
    std::printf("held%s%s%s abi=%d\n", (outcome.held & platform::NoNewPrivileges) ? " nnp" : "",
                (outcome.held & platform::FileAndPortRules) ? " landlock" : "",
                (outcome.held & platform::SystemCallFilter) ? " filter" : "", outcome.landlockAbi);
    std::fflush(stdout);
    if (run.onWorker) {
        report(run.action, act(run.action, run.self, run.targetPort));
    }
    meeting.post(WorkerDone);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fputs("usage: confine_child STEPS SIDE PROTOCOL PORT ACTION [TARGET-PORT [THREAD]]\n", stderr);
        return 2;
    }
    Run run;
    run.scope.remote = std::string(argv[2]) == "remote";
    run.scope.kind = std::string(argv[3]) == "tcp" ? platform::SocketKind::Stream
                                                    : platform::SocketKind::Datagram;
    run.scope.port = static_cast<std::uint16_t>(std::atoi(argv[4]));
    run.steps = parseSteps(argv[1]);
    run.action = argv[5];
    run.self = argv[0];
    run.targetPort = argc > 6 ? std::atoi(argv[6]) : 0;
    run.onWorker = argc <= 7 || std::string(argv[7]) != "main";

    parent = ::getppid();
    prepareToConfine(run.steps);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, worker, &run) != 0) {
        return 3;
    }
    while ((meeting.waitFor(StepPosted | WorkerDone, -1) & WorkerDone) == 0) {
        if (meeting.withdraw(StepPosted) != 0) {
            (*handedStep)();
            meeting.post(StepDone);
        }
    }
    if (pthread_join(thread, nullptr) != 0) {
        return 3;
    }
    if (!run.onWorker) {
        report(run.action, act(run.action, run.self, run.targetPort));
    }
    return 0;
}
