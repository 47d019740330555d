// SPDX-License-Identifier: MIT
#include "dialog/qt/qt_facility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMetaObject>
#include <utility>
#include <vector>

#include "dialog/dialog_template.h"
#include "dialog/qt/destroy_watch.h"

namespace porvanta::dialog {

namespace {

QString fromBytes(std::string_view text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// A box without an icon still keeps the icon's column, as a fixed indent
// left of the text, which so sits off-centre. Laid out again here with the
// text across that column; left as Qt made it if its layout is not the
// grid of text beside an indent that this knows.
void dropIconColumn(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const int at = grid != nullptr && text != nullptr ? grid->indexOf(text) : -1;
    if (at < 0) return;
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(at, &row, &column, &rows, &columns);
    std::vector<int> indents;
    for (int index = 0; index < grid->count(); ++index) {
        int r = 0, c = 0, rs = 0, cs = 0;
        grid->getItemPosition(index, &r, &c, &rs, &cs);
        if (c >= column || r >= row + rows || row >= r + rs) continue;
        if (grid->itemAt(index)->spacerItem() == nullptr) return;  // an icon after all
        indents.push_back(index);
    }
    for (auto index = indents.rbegin(); index != indents.rend(); ++index) delete grid->takeAt(*index);
    grid->removeWidget(text);
    grid->addWidget(text, row, 0, rows, column + columns);
}

}  // namespace

QtFacility::QtFacility(QString programName)
    : programName_(std::move(programName)),
      window_(std::make_unique<DialogWindow>(testDialogTemplate())) {}

QtFacility::~QtFacility() = default;

template <typename Widget>
Widget* QtFacility::find(int id) const {
    return qobject_cast<Widget*>(window_->control(id));
}

void QtFacility::prepare(DialogEvents& events) {
    window_->deliverTo(events);
    if (events.OnInitDialog()) {
        // The first control with a tab stop: the Test button.
        for (const auto& row : testDialogTemplate().controls) {
            if (row.tabStop) {
                window_->control(row.id)->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

int QtFacility::runModal(DialogEvents& events) {
    prepare(events);
    return window_->exec();
}

std::string QtFacility::getText(int id) const {
    if (const auto* edit = find<QLineEdit>(id)) {
        return edit->text().toLocal8Bit().toStdString();
    }
    return {};
}

void QtFacility::setText(int id, std::string_view text) {
    if (auto* edit = find<QLineEdit>(id)) {
        edit->setText(fromBytes(text));
    }
}

void QtFacility::enable(int id, bool enabled) {
    if (QWidget* widget = window_->control(id)) {
        widget->setEnabled(enabled);
    }
}

void QtFacility::announceValue(int id) {
    if (auto* edit = find<QLineEdit>(id)) {
        QAccessibleValueChangeEvent changed(edit, edit->text());
        QAccessible::updateAccessibility(&changed);
    }
}

bool QtFacility::isChecked(int id) const {
    const auto* button = find<QAbstractButton>(id);
    return button != nullptr && button->isChecked();
}

void QtFacility::setChecked(int id, bool checked) {
    if (auto* button = find<QAbstractButton>(id)) {
        button->setChecked(checked);
    }
}

void QtFacility::checkRadio(int first, int last, int id) {
    // The pair is auto-exclusive: checking one unchecks the other.
    if (auto* button = find<QAbstractButton>(id); button != nullptr && id >= first && id <= last) {
        button->setChecked(true);
    }
}

int QtFacility::checkedRadio(int first, int last) const {
    for (int radio = first; radio <= last; ++radio) {
        if (isChecked(radio)) return radio;
    }
    return 0;
}

void QtFacility::addItem(int listId, std::string_view label, int value) {
    if (auto* list = find<QListWidget>(listId)) {
        auto* item = new QListWidgetItem(fromBytes(label));
        item->setData(Qt::UserRole, value);
        list->addItem(item);  // the list sorts it into place
    }
}

std::optional<int> QtFacility::selectedValue(int listId) const {
    const auto* list = find<QListWidget>(listId);
    if (list == nullptr) return std::nullopt;
    const auto selected = list->selectedItems();
    if (selected.isEmpty()) return std::nullopt;
    return selected.front()->data(Qt::UserRole).toInt();
}

void QtFacility::showMessage(std::string_view text) {
    QMessageBox box(QMessageBox::NoIcon, programName_, fromBytes(text), QMessageBox::Ok,
                    window_.get());
    // Result texts are shown as they are, trailing line feed included.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::WindowModal);
    dropIconColumn(box);
    // A box that another X client destroys ends as OK would end it; its
    // modal loop would otherwise wait on with no window and block the dialog.
    const DestroyWatch watch(box, [&box] { box.button(QMessageBox::Ok)->click(); });
    box.exec();
}

void QtFacility::endDialog(int result) { window_->done(result); }

void QtFacility::post(std::function<void()> work) {
    // Queued to the window's thread; dropped by Qt if the window is gone.
    QMetaObject::invokeMethod(window_.get(), std::move(work), Qt::QueuedConnection);
}

}  // namespace porvanta::dialog
