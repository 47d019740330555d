// SPDX-License-Identifier: MIT
// What a receive makes of datagrams of every length, through the socket
// layer alone, so that one table runs on Berkeley sockets and on Winsock
// (under Wine): received is the datagram's length cut to the buffer, the
// first bytes are there, and the sender is known, whether it fit or not.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/net/socket.h"

namespace porvanta {
namespace {

using namespace std::chrono_literals;
using platform::SocketHandle;
using platform::SocketKind;

constexpr std::uint32_t loopback = 0x7f000001;

// A datagram socket bound to a port the system picks, with the socket
// library started for it.
struct Bound {
    SocketHandle handle = platform::invalidSocket;
    platform::Ipv4Endpoint at;
    Bound() {
        platform::startSockets();
        if (platform::openSocket(SocketKind::Datagram, handle) == 0 &&
            platform::bindAny(handle, SocketKind::Datagram, 0) == 0 &&
            platform::localEndpoint(handle, at) == 0) {
            at.address = loopback;
        }
    }
    ~Bound() {
        platform::closeSocket(handle);
        platform::releaseSockets();
    }
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;
};

struct Cut {
    const char* what;
    std::string sent;
    std::size_t capacity;
    std::size_t received;
};

const Cut cuts[] = {
    {"one byte", "c", 1, 1},
    {"two bytes into one", "cc", 1, 1},
    {"three bytes into one", "xyz", 1, 1},
    {"a thousand bytes into four", std::string(1000, 'q'), 4, 4},
    {"two bytes into eight", "ab", 8, 2},
    {"empty", "", 1, 0},
};

TEST(DatagramReceive, LongerDatagramIsCutToTheBufferOnEitherReceive) {
    for (const bool waiting : {false, true}) {
        for (const auto& c : cuts) {
            const std::string what = std::string(c.what) + (waiting ? ", already there" : "");
            Bound receiver;
            Bound sender;
            ASSERT_NE(receiver.at.port, 0) << what;
            ASSERT_NE(sender.at.port, 0) << what;
            ASSERT_EQ(platform::setReceiveTimeout(receiver.handle, 3000), 0) << what;
            ASSERT_EQ(platform::sendTo(sender.handle, c.sent.data(), c.sent.size(), receiver.at), 0)
                << what;
            char buffer[8] = {};
            std::size_t received = 99;
            platform::DatagramEnds ends;
            int error = 0;
            if (waiting) {
                error = platform::receiveWaiting(receiver.handle, buffer, c.capacity, received, ends);
                for (int tries = 0; tries < 300 && platform::isNothingWaiting(error); ++tries) {
                    std::this_thread::sleep_for(10ms);
                    error = platform::receiveWaiting(receiver.handle, buffer, c.capacity, received, ends);
                }
            } else {
                error = platform::receiveFrom(receiver.handle, buffer, c.capacity, received, ends);
            }
            EXPECT_EQ(error, 0) << what;
            EXPECT_EQ(received, c.received) << what;
            EXPECT_EQ(std::string(buffer, received), c.sent.substr(0, c.received)) << what;
            EXPECT_EQ(ends.remote, sender.at) << what << ": the sender, which the prober checks";
        }
    }
}

}  // namespace
}  // namespace porvanta
