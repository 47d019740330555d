// SPDX-License-Identifier: MIT
#include "settings/reason.h"

#include "platform/process/diagnostic.h"

namespace porvanta {

// Holds the text of each reason and builds finished lines from them without the heap. A reason is
// looked up here, its "{}" marks are filled in order by addPattern, and the pieces gather in the
// ReasonLine's fixed buffer. sayReason runs that whole path and hands the result to the diagnostic
// writer, while other callers can take the line's text instead. The number and order of marks in a
// text must match the words its callers pass.
const char* reasonText(Reason reason) {
    // There is no default label, so a compiler that checks switches over enums can point out a
    // reason added without a text.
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
    // Two marks need two words even when they show the same thing: the caller passes "30" twice to
    // get "-t 30" and "-t30".
    case Reason::TimeoutInNextWord:
        return "-t {}: the seconds go in the same word, as in -t{}";
    case Reason::HostTooLong:
        // The 1023 is written out by hand and equals option::hostMaxLength; change both together.
        return "the host has {} characters, more than the 1023 a host name may have: {}...";
    case Reason::HostMissing:
        return "no host to probe: name one, or give -r for remote mode";
    case Reason::PortAfterColon:
        return "{}: give the host alone, and the port after tcp or udp, as in {}";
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
    case Reason::PortBeforeProtocol:
        return "{} came before {}: the order is {}";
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
    case Reason::HostUnusedInRemoteMode:
        return "remote mode takes no host: {} is not used";
    }
    // Reached only by a value that is none of the enumerators; the line then gets no text.
    return "";
}

void ReasonLine::add(std::string_view text) {
    // used_ never passes capacity, so this subtraction cannot wrap. Text beyond the room left is
    // dropped: with 3070 bytes used, a five-byte word adds its first two, and later calls add
    // nothing.
    const std::size_t room = capacity - used_;
    const std::size_t taken = text.size() < room ? text.size() : room;
    for (std::size_t index = 0; index < taken; ++index) {
        text_[used_++] = text[index];
    }
}

// Words without a mark of their own are ignored, which lets sayReason pass three words for every
// reason.
void ReasonLine::add(Reason reason, std::initializer_list<std::string_view> words) {
    addPattern(reasonText(reason), words);
}

void ReasonLine::addPattern(std::string_view pattern, std::initializer_list<std::string_view> words) {
    std::string_view rest = pattern;
    const std::string_view* word = words.begin();
    // For "{} {}: the port" with "tcp" and "0", the first pass adds nothing and then "tcp", the
    // second adds a space and "0", and the closing add appends ": the port". Only the pattern is
    // searched, so a "{}" inside a user's word is printed as it stands.
    for (std::size_t at = rest.find("{}"); at != std::string_view::npos; at = rest.find("{}")) {
        add(rest.substr(0, at));
        // Once the words run out, the mark is still skipped below, so it leaves no trace in the
        // line.
        if (word != words.end()) {
            add(*word++);
        }
        rest.remove_prefix(at + 2);
    }
    add(rest);
}

// Digits are written from the end of the buffer backwards, so the returned view usually starts
// inside it and has no terminator. It is valid only as long as the caller's buffer. For -45, '5'
// goes to index 23, '4' to 22 and '-' to 21, giving a view of three characters. The longest 64-bit
// value takes 19 digits and a sign, which fits in 24.
std::string_view decimalText(long long number, char (&buffer)[24]) {
    char* end = buffer + sizeof buffer;
    char* digit = end;
    const bool negative = number < 0;
    // In unsigned arithmetic, so that the most negative number has digits too.
    unsigned long long value = negative ? 0ULL - static_cast<unsigned long long>(number)
                                        : static_cast<unsigned long long>(number);
    // The body runs before the test, so that 0 gives "0" and not an empty view.
    do {
        *--digit = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative) *--digit = '-';
    return {digit, static_cast<std::size_t>(end - digit)};
}

void ReasonLine::addNumber(long long number) {
    char buffer[24];
    // The local buffer may go afterwards, because add copies the digits into the line.
    add(decimalText(number, buffer));
}

void sayReason(Reason reason, std::string_view first, std::string_view second,
               std::string_view third) {
    ReasonLine line;
    // Words left at their empty default fill a mark with nothing.
    line.add(reason, {first, second, third});
    // The line is complete before it is handed over, so the writer gets it in one call. The view
    // is into the local line and must be used up within that call.
    platform::writeDiagnostic({line.text()});
}

}  // namespace porvanta
