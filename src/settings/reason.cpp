// SPDX-License-Identifier: MIT
#include "settings/reason.h"

#include "platform/process/diagnostic.h"

namespace porvanta {

const char* reasonText(Reason reason) {
    switch (reason) {
    case Reason::DialogNotBuilt:
        return "this program was built without the dialog; -i is not available";
    case Reason::ConfinementTrapped:
        return "stopped: system call {} is not allowed once the probe is set up";
    case Reason::ThreadRefused:
        return "nothing was probed: the system refused a thread for the probe (error {}); a "
               "limit on processes or threads, as ulimit -u sets it, may be reached";
    case Reason::DialogNoDisplay:
        // Most often a login over ssh without X forwarding: say the two ways on.
        return "no display for the dialog: no X server answers at DISPLAY=\"{}\", "
               "no Wayland compositor at WAYLAND_DISPLAY=\"{}\"; over ssh, log in with "
               "ssh -X, or run without -i";
    case Reason::DialogNoXServer:
        return "no display for the dialog: no X server answers at DISPLAY=\"{}\", "
               "and QT_QPA_PLATFORM asks for X";
    case Reason::DialogNoCompositor:
        return "no display for the dialog: no Wayland compositor answers at "
               "WAYLAND_DISPLAY=\"{}\", and QT_QPA_PLATFORM asks for Wayland";
    case Reason::DialogUnknownPlatform:
        return "no platform plugin for the dialog: QT_QPA_PLATFORM names \"{}\"; "
               "the dialog opens on xcb, wayland, offscreen or minimal";
    case Reason::DialogPluginMissing:
        return "no platform plugin for the dialog: Qt's \"{}\" plugin is not installed or does not "
               "load (package qt6-wayland)";
    case Reason::DialogModuleMissing:
        // The paths serve a build tree; the package name serves everyone else.
        return "no dialog module: neither {} nor {} is there; install the package "
               "porvanta-dialog";
    case Reason::DialogModuleUnloadable:
        return "the dialog module does not load: {}";
    case Reason::DialogProgramUnplaced:
        return "no dialog module: the program cannot tell its own folder from /proc/self/exe";
    case Reason::DialogModuleMismatch:
        return "the dialog toolkit did not start: the dialog module belongs to another version "
               "of this program";
    case Reason::TimeoutNotPositive:
        return "{}: the time-out must be a positive number of seconds, as in -t30";
    case Reason::TimeoutInNextWord:
        return "-t {}: the seconds go in the same word, as in -t{}";
    case Reason::HostTooLong:
        return "the host has {} characters, more than the 1023 a host name may have: {}...";
    case Reason::HostMissing:
        return "no host to probe: name one, or give -r for remote mode";
    case Reason::PortAfterColon:
        return "{}: give the port after tcp or udp, not after a colon";
    case Reason::OptionUnknown:
        return "unknown option {}: tcp or udp names the protocol, and the options are -r, -i "
               "and -tSECONDS";
    case Reason::ProtocolUnknown:
        return "unknown protocol {}: only tcp and udp can be probed";
    case Reason::ProtocolMissingForPort:
        return "no protocol for port {}: put tcp or udp before it";
    case Reason::ProtocolMissing:
        return "no protocol and port: add tcp PORT or udp PORT";
    case Reason::PortMissing:
        return "no port after {}";
    case Reason::PortOutOfRange:
        return "{} {}: the port must be a number from 1 to 65535, in digits alone";
    case Reason::PortLooksLikeOption:
        return "{} {}: the port goes right after tcp or udp, as in tcp 443 -t5";
    case Reason::HostReplaced:
        return "taking {} as the host, in place of {}: the last word that is no option, "
               "protocol or port is the host";
    case Reason::HostLooksLikeOption:
        return "taking {} as the host: it is no option, and the options are -r, -i and "
               "-tSECONDS";
    case Reason::HostLooksLikeOptionReplaced:
        return "taking {} as the host, in place of {}: it is no option, and the options are "
               "-r, -i and -tSECONDS";
    case Reason::CauseTarget:
        return "{} ({})";
    case Reason::CauseStreamTimedOut:
        return "{} tcp {}: {} in {} s: {}";
    case Reason::CauseDatagramTimedOut:
        return "{} udp {}: {} sent in {} s, {}: {}";
    case Reason::CauseStillLookingUp:
        return "{}: the name lookup did not end in {} s; the resolver is slow or does not answer";
    case Reason::CauseNoAttempt:
        return "{} {} {}: no attempt ended in {} s";
    case Reason::CausePortZero:
        return "{} port 0 is never probed or taken: give a port from 1 to 65535";
    case Reason::CauseOutcomeThen:
        return ", then ";
    case Reason::CountTimes:
        return "{} times";
    case Reason::CountOnce:
        return "once";
    case Reason::CountAttempts:
        return "{} attempts";
    case Reason::CountAttempt:
        return "1 attempt";
    case Reason::CountDatagrams:
        return "{} datagrams";
    case Reason::CountDatagram:
        return "1 datagram";
    case Reason::CountAnswers:
        return "{} answers";
    case Reason::CountAnswer:
        return "1 answer";
    case Reason::OutcomeRefused:
        return "refused {}";
    case Reason::OutcomePortUnreachable:
        return "port unreachable {}";
    case Reason::OutcomeNoAnswer:
        return "no answer to {}";
    case Reason::OutcomeHostUnreachable:
        return "host unreachable {}";
    case Reason::OutcomeNetworkUnreachable:
        return "network unreachable {}";
    case Reason::OutcomeProhibited:
        return "administratively prohibited {}";
    case Reason::OutcomeRefusedHere:
        return "refused by this computer {}";
    case Reason::OutcomeFailed:
        return "failed {} ({})";
    case Reason::OutcomeWrongAnswer:
        return "{} with another byte";
    case Reason::MeaningRefused:
        return "the host answers, but nothing listens there or a firewall rejects";
    case Reason::MeaningNoAnswer:
        return "a firewall drops them, or the host is down";
    case Reason::MeaningSilence:
        return "an ordinary UDP service answers only its own protocol, so the far end needs "
               "porvanta -r; or a firewall drops them, or the host is down";
    case Reason::MeaningHostUnreachable:
        return "the host does not answer on its own network (ARP), or a router cannot reach it";
    case Reason::MeaningNetworkUnreachable:
        return "no route leads to its network, from here or from a router on the way";
    case Reason::MeaningProhibited:
        return "a firewall on the way rejects them";
    case Reason::MeaningRefusedHere:
        return "a firewall rule on this computer forbids sending there";
    case Reason::MeaningFailed:
        return "the system's message says why";
    case Reason::MeaningWrongAnswer:
        return "something answers there, but not porvanta -r, which sends back the byte it got";
    case Reason::MeaningRejectsRateLimited:
        return "; the unanswered ones were most likely rejected too, their reports rate-limited on "
               "the way, rather than dropped";
    case Reason::CauseNoProbe:
        return "no probe reached {} port {} in {} s";
    case Reason::CauseNoDatagram:
        return "no probe reached udp port {} in {} s, nor any other datagram";
    case Reason::CauseNoSuchName:
        return "{}: no such name; the name servers say it does not exist";
    case Reason::CauseNoAddress:
        return "{}: the name exists, but has no IPv4 address (and no IPv6 address)";
    case Reason::CauseOnlyIPv6:
        return "{}: the name has IPv6 addresses only, and this program probes IPv4";
    case Reason::CauseResolverSilent:
        return "{}: the name servers did not answer or refused (a temporary failure); try again "
               "later, or check which name servers this computer uses";
    case Reason::CauseNotAName:
        return "{}: not a valid host name (letters, digits, hyphens and dots), so no name "
               "server was asked";
    case Reason::CauseUnresolvable:
        return "{}: the name did not resolve";
    case Reason::CauseIPv6Literal:
        return "{}: an IPv6 address; this program probes IPv4 only";
    case Reason::CauseHeldBy:
        return "{} port {} is held by {} (pid {}), {}";
    case Reason::CauseHeldUnseen:
        return "{} port {} is held by a process this user cannot see, {}";
    case Reason::CauseHeldUnknown:
        return "{} port {} is held by another socket, which the system's tables do not show";
    case Reason::CauseHeldClosing:
        return "{} port {} is held by a closing connection ({}) from {} to {}, which no process "
               "owns any more";
    case Reason::HolderFreesSoon:
        return "; the port frees within a minute";
    case Reason::HolderFreesOnClose:
        return "; the port frees once it has closed";
    case Reason::HolderListening:
        return "listening on {}";
    case Reason::HolderBound:
        return "bound to {}";
    case Reason::HolderBoundNotListening:
        return "bound to {} but not listening";
    case Reason::HolderConnected:
        return "in a connection from {} to {}";
    case Reason::HolderMore:
        return " ({} more sockets on the port)";
    case Reason::CauseCallFailed:
        return "{} for {} port {} failed: {}";
    case Reason::CauseSocketsUnavailable:
        return "{} failed: {}";
    case Reason::CauseEmptyDatagram:
        return "an empty datagram came from {}; a probe holds one byte";
    case Reason::HintPrivilegedPort:
        return "; ports below 1024 need root, CAP_NET_BIND_SERVICE, or a lower "
               "net.ipv4.ip_unprivileged_port_start";
    case Reason::HintTooManyFiles:
        return "; raise the limit on open files (ulimit -n)";
    case Reason::HintLocalFirewall:
        return "; a firewall rule on this computer refuses it";
    case Reason::HintAddressUnavailable:
        return "; the address is not available here (no local port left, or not one of this "
               "computer's addresses)";
    case Reason::HintReservedPort:
        return "; Windows keeps the port for itself (netsh interface ipv4 show "
               "excludedportrange protocol=tcp), or another program holds it exclusively";
    case Reason::LiveLeft:
        return "{} s of {} left";
    case Reason::LiveLookingUp:
        return ", looking up {}";
    case Reason::LiveProbing:
        return ", waiting for {} {} {}";
    case Reason::LiveListening:
        return ", waiting for a probe on {} port {}, every IPv4 address (0.0.0.0)";
    case Reason::LiveOutcomes:
        return ", {}";
    }
    return "";
}

void ReasonLine::add(std::string_view text) {
    const std::size_t room = capacity - used_;
    const std::size_t taken = text.size() < room ? text.size() : room;
    for (std::size_t index = 0; index < taken; ++index) {
        text_[used_++] = text[index];
    }
}

void ReasonLine::add(Reason reason, std::initializer_list<std::string_view> words) {
    std::string_view rest = reasonText(reason);
    const std::string_view* word = words.begin();
    for (std::size_t at = rest.find("{}"); at != std::string_view::npos; at = rest.find("{}")) {
        add(rest.substr(0, at));
        if (word != words.end()) {
            add(*word++);
        }
        rest.remove_prefix(at + 2);
    }
    add(rest);
}

std::string_view decimalText(long long number, char (&buffer)[24]) {
    char* end = buffer + sizeof buffer;
    char* digit = end;
    const bool negative = number < 0;
    // In unsigned arithmetic, so that the most negative number has digits too.
    unsigned long long value = negative ? 0ULL - static_cast<unsigned long long>(number)
                                        : static_cast<unsigned long long>(number);
    do {
        *--digit = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative) *--digit = '-';
    return {digit, static_cast<std::size_t>(end - digit)};
}

void ReasonLine::addNumber(long long number) {
    char buffer[24];
    add(decimalText(number, buffer));
}

void sayReason(Reason reason, std::string_view first, std::string_view second) {
    ReasonLine line;
    line.add(reason, {first, second});
    platform::writeDiagnostic({line.text()});
}

}  // namespace porvanta
