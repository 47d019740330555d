// SPDX-License-Identifier: MIT
#include "dialog/qt/dialog_window.h"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dialog/dialog_facility.h"
#include "dialog/dialog_ids.h"

namespace porvanta::dialog {

namespace {

// The template's font family belongs to another platform; keep the
// desktop's own family and take only the template's size from it.
QFont templateFont(const DialogTemplate& layout) {
    QFont font = QGuiApplication::font();
    font.setPointSize(layout.fontPointSize);
    return font;
}

// Dialog units are defined from the average width of the Latin letters and
// the full character height of the dialog font.
double averageCharWidth(const QFontMetricsF& metrics) {
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return metrics.horizontalAdvance(letters) / static_cast<double>(letters.size());
}

// A Windows list box with nothing selected selects the item under its caret
// at the first arrow key. A Qt list makes the first row current as it takes
// the focus, then moves on from there: Down would skip that row.
class ServiceList : public QListWidget {
public:
    using QListWidget::QListWidget;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool arrow = event->key() == Qt::Key_Down || event->key() == Qt::Key_Up;
        if (arrow && event->modifiers() == Qt::NoModifier && selectedItems().isEmpty() && count() > 0) {
            QListWidgetItem* caret = currentItem() != nullptr ? currentItem() : item(0);
            setCurrentItem(caret, QItemSelectionModel::ClearAndSelect);
            event->accept();
            return;
        }
        QListWidget::keyPressEvent(event);
    }
};

// The time-out field shows the countdown while a running test keeps it
// locked. A disabled field draws its text greyed, faint on purpose: 1.6:1
// against its ground in Fusion's own palette, not much more in dark ones.
// This one draws it in the desktop's own colour for text, as when enabled;
// the locked field keeps its ground, and the other locked fields their grey.
class CountdownField : public QLineEdit {
public:
    explicit CountdownField(QWidget* parent) : QLineEdit(parent) { followPalette(); }

protected:
    void changeEvent(QEvent* event) override {
        QLineEdit::changeEvent(event);
        // A new desktop palette (a theme switched to dark, say) arrives here.
        if (event->type() == QEvent::PaletteChange && !following_) followPalette();
    }

private:
    void followPalette() {
        following_ = true;
        QPalette colours = palette();
        colours.setColor(QPalette::Disabled, QPalette::Text, colours.color(QPalette::Active, QPalette::Text));
        setPalette(colours);
        following_ = false;
    }
    bool following_ = false;
};

// The text a screen reader should say for a label: without the "&" that
// marks a mnemonic.
QString spokenText(const char* text) {
    QString spoken = QString::fromUtf8(text);
    spoken.remove(QLatin1Char('&'));
    return spoken;
}

}  // namespace

DialogWindow::DialogWindow(const DialogTemplate& layout)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      dialogFont_(templateFont(layout)) {
    setWindowTitle(QString::fromUtf8(layout.caption));
    setFont(dialogFont_);
    const QFontMetricsF metrics(dialogFont_);
    unitX_ = averageCharWidth(metrics) / 4.0;
    unitY_ = metrics.height() / 8.0;

    QLabel* previousLabel = nullptr;
    for (const auto& row : layout.controls) {
        QWidget* widget = addControl(row);
        if (const char* label = fieldLabel(layout, row.id); label != nullptr && previousLabel) {
            // The buddy relation tells assistive technology which label
            // names the field; the name itself is set too, since Qt's item
            // views (the list) do not look for a buddy.
            previousLabel->setBuddy(widget);
            widget->setAccessibleName(spokenText(label));
        }
        previousLabel = qobject_cast<QLabel*>(widget);
    }
    setFixedSize(toPixels(0, 0, layout.width, layout.height).size());
    setSizeGripEnabled(false);

    // No owner window: the dialog opens in the middle of the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = rect();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

QRect DialogWindow::toPixels(int x, int y, int width, int height) const {
    const auto px = [](int units, double unit) {
        return static_cast<int>(std::lround(units * unit));
    };
    return {px(x, unitX_), px(y, unitY_), px(width, unitX_), px(height, unitY_)};
}

QWidget* DialogWindow::addControl(const ControlTemplate& row) {
    const QString text = QString::fromUtf8(row.text);
    QWidget* widget = nullptr;
    switch (row.kind) {
        case ControlKind::DefaultButton:
        case ControlKind::Button: {
            auto* button = new QPushButton(text, this);
            // Enter presses the default button, or the push button that has
            // the focus, as in any dialog box; but see eventFilter.
            button->setDefault(row.kind == ControlKind::DefaultButton);
            button->setAutoDefault(true);
            if (row.kind == ControlKind::DefaultButton) {
                defaultButton_ = button;
            } else {
                button->installEventFilter(this);
            }
            connect(button, &QPushButton::clicked, this, [this, id = row.id] {
                if (events_) events_->onClicked(id);
            });
            widget = button;
            break;
        }
        case ControlKind::RadioButton:
        case ControlKind::CheckBox: {
            QAbstractButton* button = nullptr;
            if (row.kind == ControlKind::RadioButton) {
                button = new QRadioButton(text, this);
            } else {
                button = new QCheckBox(text, this);
            }
            connect(button, &QAbstractButton::clicked, this, [this, id = row.id] {
                if (events_) events_->onClicked(id);
            });
            if (row.kind == ControlKind::RadioButton) {
                // The pair's one tab stop moves to the button that gets
                // checked, by click, arrow key or the logic, as on Windows.
                radios_.push_back(button);
                button->installEventFilter(this);
                connect(button, &QAbstractButton::toggled, this, [this, button](bool on) {
                    if (!on) return;
                    for (QAbstractButton* radio : radios_) {
                        radio->setFocusPolicy(radio == button ? Qt::StrongFocus : Qt::ClickFocus);
                    }
                });
            }
            widget = button;
            break;
        }
        case ControlKind::GroupBox:
            widget = new QGroupBox(text, this);
            break;
        case ControlKind::Label:
            widget = new QLabel(text, this);
            break;
        case ControlKind::Edit: {
            auto* edit = row.id == idTimeout ? new CountdownField(this) : new QLineEdit(this);
            if (row.maxLength > 0) edit->setMaxLength(row.maxLength);
            widget = edit;
            break;
        }
        case ControlKind::ListBox: {
            auto* list = new ServiceList(this);
            list->setSortingEnabled(true);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            connect(list, &QListWidget::itemSelectionChanged, this, [this, id = row.id] {
                if (events_) events_->onSelectionChanged(id);
            });
            widget = list;
            break;
        }
    }
    widget->setGeometry(toPixels(row.x, row.y, row.width, row.height));
    if (row.kind == ControlKind::GroupBox || row.kind == ControlKind::Label) {
        widget->setFocusPolicy(Qt::NoFocus);
    } else if (!row.tabStop) {
        widget->setFocusPolicy(Qt::ClickFocus);
    }
    if (row.id != idStatic) {
        controls_[row.id] = widget;
    }
    return widget;
}

// Enter belongs to the default button. Qt also gives it to the push button
// that has the focus, and the focus lands on Close when a running test
// locks the inputs: a second Enter would abandon the test. So while the
// default button is disabled, Enter presses no other button; Space and
// clicks still do.
bool DialogWindow::enterWithoutDefault(QObject* watched, QEvent* event) const {
    if (event->type() != QEvent::KeyPress || defaultButton_ == nullptr ||
        defaultButton_->isEnabled() || qobject_cast<QPushButton*>(watched) == nullptr) {
        return false;
    }
    const int key = static_cast<QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (enterWithoutDefault(watched, event)) {
        return true;
    }
    // The arrow keys step through the radio pair in template order and
    // wrap round, checking the button they reach, as in a Windows dialog;
    // Qt's own arrows look only for a button lying in the arrow's direction.
    const auto at = std::find(radios_.begin(), radios_.end(), watched);
    if (event->type() != QEvent::KeyPress || at == radios_.end()) {
        return QDialog::eventFilter(watched, event);
    }
    const int key = static_cast<QKeyEvent*>(event)->key();
    const bool forward = key == Qt::Key_Down || key == Qt::Key_Right;
    if (!forward && key != Qt::Key_Up && key != Qt::Key_Left) {
        return QDialog::eventFilter(watched, event);
    }
    const auto count = static_cast<std::ptrdiff_t>(radios_.size());
    const auto index = ((at - radios_.begin()) + (forward ? 1 : count - 1)) % count;
    QAbstractButton* next = radios_[static_cast<std::size_t>(index)];
    if (next->isEnabled()) {
        next->setFocus(Qt::TabFocusReason);
        if (!next->isChecked()) next->click();
    }
    return true;
}

QWidget* DialogWindow::control(int id) const {
    const auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second;
}

void DialogWindow::deliverTo(DialogEvents& events) { events_ = &events; }

void DialogWindow::reject() {
    if (events_) {
        events_->onCancel();
    } else {
        QDialog::reject();
    }
}

}  // namespace porvanta::dialog
