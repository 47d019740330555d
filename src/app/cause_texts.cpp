// SPDX-License-Identifier: MIT
#include "app/cause_texts.h"

namespace porvanta {

const char* causeText(CauseText text) {
    switch (text) {
    case CauseText::CauseTarget:
        return "{} ({})";
    // The blanks are target, port, outcomes, seconds and meaning. The protocol is written out, as
    // only TCP runs use this text.
    case CauseText::CauseStreamTimedOut:
        return "{} tcp {}: {} in {} s: {}";
    // The third blank is the number sent, already with its noun, such as "5 datagrams"; then come
    // seconds, outcomes and meaning.
    case CauseText::CauseDatagramTimedOut:
        return "{} udp {}: {} sent in {} s, {}: {}";
    case CauseText::CauseStillLookingUp:
        return "{}: the name lookup did not end in {} s; the resolver is slow or does not answer";
    case CauseText::CauseNoAttempt:
        return "{} {} {}: no attempt ended in {} s";
    case CauseText::CauseNotStarted:
        return "{} {} {}: the probe did not get as far as a name lookup in {} s";
    case CauseText::CauseNeverBegan:
        return "the probe did not begin in {} s";
    // The spaces belong to the text, since it stands directly between two outcomes.
    case CauseText::CauseOutcomeThen:
        return ", then ";
    case CauseText::CountTimes:
        return "{} times";
    // The texts for exactly one have no blank, and addCount passes them no value.
    case CauseText::CountOnce:
        return "once";
    case CauseText::CountAttempts:
        return "{} attempts";
    case CauseText::CountAttempt:
        return "1 attempt";
    case CauseText::CountDatagrams:
        return "{} datagrams";
    case CauseText::CountDatagram:
        return "1 datagram";
    case CauseText::CountAnswers:
        return "{} answers";
    case CauseText::CountAnswer:
        return "1 answer";
    case CauseText::OutcomeRefused:
        return "refused {}";
    case CauseText::OutcomePortUnreachable:
        return "port unreachable {}";
    // The blank takes a count with a noun, "3 attempts" or "1 datagram"; "3 times" would not read
    // here.
    case CauseText::OutcomeNoAnswer:
        return "no answer to {}";
    case CauseText::OutcomeHostUnreachable:
        return "host unreachable {}";
    case CauseText::OutcomeNetworkUnreachable:
        return "network unreachable {}";
    case CauseText::OutcomeProhibited:
        return "administratively prohibited {}";
    case CauseText::OutcomeRefusedHere:
        return "refused by this computer's firewall {}";
    // The count comes first and the system's message second, in the parentheses.
    case CauseText::OutcomeFailed:
        return "failed {} ({})";
    // The blank opens the sentence, so it needs a count with its noun, such as "2 answers".
    case CauseText::OutcomeWrongAnswer:
        return "{} with another byte";
    case CauseText::OutcomeProtocolUnreachable:
        return "protocol unreachable {}";
    case CauseText::OutcomeTimeExceeded:
        return "time to live exceeded {}";
    // Type, code, then the count: "ICMP error type 12 code 1 once".
    case CauseText::OutcomeOtherReport:
        return "ICMP error type {} code {} {}";
    case CauseText::OutcomeFrom:
        return " from {}";
    // Serves TCP and UDP alike. A reset or a port unreachable shows that something answered for
    // the host, but not whether a firewall sent it.
    case CauseText::MeaningRefused:
        return "the host answers, but nothing listens there or a firewall rejects";
    // "Them" in this and the other meanings stands for the attempts or datagrams counted earlier
    // in the line.
    case CauseText::MeaningNoAnswer:
        return "a firewall drops them, or the host is down";
    // For UDP alone: silence there is also what a working service gives to a datagram it does not
    // understand, so this cause is named first.
    case CauseText::MeaningSilence:
        return "an ordinary UDP service answers only its own protocol, so the far end needs "
               "porvanta -r; or a firewall drops them, or the host is down";
    // Used where no router's address was recorded, so both causes stay open. With a router's
    // address, MeaningRouterCannotReachHost takes its place.
    case CauseText::MeaningHostUnreachable:
        return "the host does not answer on its own network (ARP), or a router cannot reach it";
    case CauseText::MeaningNetworkUnreachable:
        return "no route leads to its network, from here or from a router on the way";
    case CauseText::MeaningHostUnreachableOrProhibited:
        return "the host does not answer on its own network (ARP), a router cannot reach it, or a "
               "firewall on the way rejects them (Windows does not say which)";
    case CauseText::MeaningNetworkUnreachableOrProhibited:
        return "no route leads to its network, from here or from a router on the way, or a "
               "firewall on the way rejects them (Windows does not say which)";
    // The reject came from a router on the way; MeaningProhibitedByHost is the wording without a
    // router's address.
    case CauseText::MeaningProhibited:
        return "a firewall on the way rejects them";
    case CauseText::MeaningRefusedHere:
        return "a firewall rule on this computer rejects them on their way out";
    case CauseText::MeaningFailed:
        return "the system's message says why";
    case CauseText::MeaningWrongAnswer:
        return "something answers there, but not porvanta -r, which sends back the byte it got";
    // Added after another meaning when rejects and silence were both met, hence the semicolon at
    // its start.
    case CauseText::MeaningRejectsRateLimited:
        return "; the unanswered ones were most likely rejected too, their reports rate-limited on "
               "the way, rather than dropped";
    // The remark in parentheses tells this apart from a closed TCP port, which answers with a
    // reset and is counted as refused.
    case CauseText::MeaningPortRejected:
        return "a firewall at the host rejects them (a port where nothing listens answers TCP "
               "with a reset instead)";
    case CauseText::MeaningRejectedOnTheWay:
        return "a firewall on the way rejects them before they reach the host";
    case CauseText::MeaningProhibitedByHost:
        return "the host's firewall rejects them";
    case CauseText::MeaningProtocolUnreachable:
        return "a firewall rejects them with protocol unreachable, or the host does not take "
               "this protocol at all";
    case CauseText::MeaningTimeExceeded:
        return "their time to live ran out on the way, most likely in a routing loop";
    case CauseText::MeaningOtherReport:
        return "the network reported an error of a rarer kind (its ICMP type and code above)";
    case CauseText::MeaningRouterCannotReachHost:
        return "a router on the way cannot reach the host";
    case CauseText::MeaningRouterHasNoRoute:
        return "a router on the way has no route to the host's network";
    // This text and the next two are for the end that waits for a probe, so they name the port and
    // no host.
    case CauseText::CauseNoProbe:
        return "no probe reached {} port {} in {} s";
    case CauseText::CauseNotListening:
        return "{} port {}: the port was not yet taken in {} s";
    // UDP is written out because only the datagram case uses this text; its blanks are port and
    // seconds.
    case CauseText::CauseNoDatagram:
        return "no probe reached udp port {} in {} s, nor any other datagram";
    case CauseText::CauseNoSuchName:
        // The C library reports a query rejected as malformed (FORMERR)
        // with the same error as a name that does not exist.
        return "{}: no such name; the name servers say it does not exist, or rejected the query "
               "as malformed";
    case CauseText::CauseNoAddress:
        return "{}: the name exists, but has no IPv4 address (and no IPv6 address)";
    case CauseText::CauseOnlyIPv6:
        return "{}: the name has IPv6 addresses only, and this program probes IPv4";
    case CauseText::CauseResolverSilent:
        // Silence, REFUSED and SERVFAIL: the C library gives one error
        // for all three.
        return "{}: the name servers did not answer, refused or reported a server failure (a "
               "temporary failure); try again later, or check which name servers this computer "
               "uses";
    case CauseText::CauseNotAName:
        return "{}: not a valid host name (letters, digits, hyphens and dots), so no name "
               "server was asked";
    case CauseText::CauseUnresolvable:
        return "{}: the name did not resolve";
    case CauseText::CauseIPv6Literal:
        return "{}: an IPv6 address; this program probes IPv4 only";
    case CauseText::CauseHeldBy:
        return "{} port {} is held by {} (pid {}), {}";
    case CauseText::CauseHeldUnseen:
        return "{} port {} is held by a process this user cannot see, {}";
    case CauseText::CauseHeldUnknown:
        return "{} port {} is held by another socket, which the system's tables do not show";
    // Protocol, port, closing state, then the near and the far address. One of the two texts about
    // when the port frees always follows.
    case CauseText::CauseHeldClosing:
        return "{} port {} is held by a closing connection ({}) from {} to {}, which no process "
               "owns any more";
    case CauseText::HolderFreesSoon:
        return "; the port frees within a minute";
    case CauseText::HolderFreesOnClose:
        return "; the port frees once it has closed";
    case CauseText::HolderListening:
        return "listening on {}";
    case CauseText::HolderBound:
        return "bound to {}";
    // For TCP only; a bound UDP socket gets HolderBound.
    case CauseText::HolderBoundNotListening:
        return "bound to {} but not listening";
    case CauseText::HolderConnected:
        return "in a connection from {} to {}";
    case CauseText::HolderMore:
        return " ({} more sockets on the port)";
    // The first blank is the name of the call, then come protocol, port and the system's message.
    case CauseText::CauseCallFailed:
        return "{} for {} port {} failed: {}";
    case CauseText::CauseSocketsUnavailable:
        return "{} failed: {}";
    case CauseText::CauseEmptyDatagram:
        return "an empty datagram came from {}; a probe holds one byte";
    // This and the other hints are added after the system's message, so each begins with a
    // semicolon and has no blank.
    case CauseText::HintPrivilegedPort:
        return "; ports below 1024 need root, CAP_NET_BIND_SERVICE, or a lower "
               "net.ipv4.ip_unprivileged_port_start";
    case CauseText::HintTooManyFiles:
        return "; raise the limit on open files (ulimit -n)";
    case CauseText::HintLocalFirewall:
        return "; a firewall rule on this computer refuses it";
    case CauseText::HintAddressUnavailable:
        return "; the address is not available here (no local port left, or not one of this "
               "computer's addresses)";
    case CauseText::HintReservedPort:
        return "; Windows keeps the port for itself (netsh interface ipv4 show "
               "excludedportrange protocol=tcp), or another program holds it exclusively";
    // Opens the live line, so it has no leading comma. The Live texts below follow it and each
    // begins with one.
    case CauseText::LiveLeft:
        return "{} s of {} left";
    case CauseText::LiveLookingUp:
        return ", looking up {}";
    case CauseText::LiveProbing:
        return ", waiting for {} {} {}";
    case CauseText::LiveListening:
        return ", waiting for a probe on {} port {}, every IPv4 address (0.0.0.0)";
    case CauseText::LiveOutcomes:
        return ", {}";
    }
    // Reached only by a value without a case above. The switch has no default, so compilers that
    // check enum switches can report a text that was forgotten.
    return "";
}

}  // namespace porvanta
