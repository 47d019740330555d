// SPDX-License-Identifier: MIT
#include "dialog/win32/win32_facility.h"

#include <commctrl.h>

#include <utility>

#include "dialog/dialog_ids.h"
#include "dialog/dialog_template.h"

namespace porvanta::dialog {

namespace {

// Posted to the dialog whenever the queue of work from other threads grew.
constexpr UINT runQueuedMessage = WM_APP + 1;

// Enter belongs to the default button. The dialog manager also gives it to
// any push button that has the focus, and the focus lands on Close when a
// running test locks the inputs: a second Enter would abandon the test. So
// while the default button is disabled, a push button asks for Enter itself
// (and, being a button, ignores it); Space and clicks still press it.
LRESULT CALLBACK enterOnlyForDefault(HWND button, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR subclass, DWORD_PTR defaultButton) {
    if (message == WM_GETDLGCODE) {
        const auto* key = reinterpret_cast<const MSG*>(lParam);
        const LRESULT code = DefSubclassProc(button, message, wParam, lParam);
        if (key != nullptr && key->wParam == VK_RETURN &&
            (key->message == WM_KEYDOWN || key->message == WM_CHAR) &&
            !IsWindowEnabled(reinterpret_cast<HWND>(defaultButton))) {
            return code | DLGC_WANTMESSAGE;
        }
        return code;
    }
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(button, &enterOnlyForDefault, subclass);
    }
    return DefSubclassProc(button, message, wParam, lParam);
}

}  // namespace

Win32Facility::Win32Facility(std::string title, HINSTANCE module)
    : title_(std::move(title)), module_(module) {}

Win32Facility::~Win32Facility() { dropPosted(); }

int Win32Facility::runModal(DialogEvents& events) {
    events_ = &events;
    const INT_PTR result = DialogBoxParamA(module_, MAKEINTRESOURCEA(testDialogResource), nullptr,
                                           &Win32Facility::dialogProc,
                                           reinterpret_cast<LPARAM>(this));
    events_ = nullptr;
    return static_cast<int>(result);
}

INT_PTR CALLBACK Win32Facility::dialogProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Win32Facility*>(lParam);
        SetWindowLongPtrA(window, DWLP_USER, lParam);
        self->window_ = window;
        {
            std::lock_guard<std::mutex> lock(self->queueGuard_);
            self->postTarget_ = window;
        }
        return self->handle(message, wParam, lParam);
    }
    auto* self = reinterpret_cast<Win32Facility*>(GetWindowLongPtrA(window, DWLP_USER));
    return self != nullptr ? self->handle(message, wParam, lParam) : FALSE;
}

INT_PTR Win32Facility::handle(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
    case WM_INITDIALOG:
        // The resource has no place for a text limit; the shared template
        // has it (the host field holds no more than the host setting).
        for (const auto& row : testDialogTemplate().controls) {
            if (row.maxLength > 0) {
                SendDlgItemMessageA(window_, row.id, EM_LIMITTEXT,
                                    static_cast<WPARAM>(row.maxLength), 0);
            }
            if (row.kind == ControlKind::Button) {
                SetWindowSubclass(GetDlgItem(window_, row.id), &enterOnlyForDefault, 0,
                                  reinterpret_cast<DWORD_PTR>(GetDlgItem(window_, idTest)));
            }
        }
        // TRUE lets the dialog manager focus the first tab stop (Test).
        return events_->OnInitDialog() ? TRUE : FALSE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (id == IDCANCEL) {
            // The Close button, Escape and the close box all arrive here.
            events_->onCancel();
        } else if (id == idServices) {
            if (code == LBN_SELCHANGE) {
                events_->onSelectionChanged(id);
            }
        } else if (code == BN_CLICKED) {
            events_->onClicked(id);
        }
        return TRUE;
    }
    case runQueuedMessage:
        runPosted();
        return TRUE;
    case WM_DESTROY:
        dropPosted();
        window_ = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

std::string Win32Facility::getText(int id) const {
    const HWND control = GetDlgItem(window_, id);
    const int length = GetWindowTextLengthA(control);
    if (control == nullptr || length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = GetWindowTextA(control, text.data(), length + 1);
    text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return text;
}

void Win32Facility::setText(int id, std::string_view text) {
    SetDlgItemTextA(window_, id, std::string(text).c_str());
}

void Win32Facility::enable(int id, bool enabled) {
    const HWND control = GetDlgItem(window_, id);
    if (!enabled && control != nullptr && GetFocus() == control) {
        // A disabled window loses the focus to nobody, and then Escape
        // reaches no control. Close stays usable in every state, so the
        // focus goes there first (Enter still does not press it, see above).
        SendMessageA(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(window_, idClose)),
                     TRUE);
    }
    EnableWindow(control, enabled ? TRUE : FALSE);
}

void Win32Facility::announceValue(int id) {
    NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, GetDlgItem(window_, id), OBJID_CLIENT, CHILDID_SELF);
}

bool Win32Facility::isChecked(int id) const {
    return IsDlgButtonChecked(window_, id) == BST_CHECKED;
}

void Win32Facility::setChecked(int id, bool checked) {
    CheckDlgButton(window_, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void Win32Facility::checkRadio(int first, int last, int id) {
    CheckRadioButton(window_, first, last, id);
}

int Win32Facility::checkedRadio(int first, int last) const {
    for (int id = first; id <= last; ++id) {
        if (IsDlgButtonChecked(window_, id) == BST_CHECKED) {
            return id;
        }
    }
    return 0;
}

void Win32Facility::addItem(int listId, std::string_view label, int value) {
    const std::string text(label);
    // The list sorts its items, so the value goes to wherever this one landed.
    const LRESULT index =
        SendDlgItemMessageA(window_, listId, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (index >= 0) {
        SendDlgItemMessageA(window_, listId, LB_SETITEMDATA, static_cast<WPARAM>(index),
                            static_cast<LPARAM>(value));
    }
}

std::optional<int> Win32Facility::selectedValue(int listId) const {
    const LRESULT index = SendDlgItemMessageA(window_, listId, LB_GETCURSEL, 0, 0);
    if (index == LB_ERR) {
        return std::nullopt;
    }
    const LRESULT value =
        SendDlgItemMessageA(window_, listId, LB_GETITEMDATA, static_cast<WPARAM>(index), 0);
    return static_cast<int>(value);
}

void Win32Facility::showMessage(std::string_view text) {
    MessageBoxA(window_, std::string(text).c_str(), title_.c_str(), MB_OK);
}

void Win32Facility::endDialog(int result) {
    if (window_ != nullptr) {
        EndDialog(window_, result);
    }
}

void Win32Facility::post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(queueGuard_);
    if (postTarget_ == nullptr) {
        return;
    }
    queue_.push_back(std::move(work));
    PostMessageA(postTarget_, runQueuedMessage, 0, 0);
}

void Win32Facility::runPosted() {
    // One item at a time and without the lock: the work may open a message
    // box, whose own message loop brings us back here for the next item.
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(queueGuard_);
            if (queue_.empty()) {
                return;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

void Win32Facility::dropPosted() {
    std::lock_guard<std::mutex> lock(queueGuard_);
    postTarget_ = nullptr;
    queue_.clear();
}

}  // namespace porvanta::dialog
