// SPDX-License-Identifier: MIT
#pragma once

#include <QPointer>
#include <QString>
#include <memory>

#include "dialog/dialog_facility.h"
#include "dialog/qt/dialog_window.h"

namespace porvanta::dialog {

// DialogFacility on Qt Widgets. Needs a QApplication; everything but post()
// runs on its thread.
class QtFacility : public DialogFacility {
public:
    // programName titles the message boxes.
    explicit QtFacility(QString programName);
    ~QtFacility() override;

    DialogWindow& window() { return *window_; }

    // Everything runModal does before it enters the modal loop: events are
    // connected, OnInitDialog has run and the focus is placed. Tests open
    // the dialog with it and show it without a nested loop.
    void prepare(DialogEvents& events);

    int runModal(DialogEvents& events) override;
    std::string getText(int id) const override;
    void setText(int id, std::string_view text) override;
    void enable(int id, bool enabled) override;
    void announceValue(int id) override;
    bool isChecked(int id) const override;
    void setChecked(int id, bool checked) override;
    void checkRadio(int first, int last, int id) override;
    int checkedRadio(int first, int last) const override;
    void addItem(int listId, std::string_view label, int value) override;
    std::optional<int> selectedValue(int listId) const override;
    void showMessage(std::string_view text) override;
    void endDialog(int result) override;
    void post(std::function<void()> work) override;

private:
    template <typename Widget>
    Widget* find(int id) const;

    QString programName_;
    std::unique_ptr<DialogWindow> window_;
};

}  // namespace porvanta::dialog
