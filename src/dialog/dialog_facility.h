// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace porvanta::dialog {

// What a dialog backend tells the dialog logic. All calls arrive on the
// dialog's own thread.
class DialogEvents {
public:
    virtual ~DialogEvents() = default;
    // The window and its controls exist; fill them. The return value asks
    // the backend to give the focus to the first control with a tab stop.
    virtual bool OnInitDialog() = 0;
    virtual void onClicked(int id) = 0;           // buttons, radios, check box
    virtual void onSelectionChanged(int id) = 0;  // the service list
    virtual void onCancel() = 0;                  // Escape, the close box
};

// The few operations the dialog logic needs from a toolkit. Every operation
// but post() is called on the dialog's own thread only.
class DialogFacility {
public:
    virtual ~DialogFacility() = default;

    // Shows the dialog laid out from the template (dialog_template.h) as a
    // modal window, calls events.OnInitDialog() once its controls exist,
    // delivers events until endDialog(), and returns endDialog's result.
    virtual int runModal(DialogEvents& events) = 0;

    virtual std::string getText(int id) const = 0;
    virtual void setText(int id, std::string_view text) = 0;
    virtual void enable(int id, bool enabled) = 0;
    // Tells assistive technology (a screen reader) that a field's value
    // changed while nobody was typing in it, as the countdown does.
    virtual void announceValue(int id) = 0;

    virtual bool isChecked(int id) const = 0;  // the check box
    virtual void setChecked(int id, bool checked) = 0;

    // Checks radio button id of the group first..last and unchecks the
    // others; checkedRadio answers with the checked id, or 0 for none.
    virtual void checkRadio(int first, int last, int id) = 0;
    virtual int checkedRadio(int first, int last) const = 0;

    virtual void addItem(int listId, std::string_view label, int value) = 0;
    // The integer attached to the selected item; nothing when none is selected.
    virtual std::optional<int> selectedValue(int listId) const = 0;

    // A message box modal to the dialog: the text as given, an OK button, no
    // icon, titled with the program's name. Returns once it is dismissed.
    virtual void showMessage(std::string_view text) = 0;

    virtual void endDialog(int result) = 0;

    // May be called from any thread while the dialog is open: runs work on
    // the dialog's thread, later, from its event loop. Work still queued
    // when the dialog goes away is dropped without running.
    virtual void post(std::function<void()> work) = 0;
};

}  // namespace porvanta::dialog
