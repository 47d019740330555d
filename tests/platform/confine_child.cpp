// SPDX-License-Identifier: MIT
// A child process for the confinement tests: confines itself through the
// console's own code, then tries one thing that a confined probe must not
// do (or must still do), and tells what became of it.
//
//   confine_child STEPS SIDE PROTOCOL PORT ACTION [TARGET-PORT]
//     STEPS     all, or some of nnp,landlock,filter joined by commas
//     SIDE      local or remote; PROTOCOL tcp or udp; PORT the probe's port
//     ACTION    open, exec, unix, netlink, netlink-route, connect,
//               exec-memory, ioctl, abort, stack-smash
//
// First line: "held" and the steps that took hold, and "abi=N", Landlock's
// ABI. Then, if the call came back, "ACTION: 0" or "ACTION: ERRNO-NAME".
// A call the filter refuses ends the process as the program ends then.
#include <fcntl.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/confinement.h"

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

int act(const std::string& action, const char* self, int targetPort) {
    if (action == "open") {
        const int fd = ::open(self, O_RDONLY);
        return fd >= 0 ? 0 : errno;
    }
    if (action == "exec") {
        ::execl("/bin/true", "true", static_cast<char*>(nullptr));
        return errno;
    }
    if (action == "unix") return socketOf(AF_UNIX, SOCK_STREAM, 0);
    if (action == "netlink") return socketOf(AF_NETLINK, SOCK_DGRAM, NETLINK_SOCK_DIAG);
    if (action == "netlink-route") return socketOf(AF_NETLINK, SOCK_DGRAM, NETLINK_ROUTE);
    if (action == "connect") return connectTo(targetPort);
    if (action == "exec-memory") {
        void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return page != MAP_FAILED ? 0 : errno;
    }
    if (action == "ioctl") {
        int waiting = 0;
        return ::ioctl(1, FIONREAD, &waiting) == 0 ? 0 : errno;
    }
    if (action == "abort") std::abort();
    if (action == "stack-smash") __stack_chk_fail();
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fputs("usage: confine_child STEPS SIDE PROTOCOL PORT ACTION [TARGET-PORT]\n", stderr);
        return 2;
    }
    platform::ProbeScope scope;
    scope.remote = std::string(argv[2]) == "remote";
    scope.kind = std::string(argv[3]) == "tcp" ? platform::SocketKind::Stream
                                                : platform::SocketKind::Datagram;
    scope.port = static_cast<std::uint16_t>(std::atoi(argv[4]));
    const std::string action = argv[5];
    const int targetPort = argc > 6 ? std::atoi(argv[6]) : 0;

    const auto outcome = confineToProbe(scope, parseSteps(argv[1]));
    std::printf("held%s%s%s abi=%d\n", (outcome.held & platform::NoNewPrivileges) ? " nnp" : "",
                (outcome.held & platform::FileAndPortRules) ? " landlock" : "",
                (outcome.held & platform::SystemCallFilter) ? " filter" : "", outcome.landlockAbi);
    std::fflush(stdout);

    const int error = act(action, argv[0], targetPort);
    const char* name = error == 0 ? "0" : strerrorname_np(error);
    std::printf("%s: %s\n", action.c_str(), name != nullptr ? name : "?");
    return 0;
}
