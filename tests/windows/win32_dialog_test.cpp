// The real Win32 dialog under Wine: GuiDialog on the Win32 backend, driven
// from a second thread the way a user would (service picks, the close box,
// the Test button) and watched through the windows themselves. Needs a
// display; the test run gives it an Xvfb of its own.
#include <gtest/gtest.h>

#include "winsock_port.h"  // winsock2.h has to come before windows.h

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dialog/dialog_ids.h"
#include "dialog/gui_dialog.h"
#include "dialog/program_name.h"
#include "dialog/win32/win32_facility.h"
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

// Waits, within a bound, for found() to give a window.
HWND waitForWindow(const std::function<HWND()>& found, std::chrono::milliseconds limit = 15s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (HWND window = found()) return window;
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

// A dialog box with that caption, once shown: a dialog box becomes visible
// only after its initialisation has filled the controls.
HWND findDialog(const std::string& caption) {
    HWND found = FindWindowA("#32770", caption.c_str());
    return found != nullptr && IsWindowVisible(found) ? found : nullptr;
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
// close box ends it if the driver leaves it open. Returns runModal's result.
int runDriven(const std::function<void(HWND)>& driver) {
    Win32Facility facility(thisProgramName(), GetModuleHandleA(nullptr));
    GuiDialog testDialog(facility);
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
    const int result = testDialog.DoModal();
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

TEST(Win32Dialog, TestCountsDownThenShowsTheResultInAMessageBox) {
    option::reset();
    option::setHost("127.0.0.1");
    option::setProtocol(0);
    option::setPort(test::freeWinsockPort(SOCK_STREAM));  // nothing listens
    option::setTimeout(2);

    struct Seen {
        std::vector<std::string> countdown;
        std::string message;
        bool okOnly = false, noIcon = false;
        std::vector<int> enabledAfter;
    } seen;
    const std::string title = thisProgramName();
    runDriven([&seen, &title](HWND dialog) {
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
    EXPECT_EQ(seen.message, "Connection Timed Out\n");
    EXPECT_TRUE(seen.okOnly);
    EXPECT_TRUE(seen.noIcon);
    EXPECT_EQ(seen.enabledAfter, std::vector<int>{idClose}) << "only Close is left";
}

}  // namespace
}  // namespace porvanta::dialog
