// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "dialog/dialog_facility.h"

namespace porvanta::dialog {

// The id of the test dialog's template in test_dialog.rc.
inline constexpr int testDialogResource = 101;

// The dialog on plain Win32: template 101 from the program's resources run
// as a modal dialog box, controls reached by id. Work from other threads is
// queued and a message posted to the dialog, which runs the queue on its
// own thread.
class Win32Facility : public DialogFacility {
public:
    // title: the message boxes' caption. module: where template 101 lives.
    Win32Facility(std::string title, HINSTANCE module);
    ~Win32Facility() override;

    Win32Facility(const Win32Facility&) = delete;
    Win32Facility& operator=(const Win32Facility&) = delete;

    // -1 when the dialog box could not be created at all.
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

    // The open dialog's window, for tests that drive it; null otherwise.
    HWND window() const { return window_; }

private:
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);
    void runPosted();
    void dropPosted();

    std::string title_;
    HINSTANCE module_;
    DialogEvents* events_ = nullptr;
    HWND window_ = nullptr;

    std::mutex queueGuard_;
    HWND postTarget_ = nullptr;  // under queueGuard_: null once the dialog is gone
    std::deque<std::function<void()>> queue_;
};

}  // namespace porvanta::dialog
