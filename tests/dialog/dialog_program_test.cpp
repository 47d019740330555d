#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/process.h"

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

// The program with a display environment of the test's choosing only.
std::vector<std::string> withDisplay(const std::vector<std::string>& settings,
                                     const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                     "-u", "QT_QPA_PLATFORM"};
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

// Skips a test that needs the Qt module when this build has none.
#define NEEDS_DIALOG_MODULE() \
    if (!PORVANTA_DIALOG_BUILT) GTEST_SKIP() << "built without the Qt dialog module"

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
    if (!haveTool("Xvfb")) GTEST_SKIP() << "needs Xvfb (package xvfb)";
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
