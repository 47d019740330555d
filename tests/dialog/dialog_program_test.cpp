// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/desktop.h"
#include "support/desktop_client.h"
#include "support/needs.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/session_bus.h"
#include "support/weston.h"
#include "support/x_server.h"
#include "dialog/dialog_module.h"

namespace porvanta::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* cannotShow = "init: MFC error\n";

std::string memoryMap(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str();
}

// The session bus of a program started with -i here: none, and so no
// desktop portal (see support/session_bus.h), whatever the machine runs or
// has installed. As env(1) settings.
std::vector<std::string> noBus() {
    return {std::string(sessionBusVariable) + "=" + noSessionBus, std::string(portalVariable) + "=" + noPortal};
}

// The program with a display environment of the test's choosing only.
std::vector<std::string> withDisplay(const std::vector<std::string>& settings,
                                     const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                     "-u", "QT_QPA_PLATFORM"};
    const auto bus = noBus();
    argv.insert(argv.end(), bus.begin(), bus.end());
    argv.insert(argv.end(), settings.begin(), settings.end());
    args.insert(args.begin(), program);
    const auto command = runnable(std::move(args));
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::string program() { return programFile(); }

// Skips a test that needs the Qt module when this build leaves it out on
// purpose; one that asked for it and found no Qt misses a part.
#define NEEDS_DIALOG_MODULE()                                                           \
    if (!PORVANTA_DIALOG_BUILT && !PORVANTA_DIALOG_WANTED)                              \
        GTEST_SKIP() << "built without the Qt dialog module (PORVANTA_BUILD_DIALOG=OFF)"; \
    if (!PORVANTA_DIALOG_BUILT) SKIP_MISSING() << "Qt 6 Widgets not found, so no dialog module (package qt6-base-dev)"

// The one line on standard error that says why the dialog did not start.
std::string reason(const std::string& text) { return "porvanta: " + text + "\n"; }

// Each way no window can be shown says why, beside a working X server that
// only some cases name: the check is not fooled by a display it was not
// given, nor does one it was given cover for a platform it cannot use.
TEST(DialogProgram, WithoutAWindowItSaysWhyAndPrintsTheStartUpError) {
    NEEDS_DIALOG_MODULE();
    REQUIRE_TOOLS("Xvfb");
    OwnXServer x;
    ASSERT_FALSE(x.display.empty()) << x.server->err();
    const std::string absent = unusedDisplay(60);
    // With no display at all, the two ways on: X forwarding, or the console.
    const std::string sshOrConsole = "; over ssh, log in with ssh -X, or run without -i";
    const struct {
        const char* what;
        std::vector<std::string> env;
        std::string line;
    } cases[] = {
        {"no display at all", {},
         reason(R"(no display for the dialog: no X server answers at DISPLAY="", no Wayland compositor at WAYLAND_DISPLAY="")" + sshOrConsole)},
        {"an X server that is not there", {"DISPLAY=" + absent},
         reason(R"(no display for the dialog: no X server answers at DISPLAY=")" + absent +
                R"(", no Wayland compositor at WAYLAND_DISPLAY="")" + sshOrConsole)},
        {"a compositor that is not there", {"WAYLAND_DISPLAY=porvanta-test-none"},
         reason(R"(no display for the dialog: no X server answers at DISPLAY="", no Wayland compositor at WAYLAND_DISPLAY="porvanta-test-none")" + sshOrConsole)},
        {"X asked for, none given", {"QT_QPA_PLATFORM=xcb"},
         reason(R"(no display for the dialog: no X server answers at DISPLAY="", and QT_QPA_PLATFORM asks for X)")},
        {"Wayland asked for beside X", {"DISPLAY=" + x.display, "QT_QPA_PLATFORM=wayland"},
         reason(R"(no display for the dialog: no Wayland compositor answers at WAYLAND_DISPLAY="", and QT_QPA_PLATFORM asks for Wayland)")},
        {"a platform we cannot vouch for, beside X", {"DISPLAY=" + x.display, "QT_QPA_PLATFORM=nosuchplatform:size=1"},
         reason(R"(no platform plugin for the dialog: QT_QPA_PLATFORM names "nosuchplatform"; the dialog opens on xcb, wayland, offscreen or minimal)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run(withDisplay(c.env, program(), {"-i", "-r", "udp", "5000"}), 20s);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.out, cannotShow);
        EXPECT_EQ(r.status, 255);
        // That line alone: the toolkit never started, so it had nothing to say.
        EXPECT_EQ(r.err, c.line);
    }
}

// A copy of the program alone, or beside a file that is no module: the
// toolkit would start (offscreen), but there is nothing to start it with.
TEST(DialogProgram, WithoutItsModuleItSaysWhyAndPrintsTheStartUpError) {
    ScratchDir dir;
    const fs::path copy = dir.path / "porvanta";
    fs::copy_file(program(), copy);
    const std::string beside = (dir.path / "porvanta-dialog-qt.so").string();
    const std::string installed = (dir.path / PORVANTA_INSTALLED_MODULE_DIR / "porvanta-dialog-qt.so").string();
    {
        const auto r = run(withDisplay({"QT_QPA_PLATFORM=offscreen"}, copy.string(), {"-i"}), 20s);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.out, cannotShow);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, reason("no dialog module: neither " + beside + " nor " + installed +
                                " is there; install the package porvanta-dialog"));
    }
    std::ofstream(beside) << "not a shared object\n";
    const auto r = run(withDisplay({"QT_QPA_PLATFORM=offscreen"}, copy.string(), {"-i"}), 20s);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.out, cannotShow);
    EXPECT_EQ(r.status, 255);
    // The loader's own words, which name the file.
    EXPECT_TRUE(r.err.starts_with("porvanta: the dialog module does not load: " + beside + ": ")) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// The module's entry refusing a request it does not know, as from a
// program of another version: it says so through the same one writer, from
// its own copy of the core. In a child process, whose standard error is a
// pipe; the exit status is what the entry returned.
TEST(DialogProgram, AModuleThatCannotServeTheRequestSaysWhy) {
    NEEDS_DIALOG_MODULE();
    const std::string module = (fs::path(program()).parent_path() / "porvanta-dialog-qt.so").string();
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(ends[1], 2);
        void* loaded = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto entry = loaded ? reinterpret_cast<porvanta_dialog_entry>(::dlsym(loaded, PORVANTA_DIALOG_ENTRY_NAME))
                            : nullptr;
        if (entry == nullptr) ::_exit(100);
        porvanta_dialog_request older{};
        older.size = sizeof older - sizeof older.remote;  // a request from before the last field
        ::_exit(entry(&older) == -1 ? 0 : 101);
    }
    ::close(ends[1]);
    std::string err;
    char buffer[512];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(got));
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "100: the entry is missing; 101: it took the request";
    EXPECT_EQ(err, reason("the dialog toolkit did not start: the dialog module belongs to another version of this program"));
}

// Starts the program with -i and checks that the dialog stays open with
// `library` (the module, or a part of Qt) mapped.
void expectDialogOpen(const std::vector<std::string>& display, const std::string& executable,
                      const std::string& library) {
    Process dialog(withDisplay(display, executable, {"-i"}));
    std::string maps;
    // The loader maps the module first and Qt after it: wait for both.
    const auto mapped = [&] {
        return maps.find(library) != std::string::npos &&
               maps.find("libQt6Widgets") != std::string::npos;
    };
    for (int i = 0; i < 200 && !mapped(); ++i) {
        std::this_thread::sleep_for(50ms);
        maps = memoryMap(dialog.pid());
    }
    EXPECT_FALSE(dialog.wait(300ms)) << "ended early: " << dialog.out() << dialog.err();
    EXPECT_NE(maps.find(library), std::string::npos) << maps;
    EXPECT_NE(maps.find("libQt6Widgets"), std::string::npos);
    dialog.kill();
    EXPECT_EQ(dialog.out(), "");
}

void expectDialogOpen(const std::string& executable, const std::string& modulePath) {
    expectDialogOpen({"QT_QPA_PLATFORM=offscreen"}, executable, modulePath);
}

TEST(DialogProgram, OpensWithTheModuleBesideTheProgram) {
    NEEDS_DIALOG_MODULE();
    expectDialogOpen(program(), (fs::path(program()).parent_path() / "porvanta-dialog-qt.so").string());
}

TEST(DialogProgram, OpensWithTheModuleUnderTheInstallPrefix) {
    NEEDS_DIALOG_MODULE();
    ScratchDir prefix;
    const auto install = run({PORVANTA_CMAKE, "--install", PORVANTA_BUILD_DIR, "--prefix",
                              prefix.path.string()},
                             60s);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const fs::path module =
        prefix.path / PORVANTA_INSTALL_LIBDIR / "porvanta" / "porvanta-dialog-qt.so";
    ASSERT_TRUE(fs::exists(module));
    expectDialogOpen((prefix.path / PORVANTA_INSTALL_BINDIR / "porvanta").string(), module.string());
}

TEST(DialogProgram, OpensOnARealXServer) {
    NEEDS_DIALOG_MODULE();
    REQUIRE_TOOLS("Xvfb");
    const std::string display = unusedDisplay(75);
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    // Left to reset when its last client goes, as a bare server does: the
    // display check must not leave it mid-reset for the toolkit.
    Process server({"Xvfb", display, "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    for (const auto deadline = std::chrono::steady_clock::now() + desktopStepLimit;
         !unixSocketListening(socket) && std::chrono::steady_clock::now() < deadline && !server.wait(50ms);) {
    }
    ASSERT_TRUE(unixSocketListening(socket)) << server.err();
    expectDialogOpen({"DISPLAY=" + display}, program(), "libqxcb");
    // Asked to end, the server removes its socket and lock file.
    ::kill(server.pid(), SIGTERM);
    EXPECT_TRUE(server.wait(5s));
}

// A program that ends normally on a real desktop meets, as it shuts down,
// the system's X, Wayland and EGL libraries, which are not built with the
// thread sanitizer and so show their own locking as errors.
#ifdef __SANITIZE_THREAD__
#define SKIP_UNDER_THREAD_SANITIZER() \
    GTEST_SKIP() << "the thread sanitizer misreads the system's desktop libraries"
#else
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

#define NEEDS_WESTON()                                                   \
    NEEDS_DIALOG_MODULE();                                               \
    REQUIRE_TOOLS("weston")

// One request or event in the protocol log (WAYLAND_DEBUG), which names the
// object by its interface and id: "xdg_toplevel@15" up to libwayland 1.22
// (Debian 12), "xdg_toplevel#15" from 1.23 on (Debian 13).
std::regex call(const std::string& interface, const std::string& message) {
    return std::regex(interface + "[@#][0-9]+\\." + message);
}

constexpr auto stepLimit = std::chrono::milliseconds(desktopStepLimit);

// Waits, within `limit`, until the program has written such a line to its
// error output, where the Wayland library logs the protocol.
bool waitForLog(Process& program, const std::regex& line, std::chrono::milliseconds limit = stepLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::regex_search(program.err(), line) && std::chrono::steady_clock::now() < deadline) {
        if (program.wait(50ms)) break;
    }
    return std::regex_search(program.err(), line);
}

// What else the program wrote (a sanitizer's report, the toolkit's last
// words), without the protocol log's lines, which start with a time stamp.
std::string withoutProtocol(const std::string& log) {
    std::istringstream lines(log);
    std::string rest;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with('[')) rest += line + '\n';
    }
    return rest.substr(0, 8000);
}

TEST(DialogProgram, OpensOnWaylandWithoutX) {
    NEEDS_WESTON();
    OwnWeston compositor;
    ASSERT_TRUE(compositor.up()) << compositor.server->err();
    auto env = compositor.clientEnv();
    env.push_back("WAYLAND_DEBUG=client");
    Process dialog(withDisplay(env, program(), {"-i"}));
    EXPECT_TRUE(waitForLog(dialog, call("xdg_toplevel", R"(set_title\("Porvanta"\))")))
        << dialog.err().substr(0, 2000);
    EXPECT_FALSE(dialog.wait(300ms)) << "ended early: " << dialog.out();
    EXPECT_NE(memoryMap(dialog.pid()).find("libqwayland"), std::string::npos);
    // The app id ties the window to its desktop entry.
    EXPECT_TRUE(waitForLog(dialog, call("xdg_toplevel", R"(set_app_id\("org\.porvanta\.Porvanta"\))")))
        << dialog.err().substr(0, 3000);
    dialog.kill();
    EXPECT_EQ(dialog.out(), "");
}

// Without Qt's Wayland plugin Qt would try X, find none and abort the
// process. The plugin is hidden in a mount namespace of the test's own.
TEST(DialogProgram, OnWaylandWithoutItsPluginPrintsTheStartUpError) {
    NEEDS_WESTON();
    if (::geteuid() != 0) SKIP_MISSING() << "hiding a plugin takes a mount namespace: needs root";
    OwnWeston compositor;
    ASSERT_TRUE(compositor.up()) << compositor.server->err();
    const std::string plugins = "/usr/lib/" + std::string(PORVANTA_MULTIARCH) + "/qt6/plugins/platforms";
    std::string hide;
    for (const auto& entry : fs::directory_iterator(plugins)) {
        if (entry.path().filename().string().starts_with("libqwayland")) {
            hide += "mount --bind /dev/null " + entry.path().string() + " && ";
        }
    }
    if (hide.empty()) SKIP_MISSING() << "no Wayland plugin here to hide (package qt6-wayland)";
    std::string command = hide + "exec env -u DISPLAY -u QT_QPA_PLATFORM";
    for (const auto& setting : noBus()) command += " " + setting;
    for (const auto& setting : compositor.clientEnv()) command += " " + setting;
    command += " " + program() + " -i";
    const auto r = run({"unshare", "-m", "sh", "-c", command}, 20s);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.out, cannotShow);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.err, reason(R"(no platform plugin for the dialog: Qt's "wayland" plugin is not installed or does not load (package qt6-wayland))"));
}

// Escape through the compositor's keyboard: Weston as a window on an X
// server of its own, typed on with XTEST; the program itself sees only the
// compositor. (Weston's headless backend has no keyboard.)
TEST(DialogProgram, EscapeClosesItOnWaylandWithStatusZero) {
    NEEDS_WESTON();
    SKIP_UNDER_THREAD_SANITIZER();
    REQUIRE_TOOLS("Xvfb", "xdotool");
    OwnXServer x;
    ASSERT_FALSE(x.display.empty()) << x.server->err();
    OwnWeston compositor(x.display);
    ASSERT_TRUE(compositor.up()) << compositor.server->err();
    auto env = compositor.clientEnv();
    env.push_back("WAYLAND_DEBUG=client");
    Process dialog(withDisplay(env, program(), {"-i", "-r", "udp", "5000"}));
    // Typed only once the window has the keyboard focus.
    ASSERT_TRUE(waitForLog(dialog, call("wl_keyboard", R"(enter\()"))) << dialog.err().substr(0, 2000);
    // The key goes from XTEST through Xvfb and Weston's X window to the
    // compositor's keyboard: none of it is the program's, and nothing there
    // tells when it is ready to pass a key on. So the key is typed again,
    // within the bound, until the program has it; from then on the program
    // alone decides.
    const auto keyReached = call("wl_keyboard", R"(key\()");
    for (const auto deadline = std::chrono::steady_clock::now() + stepLimit;
         !std::regex_search(dialog.err(), keyReached) && std::chrono::steady_clock::now() < deadline;) {
        const auto key = run({"env", "DISPLAY=" + x.display, "xdotool", "mousemove", "320", "240", "key", "Escape"}, 10s);
        EXPECT_EQ(key.status, 0) << key.err;
        if (waitForLog(dialog, keyReached, 3s) || dialog.wait(0ms)) break;
    }
    ASSERT_TRUE(std::regex_search(dialog.err(), keyReached)) << "Escape never reached the program";
    ASSERT_TRUE(dialog.wait(stepLimit)) << "Escape reached the dialog and did not close it\n"
                                        << withoutProtocol(dialog.err());
    EXPECT_EQ(dialog.status(), 0) << withoutProtocol(dialog.err());
    EXPECT_EQ(dialog.out(), "");
}

TEST(DialogProgram, ConsoleProbeMapsNoToolkit) {
    // A remote side that nobody probes waits out its three seconds. Once it
    // holds its port, the program has chosen the console and loaded all it
    // ever loads: after its set-up it is confined to the probe.
    const int port = freePort(SOCK_DGRAM);
    Process probe(porvanta({"-r", "udp", std::to_string(port), "-t3"}));
    ASSERT_TRUE(waitBound(port, SOCK_DGRAM, probe.pid(), 30000)) << probe.err();
    const std::string maps = memoryMap(probe.pid());
    ASSERT_NE(maps.find("porvanta"), std::string::npos) << "no map read";
    EXPECT_EQ(maps.find("Qt"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("porvanta-dialog"), std::string::npos);
    EXPECT_EQ(maps.find("libxcb"), std::string::npos);
    ASSERT_TRUE(probe.wait(10s));
    EXPECT_EQ(probe.out(), "Connection Timed Out\n");
}


#define NEEDS_DESKTOP()                                                                   \
    NEEDS_DIALOG_MODULE();                                                                \
    SKIP_UNDER_THREAD_SANITIZER();                                                        \
    REQUIRE_TOOLS("Xvfb", "openbox", "wmctrl", "xdotool", "xprop")

// True once a datagram has reached the held UDP port within `limit`: the
// dialog's test has started probing it.
bool datagramArrives(const HeldPort& port, std::chrono::milliseconds limit) {
    pollfd wanted{port.fd(), POLLIN, 0};
    if (::poll(&wanted, 1, static_cast<int>(limit.count())) != 1) return false;
    char byte = 0;
    ::recv(port.fd(), &byte, 1, 0);
    return true;
}

// Starts a UDP test of a port that takes the probes and never answers, by
// Enter on a freshly opened dialog; false if the test did not start.
bool startCountdown(const OwnDesktop& desktop, unsigned long dialog, const HeldPort& target) {
    if (dialog == 0 || !desktop.waitActive(dialog)) return false;
    desktop.tool({"xdotool", "key", "Return"});
    return datagramArrives(target, 10s);
}

// Enter belongs to Test, which a running test has disabled: a second,
// impatient Enter must not press Close (where the focus went) and so
// abandon the test. Real key presses on a real X server.
TEST(DialogProgram, EnterDuringTheCountdownPressesNothing) {
    NEEDS_DESKTOP();
    OwnDesktop desktop;
    ASSERT_TRUE(desktop.managed()) << desktop.x.server->err();
    HeldPort target(SOCK_DGRAM);
    Process dialog(withDisplay(desktop.clientEnv(), program(),
                               {"-i", "127.0.0.1", "udp", std::to_string(target.port()), "-t3"}));
    ASSERT_TRUE(startCountdown(desktop, desktop.window("Porvanta"), target)) << dialog.err();
    desktop.tool({"xdotool", "key", "Return"});
    EXPECT_FALSE(dialog.wait(1500ms)) << "Enter ended the dialog, status " << dialog.status();
    // The test runs on to its result, shown in a box titled with the
    // program's name.
    EXPECT_NE(desktop.window("porvanta"), 0u) << "no result box";
    EXPECT_FALSE(dialog.wait(0ms));
    EXPECT_EQ(dialog.out(), "");
}

// The process's TCP and UDP sockets, as ss lists them.
std::string socketsOf(pid_t pid) {
    std::istringstream lines(run({"ss", "-Htuanp"}).out);
    std::string found;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("pid=" + std::to_string(pid) + ",") != std::string::npos) found += line + "\n";
    }
    return found;
}

// Once a test's result box shows, whatever ended the test, its worker is
// gone within a second while the dialog stays open: no socket of the
// program is left, a console run takes the port, and for five seconds
// nothing more comes from the dialog, which that run would otherwise take
// for its probe. Each mode times out: a listener nobody comes to, connects
// to a closed port and into a full accept queue (which drops them, as a
// firewall would), datagrams to a closed port.
TEST(DialogProgram, AfterTheResultBoxNothingOfTheTestGoesOn) {
    NEEDS_DESKTOP();
    REQUIRE_TOOLS("ss");
    OwnDesktop desktop;
    ASSERT_TRUE(desktop.managed()) << desktop.x.server->err();
    const struct {
        const char* what;
        bool remote;
        const char* protocol;
        bool dropped;
    } cases[] = {
        {"remote tcp", true, "tcp", false},
        {"remote udp", true, "udp", false},
        {"local tcp, closed port", false, "tcp", false},
        {"local tcp, dropped", false, "tcp", true},
        {"local udp, closed port", false, "udp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int type = std::string(c.protocol) == "tcp" ? SOCK_STREAM : SOCK_DGRAM;
        int port = 0;
        int listener = -1;
        int filler = -1;
        if (c.dropped) {
            // Room for one connection in the queue, which a client fills.
            const HeldPort held(SOCK_STREAM);
            port = held.port();
            listener = fcntl(held.fd(), F_DUPFD_CLOEXEC, 0);
            listen(listener, 0);
            filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        } else {
            port = freePort(type);
        }
        std::vector<std::string> args = {"-i"};
        if (c.remote) {
            args.push_back("-r");
        } else {
            args.push_back("127.0.0.1");
        }
        args.insert(args.end(), {c.protocol, std::to_string(port), "-t1"});
        Process dialog(withDisplay(desktop.clientEnv(), program(), args));
        const unsigned long window = desktop.window("Porvanta");
        ASSERT_TRUE(window != 0 && desktop.waitActive(window)) << dialog.err();
        desktop.tool({"xdotool", "key", "Return"});
        ASSERT_NE(desktop.window("porvanta"), 0u) << "no result box: " << dialog.err();
        std::string sockets = socketsOf(dialog.pid());
        for (const auto deadline = std::chrono::steady_clock::now() + 1s;
             !sockets.empty() && std::chrono::steady_clock::now() < deadline; sockets = socketsOf(dialog.pid())) {
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(sockets, "") << "sockets of the dialog a second after its result";
        if (listener >= 0) {
            close(filler);
            close(listener);
        }
        Process console(porvanta({"-r", c.protocol, std::to_string(port), "-t5"}));
        ASSERT_TRUE(console.wait(15s));
        EXPECT_EQ(console.out(), "Connection Timed Out\n") << console.err();
        EXPECT_FALSE(dialog.wait(0ms)) << "the dialog ended";
        dialog.kill();
        ASSERT_TRUE(desktop.windowGone("Porvanta"));
    }
}

// Everything that closes the dialog ends the program with status 0, during
// a countdown or before a test: the keys, a click on Close, the window
// manager's close, and another X client destroying the window.
TEST(DialogProgram, EveryCloseEndsItWithStatusZero) {
    NEEDS_DESKTOP();
    OwnDesktop desktop;
    ASSERT_TRUE(desktop.managed()) << desktop.x.server->err();
    // Close's centre, in dialog units of the 223 by 166 dialog.
    const auto clickClose = [&](unsigned long window) {
        const std::string geometry = desktop.tool({"xdotool", "getwindowgeometry", "--shell", hex(window)}).out;
        std::smatch width, height;
        std::regex_search(geometry, width, std::regex("WIDTH=([0-9]+)"));
        std::regex_search(geometry, height, std::regex("HEIGHT=([0-9]+)"));
        const auto x = std::lround(std::stod(width[1]) * 138 / 223);
        const auto y = std::lround(std::stod(height[1]) * 152 / 166);
        desktop.tool({"xdotool", "mousemove", "--window", hex(window), std::to_string(x),
                      std::to_string(y), "click", "1"});
    };
    const auto key = [&](const char* name) {
        return [&desktop, name](unsigned long) { desktop.tool({"xdotool", "key", name}); };
    };
    const auto windowManagerClose = [&](unsigned long window) {
        desktop.tool({"wmctrl", "-i", "-c", hex(window)});
    };
    const auto destroy = [&](unsigned long window) {
        desktop.tool({"xdotool", "windowclose", hex(window)});
    };
    const struct {
        const char* what;
        bool countdown;
        std::function<void(unsigned long)> close;
    } cases[] = {
        {"Space on Close", true, key("space")},
        {"Escape", true, key("Escape")},
        {"a click on Close", true, clickClose},
        {"the window manager's close", true, windowManagerClose},
        {"the window manager's close before a test", false, windowManagerClose},
        {"another client destroying the window", true, destroy},
        {"another client destroying the window before a test", false, destroy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeldPort target(SOCK_DGRAM);
        Process dialog(withDisplay(desktop.clientEnv(), program(),
                                   {"-i", "127.0.0.1", "udp", std::to_string(target.port()), "-t60"}));
        const unsigned long window = desktop.window("Porvanta");
        ASSERT_NE(window, 0u) << dialog.err();
        if (c.countdown) {
            ASSERT_TRUE(startCountdown(desktop, window, target)) << dialog.err();
        }
        c.close(window);
        ASSERT_TRUE(dialog.wait(stepLimit)) << "still open";
        EXPECT_EQ(dialog.status(), 0) << dialog.err();
        EXPECT_EQ(dialog.out(), "");
    }
}

// A message box that another X client destroys ends as its OK button
// would end it, and the dialog goes on: the result box leaves only Close,
// a complaint box leaves the dialog idle, so Enter brings the complaint
// again. Either way the window manager's close still ends the program.
TEST(DialogProgram, AMessageBoxDestroyedByAnotherClientEndsAsOk) {
    NEEDS_DESKTOP();
    OwnDesktop desktop;
    ASSERT_TRUE(desktop.managed()) << desktop.x.server->err();
    const auto destroyBox = [&](Process& dialog) {
        // Titled with the program's name, as every box of the dialog is.
        const unsigned long box = desktop.window("porvanta");
        if (box == 0) return false;
        desktop.tool({"xdotool", "windowclose", hex(box)});
        // What follows shows that its modal loop ended as after OK.
        return desktop.windowGone("porvanta") && !dialog.wait(0ms);
    };
    {
        SCOPED_TRACE("the result box");
        HeldPort target(SOCK_DGRAM);
        Process dialog(withDisplay(desktop.clientEnv(), program(),
                                   {"-i", "127.0.0.1", "udp", std::to_string(target.port()), "-t2"}));
        const unsigned long window = desktop.window("Porvanta");
        ASSERT_TRUE(startCountdown(desktop, window, target)) << dialog.err();
        ASSERT_TRUE(destroyBox(dialog)) << "no result box, or it outlived its window";
        desktop.tool({"wmctrl", "-i", "-c", hex(window)});
        ASSERT_TRUE(dialog.wait(stepLimit)) << "still open after the box was destroyed";
        EXPECT_EQ(dialog.status(), 0) << dialog.err();
        EXPECT_EQ(dialog.out(), "");
    }
    {
        SCOPED_TRACE("a complaint box");
        Process dialog(withDisplay(desktop.clientEnv(), program(), {"-i"}));
        const unsigned long window = desktop.window("Porvanta");
        ASSERT_TRUE(window != 0 && desktop.waitActive(window)) << dialog.err();
        desktop.tool({"xdotool", "key", "Return"});
        ASSERT_TRUE(destroyBox(dialog)) << "no complaint box, or it outlived its window";
        ASSERT_TRUE(desktop.waitActive(window)) << "the dialog did not get the focus back";
        desktop.tool({"xdotool", "key", "Return"});
        EXPECT_NE(desktop.window("porvanta"), 0u) << "the dialog did not go on as after OK";
        desktop.tool({"xdotool", "key", "Return"});  // OK on that second box
        desktop.tool({"wmctrl", "-i", "-c", hex(window)});
        ASSERT_TRUE(dialog.wait(stepLimit)) << "still open after the box was destroyed";
        EXPECT_EQ(dialog.status(), 0) << dialog.err();
        EXPECT_EQ(dialog.out(), "");
    }
}

// What ties the window to its desktop entry on X: its class, which the
// entry names as StartupWMClass, whatever the program file is called; and
// its icon, from the icon theme when the theme has one, else the built-in.
TEST(DialogProgram, CarriesItsDesktopEntrysClassAndIconOnX) {
    NEEDS_DESKTOP();
    OwnDesktop desktop;
    ASSERT_TRUE(desktop.managed()) << desktop.x.server->err();
    std::ifstream entry(PORVANTA_DESKTOP_ENTRY);
    std::string startupClass;
    for (std::string line; std::getline(entry, line);) {
        if (line.starts_with("StartupWMClass=")) startupClass = line.substr(line.find('=') + 1);
    }
    ASSERT_FALSE(startupClass.empty()) << "the desktop entry names no StartupWMClass";

    // An icon theme whose scalable "porvanta" icon, the kind the package
    // installs, is a plain red square; and one without it.
    ScratchDir themed;
    ScratchDir bare;
    const fs::path theme = themed.path / "icons" / "hicolor";
    fs::create_directories(theme / "scalable" / "apps");
    std::ofstream(theme / "index.theme") << "[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps\n\n"
                                            "[scalable/apps]\nSize=128\nMinSize=1\nMaxSize=256\nType=Scalable\n";
    std::ofstream(theme / "scalable" / "apps" / "porvanta.svg")
        << R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128">)"
        << R"(<rect width="128" height="128" fill="#ff0000"/></svg>)" << '\n';
    // Qt draws an SVG icon only with its SVG icon engine.
    const bool svgEngine = fs::exists("/usr/lib/" + std::string(PORVANTA_MULTIARCH) +
                                      "/qt6/plugins/iconengines/libqsvgicon.so");
    // A copy of the program and its module under another name.
    ScratchDir renamed;
    fs::copy_file(program(), renamed.path / "port-check");
    fs::copy_file(fs::path(program()).parent_path() / "porvanta-dialog-qt.so",
                  renamed.path / "porvanta-dialog-qt.so");

    const struct {
        const char* what;
        fs::path dataDir;
        std::string executable;
        bool red;  // the theme's icon, else the built-in one
    } cases[] = {
        {"built-in icon", bare.path, program(), false},
        {"renamed program", bare.path, (renamed.path / "port-check").string(), false},
        {"theme icon", themed.path, program(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.red && !svgEngine) SKIP_MISSING() << "the theme's icon needs Qt's SVG icon engine (package qt6-svg-plugins, on Debian 12 libqt6svg6)";
        auto env = desktop.clientEnv();
        env.insert(env.end(), {"XDG_DATA_DIRS=" + c.dataDir.string(), "XDG_DATA_HOME=" + c.dataDir.string()});
        Process dialog(withDisplay(env, c.executable, {"-i"}));
        const unsigned long window = desktop.window("Porvanta");
        ASSERT_NE(window, 0u) << dialog.err();
        const std::string wmClass = desktop.tool({"xprop", "-id", hex(window), "WM_CLASS"}).out;
        EXPECT_NE(wmClass.find(", \"" + startupClass + "\"\n"), std::string::npos) << wmClass;

        // Width, height, then that many ARGB pixels, for each size.
        struct Icon {
            std::string text;
            std::vector<unsigned long> sizes;
            bool allRed = true;
            bool artwork = false;  // the built-in icon's blue ground
        };
        const auto readIcon = [&] {
            Icon read;
            read.text = desktop.tool({"xprop", "-id", hex(window), "-notype", "-f", "_NET_WM_ICON", "32c",
                                      " $0+\n", "_NET_WM_ICON"}).out;
            std::istringstream values(read.text);
            std::string name;
            values >> name;
            std::vector<unsigned long> icon;
            for (std::string value; std::getline(values, value, ',');) icon.push_back(std::stoul(value));
            for (std::size_t at = 0; at + 2 <= icon.size();) {
                const unsigned long width = icon[at], height = icon[at + 1];
                read.sizes.push_back(width);
                for (std::size_t p = at + 2; p < at + 2 + width * height && p < icon.size(); ++p) {
                    read.allRed = read.allRed && icon[p] == 0xffff0000;
                    read.artwork = read.artwork || icon[p] == 0xff1f4e79;
                }
                at += 2 + width * height;
            }
            return read;
        };
        // The icon comes once the window has been drawn. Until then openbox
        // puts its own default icon (one of 48 pixels) on a window that has
        // none, and a loaded machine can read that one: wait, within a
        // bound, for ours.
        const std::vector<unsigned long> expectedSizes{16, 24, 32, 48, 64, 128};
        Icon icon = readIcon();
        for (const auto deadline = std::chrono::steady_clock::now() + stepLimit;
             icon.sizes != expectedSizes && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(100ms);
            icon = readIcon();
        }
        const auto& [iconText, sizes, allRed, artwork] = icon;
        const std::string name = iconText.substr(0, iconText.find(' '));
        EXPECT_EQ(sizes, expectedSizes) << name;
        EXPECT_EQ(allRed, c.red);
        EXPECT_EQ(artwork, !c.red);
        dialog.kill();
    }
}

}  // namespace
}  // namespace porvanta::test
