// SPDX-License-Identifier: MIT
#include "udp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace porvanta::test {

namespace {
// Gives a test a UDP socket on loopback for sending bytes and waiting up to a limit for a
// datagram. The constructor binds the descriptor and records its port, sending and receiving share
// that descriptor, and the destructor closes it. Callers see ports in host byte order.
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}
}  // namespace

UdpPeer::UdpPeer(int port, const char* own) {
    // Close-on-exec: a program started later must not inherit the socket,
    // or the port would stay open after the peer has closed it.
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    inet_pton(AF_INET, own, &address.sin_addr);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("udp peer: cannot bind");
    }
    // With port 0 the kernel picks the port during bind, so the real number has to be asked for
    // afterwards.
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

UdpPeer::~UdpPeer() { close(fd_); }

void UdpPeer::sendTo(int port, const std::string& bytes) const {
    const sockaddr_in address = loopback(port);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
           sizeof address);
}

std::optional<UdpPeer::Datagram> UdpPeer::receive(std::chrono::milliseconds limit) const {
    pollfd ready{fd_, POLLIN, 0};
    // A timeout gives 0 and an error -1, and both end as no datagram. A negative limit waits
    // without end.
    if (poll(&ready, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char buffer[256];
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    const ssize_t count =
        recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    // Only a negative count is a failure: 0 is an empty datagram and is returned with empty bytes.
    if (count < 0) return std::nullopt;
    // The explicit count keeps zero bytes inside the data. The time is taken after the read, so it
    // includes any delay before this thread woke.
    return Datagram{std::string(buffer, static_cast<std::size_t>(count)), ntohs(sender.sin_port),
                    std::chrono::steady_clock::now()};
}

}  // namespace porvanta::test
