#include "support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace porvanta::test {

namespace {

int bindLoopback(int socketType, int& port) {
    int fd = socket(AF_INET, socketType, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

int freePort(int socketType) {
    int port = 0;
    close(bindLoopback(socketType, port));
    return port;
}

HeldPort::HeldPort(int socketType) {
    fd_ = bindLoopback(socketType, port_);
    if (socketType == SOCK_STREAM) listen(fd_, 16);
}

HeldPort::~HeldPort() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace porvanta::test
