// SPDX-License-Identifier: MIT
// The POSIX socket layer's own promises, where the workers cannot show them:
// what is left on a datagram socket after an unreachable report, and which
// sockets may share a port with the listener's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/net/socket.h"
#include "support/ports.h"

namespace porvanta {
namespace {

using platform::SocketHandle;
using platform::SocketKind;

struct OwnedSocket {
    SocketHandle handle = platform::invalidSocket;
    ~OwnedSocket() { platform::closeSocket(handle); }
    int fd() const { return static_cast<int>(handle); }
};

// Each report must end the pending receive and then be gone: one left in
// the error queue keeps poll() reporting an error, and a full queue drops
// later reports so that a receive would never wake again.
TEST(DatagramSocket, UnreachableReportEndsTheReceiveAndLeavesNothingBehind) {
    OwnedSocket probe;
    ASSERT_EQ(platform::openSocket(SocketKind::Datagram, probe.handle), 0);
    ASSERT_EQ(platform::watchUnreachable(probe.handle), 0);
    // A bounded receive, so that a missing report fails the case instead of
    // hanging it.
    ASSERT_EQ(platform::setReceiveTimeout(probe.handle, 3000), 0);
    const platform::Ipv4Endpoint closed{INADDR_LOOPBACK,
                                        static_cast<std::uint16_t>(test::freePort(SOCK_DGRAM))};
    for (int round = 0; round < 3; ++round) {
        const unsigned char byte = 0x63;
        ASSERT_EQ(platform::sendTo(probe.handle, &byte, 1, closed), 0) << round;
        unsigned char reply = 0;
        std::size_t received = 0;
        platform::DatagramEnds sender;
        EXPECT_EQ(platform::receiveFrom(probe.handle, &reply, 1, received, sender), ECONNREFUSED)
            << round;
        pollfd state{probe.fd(), POLLIN, 0};
        EXPECT_EQ(poll(&state, 1, 0), 0) << "round " << round << ": revents " << state.revents;
    }
}

// An answer that waits behind an unreachable report: Linux hands out the
// report first, and the answer only to the receive after it. Neither kind
// of receive may lose it, and one that finds nothing returns at once.
TEST(DatagramSocket, WaitingAnswerIsReadAfterTheReportBeforeIt) {
    OwnedSocket probe;
    ASSERT_EQ(platform::openSocket(SocketKind::Datagram, probe.handle), 0);
    ASSERT_EQ(platform::watchUnreachable(probe.handle), 0);
    ASSERT_EQ(platform::bindAny(probe.handle, SocketKind::Datagram, 0), 0);
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ASSERT_EQ(getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&own), &length), 0);
    OwnedSocket answerer;
    ASSERT_EQ(platform::openSocket(SocketKind::Datagram, answerer.handle), 0);
    const unsigned char byte = 0x63;
    ASSERT_EQ(platform::sendTo(answerer.handle, &byte, 1, {INADDR_LOOPBACK, ntohs(own.sin_port)}), 0);
    const platform::Ipv4Endpoint closed{INADDR_LOOPBACK,
                                        static_cast<std::uint16_t>(test::freePort(SOCK_DGRAM))};
    ASSERT_EQ(platform::sendTo(probe.handle, &byte, 1, closed), 0);
    pollfd state{probe.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&state, 1, 3000), 1);

    unsigned char reply = 0;
    std::size_t received = 0;
    platform::DatagramEnds sender;
    EXPECT_EQ(platform::receiveWaiting(probe.handle, &reply, 1, received, sender), ECONNREFUSED);
    EXPECT_EQ(platform::receiveWaiting(probe.handle, &reply, 1, received, sender), 0);
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(reply, byte);
    const auto started = std::chrono::steady_clock::now();
    const int error = platform::receiveWaiting(probe.handle, &reply, 1, received, sender);
    EXPECT_TRUE(platform::isNothingWaiting(error)) << "receive gave " << error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
}

// The connector's second of silence: a receive that hears nothing fails
// once its time-out has passed, instead of waiting on.
TEST(DatagramSocket, SilentReceiveFailsWhenItsTimeOutPasses) {
    OwnedSocket probe;
    ASSERT_EQ(platform::openSocket(SocketKind::Datagram, probe.handle), 0);
    ASSERT_EQ(platform::bindAny(probe.handle, SocketKind::Datagram, 0), 0);
    ASSERT_EQ(platform::setReceiveTimeout(probe.handle, 300), 0);
    unsigned char byte = 0;
    std::size_t received = 0;
    platform::DatagramEnds sender;
    const auto started = std::chrono::steady_clock::now();
    const int error = platform::receiveFrom(probe.handle, &byte, 1, received, sender);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(error == EAGAIN || error == EWOULDBLOCK) << "receive gave " << error;
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
}

// Bound to the wildcard address with SO_REUSEADDR, the way a careless peer
// might; the listener's datagram socket must not share the port with it.
TEST(ListeningSocket, DatagramPortIsNeverSharedWithAReusingHolder) {
    const test::BoundPort holder(SOCK_DGRAM, true);
    OwnedSocket listener;
    ASSERT_EQ(platform::openSocket(SocketKind::Datagram, listener.handle), 0);
    const int error = platform::bindAny(listener.handle, SocketKind::Datagram,
                                        static_cast<std::uint16_t>(holder.port()));
    EXPECT_TRUE(platform::isAddressInUse(error)) << "bind gave " << error;
}

}  // namespace
}  // namespace porvanta
