// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialog/dialog_ids.h"
#include "dialog/gui_dialog.h"
#include "support/faults.h"
#include "support/reason_line.h"
#include "held_clock.h"
#include "scripted_facility.h"
#include "settings/option.h"
#include "settings/parse.h"

namespace porvanta::test {
namespace {

using namespace std::chrono_literals;
using namespace dialog;

// Settings as the program would have them after this command line.
void commandLine(std::vector<std::string> args) {
    // The settings are shared by the whole process, so the reset comes first; without it a port or
    // host from the previous case would survive into this one.
    option::reset();
    args.insert(args.begin(), "porvanta");
    // These pointers reach into the strings of `args`, so `args` must not grow or change from here
    // until parse returns. No null entry ends the list; the count passed to parse is its only
    // bound.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    // A failed ASSERT leaves only this helper: the calling test is marked failed but carries on.
    ASSERT_EQ(parse(static_cast<int>(argv.size()), argv.data()), parseUsable);
}

// With no outcome from the worker, the countdown running out is the only way such a probe ends.
void neverFinishes(netprocess&) {}

// A probe whose seconds pass at once and whose worker never reports.
ProbeHooks instantClock(std::function<void(netprocess&)> worker = neverFinishes) {
    // Both roles get the same worker, so a test behaves alike in local and remote mode. The empty
    // sleep lets the whole countdown finish in moments, which means a test cannot rely on catching
    // it halfway.
    ProbeHooks hooks;
    hooks.connector = worker;
    hooks.listener = worker;
    hooks.sleep = [](int) {};
    return hooks;
}

// The controls disabled since log entry `from`.
std::vector<std::string> disablesSince(const ScriptedFacility& facility, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < facility.log().size(); ++i) {
        // rfind with position 0 matches only at the start of the entry, so "disable " further
        // along in an entry does not count.
        if (facility.log()[i].rfind("disable ", 0) == 0) out.push_back(facility.log()[i]);
    }
    return out;
}

// True when every input of the dialog is disabled and Close alone is left.
::testing::AssertionResult onlyCloseEnabled(ScriptedFacility& facility) {
    // The inputs are listed by hand; a new input control has to be added here, or a lock that
    // misses it goes unnoticed. The first enabled one found is named in the failure.
    for (int id : {idTest, idRemote, idHost, idPort, idTimeout, idTcp, idUdp, idServices}) {
        if (facility.control(id).enabled) return ::testing::AssertionFailure() << "control " << id << " is enabled";
    }
    if (!facility.control(idClose).enabled) return ::testing::AssertionFailure() << "Close is disabled";
    return ::testing::AssertionSuccess();
}

// Member order matters: the dialog is built on the facility, so the facility is declared first and
// destroyed last. The constructor also opens the dialog, which fills the fields from the settings,
// so commandLine has to run before an Opened is created.
struct Opened {
    ScriptedFacility facility;
    GuiDialog dialog;
    explicit Opened(ProbeHooks hooks = instantClock()) : dialog(facility, std::move(hooks)) {
        facility.open(dialog);
    }
};

TEST(DialogStart, FieldsFollowTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        std::string host, port, timeout;
        bool remote;
        int radio;
    };
    // A radio of 0 means neither protocol is checked. The first case shows the defaults, port 0
    // and 60 seconds; the third shows that the host is stored in lower case and that "TCP" and
    // "-T30" work in capitals.
    const Case cases[] = {
        {{"-i"}, "", "0", "60", false, 0},
        {{"-i", "-r", "udp", "5000", "-t20"}, "", "5000", "20", true, idUdp},
        {{"-i", "FileServer", "TCP", "80", "-T30"}, "fileserver", "80", "30", false, idTcp},
    };
    for (const auto& c : cases) {
        commandLine(c.args);
        Opened ui;
        auto& f = ui.facility;
        SCOPED_TRACE(c.args.size());
        EXPECT_EQ(f.control(idHost).text, c.host);
        EXPECT_EQ(f.control(idPort).text, c.port);
        EXPECT_EQ(f.control(idTimeout).text, c.timeout);
        EXPECT_EQ(f.control(idRemote).checked, c.remote);
        EXPECT_EQ(f.control(idHost).enabled, !c.remote);
        EXPECT_EQ(f.checkedRadio(idTcp, idUdp), c.radio);
        // No service is preselected, even when the command line has already named a port and
        // protocol.
        EXPECT_EQ(f.selectedValue(idServices), std::nullopt);
        ASSERT_EQ(f.items().size(), 25u);
    }
}

TEST(DialogStart, ServiceListHoldsTheTableInSortedOrder) {
    commandLine({"-i"});
    Opened ui;
    const auto& items = ui.facility.items();
    // An ASSERT, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(items.size(), 25u);
    for (std::size_t i = 1; i < items.size(); ++i) {
        // Order is by label text, not by port number, and the strict comparison also rules out two
        // equal labels.
        EXPECT_LT(items[i - 1].label, items[i].label);
    }
    EXPECT_EQ(items.front().label, "ftp   21/tcp");
    EXPECT_EQ(items.front().value, 21);
    EXPECT_EQ(items[9].label, "nfsd   2049/udp");
    // The sign of the value carries the protocol: 21 stands for TCP port 21, -2049 for UDP port
    // 2049.
    EXPECT_EQ(items[9].value, -2049);
    EXPECT_EQ(items.back().label, "wol   1761/upd");
    EXPECT_EQ(items.back().value, -1761);
}

TEST(DialogStart, DoModalRunsTheFacilityAndReturnsItsResult) {
    commandLine({"-i"});
    // The facility is not opened by hand here, so the 25 items checked below can only come from
    // DoModal having initialised the dialog itself.
    ScriptedFacility facility;
    GuiDialog dialog(facility, instantClock());
    EXPECT_EQ(dialog.DoModal(), 0);
    EXPECT_TRUE(facility.modalRan());
    EXPECT_EQ(facility.items().size(), 25u);
}

TEST(DialogInput, ServicesSetProtocolAndPortField) {
    commandLine({"-i", "-t7"});
    Opened ui;
    auto& f = ui.facility;
    // Picking the entry splits its signed value: a negative one selects UDP, and the field
    // receives the number without its sign. The protocol setting changes at once, unlike the port.
    f.pick("ntp   123/udp");
    EXPECT_EQ(f.checkedRadio(idTcp, idUdp), idUdp);
    EXPECT_EQ(option::getProtocol(), option::protocolUdp);
    EXPECT_EQ(f.control(idPort).text, "123");
    f.pick("ssh   22/tcp");
    EXPECT_EQ(f.checkedRadio(idTcp, idUdp), idTcp);
    EXPECT_EQ(option::getProtocol(), option::protocolTcp);
    EXPECT_EQ(f.control(idPort).text, "22");
    f.pick("wol   1761/upd");
    EXPECT_EQ(f.checkedRadio(idTcp, idUdp), idUdp);
    EXPECT_EQ(f.control(idPort).text, "1761");
    // The port itself is Test's to store.
    EXPECT_EQ(option::getPort(), 0);
}

TEST(DialogInput, RadiosSetTheProtocol) {
    commandLine({"-i"});
    Opened ui;
    ui.facility.click(idUdp);
    EXPECT_EQ(option::getProtocol(), option::protocolUdp);
    ui.facility.click(idTcp);
    EXPECT_EQ(option::getProtocol(), option::protocolTcp);
    // The two radios exclude each other, so checking TCP has to clear UDP.
    EXPECT_FALSE(ui.facility.control(idUdp).checked);
}

TEST(DialogInput, RemoteBoxTogglesTheHostFieldOnly) {
    commandLine({"-i", "somehost"});
    Opened ui;
    auto& f = ui.facility;
    f.click(idRemote);
    EXPECT_FALSE(f.control(idHost).enabled);
    EXPECT_EQ(f.control(idHost).text, "somehost");
    // Ticking the box changes only the controls; the remote setting stays 0 until Test stores it.
    EXPECT_EQ(option::getRemote(), 0);
    f.click(idRemote);
    EXPECT_TRUE(f.control(idHost).enabled);
    EXPECT_EQ(f.control(idHost).text, "somehost");
}

// A message's first line: the dialog's own complaint.
std::string firstLine(const std::string& message) { return message.substr(0, message.find('\n')); }

// Test's checks: which message, and what the settings hold afterwards.
struct CheckCase {
    // Shown through SCOPED_TRACE, so a failure inside the loop names its case.
    const char* name;
    bool remote;
    std::string host;
    // 0 leaves both radios unchecked.
    int radio;
    std::string port, timeout;
    std::string message;  // empty: accepted
    // Expected after a refusal as well, since values stored before the failing check remain. In
    // the protocol column -1 is none, 0 is TCP and 1 is UDP.
    int remoteSetting, protocolSetting, portSetting, timeoutSetting;
    std::string hostSetting;
};

TEST(DialogTest, ChecksRunInOrderAndKeepWhatTheyStored) {
    // The order of the checks is remote, host, protocol, port, time-out, each stored as it passes.
    // For "timeout 0" the port has already become 80 when the refusal comes, while the time-out
    // keeps its 60. An overflowing port is refused, but an overflowing time-out is capped at
    // 2147483647.
    const std::string noMessage;
    const std::string host = "Hostname/IP should not be empty in local mode";
    const std::string type = "Port type(Tcp/Udp) should be set";
    const std::string port = "Port should be between 1 and 65525";
    const std::string time = "timeout should be larger than 0 ";
    // The command line leaves host "old", port 0, timeout 60, no protocol.
    const CheckCase cases[] = {
        {"empty host first", false, "", 0, "0", "0", host, 0, -1, 0, 60, "old"},
        {"remote skips host", true, "", 0, "0", "0", type, 1, -1, 0, 60, "old"},
        {"host stored before type", false, "h1", 0, "80", "5", type, 0, -1, 0, 60, "h1"},
        {"port 0", false, "h", idTcp, "0", "0", port, 0, 0, 0, 60, "h"},
        {"port 65536", false, "h", idUdp, "65536", "5", port, 0, 1, 0, 60, "h"},
        {"port abc", false, "h", idTcp, "abc", "5", port, 0, 0, 0, 60, "h"},
        {"port empty", false, "h", idTcp, "", "5", port, 0, 0, 0, 60, "h"},
        {"port negative", false, "h", idTcp, "-80", "5", port, 0, 0, 0, 60, "h"},
        {"port overflow", false, "h", idTcp, "99999999999", "5", port, 0, 0, 0, 60, "h"},
        {"timeout 0", false, "h", idTcp, "80", "0", time, 0, 0, 80, 60, "h"},
        {"timeout -1", false, "h", idTcp, "80", "-1", time, 0, 0, 80, 60, "h"},
        {"timeout abc", false, "h", idUdp, "53", "abc", time, 0, 1, 53, 60, "h"},
        {"port 65535", false, "h", idTcp, "65535", "3", noMessage, 0, 0, 65535, 3, "h"},
        {"port 080", false, "h", idTcp, "080", "030", noMessage, 0, 0, 80, 30, "h"},
        {"timeout overflow", true, "", idUdp, "1", "99999999999", noMessage, 1, 1, 1, 2147483647,
         "old"},
    };
    // Only the checks matter here: an accepted Test starts no countdown.
    test::failThreadCreation(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        commandLine({"-i", "old"});
        Opened ui;
        auto& f = ui.facility;
        // The command line leaves the box clear, so one click turns remote mode on.
        if (c.remote) f.click(idRemote);
        // Remote cases type an empty host too; that the setting still reads "old" shows that Test
        // does not look at the field in that mode.
        f.type(idHost, c.host);
        if (c.radio != 0) f.click(c.radio);
        f.type(idPort, c.port);
        f.type(idTimeout, c.timeout);
        // Both marks are taken after the fields are filled in, because ticking the remote box
        // disables the host field and would otherwise be counted against Test.
        const auto before = f.log().size();
        const auto threadsBefore = test::threadsAskedFor();
        f.click(idTest);
        if (c.message.empty()) {
            EXPECT_TRUE(f.messages().empty());
            // The inputs lock on acceptance even though the thread is made to fail.
            EXPECT_FALSE(f.control(idTest).enabled);
        } else {
            ASSERT_EQ(f.messages().size(), 1U);
            // A port or time-out complaint can be followed by a reason on a second line, which the
            // next test covers; only the first line is compared here.
            EXPECT_EQ(firstLine(f.messages().front()), c.message);
            // A refused Test locks nothing and starts nothing.
            EXPECT_TRUE(disablesSince(f, before).empty());
            EXPECT_EQ(test::threadsAskedFor(), threadsBefore);
        }
        EXPECT_EQ(option::getRemote(), c.remoteSetting);
        EXPECT_EQ(option::getProtocol(), c.protocolSetting);
        EXPECT_EQ(option::getPort(), c.portSetting);
        EXPECT_EQ(option::getTimeout(), c.timeoutSetting);
        EXPECT_EQ(std::string(option::getHost()), c.hostSetting);
        ui.facility.cancel();
    }
    test::failThreadCreation(false);
}

// The port and time-out fields take exactly what the command line takes
// in the same word, and a refusal gives, after the dialog's complaint, the
// reason the console prints for that command line.
TEST(DialogTest, FieldsAreReadAsTheCommandLineReadsTheWord) {
    struct Case {
        const char* port;
        const char* timeout;
        // 0 can mark a refusal because it is never an acceptable port.
        int acceptedPort;  // 0: refused
        int acceptedTimeout;
    };
    // Only plain digits pass: signs, blanks, separators and decimal points are refused. Leading
    // zeros are allowed and read as decimal, so "080" gives 80 and "007" gives 7.
    const Case cases[] = {
        {"5 000", "5", 0, 0},  {"5,000", "5", 0, 0}, {"80abc", "5", 0, 0},
        {"+80", "5", 0, 0},    {" 80", "5", 0, 0},   {"80 ", "5", 0, 0},
        {"080", "5", 80, 5},   {"80", "1.5", 0, 0},  {"80", " 5", 0, 0},
        {"80", "+5", 0, 0},    {"80", "007", 80, 7},
    };
    test::failThreadCreation(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("port \"") + c.port + "\", time-out \"" + c.timeout + "\"");
        // Port 9 and 60 seconds differ from the accepted values below, so a match proves that Test
        // stored the fields.
        commandLine({"-i", "h", "udp", "9", "-t60"});
        Opened ui;
        auto& f = ui.facility;
        f.type(idPort, c.port);
        f.type(idTimeout, c.timeout);
        f.click(idTest);
        // Everything the dialog produced is copied out now, because the reset and second parse
        // below overwrite the same shared settings.
        const std::vector<std::string> messages = f.messages();
        const bool testEnabled = f.control(idTest).enabled;
        const int port = option::getPort();
        const int timeout = option::getTimeout();
        f.cancel();

        // The same host and protocol as above, with the typed words placed where the command line
        // expects them.
        std::vector<std::string> words = {"porvanta", "h", "udp", c.port,
                                          std::string("-t") + c.timeout};
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        CommandLineNote note;
        option::reset();
        // parse is called directly, since commandLine insists on a usable result and half of the
        // purpose here is to compare refusals.
        const int parsed = parse(static_cast<int>(argv.size()), argv.data(), note);
        if (c.acceptedPort != 0) {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(port, c.acceptedPort);
            EXPECT_EQ(timeout, c.acceptedTimeout);
            EXPECT_EQ(parsed, parseUsable);
            EXPECT_EQ(option::getPort(), c.acceptedPort);
            EXPECT_EQ(option::getTimeout(), c.acceptedTimeout);
        } else {
            ASSERT_EQ(messages.size(), 1U);
            const auto lineEnd = messages.front().find('\n');
            ASSERT_NE(lineEnd, std::string::npos) << messages.front();
            ASSERT_EQ(parsed, parseRefused);
            ASSERT_TRUE(note.reason.has_value());
            // The console line is rebuilt from the dialog's text: program prefix, then what
            // follows the first line break, then a closing newline.
            EXPECT_EQ(reasonLine(*note.reason, note.first, note.second),
                      "porvanta: " + messages.front().substr(lineEnd + 1) + "\n");
            // Nothing spent: the inputs stay open for another Test.
            EXPECT_TRUE(testEnabled);
        }
    }
    test::failThreadCreation(false);
}

// A pasted host brings blanks at its edges: they are trimmed, and blanks
// alone are an empty host.
TEST(DialogTest, HostIsTrimmedOfBlanksAtItsEdges) {
    test::failThreadCreation(true);
    // Tabs and line ends count as blanks, but the one inside "local host" is kept. The first pair
    // spells out its type so that the list's element type can be deduced.
    for (const auto& [typed, stored] : {std::pair<std::string, std::string>{" \tlocal host \r\n", "local host"},
                                        {"localhost ", "localhost"}}) {
        commandLine({"-i", "tcp", "80"});
        Opened ui;
        ui.facility.type(idHost, typed);
        ui.facility.click(idTest);
        EXPECT_TRUE(ui.facility.messages().empty());
        EXPECT_EQ(std::string(option::getHost()), stored);
        ui.facility.cancel();
    }
    commandLine({"-i", "tcp", "80"});
    Opened ui;
    ui.facility.type(idHost, " \t ");
    ui.facility.click(idTest);
    // The whole message is compared: an empty host gives the complaint alone, with no reason line
    // after it.
    EXPECT_EQ(ui.facility.messages(),
              std::vector<std::string>{"Hostname/IP should not be empty in local mode"});
    EXPECT_TRUE(ui.facility.control(idTest).enabled);
    ui.facility.cancel();
    test::failThreadCreation(false);
}

TEST(DialogTest, HostLongerThanTheSettingIsCut) {
    commandLine({"-i", "tcp", "80"});
    Opened ui;
    ui.facility.type(idHost, std::string(1500, 'a'));
    test::failThreadCreation(true);
    ui.facility.click(idTest);
    test::failThreadCreation(false);
    // The setting keeps at most 1023 characters, so 1500 typed ones lose 477. As they are all
    // alike, only the length is tested, not which end is cut.
    EXPECT_EQ(std::string(option::getHost()), std::string(1023, 'a'));
    ui.facility.cancel();
}

// Waits until the countdown has posted `count` updates, then runs them.
void runPosted(ScriptedFacility& facility, int count) {
    // Updates are posted from the countdown's thread but run only when pumped, here on the test's
    // own thread. The wait gives up after 10 seconds instead of hanging.
    ASSERT_TRUE(facility.waitPosted(count, 10s));
    facility.pump();
}

std::vector<std::string> timeoutTexts(const ScriptedFacility& facility) {
    std::vector<std::string> out;
    // The trailing space keeps the id from matching a longer id that starts with the same digits.
    const std::string prefix = "text " + std::to_string(idTimeout) + " ";
    for (const auto& entry : facility.log()) {
        if (entry.rfind(prefix, 0) == 0) out.push_back(entry.substr(prefix.size()));
    }
    return out;
}

TEST(DialogTest, CountdownTicksThenShowsTheResultAndStaysLocked) {
    commandLine({"-i", "localhost", "tcp", "9", "-t5"});
    Opened ui;
    auto& f = ui.facility;
    const auto threadsBefore = test::threadsAskedFor();
    f.click(idTest);
    EXPECT_GT(test::threadsAskedFor(), threadsBefore);
    // Locked from the start of the countdown, before any tick.
    EXPECT_TRUE(onlyCloseEnabled(f));
    runPosted(f, 6);  // five ticks and the result
    const auto texts = timeoutTexts(f);
    // Only the last five are compared, since the log also covers the time before Test was clicked.
    EXPECT_EQ(std::vector<std::string>(texts.end() - 5, texts.end()),
              (std::vector<std::string>{"4", "3", "2", "1", "0"}));
    // Each tick is told to screen readers as well.
    EXPECT_EQ(std::count(f.log().begin(), f.log().end(), "announce " + std::to_string(idTimeout)), 5);
    EXPECT_EQ(f.messages(), std::vector<std::string>{"Connection Timed Out\n"});
    EXPECT_TRUE(onlyCloseEnabled(f));
    // One test per dialog: a late Enter starts nothing.
    const auto threadsThen = test::threadsAskedFor();
    // Called directly, because the Test button is disabled by now and a click would not exercise
    // the dialog's own guard.
    ui.dialog.onTest();
    EXPECT_EQ(test::threadsAskedFor(), threadsThen);
    f.cancel();
    EXPECT_EQ(f.endResult(), resultCancel);
}

TEST(DialogTest, ResultTextIsShownUnchanged) {
    commandLine({"-i", "localhost", "udp", "9", "-t5"});
    // Short real seconds, so the worker has reported long before the time-out.
    auto hooks = instantClock([](netprocess& probe) { probe.finish(HostNotFound); });
    // Five such seconds last about half a second, which is the worker's window to report
    // HostNotFound before the countdown runs out.
    hooks.sleep = [](int) { std::this_thread::sleep_for(100ms); };
    Opened ui(hooks);
    ui.facility.click(idTest);
    // Polls for up to about five seconds instead of waiting for a fixed number of posts, as the
    // number of ticks before the result depends on thread timing.
    for (int i = 0; i < 500 && ui.facility.messages().empty(); ++i) {
        ui.facility.pump();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ui.facility.messages(), std::vector<std::string>{"Hostname is not found"});
    ui.facility.cancel();
}

TEST(DialogTest, ThreadThatCannotStartLeavesOnlyClose) {
    commandLine({"-i", "localhost", "tcp", "9", "-t2"});
    Opened ui;
    // Switched on only around the click, so that opening the dialog is not affected.
    test::failThreadCreation(true);
    ui.facility.click(idTest);
    test::failThreadCreation(false);
    EXPECT_TRUE(onlyCloseEnabled(ui.facility));
    // An absence can only be shown by waiting: 300 ms without a post means that neither a tick nor
    // a result is on its way.
    EXPECT_FALSE(ui.facility.waitPosted(1, 300ms));
    ui.facility.cancel();
    EXPECT_EQ(ui.facility.endResult(), resultCancel);
}

TEST(DialogClose, CloseWhileCountingLeavesTheDialogAlone) {
    commandLine({"-i", "localhost", "tcp", "9", "-t3"});
    HeldClock clock;
    // Held by pointers so that the test can destroy both while the countdown is still running.
    auto facility = std::make_unique<ScriptedFacility>();
    auto dialog = std::make_unique<GuiDialog>(*facility, clock.hooks());
    facility->open(*dialog);
    facility->click(idTest);
    // Makes sure the countdown is inside its first second before Close; otherwise the test might
    // close before the thread had got going.
    ASSERT_TRUE(clock.waitSleeping(1));
    // A weak pointer watches the probe without keeping it alive, so it expires once the last
    // owner, dialog or thread, lets go.
    std::weak_ptr<netprocess> probe = dialog->probe();

    facility->cancel();
    EXPECT_EQ(facility->endResult(), resultCancel);
    EXPECT_TRUE(facility->messages().empty());
    // The dialog and its controls go; the countdown then ticks, times out
    // and has a result to show, and must reach none of them.
    dialog.reset();
    // After the dialog, which was built on a reference to this facility.
    facility.reset();
    // Only now can the held second end, so the rest of the countdown runs with both objects
    // already gone.
    clock.release();
    for (int i = 0; i < 500 && !probe.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(probe.expired()) << "the countdown thread did not end";
}

TEST(DialogClose, UpdatesQueuedBeforeCloseAreDropped) {
    commandLine({"-i", "localhost", "tcp", "9", "-t2"});
    Opened ui;
    auto& f = ui.facility;
    f.click(idTest);
    // Nothing is pumped before Close: the countdown runs on an instant
    // clock, so anything pumped earlier could already be the result.
    ASSERT_TRUE(f.waitPosted(3, 10s));  // two ticks and the result, not yet run
    // Close comes before the pump, so the three queued updates run against a dialog that has
    // already ended.
    f.cancel();
    f.pump();
    EXPECT_TRUE(f.messages().empty());
    // "2" is the starting value; had a queued tick got through, the field would read "1" or "0".
    EXPECT_EQ(f.control(idTimeout).text, "2");
}

TEST(DialogClose, CloseBeforeAnyTestEndsTheDialog) {
    commandLine({"-i"});
    Opened ui;
    const auto threadsBefore = test::threadsAskedFor();
    ui.facility.click(idClose);
    EXPECT_EQ(ui.facility.endResult(), resultCancel);
    // Close on an unused dialog must not start a probe on its way out.
    EXPECT_EQ(test::threadsAskedFor(), threadsBefore);
}

}  // namespace
}  // namespace porvanta::test
