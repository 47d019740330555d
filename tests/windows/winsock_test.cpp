// SPDX-License-Identifier: MIT
// The Winsock side of the socket layer and the workers on it, run as a
// Windows program. Only behaviour that Windows documents and Wine shares is
// asserted; where Wine is known to differ (the error a UDP probe of a closed
// port sees) nothing is.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <thread>

#include "platform/net/socket.h"
#include "support/faults.h"
#include "probe/listener.h"
#include "probe/netprocess.h"
#include "settings/option.h"
#include "winsock_port.h"

namespace porvanta {
namespace {

using namespace std::chrono_literals;

using test::WinsockPort;

class Winsock : public ::testing::Test {
protected:
    void SetUp() override { option::reset(); }
    void TearDown() override {
        test::clearSocketFaults();
        option::reset();
    }

    static void listenOn(int port) {
        option::setRemote(1);
        option::setProtocol(0);
        option::setPort(port);
    }
};

TEST_F(Winsock, HeldPortFailsTheBindWithAddressInUse) {
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        WinsockPort holder(type);
        const auto kind =
            type == SOCK_STREAM ? platform::SocketKind::Stream : platform::SocketKind::Datagram;
        ASSERT_EQ(platform::startSockets(), 0);
        platform::SocketHandle socket = platform::invalidSocket;
        ASSERT_EQ(platform::openSocket(kind, socket), 0);
        const int error = platform::bindAny(socket, kind, static_cast<std::uint16_t>(holder.port()));
        EXPECT_EQ(error, WSAEADDRINUSE) << "type " << type;
        EXPECT_TRUE(platform::isAddressInUse(error));
        platform::closeSocket(socket);
        platform::releaseSockets();

        // And the listener worker turns it into PortInUse.
        option::setRemote(1);
        option::setProtocol(type == SOCK_STREAM ? 0 : 1);
        option::setPort(holder.port());
        auto probe = netprocess::create();
        listenWorker(*probe);
        EXPECT_EQ(probe->getState(), netprocess::Finished);
        EXPECT_EQ(probe->getResult(), PortInUse) << "type " << type;
    }
    EXPECT_FALSE(platform::isAddressInUse(WSAEACCES));
}

// Each worker run starts and releases the library for itself: one run
// ending must not pull the sockets from under another that is still going.
TEST_F(Winsock, StartAndReleaseAreCountedPerRun) {
    ASSERT_EQ(platform::startSockets(), 0);
    ASSERT_EQ(platform::startSockets(), 0);
    platform::releaseSockets();
    platform::SocketHandle socket = platform::invalidSocket;
    EXPECT_EQ(platform::openSocket(platform::SocketKind::Datagram, socket), 0);
    platform::closeSocket(socket);
    platform::releaseSockets();
}

// Winsock reports a datagram that does not fit the buffer (MSG_TRUNC or
// WSAEMSGSIZE); the socket layer cuts it to its first byte, as Berkeley
// sockets do, and the listener echoes that byte and is Established.
TEST_F(Winsock, ListenerEchoesTheFirstByteOfALongerDatagram) {
    WinsockPort sender(SOCK_DGRAM);
    const int port = test::freeWinsockPort(SOCK_DGRAM);
    option::setRemote(1);
    option::setProtocol(1);
    option::setPort(port);
    auto probe = netprocess::create();
    std::thread worker([probe] { listenWorker(*probe); });

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<u_short>(port));
    // The listener binds at once; repeat the datagram a few times in case it
    // is not there yet (it serves only the first one that arrives).
    for (int attempt = 0; attempt < 20 && probe->getState() != netprocess::Finished; ++attempt) {
        sendto(sender.socket(), "xyz", 3, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
        std::this_thread::sleep_for(100ms);
    }
    worker.join();
    EXPECT_EQ(probe->getResult(), Established);

    const DWORD wait = 2000;
    setsockopt(sender.socket(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait),
               sizeof wait);
    char reply[4] = {};
    EXPECT_EQ(recv(sender.socket(), reply, sizeof reply, 0), 1) << "the first byte comes back";
    EXPECT_EQ(reply[0], 'x');
}

// Winsock can only refuse a listen on a port taken after the bind where
// sockets share ports, which the listener never allows and Wine cannot show;
// the seam gives its error. Address in use is PortInUse however it comes.
TEST_F(Winsock, ListenRefusedWithAddressInUseIsPortInUse) {
    const struct {
        int error;
        int code;
    } cases[] = {{WSAEADDRINUSE, PortInUse}, {WSAEINVAL, Failure}, {WSAENOBUFS, Failure}};
    for (const auto& c : cases) {
        listenOn(test::freeWinsockPort(SOCK_STREAM));
        test::failListen(c.error);
        auto probe = netprocess::create();
        listenWorker(*probe);
        EXPECT_EQ(probe->getResult(), c.code) << "error " << c.error;
    }
}

// A connection that its client reset before accept() took it (Windows says
// WSAECONNRESET) is not the listener's failure: it waits for the next one.
TEST_F(Winsock, ListenerAcceptsPastTheErrorsOfOneConnection) {
    for (const int error : {WSAECONNRESET, WSAECONNABORTED, WSAENETRESET, WSAEHOSTUNREACH}) {
        const int port = test::freeWinsockPort(SOCK_STREAM);
        listenOn(port);
        test::failAccept(error, 2);
        auto probe = netprocess::create();
        probe->start();
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(static_cast<u_short>(port));
        SOCKET client = INVALID_SOCKET;
        for (int attempt = 0; attempt < 100; ++attempt) {
            client = ::socket(AF_INET, SOCK_STREAM, 0);
            if (connect(client, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) break;
            closesocket(client);
            client = INVALID_SOCKET;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_NE(client, INVALID_SOCKET) << "error " << error;
        for (int waited = 0; waited < 250 && probe->getState() != netprocess::Finished; ++waited) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(probe->getState(), netprocess::Finished) << "error " << error;
        EXPECT_EQ(probe->getResult(), Established) << "error " << error;
        if (client != INVALID_SOCKET) closesocket(client);
        WSACleanup();
        probe->stop();
    }
    // An error of the listening socket itself ends the wait.
    listenOn(test::freeWinsockPort(SOCK_STREAM));
    test::failAccept(WSAENETDOWN, 1);
    auto probe = netprocess::create();
    listenWorker(*probe);
    EXPECT_EQ(probe->getResult(), Failure);
}

// The remote side learns, through WSARecvMsg and IP_PKTINFO, the address a
// datagram was sent to, and answers its sender through WSASendMsg with that
// address as the source. Under Wine the answer still comes, but from the
// address the routes pick: Wine passes no control data on to the system.
TEST_F(Winsock, DatagramBringsTheAddressItWasSentToAndIsAnswered) {
    ASSERT_EQ(platform::startSockets(), 0);
    platform::SocketHandle socket = platform::invalidSocket;
    ASSERT_EQ(platform::openSocket(platform::SocketKind::Datagram, socket), 0);
    ASSERT_EQ(platform::bindAny(socket, platform::SocketKind::Datagram, 0), 0);
    ASSERT_EQ(platform::watchDestination(socket), 0);
    platform::Ipv4Endpoint own;
    ASSERT_EQ(platform::localEndpoint(socket, own), 0);

    WinsockPort sender(SOCK_DGRAM);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
    target.sin_port = htons(own.port);
    ASSERT_EQ(sendto(sender.socket(), "c", 1, 0, reinterpret_cast<sockaddr*>(&target), sizeof target), 1);
    unsigned char byte = 0;
    std::size_t received = 0;
    platform::DatagramEnds ends;
    ASSERT_EQ(platform::setReceiveTimeout(socket, 5000), 0);
    ASSERT_EQ(platform::receiveFrom(socket, &byte, 1, received, ends), 0);
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(ends.localAddress, 0x7f000002u);
    EXPECT_EQ(ends.remote.address, static_cast<std::uint32_t>(INADDR_LOOPBACK));
    EXPECT_EQ(ends.remote.port, sender.port());

    EXPECT_EQ(platform::sendAnswer(socket, &byte, 1, ends), 0);
    const DWORD wait = 5000;
    setsockopt(sender.socket(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait),
               sizeof wait);
    char reply[4] = {};
    EXPECT_EQ(recv(sender.socket(), reply, sizeof reply, 0), 1);
    EXPECT_EQ(reply[0], 'c');
    platform::closeSocket(socket);
    platform::releaseSockets();
}

}  // namespace
}  // namespace porvanta
