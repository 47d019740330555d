// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace porvanta::test {

// A datagram socket of the test's own on a loopback address (127.0.0.1
// unless told), standing in for an ordinary peer that sends or answers
// whatever a case needs. It sends to 127.0.0.1.
class UdpPeer {
public:
    struct Datagram {
        std::string bytes;
        int port = 0;  // the sender's
        std::chrono::steady_clock::time_point at;
    };

    explicit UdpPeer(int port = 0, const char* address = "127.0.0.1");  // port 0: any free one
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    int port() const { return port_; }
    void sendTo(int port, const std::string& bytes) const;
    std::optional<Datagram> receive(std::chrono::milliseconds limit) const;

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace porvanta::test
