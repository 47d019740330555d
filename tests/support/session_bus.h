// SPDX-License-Identifier: MIT
#pragma once

namespace porvanta::test {

// The D-Bus session for a test that starts Qt and needs no bus. With no
// address given, libdbus falls back to starting a bus itself through
// dbus-launch whenever there is an X display, so the test's outcome would
// depend on whether that program is installed: without it libdbus leaks
// the attempt (which the leak sanitizer reports), with it a bus is left
// behind. A Unix socket under /dev/null can never exist, so connecting
// fails at once, nothing is started or waited for, and Qt goes on without
// D-Bus as on a machine that has no session. A test that needs a bus (the
// accessibility bus) starts one of its own instead.
inline constexpr const char* sessionBusVariable = "DBUS_SESSION_BUS_ADDRESS";
inline constexpr const char* noSessionBus = "unix:path=/dev/null/no-session-bus";

// Without a session there is no desktop portal either, and Qt is told not
// to ask for one. Qt 6.8 asks the portal for its version as the GUI
// starts, through a watcher object that is freed only when an answer
// comes; with no bus no answer ever comes, and the watcher is left at exit,
// where the leak sanitizer reports it. Qt 6.4 (Debian 12) asks nothing and
// ignores the variable.
inline constexpr const char* portalVariable = "QT_NO_XDG_DESKTOP_PORTAL";
inline constexpr const char* noPortal = "1";

}  // namespace porvanta::test
