// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/net/socket.h"

namespace porvanta {

// What one probe met on its way, for the console to tell beside the result:
// the ends of its attempts counted by kind, and the one failure that ended
// it with what the system said. The worker writes it as it goes; the
// waiting thread reads the counts at any time, and the rest once the worker
// has finished the attempt itself (what it stores before finish() is
// visible once the state reads Finished). Nothing here sends anything.
class ProbeReport {
public:
    // How one attempt (a connect, or a datagram) ended without getting
    // through.
    enum class Outcome {
        Refused,             // TCP: a reset; UDP: the host's port-unreachable report
        NoAnswer,            // nothing came back in time
        HostUnreachable,
        NetworkUnreachable,
        Prohibited,          // a firewall rejected it with admin-prohibited
        RefusedHere,         // this computer's firewall refused to send it
        Failed,              // any other error (lastError says which)
        WrongAnswer,         // UDP: an answer holding another byte
        PortRejected,        // TCP: the host's port-unreachable report, not a reset
        RejectedOnTheWay,    // a router's port-unreachable report
        ProtocolUnreachable,
        TimeExceeded,        // its time to live ran out on the way
        OtherReport,         // a report of a rarer kind (otherReport says which)
        // Unreachable, where the system cannot tell a firewall's reject
        // from it (platform::AttemptEnd).
        HostUnreachableOrProhibited,
        NetworkUnreachableOrProhibited,
    };
    static constexpr int outcomeCount = 15;

    enum class Phase { Starting, LookingUp, Probing, Listening };

    // What the run was asked to do, as the worker read it, first thing: the
    // lines name what the worker used (the dialog may change its settings
    // while a run goes on). protocol: 0 TCP, 1 UDP. By the worker, once.
    void began(bool remote, const char* host, int port, int protocol);

    // Local mode.
    void lookingUp();
    void resolved(std::uint32_t address);
    void lookupFailed(platform::LookupFailure why);
    // One attempt begins on this socket: counted, and the system asked to
    // keep the network's reports for it, so that its end can be told apart.
    void attemptStarted(platform::SocketHandle socket);
    // It ended with this error (0: it got through), or as this outcome.
    void attemptEnded(platform::SocketHandle socket, int error);
    void attemptEnded(Outcome outcome);

    // Remote mode: the port is taken and the wait for a probe begins; or
    // another socket holds it (its holder is looked up here, before any
    // confinement).
    void listening();
    void portHeld(platform::SocketKind kind, std::uint16_t port);
    // The one datagram that came was empty.
    void emptyDatagram(const platform::Ipv4Endpoint& from);

    // A set-up call failed and ended the probe (socket, bind, listen...).
    void failed(const char* call, int error);

    // Keeps the counts as they stand when the result is known, in step with
    // each other (every attempt counted is one started), and shows those
    // from then on. By whichever thread completes the probe, once.
    void seal();

    // False until began(); the run's words below are read only after.
    bool hasBegun() const { return begun_.load(); }
    bool remote() const { return remote_; }
    bool datagram() const { return protocol_ == 1; }
    const char* host() const { return host_.c_str(); }
    int port() const { return port_; }

    Phase phase() const { return static_cast<Phase>(phase_.load()); }
    bool isResolved() const { return resolved_.load(); }
    std::uint32_t address() const { return address_.load(); }
    int attempts() const;
    int count(Outcome outcome) const;
    // The order in which each kind was first met: 0 for never.
    int firstMet(Outcome outcome) const;
    // The error of the last attempt that ended as Failed.
    int lastError() const { return lastError_.load(); }
    // The address of the first router (neither the target nor this
    // computer) whose report ended an attempt of this kind: 0 for none.
    std::uint32_t reportedBy(Outcome outcome) const;
    // The ICMP type and code of the first report of a rarer kind, as
    // type * 256 + code.
    int otherReport() const { return otherReport_.load(); }

    // Read once the worker has finished the attempt itself.
    platform::LookupFailure lookupFailure() const { return lookupFailure_; }
    const char* failedCall() const { return failedCall_; }
    int failedError() const { return failedError_; }
    bool holderFound() const { return holderFound_; }
    const platform::PortHolder& holder() const { return holder_; }
    bool emptyDatagramCame() const { return emptyDatagramCame_; }
    const platform::Ipv4Endpoint& emptyDatagramSender() const { return emptySender_; }

private:
    void count(Outcome outcome, int error, std::uint32_t router = 0);

    std::atomic<int> phase_{static_cast<int>(Phase::Starting)};
    std::atomic<bool> resolved_{false};
    std::atomic<std::uint32_t> address_{0};
    std::atomic<int> attempts_{0};
    std::atomic<int> counts_[outcomeCount] = {};
    std::atomic<int> firstMet_[outcomeCount] = {};
    std::atomic<int> kindsMet_{0};
    std::atomic<int> lastError_{0};
    // Written before begun_ is set, read only after it reads true.
    std::atomic<bool> begun_{false};
    bool remote_ = false;
    std::string host_;
    int port_ = 0;
    int protocol_ = 0;
    std::atomic<std::uint32_t> reportedBy_[outcomeCount] = {};
    std::atomic<int> otherReport_{0};

    // Written before sealed_ is set, read only after it reads true.
    std::atomic<bool> sealed_{false};
    int sealedAttempts_ = 0;
    int sealedCounts_[outcomeCount] = {};
    int sealedFirstMet_[outcomeCount] = {};
    std::uint32_t sealedReportedBy_[outcomeCount] = {};

    platform::LookupFailure lookupFailure_ = platform::LookupFailure::None;
    const char* failedCall_ = nullptr;
    int failedError_ = 0;
    bool holderFound_ = false;
    platform::PortHolder holder_;
    bool emptyDatagramCame_ = false;
    platform::Ipv4Endpoint emptySender_;
};

}  // namespace porvanta
