// SPDX-License-Identifier: MIT
#include "dialog/qt/destroy_watch.h"

#include <QCoreApplication>
#include <cstdint>
#include <utility>

namespace porvanta::dialog {

namespace {

// An X DestroyNotify event as Qt's X platform hands it to event filters
// (xcb_destroy_notify_event_t).
struct DestroyNotify {
    std::uint8_t responseType;  // the top bit marks an event sent by a client
    std::uint8_t pad;
    std::uint16_t sequence;
    std::uint32_t event;
    std::uint32_t window;
};
constexpr std::uint8_t destroyNotifyType = 17;

}  // namespace

DestroyWatch::DestroyWatch(QWidget& window, std::function<void()> destroyed)
    : window_(&window), destroyed_(std::move(destroyed)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

DestroyWatch::~DestroyWatch() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeNativeEventFilter(this);
    }
}

bool DestroyWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || window_ == nullptr || !window_->isVisible() ||
        !window_->testAttribute(Qt::WA_WState_Created)) {
        return false;
    }
    const auto* event = static_cast<const DestroyNotify*>(message);
    if ((event->responseType & 0x7f) == destroyNotifyType && event->window == window_->winId() &&
        destroyed_) {
        // Once: whatever it runs may hide the window, or destroy the watch.
        const auto destroyed = std::exchange(destroyed_, nullptr);
        destroyed();
    }
    return false;
}

}  // namespace porvanta::dialog
