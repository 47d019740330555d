// SPDX-License-Identifier: MIT
// The toolkit's floor for the dialog: a minimal Qt program that shows a
// modal dialog with the same widgets at the same places, and nothing else
// (no module to load, no display check, no logic, no icon). What
// `porvanta -i` takes to map its window beyond this one's is the
// program's own cost.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <cmath>

#include "dialog/dialog_template.h"
#include "dialog/service_table.h"

using namespace porvanta::dialog;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const DialogTemplate& layout = testDialogTemplate();
    QDialog dialog;
    dialog.setWindowTitle(QString::fromUtf8(layout.caption));
    QFont font = QApplication::font();
    font.setPointSize(layout.fontPointSize);
    dialog.setFont(font);
    const QFontMetricsF metrics(font);
    const double unitX = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0 / 4.0;
    const double unitY = metrics.height() / 8.0;
    const auto place = [&](QWidget* widget, const ControlTemplate& row) {
        widget->setGeometry(static_cast<int>(std::lround(row.x * unitX)), static_cast<int>(std::lround(row.y * unitY)),
                            static_cast<int>(std::lround(row.width * unitX)),
                            static_cast<int>(std::lround(row.height * unitY)));
    };
    for (const ControlTemplate& row : layout.controls) {
        const QString text = QString::fromUtf8(row.text);
        switch (row.kind) {
            case ControlKind::DefaultButton:
            case ControlKind::Button: place(new QPushButton(text, &dialog), row); break;
            case ControlKind::GroupBox: place(new QGroupBox(text, &dialog), row); break;
            case ControlKind::Label: place(new QLabel(text, &dialog), row); break;
            case ControlKind::RadioButton: place(new QRadioButton(text, &dialog), row); break;
            case ControlKind::CheckBox: place(new QCheckBox(text, &dialog), row); break;
            case ControlKind::Edit: place(new QLineEdit(&dialog), row); break;
            case ControlKind::ListBox: {
                auto* list = new QListWidget(&dialog);
                list->setSortingEnabled(true);
                for (const auto& service : serviceTable()) list->addItem(QString::fromUtf8(service.label));
                place(list, row);
                break;
            }
        }
    }
    dialog.setFixedSize(static_cast<int>(std::lround(layout.width * unitX)),
                        static_cast<int>(std::lround(layout.height * unitY)));
    return dialog.exec();
}
