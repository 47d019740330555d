// SPDX-License-Identifier: MIT
#pragma once

#include <winsock2.h>

namespace porvanta::test {

// A socket of the test's own, bound to 127.0.0.1 on a port the system picks
// (a stream socket also listens), holding the port until destroyed.
class WinsockPort {
public:
    explicit WinsockPort(int type) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, type, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (type == SOCK_STREAM) listen(socket_, 4);
    }
    ~WinsockPort() {
        closesocket(socket_);
        WSACleanup();
    }
    WinsockPort(const WinsockPort&) = delete;
    WinsockPort& operator=(const WinsockPort&) = delete;

    SOCKET socket() const { return socket_; }
    int port() const { return port_; }

private:
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

// A loopback port of the type that nothing uses now.
inline int freeWinsockPort(int type) { return WinsockPort(type).port(); }

}  // namespace porvanta::test
