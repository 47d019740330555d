#pragma once

namespace porvanta::test {

// A port the system just handed out for the protocol (SOCK_STREAM or
// SOCK_DGRAM) and that is free again now: bind to port 0, read it back, close.
int freePort(int socketType);

// A TCP listener on 127.0.0.1 held by the test process itself.
class HeldPort {
public:
    explicit HeldPort(int socketType);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int port() const { return port_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace porvanta::test
