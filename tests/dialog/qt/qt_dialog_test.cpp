// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <map>
#include <QtGui/private/qguiapplication_p.h>
#include <memory>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <string>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "dialog/dialog_ids.h"
#include "dialog/dialog_template.h"
#include "dialog/gui_dialog.h"
#include "dialog/qt/qt_facility.h"
#include "held_clock.h"
#include "settings/option.h"
#include "support/needs.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/x_server.h"

namespace porvanta::test {
namespace {

using namespace dialog;

// A dialog open on screen (off screen, that is), without a modal loop, so
// the test keeps the thread and drives the widgets with QTest.
struct Shown {
    QtFacility facility{QStringLiteral("porvanta")};
    GuiDialog dialog;
    explicit Shown(ProbeHooks hooks = {}) : dialog(facility, std::move(hooks)) {
        facility.prepare(dialog);
        facility.window().show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&facility.window()));
    }
    template <typename Widget>
    Widget* widget(int id) {
        auto* found = qobject_cast<Widget*>(facility.window().control(id));
        EXPECT_NE(found, nullptr) << id;
        return found;
    }
    void click(int id) { QTest::mouseClick(widget<QAbstractButton>(id), Qt::LeftButton); }
    void type(int id, const QString& text) {
        auto* edit = widget<QLineEdit>(id);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    void pick(const QString& label) {
        auto* list = widget<QListWidget>(idServices);
        const auto found = list->findItems(label, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << label.toStdString();
        list->scrollToItem(found.front());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(found.front()).center());
    }
    QString text(int id) { return widget<QLineEdit>(id)->text(); }
};

// A message box as the user met it.
struct Message {
    QString title;
    QString text;
    bool plainWithOk = false;
    bool modalToDialog = false;
    bool onGuiThread = false;
    bool readAsAlert = false;  // its accessible role, and the event as it showed
    int leftOfText = 0, rightOfText = 0;  // room between the text and the box's edges
};

// What Qt told assistive technology while it lived: the bridge to the
// screen readers (AT-SPI) sees the same events.
class AccessibleEvents {
public:
    struct Seen {
        QAccessible::Event type;
        QObject* object;
        QVariant value;  // value changes only
    };
    AccessibleEvents() {
        // As when a screen reader has come: Qt sends no events before.
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        previous_ = QAccessible::installUpdateHandler(&AccessibleEvents::note);
    }
    ~AccessibleEvents() {
        QAccessible::installUpdateHandler(previous_);
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);
        seen().clear();
    }
    static std::vector<Seen>& seen() {
        static std::vector<Seen> events;
        return events;
    }
    static bool any(QAccessible::Event type, QObject* object) {
        return std::any_of(seen().begin(), seen().end(),
                           [&](const Seen& e) { return e.type == type && e.object == object; });
    }

private:
    static void note(QAccessibleEvent* event) {
        QVariant value;
        if (event->type() == QAccessible::ValueChanged) {
            value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
        }
        seen().push_back({event->type(), event->object(), value});
    }
    QAccessible::UpdateHandler previous_ = nullptr;
};

// Accepts every message box that opens while it lives, and notes it.
class MessageReader {
public:
    explicit MessageReader(QWidget* dialog) : dialog_(dialog) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { readOpenBox(); });
        timer_.start();
    }
    const std::vector<Message>& messages() const { return messages_; }
    bool waitFor(std::size_t count, int milliseconds) {
        return QTest::qWaitFor([&] { return messages_.size() >= count; }, milliseconds);
    }

private:
    void readOpenBox() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        Message m;
        m.title = box->windowTitle();
        m.text = box->text();
        m.plainWithOk = box->icon() == QMessageBox::NoIcon && box->buttons().size() == 1 &&
                        box->standardButtons() == QMessageBox::Ok &&
                        box->textFormat() == Qt::PlainText;
        m.modalToDialog = box->isModal() && box->parentWidget() == dialog_;
        m.onGuiThread = box->thread() == QApplication::instance()->thread();
        const QAccessibleInterface* read = QAccessible::queryAccessibleInterface(box);
        m.readAsAlert = read != nullptr && read->role() == QAccessible::AlertMessage &&
                        AccessibleEvents::any(QAccessible::Alert, box);
        if (const auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            m.leftOfText = text->geometry().left();
            m.rightOfText = box->width() - 1 - text->geometry().right();
        }
        messages_.push_back(m);
        box->button(QMessageBox::Ok)->click();
    }
    QWidget* dialog_;
    QTimer timer_;
    std::vector<Message> messages_;
};

void settingsFor(bool remote, int protocol, int port, int timeout, const char* host = "") {
    option::reset();
    option::setRemote(remote ? 1 : 0);
    option::setProtocol(protocol);
    option::setPort(port);
    option::setTimeout(timeout);
    option::setHost(host);
    option::setDialog(1);
}

TEST(QtDialog, LaidOutFromTheTemplateInDialogUnits) {
    settingsFor(false, -1, 0, 60);
    Shown ui;
    auto& window = ui.facility.window();
    const auto& layout = testDialogTemplate();
    EXPECT_EQ(window.windowTitle(), "Porvanta");
    EXPECT_EQ(window.minimumSize(), window.maximumSize());  // not resizable

    // Dialog units follow the dialog font, at the template's size: 4
    // horizontal units to the average width of the Latin letters, 8
    // vertical ones to a line. Worked out here from the font alone.
    EXPECT_EQ(window.font().pointSize(), layout.fontPointSize);
    const QFontMetricsF metrics(window.font());
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const double unitX = metrics.horizontalAdvance(letters) / static_cast<double>(letters.size()) / 4.0;
    const double unitY = metrics.height() / 8.0;
    // Each edge within a pixel of where the units put it.
    const auto expectAt = [&](const QRect& pixels, int x, int y, int width, int height) {
        EXPECT_NEAR(pixels.x(), x * unitX, 1.0);
        EXPECT_NEAR(pixels.y(), y * unitY, 1.0);
        EXPECT_NEAR(pixels.width(), width * unitX, 1.0);
        EXPECT_NEAR(pixels.height(), height * unitY, 1.0);
    };
    expectAt(QRect(QPoint(0, 0), window.size()), 0, 0, layout.width, layout.height);

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((window.frameGeometry().center() - screen.center()).manhattanLength(), 4);

    // Every control at its place, and the static texts as in the template.
    const auto children = window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(children.size(), static_cast<qsizetype>(layout.controls.size()));
    for (std::size_t i = 0; i < layout.controls.size(); ++i) {
        const auto& row = layout.controls[i];
        QWidget* w = children[static_cast<qsizetype>(i)];
        SCOPED_TRACE(row.text);
        expectAt(w->geometry(), row.x, row.y, row.width, row.height);
        if (row.id != idStatic) {
            EXPECT_EQ(w, window.control(row.id));
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(label->text(), row.text);
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            EXPECT_EQ(group->title(), "Porvanta v1.0");
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_EQ(button->text(), row.text);
        }
    }
    EXPECT_TRUE(ui.widget<QPushButton>(idTest)->isDefault());
    EXPECT_FALSE(ui.widget<QPushButton>(idClose)->isDefault());
    EXPECT_EQ(ui.widget<QLineEdit>(idHost)->maxLength(), 1023);
}

TEST(QtDialog, TabOrderFollowsTheTemplateAndTestHasTheFocus) {
    // The radio pair is one stop: Tcp while neither is checked, else the
    // checked one. The order wraps round to Test.
    const struct {
        int protocol;
        int radioStop;
    } cases[] = {{-1, idTcp}, {0, idTcp}, {1, idUdp}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        settingsFor(false, c.protocol, 0, 60);
        Shown ui;
        auto& window = ui.facility.window();
        EXPECT_EQ(QApplication::focusWidget(), window.control(idTest));
        const std::vector<int> order = {idClose,   idPort,   c.radioStop, idHost,
                                        idTimeout, idRemote, idServices, idTest};
        std::vector<int> seen;
        for (std::size_t i = 0; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            for (const int id : order) {
                if (QApplication::focusWidget() == window.control(id)) seen.push_back(id);
            }
        }
        EXPECT_EQ(seen, (std::vector<int>{idClose, c.radioStop, idPort, idHost, idTimeout, idRemote,
                                          idServices, idTest}));
    }
}

TEST(QtDialog, FieldsAreNamedByTheirLabelsForScreenReaders) {
    settingsFor(false, -1, 0, 60);
    Shown ui;
    const auto& layout = testDialogTemplate();
    for (const auto& row : layout.controls) {
        if (row.id == idStatic) continue;
        SCOPED_TRACE(row.id);
        QWidget* widget = ui.facility.window().control(row.id);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(read, nullptr);
        // A field says its label's text; a button, radio or box its own.
        const char* label = fieldLabel(layout, row.id);
        QString expected = QString::fromUtf8(label != nullptr ? label : row.text).remove('&');
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(read->text(QAccessible::Name), expected);
        if (row.kind == ControlKind::Edit) {
            // The label names the field through the labelling relation too
            // (Qt's item views, the list, report no such relation).
            const auto labels = read->relations(QAccessible::Label);
            ASSERT_EQ(labels.size(), 1);
            EXPECT_EQ(labels.front().first->text(QAccessible::Name), QString::fromUtf8(label));
        }
    }
    // The labels keep their texts: no mnemonic was added for the buddies.
    for (auto* label : ui.facility.window().findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains('&')) << label->text().toStdString();
    }
    EXPECT_STREQ(fieldLabel(layout, idHost), "Target Host/IP:");
    EXPECT_STREQ(fieldLabel(layout, idPort), "Port:");
    EXPECT_STREQ(fieldLabel(layout, idTimeout), "Timeout(s):");
    EXPECT_STREQ(fieldLabel(layout, idServices), "Service List:");
}

TEST(QtDialog, UsableFromTheKeyboardAlone) {
    settingsFor(false, -1, 0, 60);
    Shown ui;
    MessageReader reader(&ui.facility.window());
    const auto key = [](Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); };
    const auto focused = [&] { return QApplication::focusWidget(); };
    auto& window = ui.facility.window();

    key(Qt::Key_Tab);  // Close
    key(Qt::Key_Tab);  // the radio pair
    ASSERT_EQ(focused(), window.control(idTcp));
    key(Qt::Key_Space);
    EXPECT_TRUE(ui.widget<QRadioButton>(idTcp)->isChecked());
    key(Qt::Key_Down);
    EXPECT_TRUE(ui.widget<QRadioButton>(idUdp)->isChecked());
    EXPECT_EQ(focused(), window.control(idUdp));
    EXPECT_EQ(option::getProtocol(), option::protocolUdp);
    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), window.control(idPort));
    key(Qt::Key_Tab);
    QTest::keyClicks(focused(), "127.0.0.1");
    key(Qt::Key_Tab);
    focused()->setProperty("text", QString());
    QTest::keyClicks(focused(), "30");
    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), window.control(idRemote));
    key(Qt::Key_Space);
    EXPECT_FALSE(ui.widget<QLineEdit>(idHost)->isEnabled());
    key(Qt::Key_Space);
    EXPECT_TRUE(ui.widget<QLineEdit>(idHost)->isEnabled());

    // Into the list: nothing is picked yet, and Down picks the first row,
    // as in a Windows list box.
    key(Qt::Key_Tab);
    auto* list = ui.widget<QListWidget>(idServices);
    ASSERT_EQ(focused(), list);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(ui.text(idPort), "0");
    key(Qt::Key_Down);
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().front()->text(), "ftp   21/tcp");
    EXPECT_EQ(ui.text(idPort), "21");
    EXPECT_TRUE(ui.widget<QRadioButton>(idTcp)->isChecked());
    key(Qt::Key_Down);
    EXPECT_EQ(list->selectedItems().front()->text(), "http   80/tcp");
    key(Qt::Key_Up);
    EXPECT_EQ(ui.text(idPort), "21");
    ui.type(idPort, QString::number(freePort(SOCK_STREAM)));  // nothing listens there
    list->setFocus();

    // Enter runs the test; the focus leaves the locked inputs for Close,
    // and Escape ends the dialog in the middle of the countdown.
    key(Qt::Key_Return);
    ASSERT_FALSE(ui.widget<QPushButton>(idTest)->isEnabled());
    EXPECT_EQ(focused(), window.control(idClose));
    EXPECT_TRUE(window.isVisible());
    key(Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), resultCancel);
    EXPECT_TRUE(reader.messages().empty());
}

TEST(QtDialog, ShowsTheStatesTheCommandLineSet) {
    settingsFor(true, 1, 5000, 20);  // -i -r udp 5000 -t20
    {
        Shown ui;
        EXPECT_TRUE(ui.widget<QCheckBox>(idRemote)->isChecked());
        EXPECT_FALSE(ui.widget<QLineEdit>(idHost)->isEnabled());
        EXPECT_TRUE(ui.widget<QRadioButton>(idUdp)->isChecked());
        EXPECT_FALSE(ui.widget<QRadioButton>(idTcp)->isChecked());
        EXPECT_EQ(ui.text(idPort), "5000");
        EXPECT_EQ(ui.text(idTimeout), "20");
    }
    settingsFor(false, -1, 0, 60);  // -i
    Shown ui;
    EXPECT_FALSE(ui.widget<QCheckBox>(idRemote)->isChecked());
    EXPECT_TRUE(ui.widget<QLineEdit>(idHost)->isEnabled());
    EXPECT_FALSE(ui.widget<QRadioButton>(idUdp)->isChecked());
    EXPECT_FALSE(ui.widget<QRadioButton>(idTcp)->isChecked());
    EXPECT_EQ(ui.text(idPort), "0");
    EXPECT_EQ(ui.text(idTimeout), "60");
    EXPECT_EQ(ui.text(idHost), "");
    EXPECT_TRUE(ui.widget<QListWidget>(idServices)->selectedItems().isEmpty());
}

TEST(QtDialog, ServiceListIsSortedAndPicksProtocolAndPort) {
    settingsFor(false, -1, 0, 60);
    Shown ui;
    auto* list = ui.widget<QListWidget>(idServices);
    ASSERT_EQ(list->count(), 25);
    EXPECT_EQ(list->item(0)->text(), "ftp   21/tcp");
    EXPECT_EQ(list->item(24)->text(), "wol   1761/upd");
    EXPECT_EQ(list->item(24)->data(Qt::UserRole).toInt(), -1761);

    ui.pick("ntp   123/udp");
    EXPECT_TRUE(ui.widget<QRadioButton>(idUdp)->isChecked());
    EXPECT_EQ(ui.text(idPort), "123");
    ui.pick("ssh   22/tcp");
    EXPECT_TRUE(ui.widget<QRadioButton>(idTcp)->isChecked());
    EXPECT_FALSE(ui.widget<QRadioButton>(idUdp)->isChecked());
    EXPECT_EQ(ui.text(idPort), "22");
    EXPECT_EQ(option::getProtocol(), option::protocolTcp);

    ui.click(idRemote);
    EXPECT_FALSE(ui.widget<QLineEdit>(idHost)->isEnabled());
    ui.click(idRemote);
    EXPECT_TRUE(ui.widget<QLineEdit>(idHost)->isEnabled());
}

TEST(QtDialog, EachRefusedInputShowsItsMessage) {
    settingsFor(false, -1, 0, 60);
    Shown ui;
    AccessibleEvents events;
    MessageReader reader(&ui.facility.window());
    const auto testAndRead = [&](std::size_t count) {
        ui.click(idTest);
        EXPECT_TRUE(reader.waitFor(count, 5000));
        return reader.messages().back();
    };
    // Enter in a field presses Test, the default button.
    QTest::keyClick(ui.widget<QLineEdit>(idPort), Qt::Key_Return);
    ASSERT_TRUE(reader.waitFor(1, 5000));
    EXPECT_EQ(reader.messages().back().text, "Hostname/IP should not be empty in local mode");
    ui.type(idHost, "localhost");
    EXPECT_EQ(testAndRead(2).text, "Port type(Tcp/Udp) should be set");
    ui.click(idTcp);
    ui.type(idPort, "65536");
    EXPECT_EQ(testAndRead(3).text.section('\n', 0, 0), "Port should be between 1 and 65525");
    ui.type(idPort, "80");
    ui.type(idTimeout, "-1");
    EXPECT_EQ(testAndRead(4).text.section('\n', 0, 0), "timeout should be larger than 0 ");
    for (const auto& m : reader.messages()) {
        EXPECT_EQ(m.title, "porvanta");
        EXPECT_TRUE(m.plainWithOk);
        EXPECT_TRUE(m.modalToDialog);
        EXPECT_TRUE(m.readAsAlert);
        // No icon, and no empty room for one: the text in the middle.
        EXPECT_NEAR(m.leftOfText, m.rightOfText, 1);
    }
    // Still idle: nothing was locked.
    EXPECT_TRUE(ui.widget<QPushButton>(idTest)->isEnabled());
    EXPECT_TRUE(ui.widget<QListWidget>(idServices)->isEnabled());
}

// The fields read a word as the command line does. A port typed with a
// separator once probed its leading digits: here they name a port that
// listens, so a loose reading would connect. A refusal adds the console's
// reason and spends nothing; the host's blanks at its edges are trimmed.
TEST(QtDialog, FieldsTakeOnlyWhatTheCommandLineTakes) {
    settingsFor(false, 0, 0, 60);
    HeldPort server(SOCK_STREAM);
    const QString port = QString::number(server.port());
    Shown ui;
    MessageReader reader(&ui.facility.window());
    ui.type(idHost, " 127.0.0.1 ");
    // The host is stored before the port is judged: an empty port shows
    // whether it was trimmed, before any probe could look a name with
    // blanks up.
    ui.type(idPort, "");
    ui.click(idTest);
    ASSERT_TRUE(reader.waitFor(1, 5000));
    ASSERT_EQ(std::string(option::getHost()), "127.0.0.1");
    const std::string portComplaint = "Port should be between 1 and 65525\ntcp ";
    const std::string portReason = ": the port must be a number from 1 to 65535, in digits alone";
    const QString refused[] = {port + " 000", port + ",000", port + "abc", "+" + port, " " + port};
    std::size_t shown = 1;
    for (const QString& text : refused) {
        ui.type(idPort, text);
        ui.type(idTimeout, "10");
        ui.click(idTest);
        ASSERT_TRUE(reader.waitFor(++shown, 5000)) << text.toStdString();
        EXPECT_EQ(reader.messages().back().text.toStdString(),
                  portComplaint + text.toStdString() + portReason);
    }
    ui.type(idPort, "0" + port);
    ui.type(idTimeout, "1.5");
    ui.click(idTest);
    ASSERT_TRUE(reader.waitFor(++shown, 5000));
    EXPECT_EQ(reader.messages().back().text,
              "timeout should be larger than 0 \n-t1.5: the time-out must be a positive number "
              "of seconds, as in -t30");
    EXPECT_TRUE(ui.widget<QPushButton>(idTest)->isEnabled());
    // Leading zeros are digits: 0PORT is the port.
    ui.type(idTimeout, "10");
    ui.click(idTest);
    ASSERT_TRUE(reader.waitFor(++shown, 10000));
    EXPECT_EQ(reader.messages().back().text, "Connection Established\n");
    EXPECT_EQ(option::getPort(), server.port());
}

TEST(QtDialog, RealCountdownAgainstAClosedPort) {
    settingsFor(false, -1, 0, 60);
    Shown ui;
    MessageReader reader(&ui.facility.window());
    // Every change of the field, and whether it happened on the GUI thread.
    std::vector<QString> shown;
    bool offThread = false;
    auto* field = ui.widget<QLineEdit>(idTimeout);
    QObject::connect(field, &QLineEdit::textChanged, field, [&](const QString& text) {
        shown.push_back(text);
        offThread = offThread || QThread::currentThread() != QApplication::instance()->thread();
    }, Qt::DirectConnection);

    ui.type(idHost, "127.0.0.1");
    ui.click(idTcp);
    ui.type(idPort, QString::number(freePort(SOCK_STREAM)));
    ui.type(idTimeout, "2");
    shown.clear();
    AccessibleEvents events;
    ui.click(idTest);
    ASSERT_TRUE(reader.waitFor(1, 10000));
    EXPECT_EQ(shown, (std::vector<QString>{"1", "0"}));
    // Each tick is a value change of the field, for screen readers.
    std::vector<QString> announced;
    for (const auto& e : AccessibleEvents::seen()) {
        if (e.type == QAccessible::ValueChanged && e.object == field) {
            announced.push_back(e.value.toString());
        }
    }
    EXPECT_EQ(announced, shown);
    EXPECT_FALSE(offThread) << "a countdown update ran off the GUI thread";
    EXPECT_EQ(reader.messages().front().text, "Connection Timed Out\n");
    EXPECT_TRUE(reader.messages().front().onGuiThread);
    for (const int id : {idTest, idRemote, idHost, idPort, idTimeout, idTcp, idUdp, idServices}) {
        EXPECT_FALSE(ui.facility.window().control(id)->isEnabled()) << id;
    }
    EXPECT_TRUE(ui.widget<QPushButton>(idClose)->isEnabled());
}

TEST(QtDialog, RealTestAgainstAListeningPort) {
    settingsFor(false, -1, 0, 60);
    HeldPort server(SOCK_STREAM);
    Shown ui;
    MessageReader reader(&ui.facility.window());
    ui.type(idHost, "127.0.0.1");
    ui.pick("ssh   22/tcp");
    ui.type(idPort, QString::number(server.port()));
    ui.type(idTimeout, "10");
    ui.click(idTest);
    ASSERT_TRUE(reader.waitFor(1, 10000));
    EXPECT_EQ(reader.messages().front().text, "Connection Established\n");
    // Reported at the first look, or at the one after the first second.
    EXPECT_TRUE(ui.text(idTimeout) == "10" || ui.text(idTimeout) == "9")
        << ui.text(idTimeout).toStdString();
}

TEST(QtDialog, TickAndResultAfterCloseReachNothing) {
    settingsFor(false, 0, 9, 3, "localhost");
    HeldClock clock;
    auto ui = std::make_unique<Shown>(clock.hooks());
    ui->click(idTest);
    ASSERT_TRUE(clock.waitSleeping(1));
    std::weak_ptr<netprocess> probe = ui->dialog.probe();

    QTest::keyClick(&ui->facility.window(), Qt::Key_Escape);
    EXPECT_FALSE(ui->facility.window().isVisible());
    ui.reset();  // the dialog and its widgets are gone
    clock.release();
    // Ticks and the result are produced now; none may reach the widgets.
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe.expired(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(QtDialog, ModalRunEndsWithCloseAsCancel) {
    settingsFor(false, -1, 0, 60);
    QtFacility facility(QStringLiteral("porvanta"));
    GuiDialog dialog(facility);
    QTimer::singleShot(50, [&] {
        QTest::mouseClick(facility.window().control(idClose), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.DoModal(), resultCancel);
    EXPECT_FALSE(facility.window().isVisible());
}

// WCAG's contrast ratio of two colours: 4.5 or more reads well.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(QtDialog, TakesTheDesktopPaletteAndStaysReadableOnADarkOne) {
    const QPalette before = QApplication::palette();
    // A dark desktop palette, as a dark theme hands it to Qt.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x2d, 0x2d, 0x2d));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    QApplication::setPalette(dark);
    settingsFor(false, 0, 443, 10, "fileserver");
    {
        Shown ui;
        ui.pick("ssh   22/tcp");
        auto& window = ui.facility.window();
        EXPECT_FALSE(window.testAttribute(Qt::WA_SetPalette));
        for (QWidget* w : window.findChildren<QWidget*>()) {
            SCOPED_TRACE(w->metaObject()->className());
            EXPECT_TRUE(w->styleSheet().isEmpty());
            // No colour of its own: every widget shows the desktop's. The
            // countdown's field takes the desktop's text colour for its
            // locked state too, and nothing else.
            if (w == window.control(idTimeout)) {
                QPalette own;
                own.setColor(QPalette::Disabled, QPalette::Text, Qt::black);
                EXPECT_EQ(w->palette().resolveMask(), own.resolveMask());
                EXPECT_EQ(w->palette().color(QPalette::Disabled, QPalette::Text), dark.color(QPalette::Active, QPalette::Text));
                continue;
            }
            EXPECT_FALSE(w->testAttribute(Qt::WA_SetPalette));
        }
        for (const auto& row : testDialogTemplate().controls) {
            if (row.id == idStatic) continue;
            QWidget* w = window.control(row.id);
            // Each control draws its text in the role that goes with its
            // background, so a dark palette keeps it readable.
            const QPalette& p = w->palette();
            EXPECT_GE(contrast(p.color(w->foregroundRole()), p.color(w->backgroundRole())), 4.5) << row.id;
        }
        auto* list = ui.widget<QListWidget>(idServices);
        EXPECT_GE(contrast(list->palette().color(QPalette::Text), list->palette().color(QPalette::Base)), 4.5);
        EXPECT_EQ(window.palette().color(QPalette::Window), dark.color(QPalette::Window));
    }
    QApplication::setPalette(before);
}

// A dark desktop palette as dark themes hand it to Qt: light text on dark
// grounds, and greyed, dimmer colours for whatever is disabled.
QPalette darkDesktopPalette() {
    QPalette dark;
    const struct {
        QPalette::ColorRole role;
        QColor normal;
        QColor disabled;
    } roles[] = {
        {QPalette::Window, QColor(0x2a, 0x2e, 0x32), QColor(0x27, 0x2b, 0x2f)},
        {QPalette::WindowText, QColor(0xfc, 0xfc, 0xfc), QColor(0x6e, 0x71, 0x75)},
        {QPalette::Base, QColor(0x1b, 0x1e, 0x20), QColor(0x1a, 0x1d, 0x1f)},
        {QPalette::AlternateBase, QColor(0x23, 0x26, 0x29), QColor(0x22, 0x25, 0x28)},
        {QPalette::Text, QColor(0xfc, 0xfc, 0xfc), QColor(0x65, 0x67, 0x68)},
        {QPalette::Button, QColor(0x31, 0x36, 0x3b), QColor(0x2f, 0x33, 0x38)},
        {QPalette::ButtonText, QColor(0xfc, 0xfc, 0xfc), QColor(0x72, 0x76, 0x79)},
        {QPalette::Highlight, QColor(0x3d, 0xae, 0xe9), QColor(0x2e, 0x36, 0x3b)},
        {QPalette::HighlightedText, QColor(0xfc, 0xfc, 0xfc), QColor(0x72, 0x76, 0x79)},
    };
    for (const auto& r : roles) {
        dark.setColor(QPalette::Active, r.role, r.normal);
        dark.setColor(QPalette::Inactive, r.role, r.normal);
        dark.setColor(QPalette::Disabled, r.role, r.disabled);
    }
    return dark;
}

// The contrast of a text drawn in `area` of a screenshot: the ground is the
// colour most of its pixels have, the text the pixel farthest from it (the
// core of a glyph's stroke; its anti-aliased edges lie in between).
double drawnContrast(const QImage& shot, const QRect& area) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y)];
    }
    const QColor ground(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->first);
    double most = 1.0;
    for (const auto& [pixel, count] : counts) most = std::max(most, contrast(QColor(pixel), ground));
    return most;
}

// The countdown runs in the locked time-out field: on screen it must read
// as well as any text, not greyed out, in the desktop's default palette and
// in a dark one, also when the desktop switches while the dialog is open.
TEST(QtDialog, TheLockedCountdownStaysReadable) {
    const QPalette before = QApplication::palette();
    QApplication::setPalette(QApplication::style()->standardPalette());
    settingsFor(false, 0, 9, 88, "localhost");
    HeldClock clock;
    std::weak_ptr<netprocess> probe;
    {
        Shown ui(clock.hooks());
        ui.click(idTest);
        ASSERT_TRUE(clock.waitSleeping(1));
        probe = ui.dialog.probe();
        auto* field = ui.widget<QLineEdit>(idTimeout);
        ASSERT_FALSE(field->isEnabled()) << "the field is locked while the test runs";
        ASSERT_EQ(field->text(), "88");
        auto& window = ui.facility.window();
        const struct {
            const char* what;
            QPalette palette;
        } palettes[] = {
            {"default", QApplication::style()->standardPalette()},
            {"dark", darkDesktopPalette()},
        };
        for (const auto& p : palettes) {
            SCOPED_TRACE(p.what);
            QApplication::setPalette(p.palette);
            QApplication::processEvents();
            const QImage shot = window.grab().toImage();
            // The field's inside, without its frame, in the shot's pixels.
            const int frame = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, field) + 1;
            const QRect inside = field->geometry().adjusted(frame, frame, -frame, -frame);
            const qreal ratio = shot.devicePixelRatio();
            const QRect pixels(QPoint(qRound(inside.left() * ratio), qRound(inside.top() * ratio)),
                               QPoint(qRound(inside.right() * ratio), qRound(inside.bottom() * ratio)));
            EXPECT_GE(drawnContrast(shot, pixels), 4.5);
        }
        QTest::keyClick(&window, Qt::Key_Escape);
    }
    clock.release();
    // The abandoned countdown still sleeps on this clock: it must end
    // before the clock goes with this frame.
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe.expired(); }, 5000));
    QApplication::setPalette(before);
}

// Every text against the room its control gives it, from the widgets'
// geometry and their fonts' metrics. Empty when all fit.
std::vector<std::string> clippedTexts(DialogWindow& window) {
    std::vector<std::string> clipped;
    // text in the widget's font, plus `margin`, against the room it has.
    const auto check = [&](QWidget* w, QString text, const QRect& room, qreal margin = 0) {
        text.remove('&');
        const QFontMetricsF metrics(w->font());
        const qreal need = metrics.horizontalAdvance(text) + margin;
        if (need > room.width() || metrics.height() > room.height()) {
            clipped.push_back(text.toStdString() + ": " + std::to_string(need) + "x" +
                              std::to_string(metrics.height()) + " in " + std::to_string(room.width()) +
                              "x" + std::to_string(room.height()));
        }
    };
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QStyle* style = w->style();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            check(w, label->text(), label->contentsRect());
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.subControls = QStyle::SC_GroupBoxLabel;
            check(w, group->title(),
                  style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group));
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const auto element = qobject_cast<QRadioButton*>(w) ? QStyle::SE_RadioButtonContents
                                 : qobject_cast<QCheckBox*>(w)  ? QStyle::SE_CheckBoxContents
                                                                : QStyle::SE_PushButtonContents;
            check(w, button->text(), style->subElementRect(element, &option, button));
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            // The host field scrolls; the port and time-out fields show
            // the longest port whole. 4: the text's margins in the field.
            QStyleOptionFrame option;
            option.initFrom(edit);
            option.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
            check(w, edit == window.control(idHost) ? QStringLiteral("fileserver") : QStringLiteral("65535"),
                  style->subElementRect(QStyle::SE_LineEditContents, &option, edit), 4);
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            for (int i = 0; i < list->count(); ++i) {
                QRect row = list->visualItemRect(list->item(i));
                row.setWidth(list->viewport()->width());
                check(w, list->item(i)->text(), row);
            }
        }
    }
    return clipped;
}

// The check itself, in a process started for one scale factor on a real X
// server by TextFitsAtEveryScaleFactor.
TEST(QtDialogOnScreen, EveryTextFitsItsControl) {
    if (std::getenv("PORVANTA_SCALE_CHILD") == nullptr) GTEST_SKIP() << "started by the test below";
    settingsFor(false, 0, 443, 10, "fileserver");
    Shown ui;
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");
    EXPECT_NEAR(ui.facility.window().devicePixelRatio(), std::atof(std::getenv("QT_SCALE_FACTOR")), 0.01);
    EXPECT_EQ(clippedTexts(ui.facility.window()), std::vector<std::string>{});
}

TEST(QtDialog, TextFitsAtEveryScaleFactor) {
    EXPECT_EQ(clippedTexts(Shown().facility.window()), std::vector<std::string>{}) << "off screen";
    REQUIRE_TOOLS("Xvfb");
#ifdef __SANITIZE_THREAD__
    // On a real X server Qt's X and EGL libraries, not built with the thread
    // sanitizer, show their own locking as errors as the program ends.
    GTEST_SKIP() << "the thread sanitizer misreads the system's X libraries";
#endif
    // Large enough for the dialog at twice its size.
    const OwnXServer x("1600x1200x24");
    ASSERT_FALSE(x.display.empty()) << x.server->err();
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    for (const char* scale : {"1", "1.25", "1.5", "2"}) {
        SCOPED_TRACE(scale);
        // env replaces what this process has set (offscreen) for the child.
        const auto r = run({"env", "DISPLAY=" + x.display, "QT_QPA_PLATFORM=xcb",
                            std::string("QT_SCALE_FACTOR=") + scale, "PORVANTA_SCALE_CHILD=1", self,
                            "--gtest_filter=QtDialogOnScreen.*"},
                           std::chrono::seconds(60));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace porvanta::test
