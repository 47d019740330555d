// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QFont>
#include <QRect>
#include <map>
#include <vector>

#include "dialog/dialog_template.h"
#include "dialog/qt/destroy_watch.h"

namespace porvanta::dialog {

class DialogEvents;

// The test dialog as a QDialog, built in code from the template: one widget
// per control at its place, created in tab order, with the template's ids.
class DialogWindow : public QDialog {
public:
    explicit DialogWindow(const DialogTemplate& layout);

    // The widget bound to a control id, or nullptr for an unknown id.
    QWidget* control(int id) const;

    // From now on clicks, selection changes and cancels go to events.
    void deliverTo(DialogEvents& events);

    // Cancel (Escape, the close box) is the logic's to handle: it decides
    // when the dialog ends.
    void reject() override;

    // Template units to pixels, with the dialog font's metrics.
    QRect toPixels(int x, int y, int width, int height) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* addControl(const ControlTemplate& row);
    bool enterWithoutDefault(QObject* watched, QEvent* event) const;

    QFont dialogFont_;
    double unitX_ = 1.0;
    double unitY_ = 1.0;
    std::map<int, QWidget*> controls_;
    std::vector<QAbstractButton*> radios_;
    QAbstractButton* defaultButton_ = nullptr;
    DialogEvents* events_ = nullptr;
    // Another X client destroying the window ends the dialog as Close does.
    DestroyWatch destroyWatch_{*this, [this] { reject(); }};
};

}  // namespace porvanta::dialog
