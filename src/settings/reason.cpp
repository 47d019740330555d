// SPDX-License-Identifier: MIT
#include "settings/reason.h"

#include "platform/diagnostic.h"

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
        return "no display for the dialog: no X server answers at DISPLAY=\"{}\", "
               "no Wayland compositor at WAYLAND_DISPLAY=\"{}\"";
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
        return "no dialog module: neither {} nor {} is there";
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
    }
    return "";
}

void sayReason(Reason reason, std::string_view first, std::string_view second) {
    // Up to three pieces of text around the two places for words.
    std::string_view pieces[3];
    std::string_view rest = reasonText(reason);
    int places = 0;
    for (; places < 2; ++places) {
        const std::size_t at = rest.find("{}");
        if (at == std::string_view::npos) {
            break;
        }
        pieces[places] = rest.substr(0, at);
        rest.remove_prefix(at + 2);
    }
    pieces[places] = rest;
    switch (places) {
    case 0:
        platform::writeDiagnostic({pieces[0]});
        break;
    case 1:
        platform::writeDiagnostic({pieces[0], first, pieces[1]});
        break;
    default:
        platform::writeDiagnostic({pieces[0], first, pieces[1], second, pieces[2]});
        break;
    }
}

}  // namespace porvanta
