// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "dialog/dialog_facility.h"

namespace porvanta::dialog {

// The countdown thread's only way to the dialog. It outlives the dialog
// (the thread holds it), and once Close has begun it neither posts anything
// more nor lets work that is already queued touch the controls.
class DialogLink : public std::enable_shared_from_this<DialogLink> {
public:
    explicit DialogLink(DialogFacility& facility);

    // Any thread: queues work for the dialog's thread. Returns false, and
    // drops the work, once close() has been called.
    bool post(std::function<void(DialogFacility&)> work);

    // The dialog's thread, as Close begins.
    void close();
    bool closed() const;

private:
    // Held while posting, so close() cannot slip in between the check and
    // the facility call and leave the facility in use as it is torn down.
    std::mutex posting_;
    std::atomic<bool> closed_{false};
    DialogFacility* facility_;
};

}  // namespace porvanta::dialog
