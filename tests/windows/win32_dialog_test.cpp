// SPDX-License-Identifier: MIT
// The real Win32 dialog under Wine: GuiDialog on the Win32 backend, driven
// from a second thread the way a user would (service picks, the close box,
// the Test button) and watched through the windows themselves. Needs a
// display; the test run gives it an Xvfb of its own.
#include <gtest/gtest.h>

#include "winsock_port.h"  // winsock2.h has to come before windows.h

#include <windows.h>

#include <oleacc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "dialog/dialog_ids.h"
#include "dialog/dialog_template.h"
#include "dialog/gui_dialog.h"
#include "dialog/program_name.h"
#include "dialog/run_dialog.h"
#include "dialog/win32/win32_facility.h"
#include "platform/confine/confine.h"
#include "platform/net/socket.h"
#include "settings/option.h"

namespace porvanta::dialog {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string thisProgramName() {
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return programName(path);
}

// Waits, within a bound, for found() to give a window. Meanwhile this
// thread's messages are handled, so the accessibility events it listens
// to reach it.
HWND waitForWindow(const std::function<HWND()>& found, std::chrono::milliseconds limit = 15s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (HWND window = found()) return window;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

// The window that has the keyboard focus in the dialog's thread.
HWND focusOf(HWND dialog) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info);
    return info.hwndFocus;
}

// A key pressed and released on the keyboard, as a user types it: it goes
// to whatever window has the focus.
void press(WORD key) {
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_KEYBOARD;
    input[0].ki.wVk = input[1].ki.wVk = key;
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, input, sizeof(INPUT));
}

// What a screen reader asks a control for: its name, through the
// accessibility API (oleacc).
std::string accessibleName(HWND control) {
    IAccessible* object = nullptr;
    // __uuidof: the import library's IID_IAccessible resolves to the wrong
    // bytes in a static MinGW build.
    const HRESULT found =
        AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                   reinterpret_cast<void**>(&object));
    if (FAILED(found)) {
        char code[64];
        std::snprintf(code, sizeof code, "(no accessible object: 0x%08lx)", static_cast<unsigned long>(found));
        return code;
    }
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    std::string text;
    if (object->get_accName(self, &name) == S_OK && name != nullptr) {
        for (const wchar_t* c = name; *c != 0; ++c) text += static_cast<char>(*c);
        SysFreeString(name);
    }
    object->Release();
    return text;
}

// The value changes that the accessibility API reported, by window; the
// thread that hooked them must handle its messages to receive them.
std::vector<HWND>& valueChanges() {
    static std::vector<HWND> changed;
    return changed;
}
void CALLBACK noteValueChange(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD,
                              DWORD) {
    if (object == OBJID_CLIENT && child == CHILDID_SELF) valueChanges().push_back(window);
}

// A dialog box of this process with that caption, once shown: a dialog box
// becomes visible only after its initialisation has filled the controls.
// Other processes of this test program may show theirs on the same desktop.
HWND findDialog(const std::string& caption) {
    for (HWND found = FindWindowExA(nullptr, nullptr, "#32770", caption.c_str()); found != nullptr;
         found = FindWindowExA(nullptr, found, "#32770", caption.c_str())) {
        DWORD owner = 0;
        GetWindowThreadProcessId(found, &owner);
        if (owner == GetCurrentProcessId()) return IsWindowVisible(found) ? found : nullptr;
    }
    return nullptr;
}

std::string textOf(HWND window) {
    char text[256] = {};
    SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

std::string fieldText(HWND dialog, int id) { return textOf(GetDlgItem(dialog, id)); }
bool checked(HWND dialog, int id) {
    return SendMessageA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}
bool enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// Picks an item of the service list: selects it and tells the dialog the
// way the list box itself does on a click. (A synthetic mouse click would
// race the list box's own capture timer on a loaded machine.)
void clickService(HWND dialog, const char* label) {
    HWND list = GetDlgItem(dialog, idServices);
    const LRESULT index = SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(label));
    SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(idServices, LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
}

void click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// Runs the dialog on this thread while driver() works it from another; the
// close box ends it if the driver leaves it open. run opens the dialog and
// gives what it returns; by default it is GuiDialog's modal run.
int runDriven(const std::function<void(HWND)>& driver, const std::function<int()>& run = {}) {
    std::thread driving([&driver] {
        // The first window of a fresh Wine prefix can take a while: Wine
        // starts its desktop and builds its font cache then.
        HWND dialog = waitForWindow([] { return findDialog("Porvanta"); }, 60s);
        if (dialog == nullptr) {
            ADD_FAILURE() << "the dialog did not open";
            return;
        }
        driver(dialog);
        if (IsWindow(dialog)) PostMessageA(dialog, WM_CLOSE, 0, 0);
    });
    int result = 0;
    if (run) {
        result = run();
    } else {
        Win32Facility facility(thisProgramName(), GetModuleHandleA(nullptr));
        GuiDialog testDialog(facility);
        result = testDialog.DoModal();
    }
    driving.join();
    return result;
}

TEST(Win32Dialog, OpensFromTheSettingsAndPicksServices) {
    option::reset();
    option::setRemote(1);
    option::setProtocol(1);
    option::setPort(5000);
    option::setTimeout(20);

    struct Seen {
        bool remote = false, hostEnabled = true, udp = false, tcp = true;
        std::string port, timeout;
        LRESULT services = 0;
        bool testHasFocus = false;
        std::string ntpPort, sshPort, wolPort;
        bool ntpUdp = false, sshTcp = false, wolUdp = false;
        bool hostEnabledAfterUncheck = false, hostDisabledAfterCheck = false;
        std::string hostText;
    } seen;
    const int result = runDriven([&seen](HWND dialog) {
        seen.remote = checked(dialog, idRemote);
        seen.hostEnabled = enabled(dialog, idHost);
        seen.udp = checked(dialog, idUdp);
        seen.tcp = checked(dialog, idTcp);
        seen.port = fieldText(dialog, idPort);
        seen.timeout = fieldText(dialog, idTimeout);
        seen.services = SendMessageA(GetDlgItem(dialog, idServices), LB_GETCOUNT, 0, 0);
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info);
        seen.testHasFocus = info.hwndFocus == GetDlgItem(dialog, idTest);

        clickService(dialog, "ntp   123/udp");
        seen.ntpPort = fieldText(dialog, idPort);
        seen.ntpUdp = checked(dialog, idUdp) && !checked(dialog, idTcp);
        clickService(dialog, "ssh   22/tcp");
        seen.sshPort = fieldText(dialog, idPort);
        seen.sshTcp = checked(dialog, idTcp) && !checked(dialog, idUdp);
        clickService(dialog, "wol   1761/upd");
        seen.wolPort = fieldText(dialog, idPort);
        seen.wolUdp = checked(dialog, idUdp);

        SetDlgItemTextA(dialog, idHost, "fileserver");
        click(dialog, idRemote);
        seen.hostEnabledAfterUncheck = enabled(dialog, idHost);
        click(dialog, idRemote);
        seen.hostDisabledAfterCheck = !enabled(dialog, idHost);
        seen.hostText = fieldText(dialog, idHost);
    });
    EXPECT_EQ(result, resultCancel) << "the close box cancels";
    EXPECT_TRUE(seen.remote);
    EXPECT_FALSE(seen.hostEnabled);
    EXPECT_TRUE(seen.udp);
    EXPECT_FALSE(seen.tcp);
    EXPECT_EQ(seen.port, "5000");
    EXPECT_EQ(seen.timeout, "20");
    EXPECT_EQ(seen.services, 25);
    EXPECT_TRUE(seen.testHasFocus);
    EXPECT_EQ(seen.ntpPort, "123");
    EXPECT_TRUE(seen.ntpUdp);
    EXPECT_EQ(seen.sshPort, "22");
    EXPECT_TRUE(seen.sshTcp);
    EXPECT_EQ(seen.wolPort, "1761");
    EXPECT_TRUE(seen.wolUdp);
    EXPECT_TRUE(seen.hostEnabledAfterUncheck);
    EXPECT_TRUE(seen.hostDisabledAfterCheck);
    EXPECT_EQ(seen.hostText, "fileserver");
    EXPECT_EQ(option::getProtocol(), 1) << "the last pick was a UDP service";
}

// Settings for a TCP test of a loopback port that nothing listens on.
void closedPortSettings(int timeout) {
    option::reset();
    option::setHost("127.0.0.1");
    option::setProtocol(0);
    option::setPort(test::freeWinsockPort(SOCK_STREAM));
    option::setTimeout(timeout);
}

TEST(Win32Dialog, TestCountsDownThenShowsTheResultInAMessageBox) {
    closedPortSettings(2);

    struct Seen {
        std::vector<std::string> countdown;
        std::string message;
        bool okOnly = false, noIcon = false;
        std::vector<int> enabledAfter;
        HWND timeoutField = nullptr;
    } seen;
    const std::string title = thisProgramName();
    valueChanges().clear();
    runDriven([&seen, &title](HWND dialog) {
        const HWINEVENTHOOK hook =
            SetWinEventHook(EVENT_OBJECT_VALUECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr,
                            &noteValueChange, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
        seen.timeoutField = GetDlgItem(dialog, idTimeout);
        click(dialog, idTest);
        HWND box = waitForWindow([&] {
            const std::string now = fieldText(dialog, idTimeout);
            if (seen.countdown.empty() || seen.countdown.back() != now) seen.countdown.push_back(now);
            HWND found = findDialog(title);
            return found != dialog ? found : nullptr;
        });
        if (box == nullptr) {
            ADD_FAILURE() << "no message box";
            return;
        }
        UnhookWinEvent(hook);
        seen.message = fieldText(box, 0xFFFF);  // the message box's text
        seen.okOnly = GetDlgItem(box, IDOK) != nullptr && GetDlgItem(box, IDCANCEL) == nullptr;
        HWND icon = GetDlgItem(box, 0x0440);  // where a message box shows its icon
        seen.noIcon = icon == nullptr || SendMessageA(icon, STM_GETICON, 0, 0) == 0;
        SendMessageA(box, WM_COMMAND, IDOK, 0);
        waitForWindow([&] { return IsWindow(box) ? nullptr : dialog; });
        for (int id : {idTest, idClose, idRemote, idHost, idPort, idTimeout, idTcp, idUdp, idServices}) {
            if (enabled(dialog, id)) seen.enabledAfter.push_back(id);
        }
        click(dialog, idClose);
    });
    // The field shows the seconds left: 1, then 0 at the time-out.
    ASSERT_FALSE(seen.countdown.empty());
    EXPECT_EQ(seen.countdown.back(), "0");
    EXPECT_NE(std::find(seen.countdown.begin(), seen.countdown.end(), "1"), seen.countdown.end());
    // Each tick is a value change of the field for screen readers, too.
    EXPECT_GE(std::count(valueChanges().begin(), valueChanges().end(), seen.timeoutField), 2);
    EXPECT_EQ(seen.message, "Connection Timed Out\n");
    EXPECT_TRUE(seen.okOnly);
    EXPECT_TRUE(seen.noIcon);
    EXPECT_EQ(seen.enabledAfter, std::vector<int>{idClose}) << "only Close is left";
}

// The fields read a word as the command line does: a port typed with a
// separator names, by its leading digits, a port that listens, which a loose
// reading would probe and find. A refusal shows the console's reason after
// the dialog's complaint and leaves Test enabled; the host is trimmed. (The
// whole table of words is the dialog logic's test; each box costs Wine two
// seconds.)
TEST(Win32Dialog, FieldsTakeOnlyWhatTheCommandLineTakes) {
    test::WinsockPort server(SOCK_STREAM);
    const std::string port = std::to_string(server.port());
    option::reset();
    option::setProtocol(0);

    struct Shown {
        std::string port, message;
        bool testEnabled = false;
    };
    std::vector<Shown> seen;
    std::string storedHost;
    const std::string title = thisProgramName();
    runDriven([&](HWND dialog) {
        const auto testAndRead = [&](const std::string& portText, const char* timeout) {
            SetDlgItemTextA(dialog, idPort, portText.c_str());
            SetDlgItemTextA(dialog, idTimeout, timeout);
            // Posted: a refusal's message box is modal inside the handler.
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(idTest, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, idTest)));
            HWND box = waitForWindow([&] {
                HWND found = findDialog(title);
                return found != dialog ? found : nullptr;
            });
            Shown shown{portText, box != nullptr ? fieldText(box, 0xFFFF) : "(no message box)",
                        enabled(dialog, idTest)};
            if (box != nullptr) {
                // Hidden at once; Wine destroys it a while later.
                PostMessageA(box, WM_COMMAND, IDOK, 0);
                waitForWindow([&] { return IsWindowVisible(box) ? nullptr : dialog; });
            }
            seen.push_back(shown);
        };
        // The host is stored before the port is judged: an empty port shows
        // whether it was trimmed, before any probe could look a name with
        // blanks up.
        SetDlgItemTextA(dialog, idHost, " 127.0.0.1 ");
        testAndRead("", "10");
        storedHost = option::getHost();
        if (storedHost != "127.0.0.1") return;
        for (const std::string& text : {port + " 000", port + ",000", " " + port}) {
            testAndRead(text, "10");
        }
        testAndRead("0" + port, "1.5");
        testAndRead("0" + port, "10");  // leading zeros are digits
        click(dialog, idClose);
    });
    ASSERT_EQ(storedHost, "127.0.0.1");
    ASSERT_EQ(seen.size(), 6U);
    for (std::size_t index = 0; index < 4; ++index) {
        EXPECT_EQ(seen[index].message, "Port should be between 1 and 65525\ntcp " + seen[index].port +
                                           ": the port must be a number from 1 to 65535, in digits alone");
        EXPECT_TRUE(seen[index].testEnabled);
    }
    EXPECT_EQ(seen[4].message,
              "timeout should be larger than 0 \n-t1.5: the time-out must be a positive number of "
              "seconds, as in -t30");
    EXPECT_TRUE(seen[4].testEnabled);
    EXPECT_EQ(seen[5].message, "Connection Established\n");
    EXPECT_EQ(option::getPort(), server.port());
}

// Windows names a field that has no text of its own after the label right
// before it. Wine does so for edit fields but gives a list box no name, so
// there the list's label is checked only by its place in the template
// (DialogResource.MatchesTheSharedLayout).
bool underWine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(Win32Dialog, FieldsAreNamedByTheirLabelsForScreenReaders) {
    option::reset();
    const auto& layout = testDialogTemplate();
    std::vector<std::pair<int, std::string>> names;
    runDriven([&](HWND dialog) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        for (const auto& row : layout.controls) {
            if (fieldLabel(layout, row.id) != nullptr) {
                names.emplace_back(row.id, accessibleName(GetDlgItem(dialog, row.id)));
            }
        }
        CoUninitialize();
    });
    ASSERT_EQ(names.size(), 4u);
    for (const auto& [id, name] : names) {
        if (id == idServices && underWine() && name.empty()) continue;
        EXPECT_EQ(name, fieldLabel(layout, id)) << id;
    }
}

// Escape cancels the dialog in every state. Test has the focus when it is
// pressed and is disabled right after; the focus must not go with it.
TEST(Win32Dialog, EscapeDuringTheCountdownEndsItWithStatusZero) {
    closedPortSettings(60);

    struct Seen {
        bool testHadFocus = false, counting = false, closeHasFocus = false, endedByEscape = false;
    } seen;
    const auto started = Clock::now();
    const int status = runDriven(
        [&seen](HWND dialog) {
            SetForegroundWindow(dialog);
            seen.testHadFocus = focusOf(dialog) == GetDlgItem(dialog, idTest);
            press(VK_RETURN);  // Test, the default button
            seen.counting = waitForWindow([&] {
                return fieldText(dialog, idTimeout) != "60" ? dialog : nullptr;
            }) != nullptr;
            seen.closeHasFocus = focusOf(dialog) == GetDlgItem(dialog, idClose);
            press(VK_ESCAPE);
            seen.endedByEscape =
                waitForWindow([&] { return IsWindow(dialog) ? nullptr : dialog; }, 5s) != nullptr;
        },
        [] { return runDialog(); });
    EXPECT_EQ(status, 0);
    // At its start the dialog turned child processes and dynamic code off,
    // and left the console's other policies alone.
    EXPECT_TRUE(platform::mitigationRequest(platform::Mitigation::ChildProcesses).taken);
    EXPECT_TRUE(platform::mitigationRequest(platform::Mitigation::DynamicCode).taken);
    EXPECT_FALSE(platform::mitigationRequest(platform::Mitigation::StrictHandles).asked);
    EXPECT_TRUE(seen.testHadFocus);
    EXPECT_TRUE(seen.counting) << "the test did not start";
    EXPECT_TRUE(seen.closeHasFocus);
    EXPECT_TRUE(seen.endedByEscape) << "Escape did not end the dialog";
    EXPECT_LT(Clock::now() - started, 30s) << "the dialog outlived its countdown";
}

// Enter belongs to Test, the default button, which a running test has
// disabled. A second Enter, even after Tab, must not press Close (where the
// focus went) and so abandon the test; Space on Close still ends it.
TEST(Win32Dialog, EnterDuringTheCountdownPressesNothing) {
    closedPortSettings(60);

    struct Seen {
        bool counting = false, countingAfterEnter = false, openAfterEnter = false, endedBySpace = false;
    } seen;
    const int status = runDriven(
        [&seen](HWND dialog) {
            SetForegroundWindow(dialog);
            press(VK_RETURN);  // Test
            seen.counting = waitForWindow([&] {
                return fieldText(dialog, idTimeout) != "60" ? dialog : nullptr;
            }) != nullptr;
            const std::string before = fieldText(dialog, idTimeout);
            press(VK_RETURN);
            press(VK_TAB);
            press(VK_RETURN);
            // By the next tick the keys have long been handled.
            seen.countingAfterEnter = waitForWindow([&] {
                return fieldText(dialog, idTimeout) != before ? dialog : nullptr;
            }, 5s) != nullptr;
            // An ended dialog is hidden at once and destroyed a little later.
            seen.openAfterEnter = IsWindowVisible(dialog) != FALSE;
            press(VK_SPACE);
            seen.endedBySpace =
                waitForWindow([&] { return IsWindow(dialog) ? nullptr : dialog; }, 5s) != nullptr;
        },
        [] { return runDialog(); });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(seen.counting) << "the test did not start";
    EXPECT_TRUE(seen.openAfterEnter) << "Enter ended the dialog";
    EXPECT_TRUE(seen.countingAfterEnter);
    EXPECT_TRUE(seen.endedBySpace) << "Space on Close did not end the dialog";
}

// The cases of Win32DialogAfterTheResult below. Each runs in a process of
// its own (this program again, told the case by PORVANTA_AFTER_RESULT), so
// that the five run side by side.
// A local test's target holds its port from start to end, so no other
// socket can come by it: bound and not listening, a TCP port is closed (a
// connect is reset); a bound UDP port takes the datagrams and never
// answers (under Wine a closed one looks the same to the probe: no report
// comes back).
struct AfterResultCase {
    const char* name;
    bool remote;
    int type;
    bool dropped;  // connects into a full accept queue, which drops them as a firewall would
};
const AfterResultCase afterResultCases[] = {
    {"remote-tcp", true, SOCK_STREAM, false},
    {"remote-udp", true, SOCK_DGRAM, false},
    {"local-tcp-closed", false, SOCK_STREAM, false},
    {"local-tcp-dropped", false, SOCK_STREAM, true},
    {"local-udp-silent", false, SOCK_DGRAM, false},
};

// A socket bound to 127.0.0.1 and `port` (0: one the system picks), or
// INVALID_SOCKET where the port is taken.
SOCKET loopbackSocket(int type, int port) {
    SOCKET socket = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(socket);
        return INVALID_SOCKET;
    }
    return socket;
}

int portOf(SOCKET socket) {
    sockaddr_in address{};
    int length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// True when a connection waits to be accepted, or a datagram to be read,
// within `limit`.
bool somethingArrives(SOCKET socket, std::chrono::milliseconds limit) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval wait{static_cast<long>(limit.count() / 1000), static_cast<long>(limit.count() % 1000 * 1000)};
    return select(0, &readable, nullptr, nullptr, &wait) == 1;
}

// One case of the table, in the process that Win32DialogAfterTheResult
// started for it. The test times out after a second; while its result box
// and the dialog stay open, the port is free for a remote run (bound as
// porvanta -r binds it) within a second, and a local test's target sees
// nothing more from it for five seconds.
TEST(Win32DialogAfterTheResultCase, Runs) {
    const char* name = std::getenv("PORVANTA_AFTER_RESULT");
    if (name == nullptr) GTEST_SKIP() << "started by Win32DialogAfterTheResult.NothingOfTheTestGoesOn";
    const auto* c = std::find_if(std::begin(afterResultCases), std::end(afterResultCases),
                                 [&](const AfterResultCase& row) { return std::string(row.name) == name; });
    ASSERT_NE(c, std::end(afterResultCases)) << name;
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET held = INVALID_SOCKET;
    SOCKET filler = INVALID_SOCKET;
    int port = 0;
    if (!c->remote) {
        held = loopbackSocket(c->type, 0);
        ASSERT_NE(held, INVALID_SOCKET);
        port = portOf(held);
    } else {
        port = test::freeWinsockPort(c->type);
    }
    if (c->dropped) {
        // Room for one connection in the queue, which a client fills.
        listen(held, 0);
        filler = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<u_short>(port));
        ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    option::reset();
    option::setRemote(c->remote ? 1 : 0);
    option::setHost("127.0.0.1");
    option::setProtocol(c->type == SOCK_DGRAM ? option::protocolUdp : option::protocolTcp);
    option::setPort(port);
    option::setTimeout(1);

    struct Seen {
        std::string message;
        bool portFree = true;
        bool quiet = true;
    } seen;
    const std::string title = thisProgramName();
    runDriven([&](HWND dialog) {
        click(dialog, idTest);
        HWND box = waitForWindow([&] {
            HWND found = findDialog(title);
            return found != dialog ? found : nullptr;
        });
        const auto shown = Clock::now();
        if (box == nullptr) {
            ADD_FAILURE() << "no result box";
            return;
        }
        seen.message = fieldText(box, 0xFFFF);
        if (c->remote) {
            const auto kind = c->type == SOCK_STREAM ? platform::SocketKind::Stream : platform::SocketKind::Datagram;
            platform::SocketHandle socket = platform::invalidSocket;
            seen.portFree = false;
            if (platform::openSocket(kind, socket) == 0) {
                while (!(seen.portFree = platform::bindAny(socket, kind, static_cast<std::uint16_t>(port)) == 0) &&
                       Clock::now() < shown + 1s) {
                    std::this_thread::sleep_for(50ms);
                }
                platform::closeSocket(socket);
            }
        } else {
            // From here on the target takes whatever comes: the filler's
            // connection leaves the full queue, a closed port listens, and
            // the datagrams that came before the result are read away.
            if (c->dropped) {
                closesocket(accept(held, nullptr, nullptr));
                closesocket(filler);
            } else if (c->type == SOCK_STREAM) {
                listen(held, SOMAXCONN);
            } else {
                char byte = 0;
                while (somethingArrives(held, 0ms)) recv(held, &byte, 1, 0);
            }
            seen.quiet = !somethingArrives(held, 5s);
            closesocket(held);
        }
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        waitForWindow([&] { return IsWindowVisible(box) ? nullptr : dialog; });
        click(dialog, idClose);
    });
    EXPECT_EQ(seen.message, "Connection Timed Out\n");
    EXPECT_TRUE(seen.portFree) << "the port is still taken a second after the result";
    EXPECT_TRUE(seen.quiet) << "the target still heard from the test after its result";
    WSACleanup();
}

// Once a test's result box shows, whatever ended the test, its worker is
// gone while the dialog stays open: a remote test's port is free, and a
// local test sends nothing more, which a remote run started on that port
// would otherwise take for its probe. Each mode times out: a listener
// nobody comes to, connects to a closed port and into a full accept queue,
// datagrams to a closed port. Under Wine the sockets live in the
// wineserver, so what the ports and targets see is what counts here.
TEST(Win32DialogAfterTheResult, NothingOfTheTestGoesOn) {
    char self[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    char folder[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, folder);
    struct Child {
        std::string name, log;
        PROCESS_INFORMATION process{};
        bool started = false;
    };
    std::vector<Child> children;
    for (const auto& c : afterResultCases) {
        Child child;
        child.name = c.name;
        child.log = std::string(folder) + "porvanta-after-result-" + std::to_string(GetCurrentProcessId()) +
                    "-" + c.name + ".txt";
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE output = CreateFileA(child.log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = startup.hStdError = output;
        std::string command = std::string("\"") + self + "\" --gtest_filter=Win32DialogAfterTheResultCase.*";
        SetEnvironmentVariableA("PORVANTA_AFTER_RESULT", c.name);
        child.started = output != INVALID_HANDLE_VALUE &&
                        CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                       &startup, &child.process);
        SetEnvironmentVariableA("PORVANTA_AFTER_RESULT", nullptr);
        if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
        children.push_back(child);
    }
    for (auto& child : children) {
        SCOPED_TRACE(child.name);
        if (!child.started) {
            ADD_FAILURE() << "not started";
            continue;
        }
        DWORD status = 1;
        if (WaitForSingleObject(child.process.hProcess, 120000) == WAIT_OBJECT_0) {
            GetExitCodeProcess(child.process.hProcess, &status);
        } else {
            TerminateProcess(child.process.hProcess, 1);
            ADD_FAILURE() << "still running after two minutes";
        }
        CloseHandle(child.process.hProcess);
        CloseHandle(child.process.hThread);
        std::ifstream file(child.log, std::ios::binary);
        const std::string log{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        file.close();
        DeleteFileA(child.log.c_str());
        EXPECT_TRUE(status == 0 && log.find("[  PASSED  ] 1 test") != std::string::npos)
            << "status " << status << ":\n" << log;
    }
}

// Tab, Space on the radios and the box, arrows, Escape: no mouse at all.
TEST(Win32Dialog, UsableFromTheKeyboardAlone) {
    option::reset();
    struct Seen {
        std::vector<std::string> steps;  // what failed, in order
        std::string pickedLabel, port;
    } seen;
    const int result = runDriven([&seen](HWND dialog) {
        SetForegroundWindow(dialog);
        // Presses a key, then waits (within a bound) until done() holds.
        const auto step = [&](const char* what, WORD key, const std::function<bool()>& done) {
            press(key);
            if (waitForWindow([&] { return done() ? dialog : nullptr; }, 5s) == nullptr) {
                seen.steps.push_back(what);
            }
        };
        const auto focusIs = [&](int id) { return [=] { return focusOf(dialog) == GetDlgItem(dialog, id); }; };
        step("Tab to Close", VK_TAB, focusIs(idClose));
        step("Tab to Tcp", VK_TAB, focusIs(idTcp));
        step("Space checks Tcp", VK_SPACE, [&] { return checked(dialog, idTcp); });
        step("Down checks Udp", VK_DOWN, [&] { return checked(dialog, idUdp) && !checked(dialog, idTcp); });
        step("Tab to Port", VK_TAB, focusIs(idPort));
        step("Tab to Host", VK_TAB, focusIs(idHost));
        step("Tab to Timeout", VK_TAB, focusIs(idTimeout));
        step("Tab to Remote", VK_TAB, focusIs(idRemote));
        step("Space checks Remote", VK_SPACE, [&] { return !enabled(dialog, idHost); });
        step("Space unchecks Remote", VK_SPACE, [&] { return enabled(dialog, idHost); });
        step("Tab to the list", VK_TAB, focusIs(idServices));
        HWND list = GetDlgItem(dialog, idServices);
        if (SendMessageA(list, LB_GETCURSEL, 0, 0) != LB_ERR) seen.steps.push_back("nothing picked yet");
        step("Down picks a row", VK_DOWN, [&] { return SendMessageA(list, LB_GETCURSEL, 0, 0) != LB_ERR; });
        const LRESULT index = SendMessageA(list, LB_GETCURSEL, 0, 0);
        char label[64] = {};
        if (index != LB_ERR) SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(label));
        seen.pickedLabel = label;
        seen.port = fieldText(dialog, idPort);
        step("Escape closes", VK_ESCAPE, [&] { return !IsWindow(dialog); });
    });
    EXPECT_EQ(result, resultCancel);
    EXPECT_EQ(seen.steps, std::vector<std::string>{});
    EXPECT_EQ(seen.pickedLabel, "ftp   21/tcp");
    EXPECT_EQ(seen.port, "21");
    EXPECT_EQ(option::getProtocol(), option::protocolTcp) << "ftp is a TCP service";
}

// At 144 DPI (Windows' 150 %): run in a process of its own, started by
// LaysOutWithoutClippingAt144Dpi below, because a process takes its DPI
// from the settings once, as it starts.
TEST(Win32DialogAt144Dpi, EveryTextFitsItsControl) {
    if (std::getenv("PORVANTA_DPI_CHILD") == nullptr) GTEST_SKIP() << "started by the test below";
    option::reset();
    option::setHost("fileserver");
    option::setProtocol(0);
    option::setPort(443);
    option::setTimeout(10);
    const auto& layout = testDialogTemplate();
    struct Seen {
        UINT dpi = 0;
        bool perMonitor = false;
        std::vector<std::string> clipped;
        int unitWidth = 0;
    } seen;
    runDriven([&](HWND dialog) {
        seen.dpi = GetDpiForWindow(dialog);
        seen.perMonitor =
            GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(dialog)) ==
            DPI_AWARENESS_PER_MONITOR_AWARE;
        RECT units{0, 0, 100, 100};
        MapDialogRect(dialog, &units);
        seen.unitWidth = units.right;
        // Check boxes and radios draw their box before the text.
        const int box = GetSystemMetricsForDpi(SM_CXMENUCHECK, seen.dpi) + 4;
        HDC dc = GetDC(dialog);
        for (const auto& row : layout.controls) {
            HWND control = nullptr;
            for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
                 child = GetWindow(child, GW_HWNDNEXT)) {
                RECT at{row.x, row.y, row.x + row.width, row.y + row.height};
                MapDialogRect(dialog, &at);
                RECT placed;
                GetWindowRect(child, &placed);
                MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&placed), 2);
                if (placed.left == at.left && placed.top == at.top) control = child;
            }
            if (control == nullptr) {
                seen.clipped.push_back(std::string(row.text) + ": not found");
                continue;
            }
            std::string text = row.kind == ControlKind::Edit ? textOf(control) : row.text;
            text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
            const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
            SIZE extent{};
            GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
            SelectObject(dc, old);
            RECT inside;
            GetClientRect(control, &inside);
            int room = inside.right;
            if (row.kind == ControlKind::CheckBox || row.kind == ControlKind::RadioButton) room -= box;
            if (row.kind == ControlKind::Edit) room -= 4;  // the margins
            if (extent.cx > room || extent.cy > inside.bottom) {
                seen.clipped.push_back(text + ": " + std::to_string(extent.cx) + "x" +
                                       std::to_string(extent.cy) + " in " + std::to_string(room) +
                                       "x" + std::to_string(inside.bottom));
            }
        }
        ReleaseDC(dialog, dc);
    });
    EXPECT_EQ(seen.dpi, 144u);
    EXPECT_TRUE(seen.perMonitor) << "the manifest asks for per-monitor DPI awareness";
    EXPECT_EQ(seen.clipped, std::vector<std::string>{});
    std::printf("100 dialog units across: %d pixels at %u DPI\n", seen.unitWidth, seen.dpi);
}

TEST(Win32Dialog, LaysOutWithoutClippingAt144Dpi) {
    // The prefix's DPI setting, for the one child started here.
    HKEY desktop = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &desktop, nullptr),
              ERROR_SUCCESS);
    DWORD before = 0;
    DWORD size = sizeof before;
    const bool had = RegQueryValueExA(desktop, "LogPixels", nullptr, nullptr,
                                      reinterpret_cast<BYTE*>(&before), &size) == ERROR_SUCCESS;
    const DWORD dpi = 144;
    RegSetValueExA(desktop, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);

    char self[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" --gtest_filter=Win32DialogAt144Dpi.*";
    SetEnvironmentVariableA("PORVANTA_DPI_CHILD", "1");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &child);
    SetEnvironmentVariableA("PORVANTA_DPI_CHILD", nullptr);
    DWORD status = 1;
    if (started) {
        WaitForSingleObject(child.hProcess, 120000);
        GetExitCodeProcess(child.hProcess, &status);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
    }
    if (had) {
        RegSetValueExA(desktop, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&before),
                       sizeof before);
    } else {
        RegDeleteValueA(desktop, "LogPixels");
    }
    RegCloseKey(desktop);
    ASSERT_TRUE(started);
    EXPECT_EQ(status, 0u) << "the dialog at 144 DPI: see the child's output above";
}

}  // namespace
}  // namespace porvanta::dialog
