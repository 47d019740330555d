// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>

#include "support/process.h"

namespace porvanta::test {

// An X display number in [first, first + 15) that no server uses now. Tests
// that need a display number of their own look in ranges apart, so running
// side by side they never meet.
std::string unusedDisplay(int first);

// True once a server listens on the Unix socket at path; a socket file left
// behind by a server that is gone refuses the connection.
bool unixSocketListening(const std::string& path);

// An X server of the test's own: Xvfb picks a display number that is free
// and tells it, so tests running side by side never share one. It does not
// reset when its last client leaves, as a desktop's server does not: the
// tests start one client right after another ends, and a server in the
// middle of a reset once kept a window manager from ever starting.
struct OwnXServer {
    explicit OwnXServer(const std::string& screen = "1024x768x24");
    ~OwnXServer();
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    std::unique_ptr<Process> server;
    std::string display;  // ":N", or empty when the server did not start
};

}  // namespace porvanta::test
