// SPDX-License-Identifier: MIT
#include "settings/option.h"

#include <cstring>

namespace porvanta {

namespace {

// Holds the single set of probe parameters that the static accessors read and write directly, with
// the start-up values given by the member initialisers.
struct Settings {
    char host[option::hostCapacity] = {};
    int protocol = option::protocolUnset;
    int port = 0;
    int timeout = 60;
    int remote = 0;
    int dialog = 0;
};

// Constant-initialised, so it exists before any other static initialiser runs.
constinit Settings settings{};

}  // namespace

option::~option() = default;

// Points into the shared buffer, so a later setHost or reset changes the text under a pointer kept
// from here.
const char* option::getHost() { return settings.host; }

void option::setHost(const char* text) {
    std::memset(settings.host, 0, sizeof settings.host);
    if (text != nullptr) {
        // At most 1023 of the 1024 bytes are written, so the last one keeps its zero and the text
        // stays terminated. A null text leaves the host empty.
        std::strncpy(settings.host, text, hostMaxLength);
    }
}

int option::getProtocol() { return settings.protocol; }
void option::setProtocol(int value) { settings.protocol = value; }
int option::getPort() { return settings.port; }
void option::setPort(int value) { settings.port = value; }
int option::getTimeout() { return settings.timeout; }
void option::setTimeout(int value) { settings.timeout = value; }
int option::getRemote() { return settings.remote; }
void option::setRemote(int value) { settings.remote = value; }
int option::getDialog() { return settings.dialog; }
void option::setDialog(int value) { settings.dialog = value; }

void option::reset() { settings = Settings{}; }

}  // namespace porvanta
