#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The dialog as a screen reader meets it: porvanta -i on an X server of
its own, read over the accessibility bus (AT-SPI), the way Orca reads it.

It runs itself again inside a D-Bus session of its own (dbus-run-session),
starts the accessibility bus there, says that a screen reader is running
(as Orca does), then checks the names of the fields, presses Test through
the bus and watches the countdown and the result box arrive.

Usage: accessibility_bus_test.py PROGRAM
Exit status: 0 passed, 1 failed, 77 skipped (a part is not installed; with
PORVANTA_REQUIRE_ALL=1, as in CI, that is a failure too).
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
# What the C++ tests print when PORVANTA_REQUIRE_ALL=1 turns a skip into a
# failure (tests/support/needs.h).
REQUIRED_HERE = "PORVANTA_REQUIRE_ALL=1: a missing tool or set-up fails the test instead of skipping it"
IN_SESSION = "--in-own-session"

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, Gio, GLib
    MISSING_GI = None
except (ImportError, ValueError) as missing:
    MISSING_GI = f"needs python3-gi and gir1.2-atspi-2.0 ({missing})"

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
# How long any one step may take: the bus coming up, the program showing
# its dialog, the result box arriving, a reply over the bus. A sanitized
# program on a loaded two-core machine takes tens of seconds to start,
# where an idle one takes two; the waits end as soon as the step is done.
STEP_LIMIT = 90
failures = []


def cannot_run(reason):
    """The exit status for a part that is not installed: a skip, or in CI a failure."""
    if os.environ.get("PORVANTA_REQUIRE_ALL") == "1":
        print(f"{REQUIRED_HERE}\n{reason}")
        return 1
    print(f"skipped: {reason}")
    return SKIP


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def find(node, role, name=None):
    """The first accessible below node with that role (and name).

    Roles are compared as Atspi.Role values: their names differ between
    releases (at-spi2-core 2.56 calls a push button "button")."""
    if node is None:
        return None
    if node.get_role() == role and (name is None or node.get_name() == name):
        return node
    for i in range(node.get_child_count()):
        found = find(node.get_child_at_index(i), role, name)
        if found is not None:
            return found
    return None


def wait_for_dialog(limit):
    deadline = time.monotonic() + limit
    apps = []
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        apps = []
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is None:
                continue
            apps.append(f"{app.get_name()} ({app.get_child_count()} windows)")
            if app.get_name() == "porvanta":
                dialog = find(app, Atspi.Role.DIALOG, "Porvanta")
                if dialog is not None:
                    return dialog
        time.sleep(0.1)
    print(f"on the bus after {limit} s: {apps or 'no application'}")
    return None


def bus_has_owner(session, name):
    reply = session.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE,
                              STEP_LIMIT * 1000, None)
    return reply.unpack()[0]


def screen_reader_running():
    """What Orca says as it starts: the applications turn their bridges on."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                      GLib.Variant("(ssv)", ("org.a11y.Status", "ScreenReaderEnabled",
                                             GLib.Variant("b", True))),
                      None, Gio.DBusCallFlags.NONE, STEP_LIMIT * 1000, None)


def main():
    if MISSING_GI is not None:
        return cannot_run(MISSING_GI)
    for tool in ("dbus-run-session", "Xvfb", LAUNCHER):
        if shutil.which(tool) is None:
            return cannot_run(f"needs {tool} (packages dbus-daemon, xvfb, at-spi2-core)")
    if sys.argv[1] != IN_SESSION:
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, __file__, IN_SESSION,
                                       sys.argv[1]])
    program = sys.argv[2]
    started = []
    try:
        # An X server of this test's own: Xvfb picks a free display number.
        read_end, write_end = os.pipe()
        started.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            display = ":" + numbers.readline().strip()
        env = dict(os.environ, DISPLAY=display)
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"):
            env.pop(name, None)
        started.append(subprocess.Popen([LAUNCHER, "--launch-immediately"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # Asked before the launcher owns its name, the session bus would
        # start a second one from its service file, without the display.
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        deadline = time.monotonic() + STEP_LIMIT
        while not bus_has_owner(session, "org.a11y.Bus") and time.monotonic() < deadline:
            time.sleep(0.1)
        check(bus_has_owner(session, "org.a11y.Bus"), "the accessibility bus is up")
        if failures:
            return 1
        screen_reader_running()
        # Calls into the program wait for its reply as long as any step
        # may take; Atspi's own limit, under a second, is for desktops
        # that must not hang on a stuck application.
        Atspi.set_timeout(STEP_LIMIT * 1000, STEP_LIMIT * 1000)

        # A loopback port that nothing listens on, and three seconds.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = str(probe.getsockname()[1])
        def start_dialog():
            started.append(subprocess.Popen([program, "-i", "127.0.0.1", "tcp", port, "-t3"], env=env,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # After a long run of other tests, Qt's bridge has been seen, now and
        # then, never to join the bus at all (not late: absent after 90 s),
        # while a second start at once joined. Until that is understood, a
        # program that has not joined in 30 s is started once more; a bridge
        # that never joins still fails.
        start_dialog()
        dialog = wait_for_dialog(30)
        if dialog is None:
            print("not on the bus in 30 s: starting the program once more")
            first = started.pop()
            first.kill()
            first.wait()
            start_dialog()
            dialog = wait_for_dialog(STEP_LIMIT)
        check(dialog is not None, "the dialog is on the accessibility bus")
        if dialog is None:
            return 1

        # Each field is read with its label's text.
        for label in ("Target Host/IP:", "Port:", "Timeout(s):"):
            check(find(dialog, Atspi.Role.TEXT, label) is not None, f'a text field named "{label}"')
        check(find(dialog, Atspi.Role.LIST, "Service List:") is not None, 'the list named "Service List:"')
        for role, name in ((Atspi.Role.PUSH_BUTTON, "Test"), (Atspi.Role.PUSH_BUTTON, "Close"),
                           (Atspi.Role.RADIO_BUTTON, "Tcp"), (Atspi.Role.RADIO_BUTTON, "Udp"),
                           (Atspi.Role.CHECK_BOX, "Remote mode")):
            check(find(dialog, role, name) is not None, f'a {role.value_nick} named "{name}"')

        # Test, pressed through the bus; the countdown and the result box
        # reach the screen reader as events.
        timeout_field = find(dialog, Atspi.Role.TEXT, "Timeout(s):")
        seen = []

        def note(event):
            source = event.source
            if source is None:
                return
            if event.type.startswith("object:text-changed:insert") and source.get_name() == "Timeout(s):":
                seen.append(("tick", event.any_data))
            elif event.type.startswith("object:state-changed:showing") and source.get_role() == Atspi.Role.ALERT:
                seen.append(("alert", source.get_name()))

        listener = Atspi.EventListener.new(note)
        listener.register("object:text-changed")
        listener.register("object:state-changed:showing")
        test = find(dialog, Atspi.Role.PUSH_BUTTON, "Test")
        test.do_action(0)
        loop = GLib.MainLoop()
        deadline = time.monotonic() + STEP_LIMIT

        def done():
            if any(kind == "alert" for kind, _ in seen) or time.monotonic() > deadline:
                loop.quit()
                return False
            return True

        GLib.timeout_add(100, done)
        loop.run()
        ticks = [value for kind, value in seen if kind == "tick"]
        check(ticks[-3:] == ["2", "1", "0"], f"the countdown is told: {ticks}")
        check(("alert", "porvanta") in seen, "the result box is shown as an alert")
        check(Atspi.Text.get_text(timeout_field, 0, -1) == "0", "the field shows 0 at the end")
    finally:
        for process in reversed(started):
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
