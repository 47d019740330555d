// SPDX-License-Identifier: MIT
#include "settings/parse.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/decimal.h"
#include "settings/field_words.h"
#include "settings/option.h"

namespace porvanta {

namespace {

// How much of an over-long host a reason shows: enough to recognise it.
constexpr std::size_t shownHostStart = 40;

void lowerInPlace(char* text) {
    // Only A-Z: bytes of other alphabets and encodings stay as they are.
    for (; *text != '\0'; ++text) {
        if (*text >= 'A' && *text <= 'Z') {
            *text = static_cast<char>(*text - 'A' + 'a');
        }
    }
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool allDigits(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), isDigit);
}

// "host:80" or "[::1]:80": a port written after a colon, as URLs and many
// tools take it. A bare IPv6 address ("fe80::1") has more than one colon
// and no brackets, and is not taken for one.
bool isHostColonPort(std::string_view word) {
    const std::size_t colon = word.rfind(':');
    if (colon == std::string_view::npos || !allDigits(word.substr(colon + 1))) {
        return false;
    }
    const std::string_view host = word.substr(0, colon);
    if (!host.empty() && host.front() == '[') {
        return host.back() == ']';
    }
    return host.find(':') == std::string_view::npos;
}

// A host word written as a URL ("http://srv:5432/db") or with its port after
// a colon: the host alone, and the port if one was there (empty if not).
struct HostAndPort {
    std::string_view host;
    std::string_view port;
};
std::optional<HostAndPort> splitHostWord(std::string_view word) {
    const std::size_t scheme = word.find("://");
    if (scheme != std::string_view::npos) {
        word.remove_prefix(scheme + 3);
        word = word.substr(0, word.find('/'));
    } else if (!isHostColonPort(word)) {
        return std::nullopt;
    }
    HostAndPort split{word, {}};
    if (isHostColonPort(word)) {
        const std::size_t colon = word.rfind(':');
        split = {word.substr(0, colon), word.substr(colon + 1)};
    }
    if (split.host.size() > 1 && split.host.front() == '[' && split.host.back() == ']') {
        split.host = split.host.substr(1, split.host.size() - 2);
    }
    return split;
}

// What the walk noticed beyond the settings themselves.
struct Walk {
    bool portMissing = false;
    bool hostTooLong = false;
    // The arguments taken as the host, in order; the last one is the host.
    std::vector<int> hostIndexes;
    // The argument read as the port, as typed (it is not lower-cased).
    const char* portWord = "";
    // The last tcp or udp word.
    int protocolIndex = 0;
    // Every argument as typed, before the walk lower-cased it: a reason
    // quotes the user's own word ("-V", not "-v"), so it is recognised.
    std::vector<std::string> typed;
    // Argument indexes are ints, as argc is.
    const std::string& typedWord(int index) const { return typed[static_cast<std::size_t>(index)]; }
};

void takeProtocol(int protocol, int& index, int argc, char** argv, Walk& walk) {
    option::setProtocol(protocol);
    walk.protocolIndex = index;
    if (index + 1 < argc) {
        ++index;
        option::setPort(readDecimal(argv[index]));
        walk.portWord = argv[index];
        walk.portMissing = false;
    } else {
        walk.portMissing = true;
    }
}

const char* protocolWord() {
    return option::getProtocol() == option::protocolUdp ? "udp" : "tcp";
}

int refuse(CommandLineNote& note, Reason reason, std::string first = {}, std::string second = {},
           std::string third = {}) {
    note = {reason, std::move(first), std::move(second), std::move(third)};
    return parseRefused;
}

// A time-out that is not a positive number. "-t 30" is told apart, since
// the number is there, only in the wrong word.
int refuseTimeout(int index, int argc, char** argv, const Walk& walk, CommandLineNote& note) {
    const std::string& argument = walk.typedWord(index);
    if (std::strcmp(argv[index], "-t") == 0 && index + 1 < argc && readTimeoutWord(argv[index + 1])) {
        return refuse(note, Reason::TimeoutInNextWord, argv[index + 1], argv[index + 1]);
    }
    return refuse(note, Reason::TimeoutNotPositive, argument);
}

// No tcp or udp: say what stands where it should. An option of another
// tool ("-u host 53", as nc takes it) is named first. A word that reads as
// a port and has a host word before it is taken for "host PORT" without
// the protocol; with another word between the host and the port, that word
// is a protocol this program does not know ("host sctp 80"). In remote mode
// there is no host, so any word right before the port is in the protocol's
// place.
int refuseWithoutProtocol(const Walk& walk, char** argv, CommandLineNote& note) {
    const auto& hosts = walk.hostIndexes;
    const auto dashWord = std::find_if(hosts.begin(), hosts.end(),
                                       [&](int index) { return argv[index][0] == '-'; });
    if (dashWord != hosts.end()) {
        return refuse(note, Reason::OptionUnknown, walk.typedWord(*dashWord));
    }
    const auto port = std::find_if(hosts.rbegin(), hosts.rend(),
                                   [&](int index) { return allDigits(argv[index]); });
    if (port == hosts.rend()) {
        return refuse(note, Reason::ProtocolMissing);
    }
    const int before = *port - 1;
    const bool beforeIsHostWord = std::find(hosts.begin(), hosts.end(), before) != hosts.end();
    if (beforeIsHostWord && (option::getRemote() == 1 || before != hosts.front())) {
        return refuse(note, Reason::ProtocolUnknown, walk.typedWord(before));
    }
    return refuse(note, Reason::ProtocolMissingForPort, walk.typedWord(*port));
}

// "host 5432 tcp", "host -p 5432 tcp": the protocol word came last, with
// nothing left for its port. The first word in its way is the one to name:
// an option of another tool, or the port itself, written before tcp.
int refusePortMissing(const Walk& walk, char** argv, CommandLineNote& note) {
    for (const int index : walk.hostIndexes) {
        if (index > walk.protocolIndex) {
            break;
        }
        if (argv[index][0] == '-') {
            return refuse(note, Reason::OptionUnknown, walk.typedWord(index));
        }
        if (allDigits(argv[index])) {
            const std::string& port = walk.typedWord(index);
            const std::string order = option::getRemote() == 1 ? "-r" : "host";
            return refuse(note, Reason::PortBeforeProtocol, port, protocolWord(),
                          order + " " + protocolWord() + " " + port);
        }
    }
    return refuse(note, Reason::PortMissing, protocolWord());
}

// A host word with a port after a colon, or a scheme, is named with the
// line it meant, as far as it can be told. Nothing said of another word.
bool pointAtColon(const Walk& walk, int index, CommandLineNote& note) {
    const std::string& word = walk.typedWord(index);
    const auto split = splitHostWord(word);
    if (!split) {
        return false;
    }
    std::string port = split->port.empty() ? std::string("PORT") : std::string(split->port);
    if (option::getProtocol() != option::protocolUnset && allDigits(walk.portWord)) {
        port = walk.portWord;
    }
    std::string meant = std::string(split->host) + " " + protocolWord() + " " + port;
    note = {Reason::PortAfterColon, word, std::move(meant), {}};
    return true;
}

// "a, b and c": the words an earlier host word was.
std::string listOf(const std::vector<std::string_view>& words) {
    std::string list;
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (index > 0) {
            list += index + 1 == words.size() ? " and " : ", ";
        }
        list += words[index];
    }
    return list;
}

// A usable probe of a host that may not be the one meant: a later word
// took the place of an earlier one (nc's "-w 5" makes 5 the host), or the
// host looks like an option that this program does not have.
void noteTheHost(const Walk& walk, CommandLineNote& note) {
    if (walk.hostIndexes.empty()) {
        return;
    }
    const std::string& host = walk.typedWord(walk.hostIndexes.back());
    if (option::getRemote() == 1) {
        // Accepted as the rules have it, but the user meant something by it.
        if (!host.empty()) {
            note = {Reason::HostUnusedInRemoteMode, host, {}, {}};
        }
        return;
    }
    if (pointAtColon(walk, walk.hostIndexes.back(), note)) {
        return;  // the probe will look the whole word up, and not find it
    }
    std::vector<std::string_view> replaced;
    for (std::size_t index = 0; index + 1 < walk.hostIndexes.size(); ++index) {
        const std::string_view word = walk.typedWord(walk.hostIndexes[index]);
        if (!word.empty()) {
            replaced.push_back(word);
        }
    }
    const bool dash = !host.empty() && host.front() == '-';
    if (!replaced.empty()) {
        note = {dash ? Reason::HostLooksLikeOptionReplaced : Reason::HostReplaced, host,
                listOf(replaced), {}};
    } else if (dash) {
        note = {Reason::HostLooksLikeOption, host, {}, {}};
    }
}

// The port word as the probe needs it: digits alone, with a value from 1 to
// 65535. Anything else ("https", "8443x", "0", "-t3") would otherwise probe
// port 0, or a port the user did not write, and end in a silent time-out.
// A word that begins with "-" but is no negative number is most likely an
// option that took the port's place.
int judgePortWord(const Walk& walk, CommandLineNote& note) {
    const std::string_view word = walk.portWord;
    const bool negativeNumber = word.size() > 1 && word.front() == '-' && allDigits(word.substr(1));
    if (!word.empty() && word.front() == '-' && !negativeNumber) {
        return refuse(note, Reason::PortLooksLikeOption, protocolWord(), walk.portWord);
    }
    if (!readPortWord(word)) {
        return refuse(note, Reason::PortOutOfRange, protocolWord(), walk.portWord);
    }
    return parseUsable;
}

int judge(const Walk& walk, int argc, char** argv, CommandLineNote& note) {
    if (option::getDialog() == 1) {
        return parseUsable;
    }
    if (walk.hostTooLong) {
        const std::string_view host = walk.typedWord(walk.hostIndexes.back());
        return refuse(note, Reason::HostTooLong, std::to_string(host.size()),
                      std::string(host.substr(0, shownHostStart)));
    }
    if (option::getRemote() == 0 && option::getHost()[0] == '\0') {
        if (argc <= 1) {
            return parseRefused;  // no arguments: the usage text is the answer
        }
        return refuse(note, Reason::HostMissing);
    }
    const int verdict = option::getProtocol() == option::protocolUnset
                            ? refuseWithoutProtocol(walk, argv, note)
                        : walk.portMissing ? refusePortMissing(walk, argv, note)
                                           : judgePortWord(walk, note);
    if (verdict == parseRefused) {
        // Whatever else is wrong, such a host word is the first thing to mend.
        for (const int index : walk.hostIndexes) {
            if (pointAtColon(walk, index, note)) {
                break;
            }
        }
        return parseRefused;
    }
    noteTheHost(walk, note);
    return parseUsable;
}

}  // namespace

void CommandLineNote::say() const {
    if (reason) {
        sayReason(*reason, first, second, third);
    }
}

int parse(int argc, char** argv, CommandLineNote& note) {
    note = {};
    Walk walk;
    walk.typed.assign(argv, argv + argc);
    for (int index = 1; index < argc; ++index) {
        char* argument = argv[index];
        lowerInPlace(argument);
        if (std::strcmp(argument, "tcp") == 0) {
            takeProtocol(option::protocolTcp, index, argc, argv, walk);
        } else if (std::strcmp(argument, "udp") == 0) {
            takeProtocol(option::protocolUdp, index, argc, argv, walk);
        } else if (std::strcmp(argument, "-r") == 0) {
            option::setRemote(1);
        } else if (std::strcmp(argument, "-i") == 0) {
            option::setDialog(1);
        } else if (std::strncmp(argument, "-t", 2) == 0) {
            option::setTimeout(readDecimal(argument + 2));
            // Digits alone: "-t5s" or "-t 5" is refused, not read as 5.
            if (!readTimeoutWord(argument + 2)) {
                return refuseTimeout(index, argc, argv, walk, note);
            }
        } else {
            walk.hostTooLong = std::strlen(argument) > option::hostMaxLength;
            walk.hostIndexes.push_back(index);
            option::setHost(argument);
        }
    }
    return judge(walk, argc, argv, note);
}

int parse(int argc, char** argv) {
    CommandLineNote unused;
    return parse(argc, argv, unused);
}

}  // namespace porvanta
