// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/needs.h"
#include "support/process.h"
#include "support/session_bus.h"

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

// The session bus of a program started with -i here: none (see
// support/session_bus.h), whatever the machine runs or has installed.
std::string noBus() { return std::string(sessionBusVariable) + "=" + noSessionBus; }

// The program with a display environment of the test's choosing only.
std::vector<std::string> withDisplay(const std::vector<std::string>& settings,
                                     const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                     "-u", "QT_QPA_PLATFORM", noBus()};
    argv.insert(argv.end(), settings.begin(), settings.end());
    args.insert(args.begin(), program);
    const auto command = runnable(std::move(args));
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::string program() { return programFile(); }

// An X display number in [first, first + 15) that no server uses now. The
// test that starts a server and the one that needs none look in different
// ranges, so running side by side they never meet.
std::string unusedDisplay(int first) {
    for (int n = first; n < first + 15; ++n) {
        const std::string number = std::to_string(n);
        if (!fs::exists("/tmp/.X11-unix/X" + number) && !fs::exists("/tmp/.X" + number + "-lock")) {
            return ":" + number;
        }
    }
    return ":" + std::to_string(first + 14);
}

// True once a server listens on the Unix socket at path; a socket file left
// behind by a server that is gone refuses the connection.
bool listening(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return up;
}

// A scratch folder that goes away with the test.
struct ScratchDir {
    fs::path path;
    ScratchDir() {
        path = fs::temp_directory_path() / ("porvanta-dialog-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchDir() { fs::remove_all(path); }
};

TEST(DialogProgram, WithoutAWindowItPrintsTheStartUpError) {
    const std::vector<std::vector<std::string>> settings = {
        {},                                      // no display at all
        {"DISPLAY=" + unusedDisplay(60)},        // an X server that is not there
        {"QT_QPA_PLATFORM=xcb"},                 // X asked for, none given
        {"QT_QPA_PLATFORM=nosuchplatform"},      // a platform we cannot vouch for
        {"WAYLAND_DISPLAY=porvanta-test-none"},  // a compositor that is not there
    };
    for (const auto& env : settings) {
        SCOPED_TRACE(env.empty() ? "none" : env.front());
        const auto r = run(withDisplay(env, program(), {"-i", "-r", "udp", "5000"}), 20s);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.out, cannotShow);
        EXPECT_EQ(r.status, 255);
        // The toolkit never started, so it had nothing to say either.
        EXPECT_EQ(r.err.find("qt."), std::string::npos) << r.err;
    }
}

TEST(DialogProgram, WithoutItsModuleItPrintsTheStartUpError) {
    ScratchDir dir;
    const fs::path copy = dir.path / "porvanta";
    fs::copy_file(program(), copy);
    const auto r =
        run(withDisplay({"QT_QPA_PLATFORM=offscreen"}, copy.string(), {"-i"}), 20s);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.out, cannotShow);
    EXPECT_EQ(r.status, 255);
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

// Skips a test that needs the Qt module when this build leaves it out on
// purpose; one that asked for it and found no Qt misses a part.
#define NEEDS_DIALOG_MODULE()                                                           \
    if (!PORVANTA_DIALOG_BUILT && !PORVANTA_DIALOG_WANTED)                              \
        GTEST_SKIP() << "built without the Qt dialog module (PORVANTA_BUILD_DIALOG=OFF)"; \
    if (!PORVANTA_DIALOG_BUILT) SKIP_MISSING() << "Qt 6 Widgets not found, so no dialog module (package qt6-base-dev)"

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
    for (int i = 0; i < 200 && !listening(socket); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(listening(socket)) << server.err();
    expectDialogOpen({"DISPLAY=" + display}, program(), "libqxcb");
    // Asked to end, the server removes its socket and lock file.
    ::kill(server.pid(), SIGTERM);
    EXPECT_TRUE(server.wait(5s));
}

// An X server of the test's own: Xvfb picks a display number that is free
// and tells it, so tests running side by side never share one.
struct OwnXServer {
    std::unique_ptr<Process> server;
    std::string display;
    OwnXServer() {
        server = std::make_unique<Process>(std::vector<std::string>{
            "Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        for (int i = 0; i < 200 && server->out().find('\n') == std::string::npos; ++i) {
            server->wait(50ms);
        }
        const std::string number = server->out().substr(0, server->out().find('\n'));
        if (!number.empty()) display = ":" + number;
    }
    ~OwnXServer() {
        if (server) ::kill(server->pid(), SIGTERM), server->wait(5s);
    }
};

// A Weston compositor of the test's own, on a socket in a runtime folder
// of its own: headless, or as a window on an X server (which gives it a
// keyboard that XTEST can type on).
struct OwnWeston {
    ScratchDir runtime;
    std::string socket = "porvanta-wayland-" + std::to_string(::getpid());
    std::unique_ptr<Process> server;
    explicit OwnWeston(const std::string& xDisplay = "") {
        fs::permissions(runtime.path, fs::perms::owner_all, fs::perm_options::replace);
        // env sets these over whatever this process has.
        std::vector<std::string> argv = {"env", "-u", "DISPLAY", "XDG_RUNTIME_DIR=" + runtime.path.string()};
        if (xDisplay.empty()) {
            argv.insert(argv.end(), {"weston", "--backend=headless-backend.so"});
        } else {
            argv.insert(argv.end(), {"DISPLAY=" + xDisplay, "weston", "--backend=x11-backend.so",
                                     "--width=640", "--height=480"});
        }
        argv.insert(argv.end(), {"--socket=" + socket, "--idle-time=0"});
        server = std::make_unique<Process>(argv);
        const std::string path = (runtime.path / socket).string();
        for (int i = 0; i < 200 && !listening(path); ++i) std::this_thread::sleep_for(50ms);
    }
    bool up() const { return listening((runtime.path / socket).string()); }
    // A client of this compositor, and of no X server. In a sanitizer
    // build, leaks in the system's Wayland library are not the program's.
    std::vector<std::string> clientEnv() const {
        return {"XDG_RUNTIME_DIR=" + runtime.path.string(), "WAYLAND_DISPLAY=" + socket,
                std::string("LSAN_OPTIONS=suppressions=") + PORVANTA_WAYLAND_LSAN};
    }
    ~OwnWeston() {
        if (server) ::kill(server->pid(), SIGTERM), server->wait(5s);
    }
};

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

// Waits, within a bound, until the program has written such a line to its
// error output, where the Wayland library logs the protocol.
bool waitForLog(Process& program, const std::regex& line) {
    for (int i = 0; i < 300 && !std::regex_search(program.err(), line); ++i) {
        if (program.wait(50ms)) break;
    }
    return std::regex_search(program.err(), line);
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
    std::string command = hide + "exec env -u DISPLAY -u QT_QPA_PLATFORM " + noBus();
    for (const auto& setting : compositor.clientEnv()) command += " " + setting;
    command += " " + program() + " -i";
    const auto r = run({"unshare", "-m", "sh", "-c", command}, 20s);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.out, cannotShow);
    EXPECT_EQ(r.status, 255) << r.err;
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
    const auto key = run({"env", "DISPLAY=" + x.display, "xdotool", "mousemove", "320", "240", "key", "Escape"}, 10s);
    EXPECT_EQ(key.status, 0) << key.err;
    ASSERT_TRUE(dialog.wait(10s)) << "Escape did not close the dialog";
    // A sanitizer's report, if any, without the protocol log around it.
    const std::string& log = dialog.err();
    const auto report = log.find("==================");
    EXPECT_EQ(dialog.status(), 0) << (report == std::string::npos ? "" : log.substr(report, 4000));
    EXPECT_EQ(dialog.out(), "");
}

TEST(DialogProgram, ConsoleProbeMapsNoToolkit) {
    // Port 0 is never probed, so this waits out its three seconds.
    Process probe(porvanta({"-r", "udp", "0", "-t3"}));
    std::this_thread::sleep_for(500ms);
    const std::string maps = memoryMap(probe.pid());
    ASSERT_NE(maps.find("porvanta"), std::string::npos) << "no map read";
    EXPECT_EQ(maps.find("Qt"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("porvanta-dialog"), std::string::npos);
    EXPECT_EQ(maps.find("libxcb"), std::string::npos);
    ASSERT_TRUE(probe.wait(10s));
    EXPECT_EQ(probe.out(), "Connection Timed Out\n");
}

}  // namespace
}  // namespace porvanta::test
