// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace porvanta::dialog {

// Qt does not notice when another X client (xdotool windowclose, say)
// destroys one of its windows: the widget goes on as if shown, and a modal
// loop waiting for it never ends. While a watch lives, such a destruction
// of `window` calls `destroyed` once, on the GUI thread, so the window can
// end the way its user would end it. Qt destroys a window itself only after
// hiding it, so that is never taken for a stranger's doing.
class DestroyWatch : private QAbstractNativeEventFilter {
public:
    DestroyWatch(QWidget& window, std::function<void()> destroyed);
    ~DestroyWatch() override;

    DestroyWatch(const DestroyWatch&) = delete;
    DestroyWatch& operator=(const DestroyWatch&) = delete;

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    QPointer<QWidget> window_;
    std::function<void()> destroyed_;
};

}  // namespace porvanta::dialog
