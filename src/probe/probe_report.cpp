// SPDX-License-Identifier: MIT
#include "probe/probe_report.h"

namespace porvanta {

// Tallies how the attempts of one run ended, so that a waiting thread can read the figures while
// the worker still writes them. An attempt is counted at its start, its end is sorted into an
// outcome, and the private count() adds it to that outcome's slot. Once seal() has copied the
// tallies, the getters for attempts, counts, ranks and routers return the copies, whatever a late
// worker still adds.
void ProbeReport::lookingUp() { phase_.store(static_cast<int>(Phase::LookingUp)); }

// begun_ is stored last because the fields before it are plain: set earlier, it would let a reader
// meet a half-written host_. A null host is kept as an empty string.
void ProbeReport::began(bool remote, const char* host, int port, int protocol) {
    remote_ = remote;
    host_ = host != nullptr ? host : "";
    port_ = port;
    protocol_ = protocol;
    begun_.store(true);
}

// The address goes in before the flag, so whoever sees isResolved() true also reads the address.
void ProbeReport::resolved(std::uint32_t address) {
    address_.store(address);
    resolved_.store(true);
    phase_.store(static_cast<int>(Phase::Probing));
}

void ProbeReport::lookupFailed(platform::LookupFailure why) { lookupFailure_ = why; }

void ProbeReport::attemptStarted(platform::SocketHandle socket) {
    // Best effort: without the reports a prohibited destination reads as
    // an unreachable one.
    platform::watchUnreachable(socket);
    attempts_.fetch_add(1);
}

void ProbeReport::attemptEnded(platform::SocketHandle socket, int error) {
    platform::NetworkReport network;
    const platform::AttemptEnd end = platform::attemptEnd(socket, error, &network);
    // A report from neither the target nor this computer came from a router
    // on the way.
    const std::uint32_t router =
        network.seen && !network.fromHere && network.sender != address_.load() ? network.sender : 0;
    // Reached leaves without counting, so the outcomes can add up to less than attempts().
    switch (end) {
    case platform::AttemptEnd::Reached:
        return;
    case platform::AttemptEnd::Refused:
    case platform::AttemptEnd::PortUnreachable:
        if (router != 0) {
            return count(Outcome::RejectedOnTheWay, error, router);
        }
        // A closed TCP port answers with a reset; a report that it is
        // closed is a firewall's reject. A closed UDP port has no other way.
        return count(end == platform::AttemptEnd::PortUnreachable && !datagram()
                         ? Outcome::PortRejected
                         : Outcome::Refused,
                     error);
    case platform::AttemptEnd::NoAnswer:
        return count(Outcome::NoAnswer, error);
    case platform::AttemptEnd::HostUnreachable:
        return count(Outcome::HostUnreachable, error, router);
    case platform::AttemptEnd::NetworkUnreachable:
        return count(Outcome::NetworkUnreachable, error, router);
    case platform::AttemptEnd::Prohibited:
        return count(Outcome::Prohibited, error, router);
    case platform::AttemptEnd::RefusedHere:
        return count(Outcome::RefusedHere, error);
    case platform::AttemptEnd::ProtocolUnreachable:
        return count(Outcome::ProtocolUnreachable, error, router);
    case platform::AttemptEnd::TimeExceeded:
        return count(Outcome::TimeExceeded, error, router);
    case platform::AttemptEnd::OtherReport: {
        int none = 0;
        // Only the first report is kept, as the exchange succeeds only while the value is 0. Type
        // 3 with code 13 is stored as 3 * 256 + 13 = 781.
        otherReport_.compare_exchange_strong(none, network.type * 256 + network.code);
        return count(Outcome::OtherReport, error, router);
    }
    case platform::AttemptEnd::Other:
        return count(Outcome::Failed, error);
    case platform::AttemptEnd::HostUnreachableOrProhibited:
        return count(Outcome::HostUnreachableOrProhibited, error);
    case platform::AttemptEnd::NetworkUnreachableOrProhibited:
        return count(Outcome::NetworkUnreachableOrProhibited, error);
    }
}

void ProbeReport::attemptEnded(Outcome outcome) { count(outcome, 0); }

// The outcome's enum value is the array index, so a new Outcome needs outcomeCount raised with it.
void ProbeReport::count(Outcome outcome, int error, std::uint32_t router) {
    const auto index = static_cast<int>(outcome);
    if (outcome == Outcome::Failed) {
        lastError_.store(error);
    }
    if (router != 0) {
        std::uint32_t none = 0;
        reportedBy_[index].compare_exchange_strong(none, router);
    }
    // Only the worker counts, so a kind is first met once.
    if (counts_[index].fetch_add(1) == 0) {
        // Ranks start at 1, leaving 0 for never met: NoAnswer, NoAnswer, Refused gives NoAnswer 1
        // and Refused 2.
        firstMet_[index].store(kindsMet_.fetch_add(1) + 1);
    }
}

void ProbeReport::listening() { phase_.store(static_cast<int>(Phase::Listening)); }

// The holder is kept in plain members, so this has to run before the worker's finish(), whose
// state store makes them visible.
void ProbeReport::portHeld(platform::SocketKind kind, std::uint16_t port) {
    holderFound_ = platform::findPortHolder(kind, port, holder_);
}

void ProbeReport::emptyDatagram(const platform::Ipv4Endpoint& from) {
    emptyDatagramCame_ = true;
    emptySender_ = from;
}

void ProbeReport::seal() {
    // The counts first, then the attempts: every end counted was started
    // before it, so the ends never outnumber the attempts.
    for (int index = 0; index < outcomeCount; ++index) {
        sealedCounts_[index] = counts_[index].load();
        // A worker still running may count a kind's first end just after its count was copied as
        // 0; the test keeps that kind's rank and router at 0 too.
        sealedFirstMet_[index] = sealedCounts_[index] > 0 ? firstMet_[index].load() : 0;
        sealedReportedBy_[index] = sealedCounts_[index] > 0 ? reportedBy_[index].load() : 0;
    }
    sealedAttempts_ = attempts_.load();
    sealed_.store(true);
}

int ProbeReport::attempts() const {
    return sealed_.load() ? sealedAttempts_ : attempts_.load();
}

int ProbeReport::count(Outcome outcome) const {
    const auto index = static_cast<int>(outcome);
    return sealed_.load() ? sealedCounts_[index] : counts_[index].load();
}

int ProbeReport::firstMet(Outcome outcome) const {
    const auto index = static_cast<int>(outcome);
    return sealed_.load() ? sealedFirstMet_[index] : firstMet_[index].load();
}

std::uint32_t ProbeReport::reportedBy(Outcome outcome) const {
    const auto index = static_cast<int>(outcome);
    return sealed_.load() ? sealedReportedBy_[index] : reportedBy_[index].load();
}

// Only the pointer is kept, so call must outlive the report, as a string literal does.
void ProbeReport::failed(const char* call, int error) {
    failedCall_ = call;
    failedError_ = error;
}

}  // namespace porvanta
