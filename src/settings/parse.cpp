// SPDX-License-Identifier: MIT
#include "settings/parse.h"

#include <cstdint>
#include <cstring>

#include "settings/decimal.h"
#include "settings/option.h"

namespace porvanta {

namespace {

void lowerInPlace(char* text) {
    // Only A-Z: bytes of other alphabets and encodings stay as they are.
    for (; *text != '\0'; ++text) {
        if (*text >= 'A' && *text <= 'Z') {
            *text = static_cast<char>(*text - 'A' + 'a');
        }
    }
}

// What the walk noticed beyond the settings themselves.
struct Walk {
    bool portMissing = false;
    bool hostTooLong = false;
};

void takeProtocol(int protocol, int& index, int argc, char** argv, Walk& walk) {
    option::setProtocol(protocol);
    if (index + 1 < argc) {
        ++index;
        option::setPort(readDecimal(argv[index]));
        walk.portMissing = false;
    } else {
        walk.portMissing = true;
    }
}

int judge(const Walk& walk) {
    if (option::getDialog() == 1) {
        return parseUsable;
    }
    if (walk.hostTooLong) {
        return parseRefused;
    }
    if (option::getRemote() == 0 && option::getHost()[0] == '\0') {
        return parseRefused;
    }
    if (option::getProtocol() == option::protocolUnset) {
        return parseRefused;
    }
    if (walk.portMissing) {
        return parseRefused;
    }
    // As an unsigned number, so that every negative port is out of range too.
    if (static_cast<std::uint32_t>(option::getPort()) > 65535U) {
        return parseRefused;
    }
    return parseUsable;
}

}  // namespace

int parse(int argc, char** argv) {
    Walk walk;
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
            const int timeout = readDecimal(argument + 2);
            option::setTimeout(timeout);
            if (timeout <= 0) {
                return parseRefused;
            }
        } else {
            walk.hostTooLong = std::strlen(argument) > option::hostMaxLength;
            option::setHost(argument);
        }
    }
    return judge(walk);
}

}  // namespace porvanta
