// SPDX-License-Identifier: MIT
#include "support/ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace porvanta::test {

namespace {

// A socket bound to address (host order) on `port`; 0 lets the system choose,
// and port is then the one it chose.
int bindAnyPort(int socketType, std::uint32_t host, bool reuse, int& port) {
    int fd = socket(AF_INET, socketType, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const int on = 1;
    if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

int bindLoopback(int socketType, int& port) {
    return bindAnyPort(socketType, INADDR_LOOPBACK, false, port);
}

}  // namespace

// A port the system hands out for port 0, or as the own end of a connect,
// can be handed out again between our close and the test's use of it, to
// a test running beside this one or to the program's own connects. The
// ports above the system's range of such ports are never handed out, and
// among test programs a lock on a file named for the port, held until this
// program ends, keeps each of them to one.
int freePort(int socketType) {
    int low = 32768;
    int high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const int first = high < 65535 ? high + 1 : 1024;
    const int last = high < 65535 ? 65535 : low - 1;
    const char* directory = "/tmp/porvanta-test-ports";
    mkdir(directory, 01777);
    chmod(directory, 01777);  // whatever this process's umask
    const int span = last - first + 1;
    const int offset = static_cast<int>(getpid() % span);
    for (int n = 0; n < span; ++n) {
        const int port = first + (offset + n) % span;
        const std::string name = std::string(directory) + "/" + std::to_string(port);
        const int lock = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0) continue;
        if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
            close(lock);
            continue;
        }
        // Free of both kinds now, closing connections included (no
        // SO_REUSEADDR); the lock stays with this program, on purpose.
        bool free = true;
        for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
            int taken = port;
            try {
                close(bindAnyPort(type, INADDR_ANY, false, taken));
            } catch (const std::runtime_error&) {
                free = false;
            }
        }
        if (free) return port;
        close(lock);
    }
    // None left: what the system hands out, as before.
    int port = 0;
    close(bindLoopback(socketType, port));
    return port;
}

int portInTimeWait(int count) {
    int port = 0;
    const int listener = bindAnyPort(SOCK_STREAM, INADDR_ANY, true, port);
    listen(listener, count);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool left = true;
    for (int n = 0; n < count && left; ++n) {
        const int client = socket(AF_INET, SOCK_STREAM, 0);
        int accepted = -1;
        left = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               (accepted = accept(listener, nullptr, nullptr)) >= 0;
        if (accepted >= 0) close(accepted);
        // Reading the end of the stream waits for the accepted side's FIN,
        // so that side is in TIME_WAIT once the client has closed too.
        char byte = 0;
        left = left && read(client, &byte, 1) == 0;
        close(client);
    }
    close(listener);
    return left ? port : 0;
}

HeldPort::HeldPort(int socketType) {
    fd_ = bindLoopback(socketType, port_);
    if (socketType == SOCK_STREAM) listen(fd_, 16);
}

HeldPort::~HeldPort() {
    if (fd_ >= 0) close(fd_);
}

BoundPort::BoundPort(int socketType, bool reuse, int port) : port_(port) {
    fd_ = bindAnyPort(socketType, INADDR_ANY, reuse, port_);
}

BoundPort::~BoundPort() { close(fd_); }

namespace {

// One look at /proc/PID/net/{tcp,udp}: lines of "sl local rem st ...", with
// the local address as HEXADDR:HEXPORT and the state in hex. True when a
// socket on the local port is in `state`, or in any state for -1.
bool anyInState(int port, int socketType, int pid, int state) {
    const std::string base = pid == 0 ? "/proc/self/net/" : "/proc/" + std::to_string(pid) + "/net/";
    std::ifstream table(base + (socketType == SOCK_STREAM ? "tcp" : "udp"));
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, shown;
        fields >> slot >> local >> remote >> shown;
        const auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
        if (state < 0 || std::stoi(shown, nullptr, 16) == state) return true;
    }
    return false;
}

bool waitFor(const std::function<bool()>& seen, int limitMilliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMilliseconds);
    while (!seen()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

bool waitBound(int port, int socketType, int pid, int limitMilliseconds) {
    const int state = socketType == SOCK_STREAM ? tcpListen : -1;
    return waitFor([&] { return anyInState(port, socketType, pid, state); }, limitMilliseconds);
}

bool waitTcpState(int port, int state, int limitMilliseconds) {
    return waitFor([&] { return anyInState(port, SOCK_STREAM, 0, state); }, limitMilliseconds);
}

bool listensNow(int port) { return anyInState(port, SOCK_STREAM, 0, tcpListen); }

}  // namespace porvanta::test
